#pragma once

// A sound server of the test's own, beside the one scripts/with-services starts, with the
// devices its script loads (by default one null output whose monitor is the default input), and
// a way to point the process's sound clients at it. A test may stop it (as a server stops
// answering when a device driver hangs) and end it by its pid (as a crashed or restarted server
// ends).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nv::os::testing {

class OwnSoundServer {
public:
    // Started in `folder`, which must outlive it, with `devices`: the lines of a server script
    // that follow the loading of its socket.
    explicit OwnSoundServer(const std::filesystem::path& folder,
                            std::string_view devices = "load-module module-null-sink sink_name=lone_output\n"
                                                       "set-default-source lone_output.monitor\n");
    ~OwnSoundServer();
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    // Waits until the server takes connections; false when it did not within ten seconds. The
    // socket file appears before the server listens on it.
    bool wait_listening() const;
    std::string address() const { return "unix:" + socket_.string(); }
    std::filesystem::path log() const { return log_; }

    // Stops the server where it stands: connections stay open and nothing is answered. The server
    // goes on at `resume`, and is ended stopped or not.
    void stop();
    void resume();
    void end();

    // Polls `done` until it holds or ten seconds have passed.
    static bool eventually(const std::function<bool()>& done);

private:
    std::filesystem::path socket_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

// Points this process's sound clients at another server while it lives.
class ServerAddress {
public:
    explicit ServerAddress(const std::string& address);
    ~ServerAddress();
    ServerAddress(const ServerAddress&) = delete;
    ServerAddress& operator=(const ServerAddress&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace nv::os::testing
