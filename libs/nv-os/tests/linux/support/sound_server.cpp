/*
 * Runs a pulseaudio process with its own socket, log and runtime folder, and lets a test freeze,
 * resume or kill it by signals. The constructor only spawns it, so wait_listening comes before the
 * first client connects. pid_ is -1 whenever there is no process, which turns the signalling
 * methods into no-ops. ServerAddress separately switches PULSE_SERVER for the process and puts it
 * back.
 */
#include "sound_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "nv/testing/testing.hpp"

namespace nv::os::testing {

OwnSoundServer::OwnSoundServer(const std::filesystem::path& folder, std::string_view devices)
    : socket_(folder / "native"), log_(folder / "server.log") {
    const auto runtime = folder / "runtime";
    std::filesystem::create_directories(runtime);
    const auto script = folder / "server.pa";
    nv::testing::write_file(script, "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                                        socket_.string() + "\n" + std::string(devices));
    // Its own runtime folder and no session bus: the shared server holds the pid file and the bus
    // name that a second server would otherwise stop at.
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + folder.string()};
    // The inherited values of the replaced variables are left out, as a name listed twice would
    // leave it open which one the server sees.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("HOME=") &&
            !text.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            env.emplace_back(text);
        }
    }
    const std::vector<std::string> args{"pulseaudio", "--daemonize=no", "-n", "-F", script.string(),
                                        "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=file:" + log_.string()};
    // These arrays point into the strings of args and env, so neither vector may change from here
    // until the spawn.
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // posix_spawnp returns an error number rather than setting errno, and pid_ is not to be relied
    // on after a failure.
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
}

OwnSoundServer::~OwnSoundServer() { end(); }

// Tries a fresh connection on each poll, since only an accepted one shows that the server listens.
// False at once when the spawn failed.
bool OwnSoundServer::wait_listening() const {
    return pid_ > 0 && eventually([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed struct supplies the
        // terminator.
        socket_.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
        const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return accepted;
    });
}

void OwnSoundServer::stop() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void OwnSoundServer::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// SIGKILL also ends a process held by SIGSTOP, which would leave a SIGTERM pending. Clearing pid_
// makes a second call, such as the destructor's, harmless once the number may belong to another
// process.
void OwnSoundServer::end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// The condition is checked before the clock, so it runs at least once, and once more after the
// last sleep. A slow condition can overrun the ten seconds.
bool OwnSoundServer::eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Each object restores the value it found, so nested ones must go in reverse order.
ServerAddress::ServerAddress(const std::string& address) {
    if (const char* value = std::getenv("PULSE_SERVER")) saved_ = value;
    ::setenv("PULSE_SERVER", address.c_str(), 1);
}

ServerAddress::~ServerAddress() {
    if (saved_) {
        ::setenv("PULSE_SERVER", saved_->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

}  // namespace nv::os::testing
