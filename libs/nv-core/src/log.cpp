/*
 * Sends log records to one process-wide logger and to the captures that are attached at the time.
 * The logger, the filter and the list of captures live in a single registry behind a mutex; log()
 * copies what it needs under that lock and delivers after releasing it. The filter is parsed from
 * directives such as "info,a::b=debug" and decides only what the logger prints, while captures
 * receive records at any level. A LogCapture attaches its sink when it is built and detaches and
 * closes it when it is destroyed.
 */
#include "nv/core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "nv/core/error.hpp"
#include "nv/core/json_text.hpp"
#include "nv/core/thread.hpp"

namespace nv::core {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_default_logger() {
    // The sink does its own locking, which is needed because log() writes after it has released
    // the registry mutex.
    auto logger = std::make_shared<spdlog::logger>(
        "nolvane", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::trace);  // the filter decides
    return logger;
}

}  // namespace

namespace detail {

// Shared by a LogCapture and by log() calls that copied the list of captures, so it can outlive
// the LogCapture. The observer runs with the mutex held: it must not log or read the same capture,
// as either would lock the mutex again on the same thread.
struct CaptureSink {
    std::mutex mutex;
    std::vector<LogRecord> records;
    std::function<void(const LogRecord&)> observe;
    bool closed = false;

    void add(const LogRecord& record) {
        std::lock_guard guard(mutex);
        if (closed) return;
        records.push_back(record);
        if (observe) observe(records.back());
    }
};

}  // namespace detail

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger = make_default_logger();
    LogFilter filter = LogFilter::from_environment();
    bool thread_names = true;
    std::vector<std::shared_ptr<detail::CaptureSink>> captures;
    // Mirrors captures.size() so that log_enabled can test for captures without the mutex; update
    // it wherever the list changes.
    std::atomic<std::size_t> capture_count{0};
};

// Never destroyed: a thread that still runs while the process ends and its static objects go
// may log to the last moment.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// Plain words stay bare; anything with blanks, quotes or "=" is quoted.
void append_value(std::string& line, std::string_view value) {
    // An empty value is quoted too, so that "key=" is not left with nothing after it. Control
    // characters such as a line break also force quotes, which keeps a value from passing as bare
    // text.
    const bool bare = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
        return c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20;
    });
    if (bare) {
        line += value;
    } else {
        line += quote(value);
    }
}

std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (lower == level_name(level)) return level;
    }
    return std::nullopt;
}

bool is_target(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
               c == '.';
    });
}

// "a::b" is the target "a::b" itself or a module above "a::b::c".
bool covers(std::string_view directive_target, std::string_view target) {
    // The "::" after the prefix matters: "a::b" covers "a::b::c" but not "a::bc".
    if (!target.starts_with(directive_target)) return false;
    return target.size() == directive_target.size() ||
           target.substr(directive_target.size()).starts_with("::");
}

}  // namespace

// Reads a comma-separated list and rejects all of it when one item is malformed. Empty items are
// skipped, so an empty text gives a valid filter that enables nothing. Blanks are trimmed around
// an item but not around '=', so "a = info" is refused.
std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
    LogFilter filter;
    std::size_t start = 0;
    while (start <= directives.size()) {
        const std::size_t comma = std::min(directives.find(',', start), directives.size());
        std::string_view item = directives.substr(start, comma - start);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
        // When no comma is left, comma equals the size, so start moves one past it and the loop
        // ends.
        start = comma + 1;
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (item == "off" || item == "OFF" || item == "Off") {
                filter.directives_.push_back({"", std::nullopt});
            } else if (auto level = parse_level(item)) {
                filter.directives_.push_back({"", level});
            } else if (is_target(item)) {
                // A bare word that is no level name counts as a target with everything enabled:
                // "a::b" means "a::b=trace".
                filter.directives_.push_back({std::string(item), Level::Trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        const std::string_view target = item.substr(0, eq);
        const std::string_view level_text = item.substr(eq + 1);
        if (!is_target(target)) return std::nullopt;
        std::string lower(level_text);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "off") {
            filter.directives_.push_back({std::string(target), std::nullopt});
        } else if (auto level = parse_level(level_text)) {
            filter.directives_.push_back({std::string(target), level});
        } else {
            return std::nullopt;
        }
    }
    return filter;
}

LogFilter LogFilter::from_environment() {
    if (const char* text = std::getenv("NOLVANE_LOG")) {
        // A value that does not parse is treated like an unset variable and falls back to "info".
        if (auto filter = parse(text)) return *filter;
    }
    return *parse("info");
}

bool LogFilter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& d : directives_) {
        // An empty target stands for the default and applies everywhere; covers alone would match
        // it only with an empty target or one starting with "::".
        if (!covers(d.target, target) && !d.target.empty()) continue;
        // The longest matching target wins, and the later directive wins a tie. With
        // "info,a=debug,a::b=error", a warning from "a::b::c" is dropped although "a" allows it. A
        // best match without a level means off.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    return best && best->level && level <= *best->level;
}

// An upper bound over all targets: "warn,a=trace" gives Trace, although only "a" prints that much.
// Empty when every directive is off or there is none.
std::optional<Level> LogFilter::max_level() const {
    std::optional<Level> most;
    for (const Directive& d : directives_) {
        if (d.level && (!most || *d.level > *most)) most = d.level;
    }
    return most;
}

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "error";
        case Level::Warn: return "warn";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        case Level::Trace: return "trace";
    }
    return "info";
}

Field::Field(std::string_view k, double v) : key(k), value(fmt::format("{}", v)) {}

// Returns the first field with that key, or null. The pointer refers into this record and is valid
// only while its fields are left unchanged.
const std::string* LogRecord::field(std::string_view key) const {
    for (const auto& [name, value] : fields) {
        if (name == key) return &value;
    }
    return nullptr;
}

// A cheap test without a target, so it may say true for a record whose target log() then filters
// out. It says true at every level while a capture is attached, because captures bypass the
// filter.
bool log_enabled(Level level) noexcept {
    Registry& r = registry();
    if (r.capture_count.load(std::memory_order_relaxed) > 0) return true;
    std::lock_guard guard(r.mutex);
    const auto most = r.filter.max_level();
    return r.logger && most && level <= *most;
}

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
    Registry& r = registry();
    std::shared_ptr<spdlog::logger> logger;
    std::vector<std::shared_ptr<detail::CaptureSink>> captures;
    bool thread_names = true;
    {
        // Observers and the sink run after this block, so slow output does not hold up other
        // threads at the registry. The shared pointers keep the logger and sinks alive even if
        // they are replaced or detached meanwhile.
        std::lock_guard guard(r.mutex);
        if (r.filter.enabled(level, target)) logger = r.logger;
        captures = r.captures;
        thread_names = r.thread_names;
    }
    if (!captures.empty()) {
        // The record owns copies of its strings, since a capture keeps it after the caller's views
        // are gone.
        LogRecord record{level, std::string(target), std::string(message), {}};
        for (const Field& f : fields) record.fields.emplace_back(std::string(f.key), f.value);
        for (const auto& capture : captures) capture->add(record);
    }
    if (!logger) return;
    std::string line = thread_names
                           ? fmt::format("[{}] {}: {}", current_thread_name(), target, message)
                           : fmt::format("{}: {}", target, message);
    for (const Field& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        append_value(line, f.value);
    }
    logger->log(to_spdlog(level), line);
}

// The three settings change under one lock, so no record meets a new logger with an old filter. A
// null logger turns printing off, but captures still receive records.
void set_logger(std::shared_ptr<spdlog::logger> logger, LogFilter filter, bool thread_names) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.logger = std::move(logger);
    r.filter = std::move(filter);
    r.thread_names = thread_names;
}

LogCapture::LogCapture() : LogCapture(nullptr) {}

LogCapture::LogCapture(std::function<void(const LogRecord&)> observe)
    : sink_(std::make_shared<detail::CaptureSink>()) {
    // Set before the sink is registered, because other threads may deliver to it as soon as it is
    // in the list.
    sink_->observe = std::move(observe);
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.captures.push_back(sink_);
    r.capture_count = r.captures.size();
}

LogCapture::~LogCapture() {
    {
        Registry& r = registry();
        std::lock_guard guard(r.mutex);
        std::erase(r.captures, sink_);
        r.capture_count = r.captures.size();
    }
    // A thread that took the list of captures before the erase may still deliver to the sink:
    // from here on it drops what it brings, and waits for a record being observed right now.
    std::lock_guard guard(sink_->mutex);
    sink_->closed = true;
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard guard(sink_->mutex);
    return sink_->records;
}

// Matches the whole message exactly and returns copies, which stay valid after clear() or the end
// of the capture.
std::vector<LogRecord> LogCapture::find(std::string_view message) const {
    std::lock_guard guard(sink_->mutex);
    std::vector<LogRecord> found;
    for (const LogRecord& record : sink_->records) {
        if (record.message == message) found.push_back(record);
    }
    return found;
}

std::size_t LogCapture::count(std::string_view message) const { return find(message).size(); }

void LogCapture::clear() {
    std::lock_guard guard(sink_->mutex);
    sink_->records.clear();
}

}  // namespace nv::core
