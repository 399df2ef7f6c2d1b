// The texts a Linux desktop shows on the real application's pages, read as assistive
// technologies read them: what is true only on Linux, and the notices every platform shares.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app_process.hpp"
#include "page_reader.hpp"

namespace nv::app::testing {
namespace {

using namespace std::chrono_literals;
using nv::testing::has_service;

class LinuxTextsOfTheApplication : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_service("x11") || !has_service("dbus") || !has_service("pulse")) {
            GTEST_SKIP() << "needs an X display, a session bus and a sound server: run it under scripts/with-services";
        }
        // The desktop's browser is one that ends with a failure as it starts.
        std::filesystem::create_directories(home.root() / "data" / "applications");
        nv::testing::write_file(home.root() / "data" / "applications" / "nv-broken-browser.desktop",
                                "[Desktop Entry]\nType=Application\nName=Broken Browser\nExec=false %u\n"
                                "MimeType=x-scheme-handler/https;\n");
        nv::testing::write_file(home.config_dir() / "mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/https=nv-broken-browser.desktop\n");
        auto environment = home.environment();
        // The pages are read through the accessibility bus.
        environment.erase("NO_AT_BRIDGE");
        app = std::make_unique<AppProcess>(application(), std::vector<std::string>{}, environment);
        ASSERT_TRUE(eventually([&] { return (main = find_window(app->pid(), "main")) && viewable(*main); }, 30s))
            << app->error_output() << home.log_text();
        ASSERT_TRUE(eventually([&] { return (reader = PageReader::find(app->pid())) != nullptr; }, 30s))
            << "the application is not on the accessibility bus";
    }

    // Waits until the window shows every one of the texts, which parts of a page may draw one
    // after the other; the text shown last.
    std::string shows(std::initializer_list<std::string_view> wanted) {
        std::string text;
        eventually(
            [&] {
                text = reader->text();
                return std::all_of(wanted.begin(), wanted.end(),
                                   [&](std::string_view w) { return text.find(w) != std::string::npos; });
            },
            20s);
        return text;
    }
    std::string shows(std::string_view wanted) { return shows({wanted}); }

    // Presses the button once it is there.
    bool press(const std::string& name) {
        return eventually([&] { return reader->press(name); }, 20s);
    }

    // Keeps a picture of the window to look at, once it has drawn what changed since the last one
    // and stays still over a few captures (the accessible tree is ahead of the painting, and the
    // parts of a page rise in one after the other).
    void keep_screenshot(const std::string& name) {
        std::optional<Capture> shot;
        int unchanged = 0;
        eventually(
            [&] {
                auto now = capture(*main);
                const bool same = now && shot && now->pixels == shot->pixels;
                const bool changed = !last_shot_ || (now && now->pixels != last_shot_->pixels);
                unchanged = same && changed ? unchanged + 1 : 0;
                shot = std::move(now);
                return unchanged >= 5;
            },
            10s);
        if (!shot) return;
        shot->save(artefact(name));
        last_shot_ = std::move(shot);
    }

    AppHome home;
    std::unique_ptr<AppProcess> app;
    std::optional<WindowId> main;
    std::unique_ptr<PageReader> reader;

private:
    std::optional<Capture> last_shot_;
};

TEST_F(LinuxTextsOfTheApplication, ThePagesSayWhatIsTrueOnLinux) {
    // The first-run guide: the microphone step points to the desktop's sound settings.
    ASSERT_TRUE(press("Get started")) << reader->text();
    const std::string microphone = shows("your desktop's sound settings");
    EXPECT_NE(microphone.find("If nothing is heard, choose your microphone as the input device in your desktop's "
                              "sound settings, and check that it is not muted there."),
              std::string::npos)
        << microphone;
    EXPECT_EQ(microphone.find("Privacy & security"), std::string::npos) << microphone;
    keep_screenshot("linux-first-run-microphone.png");
    ASSERT_TRUE(press("Continue"));
    ASSERT_TRUE(press("Skip for now"));
    ASSERT_TRUE(press("Finish"));

    // General: the chosen speech model is missing, before anyone speaks.
    const std::string missing_model =
        "The speech model Moonshine Base (English) is not installed. Until it is installed, nothing you say is turned "
        "into text.";
    const std::string general = shows({missing_model, "Open the Models page"});
    EXPECT_NE(general.find(missing_model), std::string::npos) << general;
    EXPECT_NE(general.find("Open the Models page"), std::string::npos) << general;
    keep_screenshot("linux-general.png");

    // Dictation: the same microphone hint.
    ASSERT_TRUE(press("Dictation"));
    shows("Say it while you dictate");
    ASSERT_TRUE(reader->show("check that it is not muted there"));
    keep_screenshot("linux-dictation.png");

    // Meetings: the switches that watch for calls cannot be used, and the source lists
    // microphones only; the other people are recorded with their own switch. (The rows' hints
    // are not on the accessibility bus, which carries no text of plain blocks: the page tests
    // read them.)
    ASSERT_TRUE(press("Meetings"));
    const std::string meetings =
        shows({"Meeting audio source", "VirtualMic", "Also record the other people", missing_model});
    EXPECT_NE(meetings.find(missing_model), std::string::npos) << meetings;
    EXPECT_NE(meetings.find("VirtualMic"), std::string::npos) << meetings;
    EXPECT_EQ(meetings.find("Monitor of"), std::string::npos) << meetings;
    EXPECT_EQ(meetings.find("NullSpeakers"), std::string::npos) << meetings;
    for (const char* name : {"Notice calls automatically", "Record without asking"}) {
        const auto toggle = reader->switch_named(name);
        ASSERT_TRUE(toggle) << name << "\n" << meetings;
        EXPECT_FALSE(toggle->enabled) << name;
        EXPECT_FALSE(toggle->checked) << name;
    }
    const auto other = reader->switch_named("Also record the other people");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->enabled);
    keep_screenshot("linux-meetings.png");

    // Models: no platform picks, no graphics chip, and what a download is checked against; no
    // writing model recommended or said to write summaries.
    ASSERT_TRUE(press("Models"));
    const std::string checked =
        "13 of the 51 files in the catalogue against their SHA-256 fingerprint, the other 38 by their exact size only";
    const std::string unused = "Meeting summaries do not use these models yet";
    const std::string models = shows({"Whisper Large v3 Turbo", checked, unused});
    EXPECT_EQ(models.find("recommended"), std::string::npos) << models;
    EXPECT_EQ(models.find("Summaries and edits"), std::string::npos) << models;
    EXPECT_EQ(models.find("graphics chip"), std::string::npos) << models;
    EXPECT_NE(models.find(checked), std::string::npos) << models;
    EXPECT_NE(models.find(unused), std::string::npos) << models;
    keep_screenshot("linux-models.png");
    ASSERT_TRUE(reader->show("Speaker labels"));
    keep_screenshot("linux-models-writing.png");

    // Online mode, on every platform: meeting recordings are sent too.
    ASSERT_TRUE(press("Online mode"));
    ASSERT_TRUE(press("Online when available"));
    const std::string consent =
        "So is every phrase of a meeting you record, including the other people's voices when you also record them.";
    const std::string sent =
        "Meetings: each phrase of a meeting you record, as a short audio file, including the other people's voices "
        "when you also record them.";
    const std::string online = shows({consent, sent});
    EXPECT_NE(online.find(consent), std::string::npos) << online;
    EXPECT_NE(online.find(sent), std::string::npos) << online;
    keep_screenshot("linux-online-consent.png");
    ASSERT_TRUE(reader->show("Never: your screen"));
    keep_screenshot("linux-online-sent.png");

    // A browser that cannot run: the page where it was asked for says so, with the address.
    const std::string failure = "cannot open the browser: Broken Browser ended as it started (exit status 1)";
    const auto told = [&](const std::string& address) {
        return "No browser could open the page\nTo read it, copy its address into a browser:\n" + address + "\n" +
               failure;
    };
    ASSERT_TRUE(press("About"));
    ASSERT_TRUE(press("Website"));
    const std::string about = shows(told("https://nolvane.app/"));
    EXPECT_NE(about.find(told("https://nolvane.app/")), std::string::npos) << about;
    keep_screenshot("linux-about.png");
    ASSERT_TRUE(press("Privacy"));
    ASSERT_TRUE(press("Read the privacy policy"));
    // Deleting the data folder leaves the online service's key in the keyring.
    const std::string keyring = "Delete the folder to remove everything but the online service's API key, if you "
                                "saved one: that is kept in your desktop's keyring.";
    const std::string privacy = shows({told("https://nolvane.app/privacy/"), keyring});
    EXPECT_NE(privacy.find(told("https://nolvane.app/privacy/")), std::string::npos) << privacy;
    EXPECT_NE(privacy.find(keyring), std::string::npos) << privacy;
    keep_screenshot("linux-privacy.png");
    // The sidebar's own link says so under it.
    ASSERT_TRUE(press("Send feedback"));
    const std::string sidebar = shows(told("https://nolvane.app/about/?v=0.4.0&os=linux#feedback"));
    EXPECT_NE(sidebar.find(told("https://nolvane.app/about/?v=0.4.0&os=linux#feedback")), std::string::npos)
        << sidebar;
    keep_screenshot("linux-sidebar-link.png");
}

}  // namespace
}  // namespace nv::app::testing
