/*
 * Lets one process per user and name run at a time: the first takes an exclusive file lock and
 * listens on a Unix socket beside it, and a later one asks over that socket for the first to come
 * forward. acquire yields an instance that owns the lock, a null pointer when a running instance
 * answered, or an error. The lock alone decides who is first; the socket only carries the request.
 * Requests travel on the listener thread through listen and launched to the handler set with
 * on_launch, and a mutex guards that handler and the flag for a launch that came before it.
 */
#include "nv/os/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::os {

namespace fs = std::filesystem;
using core::fail;

namespace {

constexpr std::string_view kTarget = "nv_os::single_instance";
constexpr std::string_view kRequest = "launch\n";
constexpr std::string_view kAnswer = "ok\n";

// Reads errno when called, so it has to run before a close or another call that may overwrite it.
std::string last_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

core::Result<std::unique_ptr<SingleInstance>, InstanceError> refuse(std::string message) {
    return fail(InstanceError{std::move(message), false, std::nullopt});
}

// The process id that the lock's holder wrote into the lock file.
std::optional<long> holder_of(int lock_fd) {
    char text[32] = {};
    // One byte is held back so that the text stays zero-terminated for strtol. "4711\n" gives
    // 4711; an empty file, as before the holder has written, gives nothing.
    const ssize_t read = ::pread(lock_fd, text, sizeof(text) - 1, 0);
    if (read <= 0) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0) return std::nullopt;
    return pid;
}

bool fill_address(sockaddr_un& address, const fs::path& path) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero must fit too: with Linux's 108 bytes, the longest path is 107.
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits until the descriptor can be read or written, for at most `ms`.
bool ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    // A hang-up or error alone also makes poll return 1; the mask counts it as not ready, like a
    // timeout.
    return ::poll(&p, 1, ms) == 1 && (p.revents & events);
}

// Asks the running instance to come forward; true when it answered.
bool hand_over(const fs::path& socket_path, std::chrono::milliseconds wait) {
    sockaddr_un address;
    if (!fill_address(address, socket_path)) return false;
    // The deadline is checked only before an attempt, so one that connects may wait up to 5
    // seconds for its reply beyond it. A wait of zero makes no attempt.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            bool answered = false;
            if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size()) &&
                ready(fd, POLLIN, 5000)) {
                char reply[8] = {};
                // Any byte counts as an answer. Zero means that the peer closed without one, as
                // listen does with a request it ignores, and the loop tries again.
                answered = ::recv(fd, reply, sizeof(reply), 0) > 0;
            }
            ::close(fd);
            if (answered) return true;
        } else {
            ::close(fd);
        }
        // The running instance holds the lock but is not listening yet: it is starting.
        ::poll(nullptr, 0, 50);
    }
    return false;
}

}  // namespace

fs::path SingleInstance::runtime_folder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && fs::path(dir).is_absolute()) return dir;
    const fs::path folder = fs::path("/tmp") / fmt::format("nolvane-{}", ::getuid());
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

core::Result<std::unique_ptr<SingleInstance>, InstanceError> SingleInstance::acquire(
    const fs::path& folder, std::string_view name, std::chrono::milliseconds hand_over_time) {
    const fs::path lock_path = folder / fmt::format("{}.lock", name);
    const fs::path socket_path = folder / fmt::format("{}.sock", name);
    struct stat info {};
    // A folder that others may write to could hold someone else's socket.
    if (::stat(folder.c_str(), &info) != 0) return refuse(last_error("cannot use " + folder.string()));
    // 0022 covers the write bits of group and others: 0700 and 0755 pass, 0775 is refused.
    if (info.st_uid != ::getuid() || (info.st_mode & 0022) != 0) {
        return refuse(fmt::format("{} is not a private folder of this user", folder.string()));
    }
    // Opened without truncation, because the file may hold the running instance's process id,
    // which holder_of reads below.
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return refuse(last_error("cannot open " + lock_path.string()));
    // The kernel drops this lock when its holder ends, even by a crash, so a lock file left on
    // disk blocks nobody.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason != EWOULDBLOCK) {
            ::close(lock_fd);
            return refuse(fmt::format("cannot lock {}: {}", lock_path.string(), std::strerror(reason)));
        }
        if (hand_over(socket_path, hand_over_time)) {
            ::close(lock_fd);
            return std::unique_ptr<SingleInstance>();
        }
        InstanceError error{"another instance is running but does not answer", true, holder_of(lock_fd)};
        ::close(lock_fd);
        return fail(std::move(error));
    }
    // Whoever finds the lock held can tell which process holds it.
    const std::string pid = fmt::format("{}\n", ::getpid());
    // Failure is only logged: the lock holds without the id, which serves just the error of a
    // later launch.
    if (::ftruncate(lock_fd, 0) != 0 || ::pwrite(lock_fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        core::log(core::Level::Warn, kTarget, "cannot write the process id into the lock",
                  {{"error", std::strerror(errno)}});
    }
    sockaddr_un address;
    if (!fill_address(address, socket_path)) {
        ::close(lock_fd);
        return refuse(fmt::format("the path {} is too long for a socket", socket_path.string()));
    }
    ::unlink(socket_path.c_str());  // left by an instance that ended without tidying up
    // bind fails on a path that exists, hence the unlink. Only the lock's holder gets this far, so
    // the socket of a running instance is not removed.
    const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_fd, 8) != 0) {
        const std::string error = last_error("cannot listen on " + socket_path.string());
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return refuse(error);
    }
    // From here the instance owns both descriptors and the socket path, so the failure return
    // below leaves the closing to its destructor.
    std::unique_ptr<SingleInstance> instance(new SingleInstance(lock_fd, listen_fd, socket_path));
    auto thread = core::spawn_thread("nv-instance", [raw = instance.get()] { raw->listen(); });
    if (!thread) return refuse("cannot start the instance listener: " + thread.error());
    instance->thread_ = std::move(*thread);
    return instance;
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The order matters. The shutdown wakes the blocked accept4 so that listen returns, and the join
// also waits for a handler still running. The lock goes last; released earlier, it would let a new
// instance bind its socket just before the unlink removes it.
SingleInstance::~SingleInstance() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    ::close(lock_fd_);
}

// Launches that came before there was a handler collapse into one call, made here on the caller's
// thread; later ones run on the listener thread.
void SingleInstance::on_launch(std::function<void()> handler) {
    bool pending = false;
    {
        std::lock_guard guard(mutex_);
        handler_ = handler;
        pending = std::exchange(pending_, false);
    }
    if (pending && handler) handler();
}

void SingleInstance::launched() {
    std::function<void()> handler;
    {
        std::lock_guard guard(mutex_);
        if (!handler_) {
            pending_ = true;
            return;
        }
        // Copied under the lock and called outside it, so a handler may itself call on_launch
        // without a deadlock. A handler just replaced can still be running.
        handler = handler_;
    }
    handler();
}

void SingleInstance::listen() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two errors concern a single attempt; any other, such as the one after the
            // destructor's shutdown, ends the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        ucred peer{};
        socklen_t size = sizeof(peer);
        // Only this user's own launches may bring the window forward.
        const bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
        char request[64] = {};
        // The checks run in order, so nothing is read from another user's connection. A silent
        // client holds up the loop for at most 2 seconds. "launch\n" with more text after it
        // passes, "launch" without the newline does not.
        const bool asked = same_user && ready(fd, POLLIN, 2000) && ::recv(fd, request, sizeof(request) - 1, 0) > 0 &&
                           std::string_view(request).starts_with(kRequest);
        if (asked) {
            // Handled before the answer, so the later launch ends only once it has been heard.
            launched();
            (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
        } else {
            core::log(core::Level::Warn, kTarget, "ignored a launch request", {{"same_user", same_user}});
        }
        ::close(fd);
    }
}

}  // namespace nv::os
