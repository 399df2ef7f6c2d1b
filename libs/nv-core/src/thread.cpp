/*
 * Starts named threads and reports exceptions that leave their bodies to one process-wide handler,
 * which logs by default.
 */
#include "nv/core/thread.hpp"

#include <pthread.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <atomic>
#include <exception>
#include <system_error>

#include "nv/core/log.hpp"

namespace nv::core {

namespace {

thread_local std::string t_name;

void log_escape(std::string_view thread, std::string_view error) {
    log(Level::Error, "nv_core::thread", "thread ended by an exception",
        {{"thread", thread}, {"error", error}});
}

std::atomic<EscapeHandler> g_escape_handler{&log_escape};

}  // namespace

void set_escape_handler(EscapeHandler handler) {
    // Null restores the logging handler, so the stored pointer is never null when a thread calls
    // it.
    g_escape_handler.store(handler ? handler : &log_escape);
}

void set_current_thread_name(std::string_view name) {
    t_name = std::string(name);
    // Linux allows 15 bytes plus the closing zero; t_name keeps the full name.
    const std::string os_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() {
    if (!t_name.empty()) return t_name;
    // On Linux the main thread's id equals the process id.
    return getpid() == static_cast<pid_t>(syscall(SYS_gettid)) ? "main" : "thread";
}

Result<std::thread, std::string> spawn_thread(std::string name, std::function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            set_current_thread_name(name);
            // An exception leaving a std::thread body would end the process.
            try {
                body();
            } catch (const std::exception& e) {
                g_escape_handler.load()(name, e.what());
            } catch (...) {
                g_escape_handler.load()(name, "unknown exception");
            }
        });
    } catch (const std::system_error& e) {
        // Covers only a failure to start the thread.
        return fail(std::string(e.what()));
    }
}

}  // namespace nv::core
