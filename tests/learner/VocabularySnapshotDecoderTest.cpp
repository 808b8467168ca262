// The quick decoding of the shared files agrees with the thorough one: the
// same values for what it takes, and it gives up on everything else (which
// the thorough decoding then reads, or refuses with its own error).

#include "learner/VocabularySnapshotDecoder.h"

#include "model/JsonCoding.h"

#include "QuickDecodingCases.h"
#include "VocabularyFixtures.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

VocabularyItem bareItem() {
    VocabularyItem item = testfixtures::word("chat", 7, Language::french, "");
    item.masteryLevel = MasteryLevel::new_;
    return item;
}

VocabularyItem fullItem() {
    VocabularyItem item = testfixtures::word("élan \"vital\"", 8, Language::french, "momentum");
    item.cefrLevel = CEFRLevel::c1;
    item.lastReviewed = Date::fromUnixSeconds(1740900000);
    item.reviewCount = 4;
    item.masteryLevel = MasteryLevel::familiar;
    item.sourceSegmentId = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    item.sourceContext = "un élan \\ vital\n";
    Example example;
    example.id = *Uuid::parse("1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    example.sentence = "Il prend son élan.";
    example.translation = "He gathers momentum.";
    item.examples = {example};
    item.notes = "à revoir";
    return item;
}

// The decoders run the kernel simdjson picks for this processor, or the one
// it is told to run (SIMDJSON_FORCE_IMPLEMENTATION, as CTest runs these
// cases once more on the fallback and Westmere kernels); Ice Lake's is not
// compiled for the decoders, and Haswell's runs there.
TEST(VocabularySnapshotDecoder, RunsTheKernelSimdjsonPicksForThisProcessor) {
    std::string expected = simdjson::get_active_implementation()->name();
    if (expected == "icelake") expected = "haswell";
    EXPECT_EQ(quickDecodingKernel(), expected);
    // And it decodes with it.
    const auto snapshot = decodeSnapshotQuickly(R"({"entries":[]})");
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->entries.empty());
}

TEST(VocabularySnapshotDecoder, ReadsWhatTheFilesHoldAsTheThoroughDecodingDoes) {
    SharedVocabularyFile::Snapshot snapshot;
    snapshot.ownerUserId = "user-1";
    snapshot.entries = {{fullItem(), SharedVocabularyFile::SyncState::pendingUpload, Date::fromUnixSeconds(1740000000)},
                        {bareItem(), SharedVocabularyFile::SyncState::synced, Date::fromUnixSeconds(1740000001)}};
    const std::string text = SharedVocabularyFile::encodeSnapshot(snapshot);
    const auto quick = decodeSnapshotQuickly(text);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(*quick, snapshot);
    EXPECT_EQ(SharedVocabularyFile::decodeSnapshot(text), snapshot);

    SharedVocabularyFile::Deposit deposit;
    deposit.kind = SharedVocabularyFile::Deposit::Kind::delete_;
    deposit.createdAt = Date::fromUnixSeconds(1740000002);
    deposit.items = {fullItem(), bareItem()};
    const std::string depositText = SharedVocabularyFile::encodeDeposit(deposit);
    const auto quickDeposit = decodeDepositQuickly(depositText);
    ASSERT_TRUE(quickDeposit.has_value());
    EXPECT_EQ(*quickDeposit, deposit);
}

// Texts built around one bare item's JSON, with what the thorough decoding
// makes of them.
struct OddCase {
    const char* name;
    std::string text;
    bool thoroughReads;
    bool quickTakes;
    std::size_t entries = 1;  // when read: each one the bare item
};

std::string itemWith(const std::string& replace, const std::string& by) {
    return testfixtures::replacedOnce(bareItem().toJson(DateCoding::iso8601).dump(), replace, by);
}

std::string snapshotOf(const std::string& item, const std::string& tail = "") {
    return R"({"entries":[{"item":)" + item + R"(,"syncState":"synced","updatedAt":"2025-03-01T14:05:09Z"}])" + tail +
           "}";
}

// The bare item with an unknown key of value `value`.
std::string itemWithUnknownKey(const std::string& value) {
    return itemWith("\"language\"", "\"colour\":" + value + ",\"language\"");
}

TEST(VocabularySnapshotDecoder, GivesUpOnAnythingElseAndNeverDisagrees) {
    const std::string bare = snapshotOf(itemWith("", ""));
    const std::vector<OddCase> cases = {
        {"count written as a float", snapshotOf(itemWith("\"reviewCount\":0", "\"reviewCount\":0.0")), true, false},
        {"count with a fraction", snapshotOf(itemWith("\"reviewCount\":0", "\"reviewCount\":2.5")), false, false},
        {"count written -0", snapshotOf(itemWith("\"reviewCount\":0", "\"reviewCount\":-0")), true, true},
        {"count with an exponent", snapshotOf(itemWith("\"reviewCount\":0", "\"reviewCount\":0e0")), true, false},
        {"count too large", snapshotOf(itemWith("\"reviewCount\":0", "\"reviewCount\":18446744073709551615")), false,
         false},
        {"unknown language", snapshotOf(itemWith("\"language\":\"fr\"", "\"language\":\"xx\"")), false, false},
        {"lemma not text", snapshotOf(itemWith("\"lemma\":\"chat\"", "\"lemma\":3")), false, false},
        {"missing lemma", snapshotOf(itemWith("\"lemma\":\"chat\",", "")), false, false},
        {"bad date", snapshotOf(itemWith("\"dateAdded\":\"", "\"dateAdded\":\"x")), false, false},
        {"null level", snapshotOf(itemWith("\"language\"", "\"cefrLevel\":null,\"language\"")), true, true},
        {"unknown key", snapshotOf(itemWith("\"language\"", "\"colour\":[1,{}],\"language\"")), true, true},
        {"two entries lists", snapshotOf(itemWith("", ""), R"(,"entries":[])"), true, true, 0},
        {"no entries", R"({"ownerUserId":"u"})", false, false},
        {"not an object", "[]", false, false},
        {"not JSON", "{\"entries\":[", false, false},
        {"invalid UTF-8", snapshotOf(itemWith("\"chat\"", "\"ch\xC3\x28t\"")), false, false},
        // The quick decoding reads as it goes: what it does not need is
        // still checked whole, and so is what follows the root.
        {"unknown key, values of every kind",
         snapshotOf(itemWith("", ""), R"(,"extra":{"a":[true,false,null,-1.5e3,"s\n",{}],"b":{"c":[]}})"), true, true},
        {"unknown key, comma missing", snapshotOf(itemWithUnknownKey("[1 2]")), false, false},
        {"unknown key, comma too many", snapshotOf(itemWithUnknownKey(R"({"a":[1,]})")), false, false},
        {"unknown key, bad literal", snapshotOf(itemWithUnknownKey("nul")), false, false},
        {"unknown key, bad number", snapshotOf(itemWithUnknownKey("01")), false, false},
        {"unknown key, bad escape", snapshotOf(itemWithUnknownKey(R"("\x")")), false, false},
        {"unknown key, bad escape in a key", snapshotOf(itemWithUnknownKey(R"({"\x":1})")), false, false},
        {"control character in a text", snapshotOf(itemWith("\"chat\"", "\"ch\tat\"")), false, false},
        {"key written with an escape", snapshotOf(itemWith("\"lemma\"", R"("l\u0065mma")")), true, false},
        {"text written with escapes", snapshotOf(itemWith("\"chat\"", R"("\u0063h\u0061t")")), true, true},
        {"bad escape in a text", snapshotOf(itemWith("\"chat\"", R"("ch\qat")")), false, false},
        {"blanks after the root", bare + " \n", true, true},
        {"text after the root", bare + " x", false, false},
        {"second root", bare + "{}", false, false},
        {"root left open", bare.substr(0, bare.size() - 1), false, false},
    };
    testfixtures::expectQuickDecodingAgrees(
        cases, decodeSnapshotQuickly,
        [](const std::string& text) { return SharedVocabularyFile::decodeSnapshot(text); },
        [](const OddCase& c, const auto& quick, const auto& thorough) {
            ASSERT_EQ(thorough.entries.size(), c.entries);
            for (const auto& entry : thorough.entries) EXPECT_EQ(entry.item, bareItem());
            if (quick) {
                EXPECT_EQ(*quick, thorough);
            }
        });
}

}  // namespace
}  // namespace tessarine
