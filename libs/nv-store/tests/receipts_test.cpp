/*
 * Checks how the store writes, reads back, limits and clears receipts. Each test gets an empty
 * store from the fixture and adds receipts through it, then compares what the store returns with
 * what a second, raw connection finds in the table. The raw connection also plants odd values and
 * a trigger, to reach states that add_receipt alone would not produce.
 */
#include <gtest/gtest.h>

#include <limits>

#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "raw_db.hpp"
#include "store_fixture.hpp"

namespace nv::store {
namespace {

using core::Receipt;
using core::ReceiptKind;
using testing::RawDb;

class ReceiptsTest : public testing::StoreFixture {};

TEST_F(ReceiptsTest, StoresAndReadsBackEveryField) {
    const Receipt speech{"api.example.com:8443", {"audio clip, 2.1 s", "model whisper-1"}, 4096, ReceiptKind::Speech, true};
    // The largest unsigned value does not fit SQLite's signed 64-bit integer, so it is stored, and
    // later read back, as 9223372036854775807.
    const Receipt text{"api.example.com", {}, std::numeric_limits<std::uint64_t>::max(), ReceiptKind::Text, false};
    ASSERT_TRUE(store->add_receipt(speech));
    ASSERT_TRUE(store->add_receipt(text));

    RawDb raw(path());
    EXPECT_EQ(raw.column("SELECT kind || '|' || details || '|' || bytes || '|' || ok FROM receipts ORDER BY id"),
              (std::vector<std::string>{R"(speech|["audio clip, 2.1 s","model whisper-1"]|4096|1)",
                                        "text|[]|9223372036854775807|0"}));

    const auto records = store->receipts(10);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    const auto& newest = (*records)[0];
    const auto& oldest = (*records)[1];
    EXPECT_EQ(newest.kind, ReceiptKind::Text);
    EXPECT_EQ(newest.bytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(newest.ok);
    EXPECT_TRUE(newest.details.empty());
    EXPECT_EQ(oldest.kind, ReceiptKind::Speech);
    EXPECT_EQ(oldest.destination, "api.example.com:8443");
    EXPECT_EQ(oldest.bytes, 4096u);
    EXPECT_EQ(oldest.details, speech.details);
    EXPECT_TRUE(oldest.ok);
    EXPECT_GT(oldest.id, 0);
    EXPECT_GT(oldest.created_at, 1'600'000'000);
}

// Details are kept as one JSON array in a text column, so quotes, backslashes and control
// characters must be escaped on the way in and restored on the way out, while "ï" stays as plain
// UTF-8.
TEST_F(ReceiptsTest, DetailLinesSurviveAnyCharacter) {
    const std::vector<std::string> details = {R"(quote " here)", R"(back\slash)", "line\nbreak\r\n", "\x1f", "naïve"};
    ASSERT_TRUE(store->add_receipt({"h", details, 1, ReceiptKind::Text, true}));
    EXPECT_EQ(RawDb(path()).text("SELECT details FROM receipts"),
              R"(["quote \" here","back\\slash","line\nbreak\r\n","\u001f","naïve"])");
    EXPECT_EQ(store->receipts(1)->at(0).details, details);
}

TEST_F(ReceiptsTest, OddStoredValuesReadLeniently) {
    ASSERT_TRUE(store->add_receipt({"h", {"x"}, 1, ReceiptKind::Speech, true}));
    // Each value is wrong in its own way: 'Speech' differs in case from the stored form 'speech'
    // and reads as Text, -1 becomes 0, one element that is not a string empties the whole detail
    // list, and any non-zero ok, here 7, is true.
    RawDb(path()).exec("UPDATE receipts SET kind = 'Speech', bytes = -1, details = '[\"a\",2]', ok = 7");
    const auto record = store->receipts(1)->at(0);
    EXPECT_EQ(record.kind, ReceiptKind::Text);
    EXPECT_EQ(record.bytes, 0u);
    EXPECT_TRUE(record.details.empty());
    EXPECT_TRUE(record.ok);
}

TEST_F(ReceiptsTest, KeepsOnlyTheNewestTwoThousand) {
    // The inclusive bound adds 2001 receipts, "0" to "2000", one over the limit. Only "0" is
    // dropped, which leaves "1" as the oldest.
    for (int i = 0; i <= 2000; ++i) {
        ASSERT_TRUE(store->add_receipt({"host", {std::to_string(i)}, 1, ReceiptKind::Text, true}));
    }
    EXPECT_EQ(*store->receipt_count(), 2000u);
    const auto last = store->receipts(1);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(last->at(0).details, std::vector<std::string>{"2000"});

    const auto all = store->receipts(std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(all->size(), 2000u);
    EXPECT_EQ(all->back().details, std::vector<std::string>{"1"});
    EXPECT_TRUE(store->receipts(0)->empty());

    ASSERT_TRUE(store->clear_receipts());
    EXPECT_EQ(*store->receipt_count(), 0u);
}

TEST_F(ReceiptsTest, AFailedTrimKeepsTheNewReceipt) {
    ASSERT_TRUE(store->add_receipt({"h", {}, 1, ReceiptKind::Text, true}));
    // The trigger makes any removal of a row fail, and with it the trim.
    RawDb(path()).exec("CREATE TRIGGER keep BEFORE DELETE ON receipts BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    // Together with the first receipt this makes exactly 2000, so nothing has to go yet. The next
    // one is over the limit: its trim fails and is reported, yet the receipt itself stays and the
    // count reaches 2001.
    for (int i = 1; i < 2000; ++i) ASSERT_TRUE(store->add_receipt({"h", {}, 1, ReceiptKind::Text, true}));
    const auto over = store->add_receipt({"h", {"last"}, 1, ReceiptKind::Text, true});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), core::CoreError::store("kept"));
    EXPECT_EQ(*store->receipt_count(), 2001u);
    EXPECT_EQ(store->receipts(1)->at(0).details, std::vector<std::string>{"last"});
}

}  // namespace
}  // namespace nv::store
