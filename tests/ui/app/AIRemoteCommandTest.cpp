/*
 * Checks how AIRemoteCommand turns a link into a command, or into none when the link is refused.
 * The first test runs a table of links through parse and compares each result twice, once as text
 * made by describe and once by value. The second tests queryItems, which splits and decodes a
 * query, and queryValue, which looks up one name in such a list. The tests call static functions
 * alone, so the order of the rows does not matter.
 */
#include "app/AIRemoteCommand.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessarine {
namespace {

using C = AIRemoteCommand;

// Renders a command as one line for failure messages: its word, then the operands of the kinds
// that carry any. A start flag is appended only when set, so a watch for netflix, windowed, with
// start ends in "netflix windowed start". std::to_string prints six decimals, so an overlay at x
// 120 reads "120.000000".
std::string describe(const std::optional<AIRemoteCommand>& command) {
    if (!command) return "none";
    std::string text(command->word());
    if (const auto* w = command->as<C::Watch>()) {
        text += " " + std::string(rawValue(w->platform)) + " " + std::string(rawValue(w->layout)) +
                (w->start ? " start" : "");
    }
    if (const auto* o = command->as<C::Overlay>()) {
        text += " " + std::to_string(o->rect.x) + "," + std::to_string(o->rect.y) + " " +
                std::to_string(o->rect.width) + "x" + std::to_string(o->rect.height) + (o->start ? " start" : "");
    }
    if (const auto* m = command->as<C::Model>()) text += " " + std::string(rawValue(m->model));
    if (const auto* i = command->as<C::Install>()) text += " " + std::string(rawValue(i->model));
    return text;
}

TEST(AIRemoteCommand, ParsesEveryCommandAndRefusesWhatIsNone) {
    struct Case {
        const char* url;
        std::optional<AIRemoteCommand> expected;
    };
    // An empty optional: the expected result of each link that must be refused.
    const std::optional<AIRemoteCommand> none;
    // Where a limit exists, rows stand on both sides of it: an overlay 100 wide is refused and one
    // of 100.5 by 101 taken; a width of 1000000 is taken and one of 1e7 refused. Numbers may have
    // a sign, an exponent or a hexadecimal form, so 2.5e1 gives 25 and 0x1p9 gives 1 * 2^9 = 512,
    // but the whole value must be a number: 120abc, 1,5 and a leading or trailing space are
    // refused. Values are percent-decoded before they are compared, so start=%31 equals start=1,
    // while 01 and true do not.
    const Case cases[] = {
        // The plain commands; the word is the host, compared in lower case.
        {"tessarine-ai://start", C::Start{}},
        {"tessarine-ai://START", C::Start{}},
        {"tessarine-ai://stop", C::Stop{}},
        {"tessarine-ai://toggle", C::Toggle{}},
        {"tessarine-ai://show", C::Show{}},
        {"tessarine-ai://Hide", C::Hide{}},
        {"tessarine-ai://settings", C::Settings{}},
        {"tessarine-ai://vocabulary", C::Vocabulary{}},
        {"tessarine-ai://quit", C::Quit{}},
        {"tessarine-ai://update", C::Update{}},
        {"tessarine-ai://show/", C::Show{}},
        // start=1 on another command is ignored.
        {"tessarine-ai://show?start=1", C::Show{}},
        // The scheme must be present and compares without case (RFC 3986);
        // the host must be present.
        {"tessarine-aix://start", none},
        {"TESSARINE-AI://start", C::Start{}},
        {"Tessarine-Ai://show", C::Show{}},
        {"https://start", none},
        {"tessarine-ai:start", none},
        {"tessarine-ai://", none},
        {"tessarine-ai:///start", none},
        {"start", none},
        {"", none},
        {"tessarine-ai://nothing", none},
        // model: any of the six raw values, exactly; names are case-sensitive.
        {"tessarine-ai://model?id=kotoba-whisper-v2.2", C::Model{ASRModel::kotobaWhisper}},
        {"tessarine-ai://model?id=gpt-live-transcribe", C::Model{ASRModel::openAILiveTranscribe}},
        {"tessarine-ai://model?id=parakeet-v3&id=nb-whisper-medium", C::Model{ASRModel::parakeetV3}},
        {"tessarine-ai://model?id=parakeetV3", none},
        {"tessarine-ai://model?ID=parakeet-v3", none},
        {"tessarine-ai://model?id", none},
        {"tessarine-ai://model", none},
        // install: the four downloadable models only.
        {"tessarine-ai://install?id=qwen3-asr-0.6b-mlx-8bit", C::Install{ASRModel::qwen3ASR}},
        {"tessarine-ai://install?id=kb-whisper-medium", C::Install{ASRModel::kbWhisperMedium}},
        {"tessarine-ai://install?id=parakeet-v3", none},
        {"tessarine-ai://install?id=gpt-live-transcribe", none},
        {"tessarine-ai://install", none},
        // watch: never none.
        {"tessarine-ai://watch?platform=netflix&layout=windowed&start=1",
         C::Watch{StreamingPlatform::netflix, PlaybackLayout::windowed, true}},
        {"tessarine-ai://watch?platform=somethingelse",
         C::Watch{StreamingPlatform::standard, PlaybackLayout::fullscreen, false}},
        {"tessarine-ai://watch", C::Watch{StreamingPlatform::standard, PlaybackLayout::fullscreen, false}},
        {"tessarine-ai://watch?platform=youtube&layout=Windowed&start=true",
         C::Watch{StreamingPlatform::youtube, PlaybackLayout::fullscreen, false}},
        {"tessarine-ai://watch?layout=windowed&start",
         C::Watch{StreamingPlatform::standard, PlaybackLayout::windowed, false}},
        {"tessarine-ai://watch?start=01", C::Watch{StreamingPlatform::standard, PlaybackLayout::fullscreen, false}},
        {"tessarine-ai://watch?start=", C::Watch{StreamingPlatform::standard, PlaybackLayout::fullscreen, false}},
        {"tessarine-ai://watch?start=%31", C::Watch{StreamingPlatform::standard, PlaybackLayout::fullscreen, true}},
        {"tessarine-ai://watch?start=1&start=0",
         C::Watch{StreamingPlatform::standard, PlaybackLayout::fullscreen, true}},
        // overlay: four numbers, w and h over 100.
        {"tessarine-ai://overlay?x=120&y=80&w=960&h=540&start=1", C::Overlay{{120, 80, 960, 540}, true}},
        {"tessarine-ai://overlay?x=-5&y=0&w=100.5&h=101", C::Overlay{{-5, 0, 100.5, 101}, false}},
        {"tessarine-ai://overlay?x=+1&y=2.5e1&w=1e3&h=0x1p9", C::Overlay{{1, 25, 1000, 512}, false}},
        {"tessarine-ai://overlay?x=0&y=0&w=100&h=400", none},
        {"tessarine-ai://overlay?x=0&y=0&w=400&h=100", none},
        {"tessarine-ai://overlay?x=0&y=0&w=400", none},
        {"tessarine-ai://overlay?x=0&y=0&w=400&h=", none},
        {"tessarine-ai://overlay?x&y=0&w=400&h=400", none},
        {"tessarine-ai://overlay?x=%20120&y=0&w=400&h=400", none},
        {"tessarine-ai://overlay?x=%09120&y=0&w=400&h=400", none},
        {"tessarine-ai://overlay?x=120abc&y=0&w=400&h=400", none},
        {"tessarine-ai://overlay?x=120%20&y=0&w=400&h=400", none},
        {"tessarine-ai://overlay?x=inf&y=0&w=400&h=400", none},
        {"tessarine-ai://overlay?x=0&y=nan&w=400&h=400", none},
        {"tessarine-ai://overlay?x=0&y=0&w=infinity&h=400", none},
        {"tessarine-ai://overlay?x=0&y=0&w=400&h=1e999", none},
        {"tessarine-ai://overlay?x=-1e999&y=0&w=400&h=400", none},
        {"tessarine-ai://overlay?x=1,5&y=0&w=400&h=400", none},
        // Beyond any screens: refused before it reaches a window's geometry.
        {"tessarine-ai://overlay?x=-5e9&y=9e18&w=400&h=400", none},
        {"tessarine-ai://overlay?x=0&y=0&w=1e7&h=400", none},
        {"tessarine-ai://overlay?x=-1000000&y=1000000&w=1000000&h=400", C::Overlay{{-1e6, 1e6, 1e6, 400}, false}},
        // A query that cannot be read counts as empty.
        {"tessarine-ai://overlay?x=1&y=0&w=400&h=400&z=%zz", none},
        {"tessarine-ai://model?id=%", none},
    };
    for (const Case& c : cases) {
        // The text comparison makes a mismatch readable; the comparison by value below it also
        // catches differences that the text rounds away, such as an overlay coordinate off by less
        // than a millionth.
        EXPECT_EQ(describe(AIRemoteCommand::parse(c.url)), describe(c.expected)) << c.url;
        EXPECT_EQ(AIRemoteCommand::parse(c.url), c.expected) << c.url;
    }
}

// Lookup stops at the first item with the exact name, even when it has no value: id yields nothing
// although a later id holds x. A missing name gives the same empty result, so queryValue alone
// cannot tell the two cases apart.
TEST(AIRemoteCommand, QueryValueTakesTheFirstItemOfThatExactName) {
    const std::vector<C::QueryItem> items = {{"id", std::nullopt}, {"id", "x"}, {"Name", "a"}, {"name", "b"}};
    EXPECT_EQ(C::queryValue("id", items), std::nullopt) << "the first one has no value";
    EXPECT_EQ(C::queryValue("name", items), "b");
    EXPECT_EQ(C::queryValue("Name", items), "a");
    EXPECT_EQ(C::queryValue("missing", items), std::nullopt);
    // Splitting at & comes before decoding, so the %26 in a=1%262 becomes part of the value, 1&2,
    // and does not start a new item. b without an equals sign has no value, c= has an empty one,
    // and the fragment after # is dropped.
    EXPECT_EQ(C::queryItems("tessarine-ai://x?a=1%262&b&c=#frag"),
              (std::vector<C::QueryItem>{{"a", "1&2"}, {"b", std::nullopt}, {"c", ""}}));
}

}  // namespace
}  // namespace tessarine
