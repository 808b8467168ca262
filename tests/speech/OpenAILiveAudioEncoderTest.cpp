/*
 * Checks how float audio becomes what the live service is sent: samples resampled to 24 kHz mono,
 * turned into 16-bit little-endian PCM, and bytes written as Base64. The sample and Base64
 * conversions are static and tested by table. Resampling runs on an encoder whose converter comes
 * from a fake factory, which counts the converters made and can be told to fail.
 */
#include "speech/OpenAILiveAudioEncoder.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeSampleRateConverter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tessarine {
namespace {

// The frame length is set before the samples are filled, because a new buffer has room for frames
// but holds none.
AudioPCMBuffer bufferOf(AudioFormat format, std::uint32_t frames, float value) {
    AudioPCMBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    for (float& s : buffer.samples()) s = value;
    return buffer;
}

TEST(OpenAILiveAudioEncoder, SamplesBecomeSixteenBitsTruncatedTowardZero) {
    // The scale is 32767 on both sides and input is clamped to -1..1, so -1.0 gives -32767 and not
    // -32768. 0.5 * 32767 = 16383.5 becomes 16383, and -0.5 becomes -16383, where rounding down
    // would give -16384.
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {1.0f, 32767},   {1.5f, 32767}, {-1.0f, -32767}, {-3.0f, -32767},   {0.5f, 16383},
        {-0.5f, -16383}, {0.0f, 0},     {1e-5f, 0},      {0.99999f, 32766},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenAILiveAudioEncoder::pcm16Sample(c.in), c.out) << "sample " << c.in;
    // Converting NaN to an integer is undefined in C++, so it needs a value of its own.
    EXPECT_EQ(OpenAILiveAudioEncoder::pcm16Sample(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(OpenAILiveAudioEncoder, Base64IsStandardWithPadding) {
    // One leftover byte takes two padding signs, two take one, and a full group of three none. The
    // last row gives slashes, which the URL-safe alphabet would write as underscores.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) {
        const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(OpenAILiveAudioEncoder::base64(bytes), encoded) << "for \"" << plain << "\"";
    }
}

TEST(OpenAILiveAudioEncoder, WritesLittleEndianMonoAt24kHz) {
    testing::FakeSampleRateConverterFactory converters;
    testing::CapturingLog log;
    OpenAILiveAudioEncoder encoder(converters, log);

    const auto bytes = encoder.resampleToPCM16(bufferOf({16000, 1}, 1600, 0.5f));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 2400u * 2);  // 100 ms at 24 kHz
    EXPECT_EQ((*bytes)[0], 0xFF);         // 16383 = 0x3FFF, low byte first
    EXPECT_EQ((*bytes)[1], 0x3F);
}

TEST(OpenAILiveAudioEncoder, KeepsOneConverterWhileTheFormatHolds) {
    testing::FakeSampleRateConverterFactory converters;
    testing::CapturingLog log;
    OpenAILiveAudioEncoder encoder(converters, log);

    encoder.resampleToPCM16(bufferOf({16000, 1}, 160, 0.1f));
    encoder.resampleToPCM16(bufferOf({16000, 1}, 160, 0.1f));
    EXPECT_EQ(converters.madeCount(), 1);

    encoder.resampleToPCM16(bufferOf({48000, 1}, 480, 0.1f));  // rate changed
    EXPECT_EQ(converters.madeCount(), 2);
    encoder.resampleToPCM16(bufferOf({48000, 2}, 480, 0.1f));  // channel count changed
    EXPECT_EQ(converters.madeCount(), 3);
    encoder.resampleToPCM16(bufferOf({48000, 2}, 480, 0.1f));
    EXPECT_EQ(converters.madeCount(), 3);

    encoder.reset();  // a new run
    encoder.resampleToPCM16(bufferOf({48000, 2}, 480, 0.1f));
    EXPECT_EQ(converters.madeCount(), 4);
}

TEST(OpenAILiveAudioEncoder, GivesNothingForEmptyOrUnconvertibleBuffers) {
    testing::FakeSampleRateConverterFactory converters;
    testing::CapturingLog log;
    OpenAILiveAudioEncoder encoder(converters, log);

    // Room for 1600 frames, but the length stays zero.
    AudioPCMBuffer empty({16000, 1}, 1600);
    EXPECT_FALSE(encoder.resampleToPCM16(empty));
    EXPECT_FALSE(encoder.resampleToPCM16(bufferOf({0, 1}, 16, 0.1f)));
    EXPECT_EQ(converters.madeCount(), 0);

    // A failed conversion costs one buffer: the same encoder converts the next one.
    converters.failNextConversions(1);
    EXPECT_FALSE(encoder.resampleToPCM16(bufferOf({16000, 1}, 1600, 0.1f)));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OpenAILiveTranscribeEngine: Resample error: unknown"});
    EXPECT_TRUE(encoder.resampleToPCM16(bufferOf({16000, 1}, 1600, 0.1f)));

    // The 8 kHz format calls for a new converter; at 16 kHz the encoder would reuse the one it has
    // and not ask the factory.
    converters.setFailToMake(true);
    EXPECT_FALSE(encoder.resampleToPCM16(bufferOf({8000, 1}, 800, 0.1f)));
}

}  // namespace
}  // namespace tessarine
