#include "nv/app/logging.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/logger.h>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::app::logging {

namespace {

constexpr std::string_view kTarget = "nolvane_lib::logging";

std::FILE* open_append(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "ae");
}

core::Level glib_level(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return core::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return core::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return core::Level::Info;
    return core::Level::Debug;
}

// The levels that GLib makes fatal for every domain (G_DEBUG=fatal-warnings or fatal-criticals,
// read by GLib as it starts), as they stood when the log was set up. GLib's own writer applies
// them to structured messages; a writer that replaces it has to.
std::atomic<int> always_fatal{0};

GLogLevelFlags read_always_fatal() {
    // Setting the mask is the only way to read it: it is put back at once.
    const GLogLevelFlags mask = g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
    g_log_set_always_fatal(mask);
    return mask;
}

// GLib's structured messages (GTK's, WebKit's) become lines of our own, under their domain.
GLogWriterOutput glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view domain = "glib";
    std::string_view message;
    // A message of the older interface was judged fatal or not before it came here.
    bool old_interface = false;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key == "GLIB_OLD_LOG_API") old_interface = true;
        if (fields[i].length != -1) continue;  // binary fields carry nothing we show
        const auto* value = static_cast<const char*>(fields[i].value);
        if (!value) continue;
        if (key == "GLIB_DOMAIN") domain = value;
        if (key == "MESSAGE") message = value;
    }
    if (!old_interface && (flags & always_fatal.load(std::memory_order_relaxed))) {
        flags = static_cast<GLogLevelFlags>(flags | G_LOG_FLAG_FATAL);
    }
    // GLib aborts after a structured g_error, and after a message made fatal: end as every fatal
    // error does, with the reason in the log and on the standard error stream.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) fail_fatally(fmt::format("{}: {}", domain, message));
    core::log(glib_level(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

// Messages of GLib's older interface (g_error, g_critical, the failed checks of g_return_if_fail)
// come here first. GLib's own handler passes them on to the writer without their fatal flag and
// then stops the process with a breakpoint trap, so a critical made fatal (G_DEBUG=fatal-criticals)
// ends here as a panic.
void glib_handler(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer data) {
    if (flags & G_LOG_FLAG_FATAL) fail_fatally(fmt::format("{}: {}", domain ? domain : "glib", message));
    g_log_default_handler(domain, flags, message, data);
}

std::string exception_text(std::exception_ptr error) {
    if (!error) return "terminate called without an active exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

[[noreturn]] void on_terminate() {
    fail_fatally(fmt::format("thread '{}' failed: {}", core::current_thread_name(),
                             exception_text(std::current_exception())));
}

void on_thread_escape(std::string_view thread, std::string_view error) {
    report_fatal(fmt::format("thread '{}' failed: {}", thread, error));
}

std::shared_ptr<spdlog::logger>& installed_logger() {
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

}  // namespace

std::string DailyFileSink::file_name(std::chrono::system_clock::time_point moment) {
    return fmt::format("nolvane.log.{:%Y-%m-%d}", fmt::gmtime(std::chrono::system_clock::to_time_t(moment)));
}

core::Result<std::shared_ptr<DailyFileSink>, std::string> DailyFileSink::open(
    std::filesystem::path folder, WallClock now) {
    std::string name = file_name(now());
    std::FILE* file = open_append(folder / name);
    if (!file) {
        return core::fail(fmt::format("cannot open {}: {}", (folder / name).string(), std::strerror(errno)));
    }
    return std::make_shared<DailyFileSink>(std::move(folder), std::move(now), file, std::move(name));
}

DailyFileSink::DailyFileSink(std::filesystem::path folder, WallClock now, std::FILE* file,
                             std::string name)
    : folder_(std::move(folder)), now_(std::move(now)), file_(file), name_(std::move(name)) {}

DailyFileSink::~DailyFileSink() {
    if (file_) std::fclose(file_);
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    std::string name = file_name(now_());
    if (name != name_) {
        // A day's file that cannot be opened leaves the line in the previous one.
        if (std::FILE* next = open_append(folder_ / name)) {
            std::fclose(file_);
            file_ = next;
            name_ = std::move(name);
        }
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // One write a line, so that lines of different threads never mix.
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

void DailyFileSink::flush_() { std::fflush(file_); }

core::Result<void, std::string> init(const std::filesystem::path& logs_dir) {
    auto sink = DailyFileSink::open(logs_dir, [] { return std::chrono::system_clock::now(); });
    if (!sink) return core::fail(std::move(sink).error());
    auto logger = std::make_shared<spdlog::logger>("nolvane", *sink);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::trace);  // the filter decides
    const core::LogFilter filter = core::LogFilter::from_environment();
    const auto most = filter.max_level();
    installed_logger() = logger;
    core::set_logger(logger, filter, false);

    always_fatal.store(read_always_fatal() & G_LOG_LEVEL_MASK, std::memory_order_relaxed);
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
    g_log_set_default_handler(glib_handler, nullptr);
    // GLib makes its debug messages only when asked to; ask exactly when they would be written.
    g_log_set_debug_enabled(most && *most >= core::Level::Debug);

    std::set_terminate(on_terminate);
    core::set_escape_handler(on_thread_escape);
    return {};
}

void report_fatal(std::string_view text) {
    core::log(core::Level::Error, kTarget, "panic", {{"panic", text}});
    if (auto& logger = installed_logger()) logger->flush();
    const std::string line = fmt::format("Nolvane: fatal error: {}\n", text);
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

void fail_fatally(std::string_view text) {
    report_fatal(text);
    std::_Exit(101);
}

}  // namespace nv::app::logging
