// The Secret Service keychain against a real keyring on a private session bus
// (scripts/with-services starts gnome-keyring with its secrets component).

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop_testing.hpp"
#include "nv/os/keychain_secret.hpp"

namespace nv::os {
namespace {

constexpr std::string_view kService = "com.brellwick.nolvane.test";

TEST(SecretServiceKeychain, WritesReadsReplacesAndRemovesAnEntry) {
    NV_REQUIRE_SERVICE("keyring");
    auto keychain = secret_service_keychain();

    const auto missing = keychain->read(kService, "key");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().message;

    const auto written = keychain->write(kService, "key", "  sk-first ");
    ASSERT_TRUE(written) << written.error().message;
    ASSERT_TRUE(keychain->write(kService, "other", "sk-other"));
    EXPECT_EQ(keychain->read(kService, "key").value_or("?"), "  sk-first ");
    ASSERT_TRUE(keychain->write(kService, "key", "sk-ünïcode"));
    EXPECT_EQ(keychain->read(kService, "key").value_or("?"), "sk-ünïcode");

    ASSERT_TRUE(keychain->remove(kService, "key"));
    const auto removed = keychain->read(kService, "key");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().is_not_found());
    const auto again = keychain->remove(kService, "key");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_not_found());
    // Only the entry of that account went.
    EXPECT_EQ(keychain->read(kService, "other").value_or("?"), "sk-other");
    ASSERT_TRUE(keychain->remove(kService, "other"));
}

// Without a Secret Service to ask, a read is a failure of the store, never a missing entry.
TEST(SecretServiceKeychain, WithoutASessionBusEveryCallFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nolvane-bus", 1);
            auto keychain = secret_service_keychain();
            const auto read = keychain->read(kService, "key");
            const auto removed = keychain->remove(kService, "key");
            const bool failed = !read && !read.error().is_not_found() && !read.error().message.empty() &&
                                !removed && !removed.error().is_not_found();
            std::exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nv::os
