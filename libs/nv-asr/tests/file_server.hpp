#pragma once

// A file server on 127.0.0.1 for download tests and benchmarks. It serves files put into it,
// answers "Range: bytes=N-" with 206, and for each path follows a script of misbehaviours for
// its next requests: cut the body short, answer a range with the whole file, fail with a
// status, redirect, send another body, or stall in the middle of the body.

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "nv/testing/testing.hpp"

namespace nv::asr::testing {

using nv::testing::closed_port;

struct Reply {
    enum class Kind { Serve, Cut, IgnoreRange, Status, Body, Redirect, Stall };

    Kind kind = Kind::Serve;
    std::size_t bytes = 0;          // Cut, Stall: body bytes sent before the cut or the stall
    int status = 200;               // Status
    std::string text;               // Body: the body; Redirect: the location
    std::function<void()> on_stall;  // Stall: runs once the stall begins

    static Reply serve() { return {}; }
    static Reply cut(std::size_t sent) { return {Kind::Cut, sent, 200, {}, {}}; }
    static Reply ignore_range() { return {Kind::IgnoreRange, 0, 200, {}, {}}; }
    static Reply error(int code) { return {Kind::Status, 0, code, {}, {}}; }
    static Reply body(std::string content) { return {Kind::Body, 0, 200, std::move(content), {}}; }
    static Reply redirect(std::string location) { return {Kind::Redirect, 0, 302, std::move(location), {}}; }
    static Reply stall(std::size_t sent, std::function<void()> hook) {
        return {Kind::Stall, sent, 200, {}, std::move(hook)};
    }
};

struct SeenRequest {
    std::string path;
    std::string range;  // the Range header, empty when absent
    std::string user_agent;
};

class FileServer {
public:
    FileServer() {
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("the file server could not bind a port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only works once the loop runs, and the destructor relies on it.
        while (!server_.is_running()) std::this_thread::yield();
    }

    ~FileServer() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
        server_.stop();
        thread_.join();
    }

    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    void put(const std::string& path, std::string content) {
        const std::lock_guard lock(mutex_);
        files_[path] = std::make_shared<const std::string>(std::move(content));
    }

    // Answers for the next requests of the path, in order; after them the file is served.
    void script(const std::string& path, std::vector<Reply> replies) {
        const std::lock_guard lock(mutex_);
        auto& queue = scripts_[path];
        for (auto& reply : replies) queue.push_back(std::move(reply));
    }

    std::vector<SeenRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static std::optional<std::size_t> range_start(const httplib::Request& req) {
        const std::string range = req.get_header_value("Range");
        if (!range.starts_with("bytes=") || !range.ends_with("-")) return std::nullopt;
        return static_cast<std::size_t>(std::stoull(range.substr(6, range.size() - 7)));
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const std::string> file;
        Reply reply;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back({req.path, req.get_header_value("Range"), req.get_header_value("User-Agent")});
            const auto found = files_.find(req.path);
            if (found != files_.end()) file = found->second;
            auto& queue = scripts_[req.path];
            if (!queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            }
        }
        // httplib would cut a body to the request's range by itself; this server decides.
        const_cast<httplib::Request&>(req).ranges.clear();

        switch (reply.kind) {
            case Reply::Kind::Status:
                res.status = reply.status;
                res.set_content("refused", "text/plain");
                return;
            case Reply::Kind::Redirect:
                res.status = reply.status;
                res.set_header("Location", reply.text);
                return;
            case Reply::Kind::Body:
                res.status = 200;
                res.set_content(reply.text, "application/octet-stream");
                return;
            default:
                break;
        }
        if (!file) {
            res.status = 404;
            return;
        }
        std::size_t start = 0;
        if (const auto asked = range_start(req); asked && reply.kind != Reply::Kind::IgnoreRange) {
            if (*asked >= file->size()) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(file->size()));
                return;
            }
            start = *asked;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                std::to_string(file->size() - 1) + "/" +
                                                std::to_string(file->size()));
        } else {
            res.status = 200;
        }
        const std::size_t length = file->size() - start;
        const bool stops = reply.kind == Reply::Kind::Cut || reply.kind == Reply::Kind::Stall;
        const std::size_t limit = stops ? std::min(reply.bytes, length) : length;
        res.set_content_provider(
            length, "application/octet-stream",
            [this, file, start, limit, reply](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
                if (offset >= limit) {
                    if (reply.kind == Reply::Kind::Stall) {
                        if (reply.on_stall) reply.on_stall();
                        std::unique_lock lock(mutex_);
                        released_cv_.wait(lock, [this] { return released_; });
                    }
                    return false;  // closes the connection in the middle of the body
                }
                const std::size_t size = std::min({wanted, limit - offset, kWriteSize});
                return sink.write(file->data() + start + offset, size);
            });
    }

    static constexpr std::size_t kWriteSize = std::size_t{1} << 20;

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::map<std::string, std::deque<Reply>> scripts_;
    std::vector<SeenRequest> requests_;
};

}  // namespace nv::asr::testing
