#pragma once

// An OpenAI-compatible stand-in for the online service on 127.0.0.1, for tests. It serves
// ".../models" (GET), ".../audio/transcriptions" and ".../chat/completions" (POST) under any path
// prefix, records every request it gets (headers, raw body, form parts in order) and answers
// what the test scripts: a fixed answer, a computed one, an error status, a redirect, or a stall
// that outlasts the client's time limit. It also counts bare TCP connections, which is how the
// reachability probe shows up.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "nv/testing/testing.hpp"

namespace nv::cloud::testing {

using nv::testing::closed_port;

enum class Route { Models, Transcriptions, Chat };

struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct ServiceRequest {
    Route route = Route::Models;
    std::string method;
    std::string path;
    httplib::Headers headers;     // names compare without regard to case
    std::string body;             // the raw body; empty for form data, which is in `parts`
    std::vector<FormPart> parts;  // form-data parts in the order they were sent

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    std::size_t header_count(const std::string& name) const { return headers.count(name); }
};

struct ServiceAnswer {
    ServiceAnswer(int status_code = 200, std::string body_text = {}, std::string type = "application/json")
        : status(status_code), body(std::move(body_text)), content_type(std::move(type)) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    httplib::Headers headers;  // extra headers, such as Location for a redirect
    bool stall = false;        // hold the answer until the fake is released or destroyed
};

class FakeService {
public:
    using Responder = std::function<ServiceAnswer(const ServiceRequest&)>;

    FakeService() {
        server_.new_task_queue = [this] { return new CountingQueue(connections_); };
        server_.Get(R"(/__settle)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get(R"((.*)/models)", [this](const httplib::Request& req, httplib::Response& res) {
            handle(Route::Models, req, res, {});
        });
        server_.Post(R"((.*)/audio/transcriptions)",
                     [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                         handle(Route::Transcriptions, req, res, read_content(req, reader));
                     });
        server_.Post(R"((.*)/chat/completions)",
                     [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                         handle(Route::Chat, req, res, read_content(req, reader));
                     });
        answer(Route::Models, {200, R"({"object":"list","data":[{"id":"whisper-1","object":"model"}]})"});
        answer(Route::Transcriptions, transcription("hello from the service"));
        answer(Route::Chat, completion("generated text"));

        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("the fake service could not bind a port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only works once the loop runs, and the destructor relies on it.
        while (!server_.is_running()) std::this_thread::yield();
    }

    ~FakeService() {
        release_stalled();
        server_.stop();
        thread_.join();
    }

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}" followed by the path prefix.
    std::string url(std::string_view prefix = "/v1") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(prefix);
    }

    void answer(Route route, ServiceAnswer fixed) {
        respond(route, [fixed = std::move(fixed)](const ServiceRequest&) { return fixed; });
    }
    // The responder runs on the server's thread for every request of the route.
    void respond(Route route, Responder responder) {
        const std::lock_guard lock(mutex_);
        responders_[route] = std::move(responder);
    }

    std::vector<ServiceRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    // Connections that reached no handler, reachability probes among them. A request of its own
    // first makes sure every earlier connection has been accepted and counted (the listen queue
    // hands connections out in order).
    std::size_t bare_connections() {
        httplib::Client client("127.0.0.1", port_);
        const auto settled = client.Get("/__settle");
        if (!settled || settled->status != 204) throw std::runtime_error("the fake service did not answer");
        const std::lock_guard lock(mutex_);
        ++settle_requests_;
        return connections_.load() - requests_.size() - settle_requests_;
    }

    void release_stalled() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

    static ServiceAnswer transcription(std::string_view text) {
        return {200, std::string(R"({"text":)") + quoted(text) + "}"};
    }
    static ServiceAnswer completion(std::string_view content) {
        return {200, std::string(R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)") +
                         quoted(content) + "}}]}"};
    }
    static ServiceAnswer status(int code) { return {code, R"({"error":{"message":"refused"}})"}; }
    static ServiceAnswer redirect(std::string location) {
        ServiceAnswer redirect_answer{302, {}, "text/plain"};
        redirect_answer.headers.emplace("Location", std::move(location));
        return redirect_answer;
    }
    static ServiceAnswer stalled() {
        ServiceAnswer stalled_answer{200, "{}"};
        stalled_answer.stall = true;
        return stalled_answer;
    }

private:
    class CountingQueue : public httplib::TaskQueue {
    public:
        explicit CountingQueue(std::atomic<std::size_t>& count) : count_(count), pool_(8) {}
        void enqueue(std::function<void()> fn) override {
            ++count_;
            pool_.enqueue(std::move(fn));
        }
        void shutdown() override { pool_.shutdown(); }

    private:
        std::atomic<std::size_t>& count_;
        httplib::ThreadPool pool_;
    };

    struct Content {
        std::string body;
        std::vector<FormPart> parts;
    };

    static std::string quoted(std::string_view text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    static Content read_content(const httplib::Request& req, const httplib::ContentReader& reader) {
        Content content;
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& header) {
                    content.parts.push_back({header.name, header.filename, header.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    content.parts.back().content.append(data, length);
                    return true;
                });
        } else {
            reader([&](const char* data, std::size_t length) {
                content.body.append(data, length);
                return true;
            });
        }
        return content;
    }

    void handle(Route route, const httplib::Request& req, httplib::Response& res, Content content) {
        ServiceRequest request{route, req.method, req.path, req.headers, std::move(content.body),
                               std::move(content.parts)};
        Responder responder;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
            responder = responders_[route];
        }
        ServiceAnswer reply = responder(request);
        if (reply.stall) {
            std::unique_lock lock(mutex_);
            released_cv_.wait(lock, [this] { return released_; });
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        res.set_content(reply.body, reply.content_type);
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<std::size_t> connections_{0};

    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::map<Route, Responder> responders_;
    std::vector<ServiceRequest> requests_;
    std::size_t settle_requests_ = 0;
};

}  // namespace nv::cloud::testing
