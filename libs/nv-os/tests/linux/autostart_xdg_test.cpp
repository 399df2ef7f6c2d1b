/*
 * Checks the autostart entry of a desktop session from three sides: its exact text, what a
 * launcher reads back from its command line, and what the desktop's own validator says of it. The
 * tests share nothing, since they write under temporary folders of their own, and the entry exists
 * only between enable and disable. A last case shows how a failure to create the folder comes back
 * as an error.
 */
#include <gtest/gtest.h>

#include "desktop_testing.hpp"
#include "nv/os/autostart_xdg.hpp"
#include "nv/testing/testing.hpp"

namespace nv::os {
namespace {

TEST(XdgAutostart, WritesAndRemovesTheEntryWithItsArguments) {
    nv::testing::TempDir config;
    XdgAutostart autostart(config.path(), "nolvane", "Nolvane", "/opt/Nolvane app/bin/nolvane", {"--hidden"},
                           "Dictate into any application", "com.brellwick.nolvane");
    EXPECT_EQ(*autostart.is_enabled(), false);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(*autostart.is_enabled(), true);
    EXPECT_EQ(autostart.entry_path(), config / "autostart" / "nolvane.desktop");
    // The whole text is compared, so the order of the keys and the last newline count too. The
    // program is quoted because its folder holds a space; --hidden needs no quotes and has none.
    EXPECT_EQ(nv::testing::read_file(autostart.entry_path()),
              "[Desktop Entry]\nType=Application\nName=Nolvane\nComment=Dictate into any application\n"
              "Icon=com.brellwick.nolvane\nExec=\"/opt/Nolvane app/bin/nolvane\" --hidden\nTerminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(autostart.enable()) << "enabling twice is fine";
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(*autostart.is_enabled(), false);
    EXPECT_TRUE(autostart.disable()) << "disabling what is off is fine";
}

// A launcher reads the value's own escapes first, then splits it as a shell would: the program
// and its argument come back whole, whatever the folder's name holds.
TEST(XdgAutostart, LaunchersRunTheProgramWhateverItsPathHolds) {
    // Between them the paths hold a space, quotes, a dollar, a percent sign (which starts a field
    // code in Exec), a backslash and backticks.
    for (const char* program : {"/usr/bin/nolvane", "/opt/Nolvane app/bin/nolvane", "/home/a/\"q\"$HOME/100%/nolvane",
                                "/home/back\\slash `tick`/nolvane"}) {
        SCOPED_TRACE(program);
        nv::testing::TempDir config;
        XdgAutostart autostart(config.path(), "nolvane", "Nolvane", program, {"--hidden"});
        ASSERT_TRUE(autostart.enable());
        EXPECT_EQ(testing::exec_words(autostart.entry_path()), (std::vector<std::string>{program, "--hidden"}))
            << autostart.entry();
    }
}

// What desktops read of the entries, with paths that need quoting or none.
TEST(XdgAutostart, EntriesPassTheDesktopEntryValidator) {
    if (nv::testing::run_program({"sh", "-c", "command -v desktop-file-validate >/dev/null"}) != 0) {
        GTEST_SKIP() << "needs desktop-file-validate (desktop-file-utils): run scripts/setup";
    }
    for (const char* program : {"/usr/bin/nolvane", "/opt/Nolvane app/bin/nolvane", "/home/a/\"q\"$HOME/100%/nolvane"}) {
        SCOPED_TRACE(program);
        nv::testing::TempDir config;
        XdgAutostart autostart(config.path(), "nolvane", "Nolvane", program, {"--hidden"},
                               "Dictate into any application", "com.brellwick.nolvane");
        ASSERT_TRUE(autostart.enable());
        const auto report = config / "report";
        // The script gets both paths as $0 and $1, so their characters never become shell text.
        // The report must be empty as well, because the validator can print warnings and still
        // exit with 0.
        EXPECT_EQ(nv::testing::run_program({"sh", "-c", "desktop-file-validate \"$0\" >\"$1\" 2>&1",
                                        autostart.entry_path().string(), report.string()}),
                  0);
        EXPECT_EQ(nv::testing::read_file(report), "");
    }
}

TEST(XdgAutostart, ReportsAFolderItCannotCreate) {
    nv::testing::TempDir config;
    // A plain file takes the folder's name, which stops the folder from being created even for
    // root, as permissions would not.
    nv::testing::write_file(config / "autostart", "a file");
    XdgAutostart autostart(config.path(), "nolvane", "Nolvane", "/usr/bin/nolvane", {"--hidden"});
    const auto result = autostart.enable();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("autostart"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace nv::os
