#pragma once

// Structured logging: a fixed message text plus named fields, under the module path of the
// code that writes it (`nv_core::runtime`). Lines go to spdlog; tests capture records.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace nv::core {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level) noexcept;

struct Field {
    Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
    Field(std::string_view k, std::string_view v) : key(k), value(v) {}
    Field(std::string_view k, const char* v) : key(k), value(v) {}
    Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
    template <std::integral T>
    Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
    Field(std::string_view k, double v);

    std::string_view key;
    std::string value;
};

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

// Whether a line of this level would go anywhere (to the logger or to a capture), for some
// target.
bool log_enabled(Level level) noexcept;

// Which lines are written: comma-separated directives, each a level ("info") or a target with a
// level ("nolvane_lib::bootstrap=debug"), a bare target meaning every level. The directive of
// the longest target that is the line's target or a module above it decides; the bare level
// decides for the rest, and without one nothing else is written. Levels: error, warn, info,
// debug, trace and off, in any letter case.
class LogFilter {
public:
    // Nothing when the text does not parse.
    static std::optional<LogFilter> parse(std::string_view directives);
    // NOLVANE_LOG when it is set and parses, else "info".
    static LogFilter from_environment();

    bool enabled(Level level, std::string_view target) const;
    // The most detailed level any directive lets through; nothing when all are off.
    std::optional<Level> max_level() const;

private:
    struct Directive {
        std::string target;  // empty for the bare level
        std::optional<Level> level;  // nothing: off
    };
    std::vector<Directive> directives_;
};

// Replaces the logger that lines go to and the filter that decides which (the application
// installs its daily file here); `thread_names` puts the writing thread's name in each line.
// Without a call, lines go to standard error, filtered by NOLVANE_LOG (default "info").
void set_logger(std::shared_ptr<spdlog::logger> logger, LogFilter filter, bool thread_names);

struct LogRecord {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of a field, or nothing when the record has no such field.
    const std::string* field(std::string_view key) const;
};

namespace detail {
struct CaptureSink;
}

// Collects every record logged while it lives, whatever the level filter says. Records arrive
// on the threads that log them; none arrives once the destructor has returned, even one that
// another thread was delivering at that moment.
class LogCapture {
public:
    LogCapture();
    // Also hands each record to `observe` as it arrives, on the logging thread, one at a time;
    // `observe` must not log.
    explicit LogCapture(std::function<void(const LogRecord&)> observe);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Records with this message text.
    std::vector<LogRecord> find(std::string_view message) const;
    std::size_t count(std::string_view message) const;
    void clear();

private:
    // Shared with the log, so that a delivery in flight never outlives what it writes to.
    std::shared_ptr<detail::CaptureSink> sink_;
};

}  // namespace nv::core
