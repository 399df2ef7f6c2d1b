/*
 * Checks the log at two levels. The daily file sink is tested alone, with a clock that the test
 * moves, so that midnight can be crossed at will. The process-wide init is then tested whole: log
 * calls, both GLib interfaces and a panic must all end up as lines in the same day's file. Since
 * fatal messages end the process, those cases run in a child, and the parent judges it by exit
 * code, error output and the log file left behind.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "nv/app/logging.hpp"
#include "nv/core/log.hpp"
#include "nv/testing/testing.hpp"

namespace nv::app::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Counts from sys_days, which is UTC, so the time zone of the machine has no effect. The parameter
// hides the type called year, hence its full name below.
Clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute};
}

TEST(DailyFile, NamesTheFileByTheUtcDate) {
    // The last minute of a day still belongs to it, and 00:00 already to the next. Month and day
    // are padded: 1 and 1 give 01-01.
    EXPECT_EQ(DailyFileSink::file_name(utc(2026, 12, 17, 23, 59)), "nolvane.log.2026-12-17");
    EXPECT_EQ(DailyFileSink::file_name(utc(2027, 1, 1, 0, 0)), "nolvane.log.2027-01-01");
}

TEST(DailyFile, MovesToTheNextDaysFileAfterMidnightAndAppends) {
    testing::TempDir logs;
    Clock::time_point now = utc(2026, 12, 31, 23, 59);
    // Written before the sink opens, so its survival shows that opening appends and does not
    // truncate.
    testing::write_file(logs / "nolvane.log.2026-12-31", "earlier line\n");
    // The clock reads now by reference, so changing the variable later moves the sink's time too.
    auto sink = DailyFileSink::open(logs.path(), [&] { return now; });
    ASSERT_TRUE(sink) << sink.error();
    spdlog::logger logger("test", *sink);
    logger.set_pattern("%v");
    logger.info("before midnight");
    // 23:59 becomes 00:01, which changes the day, the month and the year at once.
    now += 2min;
    logger.info("after midnight");
    // The logger is still alive here, so each line has to reach the file without waiting for the
    // sink to close.
    EXPECT_EQ(testing::read_file(logs / "nolvane.log.2026-12-31"), "earlier line\nbefore midnight\n");
    EXPECT_EQ(testing::read_file(logs / "nolvane.log.2027-01-01"), "after midnight\n");
}

TEST(DailyFile, ReportsAFolderItCannotWriteIn) {
    testing::TempDir root;
    // A plain file in the folder's place fails for every user, even root, whom permission bits
    // would not stop.
    testing::write_file(root / "logs", "a file, not a folder");
    const auto sink = DailyFileSink::open(root / "logs", [] { return Clock::now(); });
    ASSERT_FALSE(sink);
    EXPECT_NE(sink.error().find("nolvane.log."), std::string::npos) << sink.error();
}

// The process-wide set-up can only happen once, so one test checks what it brings together.
TEST(Init, WritesFilteredLinesWithoutColourAndCarriesGlibMessages) {
    testing::TempDir logs;
    // Info for everything and debug for one target: of the two debug lines below, only the one
    // from bootstrap may pass.
    setenv("NOLVANE_LOG", "info,nolvane_lib::bootstrap=debug", 1);
    setenv("NO_COLOR", "", 1);
    ASSERT_TRUE(init(logs.path()));
    core::log(core::Level::Info, "nolvane_lib", "starting Nolvane", {{"version", "0.4.0"}});
    core::log(core::Level::Debug, "nolvane_lib::bootstrap", "shown by the directive");
    core::log(core::Level::Debug, "nolvane_lib::bridge", "left out by the filter");
    // This message is expected under the target "glib", while the structured one below brings its
    // own domain, "Gtk".
    g_warning("a toolkit warning with %d", 42);
    g_log_structured("Gtk", G_LOG_LEVEL_WARNING, "MESSAGE", "a structured warning with %d", 7);
    // Only writes the panic line and returns, so the test can go on to read the file.
    report_fatal("something broke");

    const std::string text = testing::read_file(logs / DailyFileSink::file_name(Clock::now()));
    EXPECT_NE(text.find(" info nolvane_lib: starting Nolvane version=0.4.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("shown by the directive"), std::string::npos);
    EXPECT_EQ(text.find("left out by the filter"), std::string::npos);
    EXPECT_NE(text.find(" warning glib: a toolkit warning with 42"), std::string::npos) << text;
    EXPECT_NE(text.find(" warning Gtk: a structured warning with 7"), std::string::npos) << text;
    EXPECT_NE(text.find(" error nolvane_lib::logging: panic panic=\"something broke\""), std::string::npos) << text;
    // The escape character starts every terminal colour code, so its absence rules them all out.
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour codes";
    EXPECT_EQ(text.find("[main]"), std::string::npos) << "no thread names";
}

// A pattern that matches the text as it stands.
std::string literal(std::string_view text) {
    std::string pattern;
    for (const char ch : text) {
        // The death tests match by regular expression: "(7)" must become "\(7\)", or the brackets
        // would form a group and the pattern would look for a bare 7.
        if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) pattern += '\\';
        pattern += ch;
    }
    return pattern;
}

// A fatal GLib message (GTK's or WebKit's) ends the process as a panic, not by GLib's abort: an
// error, and a critical warning that G_DEBUG=fatal-criticals (or the program) makes fatal.
TEST(InitDeathTest, AFatalToolkitMessageIsAPanic) {
    const struct {
        void (*fail)();
        const char* panic;
    } cases[] = {
        {[] { g_error("the display went away (%d)", 7); }, "glib: the display went away (7)"},
        {[] {
             // Takes effect in the child process only, so the other tests keep GLib's usual
             // levels.
             g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL));
             g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion '%s' failed", "GTK_IS_WIDGET (widget)");
         },
         "Gtk: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed"},
    };
    for (const auto& c : cases) {
        testing::TempDir logs;
        // A failed init leaves with 2, which cannot be mistaken for the 101 of a panic.
        EXPECT_EXIT(
            {
                if (!init(logs.path())) std::_Exit(2);
                c.fail();
            },
            ::testing::ExitedWithCode(101), "Nolvane: fatal error: " + literal(c.panic));
        const std::string text = testing::read_file(logs / DailyFileSink::file_name(Clock::now()));
        EXPECT_NE(text.find(fmt::format(" error nolvane_lib::logging: panic panic=\"{}\"\n", c.panic)), std::string::npos)
            << text;
    }
}

// G_DEBUG=fatal-warnings or fatal-criticals makes those levels fatal for every domain as GLib
// starts, before the log is set up (here: set as GLib does, in the process that dies). GTK and
// WebKit send most of their messages through the structured interface, and those end as a panic
// too, not only the older interface's.
TEST(InitDeathTest, LevelsMadeFatalAtStartAreFatalForStructuredMessages) {
    // The fatal mask for warnings includes criticals as well; level is the one that the message is
    // sent with.
    const struct {
        const char* debug;
        GLogLevelFlags fatal;
        GLogLevelFlags level;
        const char* message;
    } cases[] = {
        {"fatal-warnings", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
         G_LOG_LEVEL_WARNING, "a structured warning"},
        {"fatal-criticals", G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_CRITICAL, "a structured critical"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        testing::TempDir logs;
        // The mask is set before init, the order of a real start. If the message turns out not to
        // be fatal, the child reaches the exit with 0 and the test fails.
        EXPECT_EXIT(
            {
                g_log_set_always_fatal(c.fatal);
                if (!init(logs.path())) std::_Exit(2);
                g_log_structured("Gtk", c.level, "MESSAGE", "%s", c.message);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(101), "Nolvane: fatal error: Gtk: " + literal(c.message));
        const std::string text = testing::read_file(logs / DailyFileSink::file_name(Clock::now()));
        EXPECT_NE(text.find(fmt::format(" error nolvane_lib::logging: panic panic=\"Gtk: {}\"\n", c.message)),
                  std::string::npos)
            << text;
    }
}

}  // namespace
}  // namespace nv::app::logging
