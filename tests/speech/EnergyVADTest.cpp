#include "speech/EnergyVAD.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessarine {
namespace {

constexpr int kVadRate = 16000;
constexpr int kFrame = 320;

// A frame of constant amplitude; powers of two give an exact RMS level.
std::vector<float> frames(int count, float amplitude) {
    return std::vector<float>(static_cast<std::size_t>(count * kFrame), amplitude);
}

EnergyVAD makeVad() { return EnergyVAD(kVadRate, EnergyVAD::Configuration::speechEngines()); }

// Feeds frame levels one frame at a time, from position `position` on.
void feed(EnergyVAD& vad, const std::vector<float>& levels, std::int64_t& position) {
    for (float level : levels) {
        const auto frame = frames(1, level);
        vad.process(frame, position);
        position += kFrame;
    }
}

TEST(EnergyVAD, EngineConfigurationAndHistoryLength) {
    const auto config = EnergyVAD::Configuration::speechEngines();
    EXPECT_EQ(config.frameSamples, 320);
    EXPECT_FLOAT_EQ(config.absoluteThreshold, 0.008f);
    EXPECT_FLOAT_EQ(config.noiseFloorMultiplier, 3.0f);
    EXPECT_DOUBLE_EQ(config.noiseFloorWindow, 3.0);
    EXPECT_DOUBLE_EQ(config.noiseFloorPercentile, 0.1);
    EXPECT_EQ(config.onsetFrames, 2);

    EnergyVAD vad = makeVad();
    EXPECT_EQ(vad.historyLength(), 150);
    EXPECT_EQ(vad.sampleRate(), kVadRate);
    EXPECT_EQ(vad.lastSpeechSample(), -1);

    auto tiny = config;
    tiny.noiseFloorWindow = 0.001;  // shorter than a frame
    EXPECT_EQ(EnergyVAD(kVadRate, tiny).historyLength(), 1);
}

TEST(EnergyVAD, RmsLevel) {
    EXPECT_FLOAT_EQ(EnergyVAD::rms(frames(1, 0.25f)), 0.25f);
    EXPECT_FLOAT_EQ(EnergyVAD::rms(frames(1, -0.5f)), 0.5f);
    std::vector<float> alternating(kFrame);
    for (int i = 0; i < kFrame; ++i) alternating[static_cast<std::size_t>(i)] = (i % 2) ? 0.6f : 0.0f;
    EXPECT_NEAR(EnergyVAD::rms(alternating), 0.6f / std::sqrt(2.0f), 1e-6);
    EXPECT_EQ(EnergyVAD::rms({}), 0.0f);
}

// Onset: the run of loud frames needed before speech is confirmed.
TEST(EnergyVAD, OnsetNeedsTwoConsecutiveLoudFrames) {
    struct Case {
        const char* name;
        std::vector<float> levels;
        std::int64_t expectedLastSpeech;
    };
    const float loud = 0.25f, quiet = 0.0f;
    const std::vector<Case> cases = {
        {"single loud frame", {quiet, loud, quiet, quiet}, -1},
        {"two loud frames mark the second's end", {quiet, loud, loud, quiet}, 3 * kFrame},
        {"each further loud frame moves it", {loud, loud, loud, loud, quiet}, 4 * kFrame},
        {"a quiet frame restarts the run", {loud, quiet, loud, quiet, loud}, -1},
        {"level just above the absolute floor is loud", {0.0081f, 0.0081f}, 2 * kFrame},
        {"level below the absolute floor is quiet", {0.0079f, 0.0079f, 0.0079f}, -1},
        {"not a number is quiet", {loud, std::numeric_limits<float>::quiet_NaN(), loud}, -1},
    };
    for (const Case& c : cases) {
        EnergyVAD vad = makeVad();
        std::int64_t position = 0;
        feed(vad, c.levels, position);
        EXPECT_EQ(vad.lastSpeechSample(), c.expectedLastSpeech) << c.name;
    }
}

TEST(EnergyVAD, LevelEqualToThresholdIsNotLoudAndEndsTheRun) {
    auto config = EnergyVAD::Configuration::speechEngines();
    config.absoluteThreshold = 0.25f;
    EnergyVAD vad(kVadRate, config);
    std::int64_t position = 0;
    feed(vad, {0.5f, 0.25f, 0.5f}, position);
    EXPECT_EQ(vad.lastSpeechSample(), -1);
    feed(vad, {0.5f}, position);
    EXPECT_EQ(vad.lastSpeechSample(), 4 * kFrame);
}

TEST(EnergyVAD, NoiseFloorAppliesFromTwentyFramesAsTenthPercentile) {
    EnergyVAD vad = makeVad();
    std::int64_t position = 0;
    // 19 levels 0.01 .. 0.19: still no floor.
    std::vector<float> levels;
    for (int i = 1; i <= 19; ++i) levels.push_back(0.01f * static_cast<float>(i));
    feed(vad, levels, position);
    EXPECT_EQ(vad.noiseFloor(), 0.0f);
    // The 20th level: index floor(0.1 * 20) = 2 of the sorted history, the third smallest.
    feed(vad, {0.2f}, position);
    EXPECT_FLOAT_EQ(vad.noiseFloor(), 0.03f);
}

TEST(EnergyVAD, NoiseFloorUsesTheLastThreeSecondsOnceTheRingIsFull) {
    EnergyVAD vad = makeVad();
    std::int64_t position = 0;
    feed(vad, std::vector<float>(150, 0.001f), position);
    EXPECT_FLOAT_EQ(vad.noiseFloor(), 0.001f);
    // Louder frames push the quiet ones out of the last 150: with 16 quiet
    // levels left the sixteenth smallest is still quiet, with 15 it is loud.
    feed(vad, std::vector<float>(134, 0.125f), position);
    EXPECT_FLOAT_EQ(vad.noiseFloor(), 0.001f);
    feed(vad, std::vector<float>(1, 0.125f), position);
    EXPECT_FLOAT_EQ(vad.noiseFloor(), 0.125f);
}

TEST(EnergyVAD, SteadyNoiseStopsCountingAsSpeechOnceTheFloorHasLearnedIt) {
    EnergyVAD vad = makeVad();
    std::int64_t position = 0;
    // Steady noise at 0.0625, well above the absolute floor: loud at first.
    feed(vad, std::vector<float>(20, 0.0625f), position);
    const std::int64_t markedByNoise = vad.lastSpeechSample();
    EXPECT_EQ(markedByNoise, 20 * kFrame);
    // With 20 levels of it in the history the threshold is 3 × 0.0625.
    feed(vad, std::vector<float>(200, 0.0625f), position);
    EXPECT_EQ(vad.lastSpeechSample(), markedByNoise);
    // A voice at 3 × the noise is not enough; more than 3 × is.
    feed(vad, std::vector<float>(2, 0.1875f), position);
    EXPECT_EQ(vad.lastSpeechSample(), markedByNoise);
    feed(vad, std::vector<float>(2, 0.25f), position);
    EXPECT_EQ(vad.lastSpeechSample(), position);
}

TEST(EnergyVAD, LoudFramesEnterTheHistoryToo) {
    EnergyVAD vad = makeVad();
    std::int64_t position = 0;
    feed(vad, std::vector<float>(150, 0.5f), position);
    EXPECT_FLOAT_EQ(vad.noiseFloor(), 0.5f);
    // Now even a loud voice at 0.5 is below 3 × the floor it made itself.
    const std::int64_t before = vad.lastSpeechSample();
    feed(vad, {0.5f, 0.5f}, position);
    EXPECT_EQ(vad.lastSpeechSample(), before);
}

TEST(EnergyVAD, ShortBuffersAreCarriedUntilAFrameIsWhole) {
    EnergyVAD vad = makeVad();
    const std::int64_t start = 1000;
    vad.process(std::vector<float>(100, 0.5f), start);
    EXPECT_EQ(vad.carriedSamples(), 100u);
    EXPECT_EQ(vad.carryStartSample(), start);
    EXPECT_EQ(vad.noiseFloor(), 0.0f);

    vad.process(std::vector<float>(300, 0.5f), start + 100);
    EXPECT_EQ(vad.carriedSamples(), 80u);
    EXPECT_EQ(vad.carryStartSample(), start + 320);

    // The second loud frame (ending at start + 640) confirms speech.
    vad.process(std::vector<float>(240, 0.5f), start + 400);
    EXPECT_EQ(vad.carriedSamples(), 0u);
    EXPECT_EQ(vad.lastSpeechSample(), start + 640);
}

TEST(EnergyVAD, PositionsContinueFromTheCarryWhateverTheNextStart) {
    EnergyVAD vad = makeVad();
    vad.process(std::vector<float>(500, 0.5f), 0);  // one frame, 180 carried from 320
    EXPECT_EQ(vad.carryStartSample(), 320);
    // The caller claims a jump; the carried samples are taken to continue.
    vad.process(std::vector<float>(140, 0.5f), 90000);
    EXPECT_EQ(vad.lastSpeechSample(), 640);
    // With nothing carried, the buffer's own start counts again.
    vad.process(std::vector<float>(640, 0.5f), 90000);
    EXPECT_EQ(vad.lastSpeechSample(), 90640);
}

TEST(EnergyVAD, LastSpeechMovesOnlyForward) {
    EnergyVAD vad = makeVad();
    std::int64_t position = 0;
    feed(vad, {0.5f, 0.5f}, position);
    EXPECT_EQ(vad.lastSpeechSample(), 2 * kFrame);
    feed(vad, std::vector<float>(10, 0.0f), position);
    EXPECT_EQ(vad.lastSpeechSample(), 2 * kFrame);
}

TEST(EnergyVAD, NotANumberInTheHistoryKeepsTheFloorUsable) {
    EnergyVAD vad = makeVad();
    std::int64_t position = 0;
    std::vector<float> levels(30, 0.001f);
    for (int i = 0; i < 30; i += 3) levels[static_cast<std::size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
    feed(vad, levels, position);
    EXPECT_FLOAT_EQ(vad.noiseFloor(), 0.001f);
    feed(vad, {0.5f, 0.5f}, position);
    EXPECT_EQ(vad.lastSpeechSample(), position);
}

}  // namespace
}  // namespace tessarine
