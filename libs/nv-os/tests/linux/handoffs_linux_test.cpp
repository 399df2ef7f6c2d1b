#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_testing.hpp"
#include "nv/core/log.hpp"
#include "nv/os/accessibility_linux.hpp"
#include "nv/os/handoffs_linux.hpp"
#include "nv/os/process_linux.hpp"
#include "nv/platform/macos.hpp"
#include "nv/testing/testing.hpp"

namespace nv::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive this object; the callers pass
    // literals. The old value is copied, because the setenv below may invalidate what getenv
    // returned. A variable that was set but empty is kept apart from one that was not set.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            // Puts back an empty value as empty, and removes the variable only if it did not exist
            // before.
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the old value a second time, possibly over a newer one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(LinuxHandoffs, PrivacyPanesOpenTheDesktopsSoundSettingsOrNothing) {
    testing::StandInPrograms programs({"gnome-control-center", "systemsettings"});
    auto handoffs = linux_handoffs(linux_process_runner());
    core::LogCapture logs;
    {
        // The variable is a list separated by colons. GNOME stands second here, so comparing the
        // whole value with "GNOME" would not find it.
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        platform::macos::open_settings(PrivacyPane::Microphone, *handoffs);
        EXPECT_EQ(programs.next_started(), "gnome-control-center sound");
    }
    {
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
        platform::macos::open_settings(PrivacyPane::Microphone, *handoffs);
        EXPECT_EQ(programs.next_started(), "systemsettings kcm_pulseaudio");
        // These two panes start no program and leave one log line each, in the order of the calls,
        // which the indexes below rely on.
        platform::macos::open_settings(PrivacyPane::InputMonitoring, *handoffs);
        platform::macos::open_settings(PrivacyPane::Accessibility, *handoffs);
    }
    const auto nothing = logs.find("nothing to allow on Linux");
    ASSERT_EQ(nothing.size(), 2u);
    EXPECT_EQ(*nothing[0].field("pane"), "input monitoring");
    EXPECT_EQ(*nothing[1].field("pane"), "accessibility");
    {
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
        platform::macos::open_settings(PrivacyPane::Microphone, *handoffs);
    }
    EXPECT_EQ(logs.count("no sound settings to open on this desktop"), 1u);
    // The wait is short because nothing should come: an empty string means that no program was
    // started within it.
    EXPECT_EQ(programs.next_started(200ms), "");
}

TEST(LinuxHandoffs, ThereAreNoGrantsToResetAndNoSystemVersion) {
    auto handoffs = linux_handoffs(linux_process_runner());
    core::LogCapture logs;
    // Everything is in force on Linux: the start-up check resets nothing.
    platform::macos::discard_stale_grants("com.brellwick.nolvane", *linux_accessibility(), *handoffs);
    // Checked before the direct call below, so that the single line found afterwards can only come
    // from that call.
    EXPECT_EQ(logs.count("no privacy grants to reset on Linux"), 0u);
    handoffs->reset_grant(PrivacyGrant::ListenEvent, "com.brellwick.nolvane");
    const auto said = logs.find("no privacy grants to reset on Linux");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(*said[0].field("grant"), "listen event");
    EXPECT_EQ(handoffs->system_version(), std::nullopt);
}

// A file manager on the session bus, on a connection and a main loop of its own, that records
// the items it is asked to show.
class FakeFileManager {
public:
    FakeFileManager() {
        GError* error = nullptr;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // A connection of its own rather than the process's shared one gives the fake its own name
        // on the bus, so requests travel over the bus as they would to another program. The
        // message bus flag makes GIO introduce the connection to the bus, without which it could
        // not claim a name.
        connection_ = g_dbus_connection_new_for_address_sync(
            address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) throw std::runtime_error(error->message);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<void> registered;
        thread_ = std::thread([this, &registered] {
            // GDBus delivers method calls to the context that is the thread's default when the
            // object is registered. It has to be pushed before the registration below, or on_call
            // would be left to the default main context.
            g_main_context_push_thread_default(context_);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
                "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
                "</method></interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            // The registration holds its own reference to the interface, so the parsed description
            // can go.
            g_dbus_node_info_unref(node);
            // The name is claimed after the object is registered, so a caller that finds the name
            // also finds the object behind it.
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            // Lets the constructor return just before the loop starts; a call that arrives in
            // between waits in the context until the loop runs.
            registered.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        // Without this wait a test could ask for a file before the name is claimed, and would see
        // the folder opened instead.
        registered.get_future().wait();
    }

    ~FakeFileManager() {
        // The thread owns the context from the moment it pushed it, so the quit is queued there
        // and not run here. It therefore takes effect even if the loop has not started yet, where
        // a direct quit would be lost.
        g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
        // The thread must be gone before the connection, the loop and the context that it uses are
        // released.
        thread_.join();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    std::vector<std::string> shown() {
        std::lock_guard guard(mutex_);
        return shown_;
    }
    // Waits, at most a few seconds, until it was asked to show something.
    std::vector<std::string> wait_shown() {
        std::unique_lock lock(mutex_);
        // After a timeout the list comes back empty, and the caller's comparison fails instead of
        // the test hanging.
        asked_.wait_for(lock, 5s, [&] { return !shown_.empty(); });
        return shown_;
    }
    // From now on the answers wait until `answer_held`.
    void hold_answers() {
        std::lock_guard guard(mutex_);
        holding_ = true;
    }
    void answer_held() {
        std::lock_guard guard(mutex_);
        holding_ = false;
        // Answering hands the invocation back to GDBus, which releases it; the list is then only
        // cleared, and an invocation must not be answered twice.
        for (GDBusMethodInvocation* invocation : held_) g_dbus_method_invocation_return_value(invocation, nullptr);
        held_.clear();
    }

private:
    // Runs on the manager's own thread, in its loop, while the test reads the same lists from
    // another thread.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeFileManager*>(self);
        if (std::string_view(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The iterator is a new object and is freed below. The startup text, like each URI
            // read from the iterator, is borrowed from the parameters, so the URIs are copied into
            // the list.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            std::lock_guard guard(manager->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.emplace_back(uri);
            g_variant_iter_free(uris);
            manager->asked_.notify_all();
            if (manager->holding_) {
                // Returning without an answer is allowed: the call stays pending for its caller
                // until answer_held replies.
                manager->held_.push_back(invocation);
                return;
            }
        }
        // ShowItems returns no values, so the reply is empty. The lock was released with the block
        // above.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable asked_;
    std::vector<std::string> shown_;
    bool holding_ = false;
    // Calls that still owe their caller a reply; guarded by mutex_, as are shown_ and holding_.
    std::vector<GDBusMethodInvocation*> held_;
};

// The default main context run by a loop on a thread of its own, as the application's main
// loop runs it: the file manager's answers arrive there.
class DefaultLoop {
public:
    // The loop is declared before the thread, and so exists by the time the thread reads it. The
    // null context stands for the default main context.
    DefaultLoop() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
    ~DefaultLoop() {
        g_main_context_invoke(
            nullptr, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }
    DefaultLoop(const DefaultLoop&) = delete;
    DefaultLoop& operator=(const DefaultLoop&) = delete;

private:
    GMainLoop* loop_;
    std::thread thread_;
};

// Counts GLib's critical warnings (a misused GLib call) while it lives, as G_DEBUG=fatal-criticals
// would end the program on them.
class GlibCriticals {
public:
    // The handler is set for the whole process, and setting it returns the one before, which the
    // destructor puts back.
    GlibCriticals() : previous_(g_log_set_default_handler(&GlibCriticals::handle, this)) {}
    ~GlibCriticals() { g_log_set_default_handler(previous_, nullptr); }
    GlibCriticals(const GlibCriticals&) = delete;
    GlibCriticals& operator=(const GlibCriticals&) = delete;

    std::vector<std::string> seen() {
        std::lock_guard guard(mutex_);
        return seen_;
    }

private:
    // GLib calls this on whichever thread logs, hence the lock. Messages of any level still go on
    // to GLib's default handler, so the test's output loses nothing.
    static void handle(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer self) {
        // The flags are a bit mask that can carry more than the level, so the level is tested as a
        // bit and not by equality.
        if (flags & G_LOG_LEVEL_CRITICAL) {
            auto* criticals = static_cast<GlibCriticals*>(self);
            std::lock_guard guard(criticals->mutex_);
            criticals->seen_.emplace_back(message);
        }
        g_log_default_handler(domain, flags, message, nullptr);
    }

    GLogFunc previous_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// The desktop's default programs for web addresses and folders are one stand-in, found
// through a desktop entry in a data folder of the test's own.
class DefaultPrograms : public ::testing::Test {
protected:
    // Adds a check to the fixture's tests: a critical warning from GLib fails a test whose own
    // expectations held. It runs before the members are destroyed, so it does not cover their
    // destructors.
    void TearDown() override { EXPECT_EQ(criticals_.seen(), std::vector<std::string>{}); }

    void SetUp() override {
        const fs::path data = folder_ / "data";
        fs::create_directories(data / "applications");
        fs::create_directories(folder_ / "config");
        // Stays empty: it takes the place of the machine's own data folders, so that applications
        // installed there cannot be chosen.
        fs::create_directories(folder_ / "system");
        // The entry says that the program can handle https links and folders; the list written
        // next makes it the default for both.
        nv::testing::write_file(data / "applications" / "nv-recorder.desktop",
                                "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                                    programs_.path("recorder").string() +
                                    " %u\nMimeType=x-scheme-handler/https;inode/directory;\n");
        nv::testing::write_file(folder_ / "config" / "mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/https=nv-recorder.desktop\n"
                                "inode/directory=nv-recorder.desktop\n");
        // Set before GIO first reads them in this process; every test runs in a process of its own.
        data_home_.emplace("XDG_DATA_HOME", data.string());
        data_dirs_.emplace("XDG_DATA_DIRS", (folder_ / "system").string());
        config_home_.emplace("XDG_CONFIG_HOME", (folder_ / "config").string());
    }

    // Declared first, so it is in place before the other members are made and goes last. The
    // variables come after the folder and are thus restored before the folder is removed.
    GlibCriticals criticals_;
    nv::testing::TempDir folder_;
    testing::StandInPrograms programs_{{"recorder"}};
    std::optional<ScopedEnv> data_home_;
    std::optional<ScopedEnv> data_dirs_;
    std::optional<ScopedEnv> config_home_;
    std::shared_ptr<Handoffs> handoffs_ = linux_handoffs(linux_process_runner());
};

TEST_F(DefaultPrograms, WebAddressesGoToTheDefaultBrowserAsTheyAre) {
    // The address holds a question mark, an ampersand and a hash. A shell would cut it at the
    // ampersand, and an encoder might escape the others; the program must get it unchanged, as one
    // argument.
    ASSERT_TRUE(handoffs_->open_web("https://nolvane.example/about/?v=0.4.0&os=linux#feedback"));
    EXPECT_EQ(programs_.next_started(), "recorder https://nolvane.example/about/?v=0.4.0&os=linux#feedback");
}

TEST_F(DefaultPrograms, AFileIsShownByTheFileManagerAsAFileUri) {
    NV_REQUIRE_SERVICE("dbus");
    DefaultLoop loop;
    FakeFileManager manager;
    // The leading dashes would look like an option if the bare name were passed on. The space must
    // become %20 in the URI, while the dashes stay as they are.
    const fs::path file = folder_ / "--help me.md";
    nv::testing::write_file(file, "x");
    ASSERT_TRUE(handoffs_->show_file(file));
    const std::string uri = "file://" + folder_.path().string() + "/--help%20me.md";
    EXPECT_EQ(manager.wait_shown(), std::vector<std::string>{uri});
    // The file manager took the request, so the folder must not be opened as well.
    EXPECT_EQ(programs_.next_started(200ms), "");
}

// The file manager is asked and not waited for; a late answer opens nothing more.
TEST_F(DefaultPrograms, AFileManagerSlowToAnswerHoldsUpNothingAndTheFolderStaysClosed) {
    NV_REQUIRE_SERVICE("dbus");
    DefaultLoop loop;
    FakeFileManager manager;
    manager.hold_answers();
    const fs::path file = folder_ / "notes.md";
    nv::testing::write_file(file, "x");
    // Runs on a thread of its own, so that a call which does wait for the answer shows up as a
    // timeout after 3 seconds and does not block the test for good.
    auto asked = std::async(std::launch::async, [&] { return handoffs_->show_file(file); });
    const bool returned = asked.wait_for(3s) == std::future_status::ready;
    // The request must have arrived before the answers are released: answer_held replies only to
    // what is held at that moment.
    EXPECT_EQ(manager.wait_shown().size(), 1u);
    manager.answer_held();
    // Judged only now, after the answer went out: a call that had been waiting can then finish,
    // and get() below returns.
    EXPECT_TRUE(returned) << "the file manager's answer was waited for";
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(programs_.next_started(300ms), "");
}

TEST_F(DefaultPrograms, WithoutAFileManagerOnTheBusTheFolderOpens) {
    NV_REQUIRE_SERVICE("dbus");
    DefaultLoop loop;
    core::LogCapture logs;
    const fs::path file = folder_ / "-rf.md";
    nv::testing::write_file(file, "x");
    ASSERT_TRUE(handoffs_->show_file(file));
    // GIO hands a program that takes %u a local folder as its absolute path.
    EXPECT_EQ(programs_.next_started(), "recorder " + folder_.path().string());
    EXPECT_EQ(logs.count("no file manager on the session bus; opening the folder"), 1u);
}

// Neither a file manager on the bus nor a program for folders: nothing shows the file, and the
// caller is told so rather than the log alone.
TEST(LinuxHandoffs, WithoutAFileManagerOrAProgramForFoldersShowingAFileFails) {
    NV_REQUIRE_SERVICE("dbus");
    nv::testing::TempDir folder;
    // None of the three folders is created, so GIO finds no application entries and no defaults in
    // them.
    ScopedEnv data_home("XDG_DATA_HOME", (folder / "data").string());
    ScopedEnv data_dirs("XDG_DATA_DIRS", (folder / "system").string());
    ScopedEnv config_home("XDG_CONFIG_HOME", (folder / "config").string());
    DefaultLoop loop;
    const fs::path file = folder / "Standup.md";
    nv::testing::write_file(file, "x");
    auto handoffs = linux_handoffs(linux_process_runner());
    const auto shown = handoffs->show_file(file);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "no file manager is running and no application is set to open folders on this desktop");
}

TEST(LinuxHandoffs, NoBrowserIsAnError) {
    nv::testing::TempDir folder;
    ScopedEnv data_home("XDG_DATA_HOME", (folder / "data").string());
    ScopedEnv data_dirs("XDG_DATA_DIRS", (folder / "system").string());
    ScopedEnv config_home("XDG_CONFIG_HOME", (folder / "config").string());
    auto handoffs = linux_handoffs(linux_process_runner());
    // The variables above point at folders that do not exist, so no application is found for https
    // and the call fails before starting anything.
    const auto opened = handoffs->open_web("https://nolvane.example/");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no application is set to open web links on this desktop");
}

// The desktop's default program for web addresses is a shell script of the test's own, named
// "Test Browser", found through data folders of the test's own.
class TestBrowser {
public:
    // The script gets the address as $1, since %u in the entry stands for the one address to open.
    // The file is written first and then made executable, which it must be for the entry to start
    // it.
    explicit TestBrowser(const std::string& script) {
        const fs::path data = folder_ / "data";
        fs::create_directories(data / "applications");
        fs::create_directories(folder_ / "config");
        fs::create_directories(folder_ / "system");
        const fs::path program = folder_ / "browser";
        nv::testing::write_file(program, "#!/bin/sh\n" + script);
        fs::permissions(program, fs::perms::owner_all);
        nv::testing::write_file(data / "applications" / "nv-browser.desktop",
                                "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + program.string() +
                                    " %u\nMimeType=x-scheme-handler/https;\n");
        nv::testing::write_file(folder_ / "config" / "mimeapps.list",
                                "[Default Applications]\nx-scheme-handler/https=nv-browser.desktop\n");
        // The variables are set last, once the files they lead to exist; being optional, they can
        // wait until then. They are declared after the folder, so they are restored before it is
        // removed.
        data_home_.emplace("XDG_DATA_HOME", data.string());
        data_dirs_.emplace("XDG_DATA_DIRS", (folder_ / "system").string());
        config_home_.emplace("XDG_CONFIG_HOME", (folder_ / "config").string());
    }

    const fs::path& folder() const { return folder_.path(); }

private:
    nv::testing::TempDir folder_;
    std::optional<ScopedEnv> data_home_;
    std::optional<ScopedEnv> data_dirs_;
    std::optional<ScopedEnv> config_home_;
};

TEST(LinuxHandoffs, ABrowserThatEndsAsItStartsHasNotOpenedThePage) {
    // As a browser that refuses to run without its sandbox: it starts, and fails at once.
    TestBrowser browser("exit 3\n");
    auto handoffs = linux_handoffs(linux_process_runner());
    const auto opened = handoffs->open_web("https://nolvane.example/");
    ASSERT_FALSE(opened);
    // The name in the message comes from the entry's Name and not from the program file, which is
    // called "browser"; the status is the 3 that the script exits with.
    EXPECT_EQ(opened.error(), "Test Browser ended as it started (exit status 3)");
}

TEST(LinuxHandoffs, ABrowserThatKeepsRunningHasOpenedThePage) {
    // It reports the page, then stays until the test ends and its pipe closes.
    testing::StandInPrograms programs({"recorder"});
    nv::testing::TempDir pipes;
    const fs::path hold = pipes / "hold";
    ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0);
    // Opening a FIFO for both reading and writing does not block on Linux, even with no one at the
    // other end. It also keeps a writer on the pipe, so the script's read neither fails nor meets
    // the end of the file while this is open.
    const int holder = open(hold.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    {
        TestBrowser browser("recorder \"$1\"\nread line < '" + hold.string() + "'\n");
        auto handoffs = linux_handoffs(linux_process_runner(), 100ms);
        EXPECT_TRUE(handoffs->open_web("https://nolvane.example/privacy/"));
        EXPECT_EQ(programs.next_started(), "recorder https://nolvane.example/privacy/");
    }
    // With the last writer gone, the script's read meets the end of the file and the script ends,
    // leaving no process behind.
    close(holder);
}

}  // namespace
}  // namespace nv::os
