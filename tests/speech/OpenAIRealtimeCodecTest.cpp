// The remote engine's wire format and transcript without a socket: events
// decoded (and bounded), messages written, and the audio stream's partial
// and final texts with their bounds.

#include "speech/OpenAILiveAudioStream.h"
#include "speech/OpenAIRealtimeCodec.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/ManualMainQueue.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using Codec = OpenAIRealtimeCodec;

// Flattens a decoded event into one line, so the table below can compare every outcome as a plain
// string. A completed event without an item id prints "-" in its place, and a schema rejection is
// marked "(schema)". Any alternative not tested for here ends up as "ignored".
std::string describe(const RealtimeEvent& event) {
    if (const auto* d = std::get_if<RealtimeDelta>(&event)) return "delta " + d->itemId + ": " + d->delta;
    if (const auto* c = std::get_if<RealtimeCompleted>(&event))
        return "completed " + c->itemId.value_or("-") + ": " + c->transcript;
    if (const auto* e = std::get_if<RealtimeError>(&event))
        return std::string("error") + (e->rejectsSessionSchema ? " (schema)" : "") + ": " + e->message;
    if (const auto* s = std::get_if<RealtimeSessionEvent>(&event)) return "session " + s->type;
    return "ignored";
}

// Each row pairs a raw frame with the line `describe` should give. A delta needs a string item id
// and non-empty text, while a completed event may lack the id but not the text. An error without a
// message reads "unknown error"; it counts as a schema rejection through its code, a param under
// `session`, or the word "session" in the message in either case. Malformed JSON, a non-object and
// a non-string type are ignored rather than thrown.
TEST(OpenAIRealtimeCodec, DecodesTheEventsItUsesAndIgnoresTheRest) {
    const std::string delta = "conversation.item.input_audio_transcription.delta";
    const std::string completed = "conversation.item.input_audio_transcription.completed";
    const struct {
        std::string frame;
        std::string expected;
    } cases[] = {
        {json{{"type", delta}, {"item_id", "i1"}, {"delta", "Hola"}}.dump(), "delta i1: Hola"},
        {json{{"type", delta}, {"item_id", "i1"}, {"delta", ""}}.dump(), "ignored"},
        {json{{"type", delta}, {"delta", "Hola"}}.dump(), "ignored"},
        {json{{"type", delta}, {"item_id", 7}, {"delta", "Hola"}}.dump(), "ignored"},
        {json{{"type", completed}, {"item_id", "i2"}, {"transcript", "Hola a todos"}}.dump(),
         "completed i2: Hola a todos"},
        {json{{"type", completed}, {"transcript", "sin item"}}.dump(), "completed -: sin item"},
        {json{{"type", completed}, {"item_id", "i2"}, {"transcript", ""}}.dump(), "ignored"},
        {json{{"type", "error"}, {"error", {{"message", "Rate limited"}, {"code", "rate_limit"}}}}.dump(),
         "error: Rate limited"},
        {json{{"type", "error"}}.dump(), "error: unknown error"},
        {json{{"type", "error"}, {"error", {{"code", "unknown_parameter"}}}}.dump(), "error (schema): unknown error"},
        {json{{"type", "error"}, {"error", {{"param", "session.type"}, {"message", "x"}}}}.dump(), "error (schema): x"},
        {json{{"type", "error"}, {"error", {{"message", "Invalid SESSION field"}}}}.dump(),
         "error (schema): Invalid SESSION field"},
        {json{{"type", "session.updated"}}.dump(), "session session.updated"},
        {json{{"type", "transcription_session.created"}}.dump(), "session transcription_session.created"},
        {json{{"type", "rate_limits.updated"}}.dump(), "ignored"},
        {json{{"type", 3}}.dump(), "ignored"},
        {"[1,2]", "ignored"},
        {"not json", "ignored"},
        {"", "ignored"},
    };
    // The frame is streamed into the failure message because the rows have no names of their own.
    for (const auto& c : cases) EXPECT_EQ(describe(Codec::decode(c.frame)), c.expected) << c.frame;
}

TEST(OpenAIRealtimeCodec, EveryTextAnEventCarriesIsCutAtTheBound) {
    // 5 MB of words in one completed event, a 5 MB delta, a 5 MB error text,
    // and a piece whose bound falls inside a two-byte character.
    std::string huge;
    while (huge.size() < (5u << 20)) huge += "word ";
    const auto completed = Codec::decode(json{
        {"type", "conversation.item.input_audio_transcription.completed"},
        {"item_id", "i"},
        {"transcript", huge}}.dump());
    const auto* c = std::get_if<RealtimeCompleted>(&completed);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->transcript.size(), Codec::kMaxEventTextBytes);
    // `cutFromBytes` keeps the size before the cut, here 5,242,880 bytes, so a caller can tell
    // that text was lost and how much there was.
    EXPECT_EQ(c->cutFromBytes, huge.size());

    const auto delta = Codec::decode(
        json{{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", "i"}, {"delta", huge}}.dump());
    const auto* d = std::get_if<RealtimeDelta>(&delta);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->delta.size(), Codec::kMaxEventTextBytes);
    EXPECT_EQ(d->cutFromBytes, huge.size());

    const auto error = Codec::decode(json{{"type", "error"}, {"error", {{"message", huge}}}}.dump());
    // This must stop the test on a mismatch, since `std::get` on the wrong alternative would
    // throw.
    ASSERT_TRUE(std::holds_alternative<RealtimeError>(error));
    EXPECT_EQ(std::get<RealtimeError>(error).message.size(), Codec::kMaxEventTextBytes);

    // The bound is 4096 bytes, so this is 4095 letters plus a two-byte character, 4097 in all. A
    // plain cut at 4096 would leave half the character and invalid UTF-8; the cut has to step back
    // to 4095.
    const std::string accented = std::string(Codec::kMaxEventTextBytes - 1, 'a') + "é";
    const auto cut = Codec::decode(json{
        {"type", "conversation.item.input_audio_transcription.delta"},
        {"item_id", "i"},
        {"delta", accented}}.dump());
    EXPECT_EQ(std::get<RealtimeDelta>(cut).delta, std::string(Codec::kMaxEventTextBytes - 1, 'a'));

    const auto whole = Codec::decode(json{
        {"type", "conversation.item.input_audio_transcription.delta"},
        {"item_id", "i"},
        {"delta", "Hola"}}.dump());
    // Zero means the text arrived whole.
    EXPECT_EQ(std::get<RealtimeDelta>(whole).cutFromBytes, 0u);
}

TEST(OpenAIRealtimeCodec, WritesTheConfigurationAudioAndCommitMessages) {
    // The last argument picks the message form: false gives the current session layout, true the
    // legacy one.
    const auto current =
        json::parse(*Codec::sessionUpdate("gpt-live-transcribe", "es", "Prompt.", OpenAILiveDelay::low, false));
    EXPECT_EQ(current["type"], "session.update");
    EXPECT_EQ(current["session"]["type"], "transcription");
    // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
    // inside the braces.
    EXPECT_EQ(current["session"]["audio"]["input"]["format"], (json{{"type", "audio/pcm"}, {"rate", 24000}}));
    EXPECT_EQ(current["session"]["audio"]["input"]["transcription"],
              (json{{"model", "gpt-live-transcribe"}, {"prompt", "Prompt."}, {"languages", {"es"}}, {"delay", "low"}}));
    // The key has to be present with an explicit null: indexing a const json object by a missing
    // key is not allowed.
    EXPECT_TRUE(current["session"]["audio"]["input"]["turn_detection"].is_null());

    const auto legacy = json::parse(*Codec::sessionUpdate("m", "it", "P", OpenAILiveDelay::low, true));
    EXPECT_EQ(legacy["type"], "transcription_session.update");
    EXPECT_EQ(legacy["session"]["input_audio_format"], "pcm16");
    // The legacy form takes a single `language` instead of a list, and carries no delay although
    // one is passed in.
    EXPECT_EQ(legacy["session"]["input_audio_transcription"],
              (json{{"model", "m"}, {"language", "it"}, {"prompt", "P"}}));

    // The byte 0xFF never occurs in UTF-8, so the model name cannot be written as JSON; the result
    // is an empty optional, not an exception.
    EXPECT_EQ(Codec::sessionUpdate("\xff", "es", "P", OpenAILiveDelay::low, false), std::nullopt);

    const std::vector<std::uint8_t> pcm{0x01, 0x00, 0xFF, 0x7F};
    // Compared as raw text, so the key order is part of the expectation. Four bytes encode to
    // eight base64 characters, the last two being padding.
    EXPECT_EQ(Codec::audioAppend(pcm), R"({"type":"input_audio_buffer.append","audio":"AQD/fw=="})");
    EXPECT_EQ(json::parse(Codec::commit()), (json{{"type", "input_audio_buffer.commit"}}));
}

TEST(OpenAIRealtimeCodec, BinaryFramesAreTextOnlyWhenValidUtf8) {
    // Holds characters of two, three and four bytes, so every multi-byte length is accepted once.
    const std::string valid = R"({"type":"session.updated","x":"é€𝄞"})";
    EXPECT_EQ(Codec::textOfBinaryFrame(std::vector<std::uint8_t>(valid.begin(), valid.end())), valid);
    // In order: a lead byte with nothing after it, an overlong form of "/", a surrogate (U+D800),
    // a value past U+10FFFF, and a stray 0xFF after valid ASCII.
    for (const std::string& bad : {std::string("\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                                   std::string("\xF4\x90\x80\x80"), std::string("a\xFF")})
        EXPECT_EQ(Codec::textOfBinaryFrame(std::vector<std::uint8_t>(bad.begin(), bad.end())), std::nullopt);
}

// The audio stream's transcript on the main queue, without a socket.
class OpenAILiveAudioStreamTest : public ::testing::Test {
protected:
    // Sorts each result by its final flag into one of two lists, which the tests read after
    // running the queue.
    OpenAILiveAudioStreamTest() {
        delivery.setOnTranscription(
            [this](const std::string& text, bool isFinal) { (isFinal ? finals : partials).push_back(text); });
    }

    // Members are built in declaration order, so the queue has to precede `delivery`, and
    // `converters`, `log` and `delivery` have to precede `stream`, which is constructed from them.
    testing::ManualMainQueue main;
    testing::CapturingLog log;
    testing::FakeSampleRateConverterFactory converters;
    ResultDelivery delivery{main};
    // The socket factory returns a null pointer; the tests call the stream's handlers directly
    // instead.
    OpenAILiveAudioStream stream{converters, log, delivery, [] { return std::shared_ptr<WebSocket>(); },
                                 "OpenAILiveTranscribeEngine: "};
    std::vector<std::string> partials, finals;
};

TEST_F(OpenAILiveAudioStreamTest, AHugeCompletedTranscriptGoesOutInBoundedGroups) {
    // 2,048 one-letter words: the most a transcript cut at the bound holds.
    std::string text;
    while (text.size() + 2 <= Codec::kMaxEventTextBytes) text += "a ";
    stream.handleCompleted(text, "i1");
    main.runPending();
    // 34 full groups of 60 go out at once; the last 8 words stay held.
    ASSERT_EQ(finals.size(), 34u);
    // 2,048 words make 34 groups of 60, which is 2,040, and leave 8 that show up as the latest
    // partial.
    for (const std::string& f : finals) EXPECT_EQ(Codec::splitAtSpaces(f).size(), 60u);
    EXPECT_EQ(Codec::splitAtSpaces(partials.back()).size(), 8u);
    // Ending the stream turns the 8 held words into the 35th final, which arrives only once the
    // queue runs again.
    stream.end("stop");
    main.runPending();
    EXPECT_EQ(finals.size(), 35u);
}

TEST_F(OpenAILiveAudioStreamTest, PartialsAreBoundedInLengthAndInNumber) {
    const std::string piece(1000, 'x');
    // 10,000 bytes in all; the fifth piece is the first to pass 4096. Later pieces go over too,
    // yet the warning is expected just once.
    for (int i = 0; i < 10; ++i) stream.handleDelta("i1", piece);
    main.runPending();
    EXPECT_EQ(partials.back().size(), Codec::kMaxEventTextBytes);
    EXPECT_EQ(log.linesStartingWith("OpenAILiveTranscribeEngine: partial transcript above 4096 bytes").size(), 1u);

    for (std::size_t i = 0; i < OpenAILiveAudioStream::kMaxHeldItems + 3; ++i)
        stream.handleDelta("item" + std::to_string(i), "w");
    // With "i1" still held, 19 new items make 20 against a limit of 16. Four are dropped, "i1" and
    // then "item0" to "item2", and unlike the length warning each drop is logged.
    EXPECT_EQ(stream.heldItemCount(), OpenAILiveAudioStream::kMaxHeldItems);
    EXPECT_EQ(log.linesStartingWith("OpenAILiveTranscribeEngine: more than 16 items").size(), 4u);
    // The oldest went first: "i1" is gone, so its next delta starts afresh.
    stream.handleDelta("i1", "nuevo");
    main.runPending();
    // Had the old text survived, this partial would still be the 4096 bytes of "x".
    EXPECT_EQ(partials.back(), "nuevo");
}

}  // namespace
}  // namespace tessarine
