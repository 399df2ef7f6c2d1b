#pragma once

// The application's log: one file a day in the logs folder ("nolvane.log.2026-12-17", the date in
// UTC), appended to and never deleted; nothing on the terminal. NOLVANE_LOG holds the filter
// ("info" when unset or unreadable). GLib's and GTK's own messages join the same file, and every
// fatal error, whatever thread it happens on, is logged as "panic" before it is reported.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "nv/core/result.hpp"

namespace nv::app::logging {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Writes each line to the file of its day, opening the next day's file with the first line
// written after midnight UTC.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens today's file at once; fails with the reason when it cannot.
    static core::Result<std::shared_ptr<DailyFileSink>, std::string> open(
        std::filesystem::path folder, WallClock now);

    // "nolvane.log.2026-12-17" for a moment of that UTC day.
    static std::string file_name(std::chrono::system_clock::time_point moment);

    DailyFileSink(std::filesystem::path folder, WallClock now, std::FILE* file, std::string name);
    ~DailyFileSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    std::filesystem::path folder_;
    WallClock now_;
    std::FILE* file_;
    std::string name_;
};

// Sets up the log for the process; called once, before anything is logged. Fails with the
// reason when today's file cannot be opened.
core::Result<void, std::string> init(const std::filesystem::path& logs_dir);

// Reports a fatal error: logs "panic" with the text and writes it to the standard error stream.
void report_fatal(std::string_view text);

// Reports a fatal error on the main thread and ends the process with status 101.
[[noreturn]] void fail_fatally(std::string_view text);

}  // namespace nv::app::logging
