/*
 * Checks the X11 pasteboard from both sides of a selection: as the owner that offers data and as
 * the client that asks for it. The other side is a second pasteboard with its own connection, the
 * xclip program or a window, so data really crosses the X server. Writing follows one order
 * throughout: clear_contents() takes the selection and empties it, then set_string() and
 * set_data() add types in the order in which they are offered. The selections belong to the whole
 * display, so whoever claimed last is the one that is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "desktop_testing.hpp"
#include "nv/os/pasteboard_x11.hpp"
#include "nv/os/process_linux.hpp"
#include "nv/testing/testing.hpp"

namespace nv::os {
namespace {

// Reports a failed open and returns null, because ASSERT cannot be used in a function that returns
// a value. Callers have to check the pointer before use.
std::shared_ptr<Pasteboard> open_pasteboard() {
    auto pasteboard = x11_pasteboard();
    EXPECT_TRUE(pasteboard) << pasteboard.error();
    return pasteboard ? *pasteboard : nullptr;
}

// More than one request can carry: it travels in increments.
std::string large_data() {
    // 1 << 20 is 1,048,576 bytes. The fixed seed gives the same bytes on each run, and they
    // include zeros, so data cut off at a NUL or joined in the wrong order would not compare
    // equal.
    std::string data(1 << 20, '\0');
    std::mt19937 random(7);
    for (auto& byte : data) byte = static_cast<char>(random());
    return data;
}

TEST(X11Pasteboard, AnotherClientReadsEveryTargetInOrder) {
    NV_REQUIRE_SERVICE("x11");
    auto ours = open_pasteboard();
    auto other = open_pasteboard();
    ASSERT_TRUE(ours && other);
    // The length is given because the data has NUL bytes in it: without it the string would end
    // after the first 8 of its 16 bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

    ours->clear_contents();
    ours->set_data(png, "image/png");
    ours->set_string("héllo", kPlainTextType);
    ours->set_data("", "org.nspasteboard.TransientType");
    ours->set_data("", "org.nspasteboard.ConcealedType");

    // One set_string() is offered as three text targets, at the place where it was set. The two
    // org.nspasteboard types together appear as a single hint, whose data reads "secret".
    const std::vector<std::string> offered{"image/png", "UTF8_STRING", "TEXT", "text/plain;charset=utf-8",
                                           "x-kde-passwordManagerHint"};
    EXPECT_EQ(other->types(), offered);
    EXPECT_EQ(ours->types(), offered);
    EXPECT_EQ(other->data_for_type("image/png"), png);
    EXPECT_EQ(other->data_for_type(kPlainTextType), "héllo");
    EXPECT_EQ(other->data_for_type("text/plain;charset=utf-8"), "héllo");
    EXPECT_EQ(other->data_for_type("x-kde-passwordManagerHint"), "secret");
    EXPECT_EQ(other->data_for_type("image/gif"), std::nullopt);

    // Taken by the other client: ours now reads the other's empty contents.
    other->clear_contents();
    EXPECT_TRUE(ours->types().empty());
    EXPECT_EQ(ours->data_for_type("image/png"), std::nullopt);
}

TEST(X11Pasteboard, OtherProgramsReadOurTextAndLargeData) {
    NV_REQUIRE_SERVICE("x11");
    auto ours = open_pasteboard();
    auto other = open_pasteboard();
    ASSERT_TRUE(ours && other);
    const std::string large = large_data();
    ours->clear_contents();
    ours->set_string("héllo wörld", kPlainTextType);
    ours->set_data(large, "application/octet-stream");

    auto processes = linux_process_runner();
    EXPECT_EQ(processes->output("xclip", {"-o", "-selection", "clipboard"}).value_or("?"), "héllo wörld");
    const auto copied = processes->output("xclip", {"-o", "-selection", "clipboard", "-t", "application/octet-stream"});
    // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(copied && *copied == large);
    const auto read = other->data_for_type("application/octet-stream");
    EXPECT_TRUE(read && *read == large);
}

TEST(X11Pasteboard, ThePrimarySelectionIsAPasteboardOfItsOwn) {
    NV_REQUIRE_SERVICE("x11");
    auto clipboard = open_pasteboard();
    auto primary = x11_pasteboard({}, X11Selection::Primary);
    ASSERT_TRUE(clipboard && primary);
    clipboard->clear_contents();
    clipboard->set_string("copied", kPlainTextType);
    (*primary)->clear_contents();
    (*primary)->set_string("selected", kPlainTextType);

    auto processes = linux_process_runner();
    EXPECT_EQ(processes->output("xclip", {"-o", "-selection", "primary"}).value_or("?"), "selected");
    EXPECT_EQ(processes->output("xclip", {"-o", "-selection", "clipboard"}).value_or("?"), "copied");

    // Selected by another client: ours reads what that one offers, the clipboard stays.
    auto other = x11_pasteboard({}, X11Selection::Primary);
    ASSERT_TRUE(other);
    (*other)->clear_contents();
    (*other)->set_string("from elsewhere", kPlainTextType);
    // `primary` has lost the selection, so it must ask the new owner and not answer from what it
    // set itself.
    EXPECT_EQ((*primary)->data_for_type(kPlainTextType), "from elsewhere");
    EXPECT_EQ(clipboard->data_for_type(kPlainTextType), "copied");
}

TEST(X11Pasteboard, ReadsLargeDataFromAnotherProgram) {
    NV_REQUIRE_SERVICE("x11");
    const nv::testing::TempDir folder;
    const std::string large = large_data();
    nv::testing::write_file(folder / "large", large);
    // xclip owns the selection until somebody takes it.
    ASSERT_EQ(linux_process_runner()
                  ->run("xclip", {"-i", "-selection", "clipboard", "-t", "application/x-test", (folder / "large").string()})
                  .value_or(-1),
              0);
    auto ours = open_pasteboard();
    ASSERT_TRUE(ours);
    // xclip's foreground process ends before the one it leaves behind has sent its claim.
    std::vector<std::string> types;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The list read last is kept in `types` and checked below, so after the deadline the
    // comparison fails on an empty list.
    while ((types = ours->types()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(types, std::vector<std::string>{"application/x-test"});
    const auto read = ours->data_for_type("application/x-test");
    EXPECT_TRUE(read && *read == large);
    // Takes the selection from the xclip left in the background, which has no reason to stay after
    // that.
    ours->clear_contents();
}

TEST(X11Pasteboard, ContentsPutBackKeepTheirTargetsTypesAndOrder) {
    NV_REQUIRE_SERVICE("x11");
    auto window = testing::EntryWindow::open();
    auto ours = open_pasteboard();
    ASSERT_TRUE(window && ours);
    window->set_clipboard_text("the user's text");
    // Read as raw properties, because the owner chooses the encoding for TEXT and names it in the
    // type of its reply.
    const auto before = testing::read_clipboard("TEXT");
    ASSERT_TRUE(before);

    // Pairs in a vector keep the order of the targets. They are copied before clear_contents(),
    // after which the first owner can no longer be asked.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& type : ours->types()) {
        if (auto data = ours->data_for_type(type)) saved.emplace_back(type, *data);
    }
    // With fewer than two entries the check of their order would prove nothing.
    ASSERT_GE(saved.size(), 2u);
    ours->clear_contents();
    ours->set_string("dictated", kPlainTextType);
    EXPECT_EQ(window->clipboard_text(), "dictated");

    ours->clear_contents();
    for (const auto& [type, data] : saved) ours->set_data(data, type);
    std::vector<std::string> types;
    for (const auto& [type, data] : saved) types.push_back(type);
    EXPECT_EQ(ours->types(), types);
    EXPECT_EQ(window->clipboard_text(), "the user's text");
    const auto after = testing::read_clipboard("TEXT");
    ASSERT_TRUE(after);
    // The text alone could match while the type or format of the reply had changed, so all three
    // parts are compared.
    EXPECT_EQ(after->type, before->type);
    EXPECT_EQ(after->format, before->format);
    EXPECT_EQ(after->data, before->data);
}

TEST(X11Pasteboard, NoDisplayIsAnError) {
    auto pasteboard = x11_pasteboard(":4711");
    ASSERT_FALSE(pasteboard);
    EXPECT_EQ(pasteboard.error(), "cannot open the X display :4711");
}

}  // namespace
}  // namespace nv::os
