/*
 * These tests load and delete the stored API key through a simulated keychain and check the text
 * that a command error carries. Each keychain test fills its own `SimKeychain`, names an operation
 * that must fail where it needs one, and then compares the result. Where logging matters, a
 * `LogCapture` is created before the load so that it sees what the load writes.
 */
#include <gtest/gtest.h>

#include "nv/app/app_context.hpp"
#include "nv/app/error.hpp"
#include "nv/app/secrets.hpp"
#include "nv/core/log.hpp"
#include "nv/os/sim/keychain.hpp"

namespace nv::app {
namespace {

using os::sim::SimKeychain;

TEST(Secrets, LoadsTheKeyAsStoredAndBlankOrMissingAsNone) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> loaded;
    };
    const Case cases[] = {
        {"sk-1", "sk-1"},
        {"  sk-1 \n", "  sk-1 \n"},  // kept as read
        {"   ", std::nullopt},
        {"\u3000\t", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SimKeychain keychain;
        // A case without a value leaves the entry absent, which is different from the case that
        // stores an empty string; both must load as none.
        if (c.stored) keychain.set_entry(std::string(kIdentifier), "online-api-key", *c.stored);
        // A neighbour under the same identifier: a lookup that ignored the entry name would return
        // "not this one" in the missing-key case.
        keychain.set_entry(std::string(kIdentifier), "phone-link-key", "not this one");
        core::LogCapture logs;
        EXPECT_EQ(secrets::load_api_key(keychain), c.loaded) << c.stored.value_or("(none)");
        // A blank or missing key is a normal state, so it must not be logged.
        EXPECT_TRUE(logs.records().empty());
    }
}

TEST(Secrets, AKeyThatCannotBeReadIsAWarningWithoutTheKey) {
    SimKeychain keychain;
    // The entry exists, so the empty result below comes from the failed read and not from a
    // missing key.
    keychain.set_entry(std::string(kIdentifier), "online-api-key", "sk-secret");
    keychain.fail("read", "the keyring is locked");
    core::LogCapture logs;
    EXPECT_FALSE(secrets::load_api_key(keychain));
    const auto warned = logs.find("cannot read the stored API key");
    // This has to stop the test on a mismatch, because the next lines index the first record.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "nolvane_lib::secrets");
    EXPECT_EQ(*warned[0].field("error"), "the keyring is locked");
}

TEST(Secrets, DeletingAMissingKeySucceedsAndARefusalSaysWhy) {
    SimKeychain keychain;
    keychain.set_entry(std::string(kIdentifier), "online-api-key", "sk-1");
    EXPECT_TRUE(secrets::delete_api_key(keychain));
    EXPECT_FALSE(keychain.entry(kIdentifier, "online-api-key"));
    EXPECT_TRUE(secrets::delete_api_key(keychain));  // nothing left to delete

    // Set only after both deletions above, which must succeed. The entry is already gone here, so
    // a refusal is reported even when there is nothing to remove.
    keychain.fail("remove", "access refused");
    const auto refused = secrets::delete_api_key(keychain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot remove the stored key: access refused");
}

TEST(CommandError, CarriesTheDisplayTextOfALibraryError) {
    // `from` takes the library error's display text with its category in front, so "disk full"
    // becomes "storage problem: disk full"; a plain string is kept unchanged.
    EXPECT_EQ(CommandError::from(core::CoreError::store("disk full")).message(), "storage problem: disk full");
    EXPECT_EQ(CommandError::from(core::CoreError::stopped()).message(), "dictation engine is not running");
    EXPECT_EQ(CommandError("'x' is not a speech model").message(), "'x' is not a speech model");
}

}  // namespace
}  // namespace nv::app
