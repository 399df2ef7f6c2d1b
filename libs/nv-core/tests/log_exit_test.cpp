// A thread may still log while the process ends and its static objects are destroyed: the line
// must reach a live logger. The check runs in an exit handler registered before the log is
// first used, so it runs after every static object made later has been destroyed.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "nv/core/log.hpp"

namespace {

// Plain values: static destruction leaves them readable.
bool sink_destroyed = false;
int lines = 0;

class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    ~CountingSink() override { sink_destroyed = true; }

protected:
    void sink_it_(const spdlog::details::log_msg&) override { ++lines; }
    void flush_() override {}
};

[[noreturn]] void fail(std::string_view why) {
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, why.data(), why.size());
    std::_Exit(1);
}

void log_after_static_destruction() {
    if (sink_destroyed) fail("the logger was destroyed while the process ended\n");
    nv::core::log(nv::core::Level::Info, "nv_core::runtime", "a line while the process ends");
    if (lines != 2) fail("the line written while the process ended was lost\n");
}

}  // namespace

int main() {
    std::atexit(log_after_static_destruction);
    nv::core::set_logger(std::make_shared<spdlog::logger>("exit", std::make_shared<CountingSink>()),
                         *nv::core::LogFilter::parse("info"), false);
    nv::core::log(nv::core::Level::Info, "nv_core::runtime", "a line before the end");
    return lines == 1 ? 0 : 1;
}
