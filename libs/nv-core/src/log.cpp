#include "nv/core/log.hpp"

#include <algorithm>
#include <atomic>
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
    auto logger = std::make_shared<spdlog::logger>(
        "nolvane", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc);
    const char* filter = std::getenv("NOLVANE_LOG");
    logger->set_level(filter ? spdlog::level::from_str(filter) : spdlog::level::info);
    return logger;
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger = make_default_logger();
    std::vector<LogCapture*> captures;
    std::atomic<std::size_t> capture_count{0};
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Plain words stay bare; anything with blanks, quotes or "=" is quoted.
void append_value(std::string& line, std::string_view value) {
    const bool bare = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
        return c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20;
    });
    if (bare) {
        line += value;
    } else {
        line += quote(value);
    }
}

}  // namespace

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

const std::string* LogRecord::field(std::string_view key) const {
    for (const auto& [name, value] : fields) {
        if (name == key) return &value;
    }
    return nullptr;
}

bool log_enabled(Level level) noexcept {
    Registry& r = registry();
    if (r.capture_count.load(std::memory_order_relaxed) > 0) return true;
    std::lock_guard guard(r.mutex);
    return r.logger && r.logger->should_log(to_spdlog(level));
}

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
    Registry& r = registry();
    std::shared_ptr<spdlog::logger> logger;
    std::vector<LogCapture*> captures;
    {
        std::lock_guard guard(r.mutex);
        logger = r.logger;
        captures = r.captures;
    }
    if (!captures.empty()) {
        LogRecord record{level, std::string(target), std::string(message), {}};
        for (const Field& f : fields) record.fields.emplace_back(std::string(f.key), f.value);
        for (LogCapture* capture : captures) capture->add(record);
    }
    if (!logger || !logger->should_log(to_spdlog(level))) return;
    std::string line = fmt::format("[{}] {}: {}", current_thread_name(), target, message);
    for (const Field& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        append_value(line, f.value);
    }
    logger->log(to_spdlog(level), line);
}

void set_logger(std::shared_ptr<spdlog::logger> logger) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.logger = std::move(logger);
}

LogCapture::LogCapture() {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.captures.push_back(this);
    r.capture_count = r.captures.size();
}

LogCapture::~LogCapture() {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    std::erase(r.captures, this);
    r.capture_count = r.captures.size();
}

void LogCapture::add(const LogRecord& record) {
    std::lock_guard guard(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard guard(mutex_);
    return records_;
}

std::vector<LogRecord> LogCapture::find(std::string_view message) const {
    std::lock_guard guard(mutex_);
    std::vector<LogRecord> found;
    for (const LogRecord& record : records_) {
        if (record.message == message) found.push_back(record);
    }
    return found;
}

std::size_t LogCapture::count(std::string_view message) const { return find(message).size(); }

void LogCapture::clear() {
    std::lock_guard guard(mutex_);
    records_.clear();
}

}  // namespace nv::core
