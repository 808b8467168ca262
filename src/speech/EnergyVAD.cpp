/*
 * Cuts incoming audio into fixed-size frames, measures the loudness of each one and remembers
 * where the last confirmed speech ended. process() joins leftover samples with the new buffer,
 * hands each whole frame's level to processFrame() and keeps the remainder for the next call.
 * processFrame() judges the level against a threshold derived from noiseFloor(), then stores it in
 * a ring that later floors are computed from. Buffers must arrive in capture order, because
 * frames, the loud run and the ring all carry over between calls.
 */
#include "speech/EnergyVAD.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessarine {

namespace {

// The floor stays 0 until this many frame levels have been recorded.
constexpr int kMinimumLevelsForFloor = 20;

// Orders levels ascending with NaN after every number, so that a corrupt
// frame can never break the ordering the selection relies on.
bool levelLess(float a, float b) {
    // Testing `a` first makes two NaN values equivalent, which the strict weak ordering of
    // nth_element requires.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

}  // namespace

EnergyVAD::Configuration EnergyVAD::Configuration::speechEngines() {
    return Configuration{
        .frameSamples = 320,
        .absoluteThreshold = 0.008f,
        .noiseFloorMultiplier = 3.0f,
        .noiseFloorWindow = 3.0,
        .noiseFloorPercentile = 0.1,
        .onsetFrames = 2,
    };
}

EnergyVAD::EnergyVAD(int sampleRate, Configuration config) : config_(config), sampleRate_(sampleRate) {
    if (config_.frameSamples < 1) throw std::invalid_argument("EnergyVAD: frameSamples must be at least 1");
    const auto windowSamples = static_cast<std::int64_t>(config_.noiseFloorWindow * static_cast<double>(sampleRate));
    // At 16000 Hz the speech settings give 48000 / 320 = 150 levels; the minimum of 1 keeps the
    // modulo in processFrame() from dividing by zero.
    historyLength_ = static_cast<int>(std::max<std::int64_t>(1, windowSamples / config_.frameSamples));
    recentLevels_.assign(static_cast<std::size_t>(historyLength_), 0.0f);
    sorted_.reserve(recentLevels_.size());
    carry_.reserve(static_cast<std::size_t>(config_.frameSamples));
}

float EnergyVAD::rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    // Independent partial sums let the compiler vectorise the loop.
    constexpr std::size_t kLanes = 8;
    float lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= samples.size(); i += kLanes)
        for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += samples[i + l] * samples[i + l];
    for (; i < samples.size(); ++i) lanes[0] += samples[i] * samples[i];
    float sum = 0.0f;
    for (float lane : lanes) sum += lane;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

void EnergyVAD::process(std::span<const float> samples, std::int64_t startSample) {
    std::span<const float> buffer = samples;
    std::int64_t base = startSample;
    if (!carry_.empty()) {
        joined_.clear();
        joined_.insert(joined_.end(), carry_.begin(), carry_.end());
        joined_.insert(joined_.end(), samples.begin(), samples.end());
        buffer = joined_;
        base = carryStartSample_;
    }

    const auto frame = static_cast<std::size_t>(config_.frameSamples);
    std::size_t consumed = 0;
    // With 100 samples carried and 512 new ones, 612 are joined: one frame of 320 is analysed and
    // 292 wait.
    while (buffer.size() - consumed >= frame) {
        const float level = rms(buffer.subspan(consumed, frame));
        consumed += frame;
        processFrame(base + static_cast<std::int64_t>(consumed), level);
    }

    // Assigning from `buffer` is safe: it is either the caller's samples or
    // joined_, never carry_ itself.
    carry_.assign(buffer.begin() + static_cast<std::ptrdiff_t>(consumed), buffer.end());
    carryStartSample_ = base + static_cast<std::int64_t>(consumed);
}

void EnergyVAD::processFrame(std::int64_t end, float level) {
    const float floor = noiseFloor();
    // A floor of 0.004 times 3 gives 0.012, which beats 0.008; a NaN floor loses in std::max,
    // leaving the absolute threshold.
    const float threshold = std::max(config_.absoluteThreshold, floor * config_.noiseFloorMultiplier);
    if (level > threshold) {  // false for NaN
        consecutiveActive_ += 1;
        if (consecutiveActive_ >= config_.onsetFrames) lastSpeechSample_ = end;
    } else {
        consecutiveActive_ = 0;
    }
    // Stored after the comparison, so a frame is not measured against a floor that includes
    // itself.
    recentLevels_[static_cast<std::size_t>(recentIndex_)] = level;
    recentIndex_ = (recentIndex_ + 1) % historyLength_;
    recentFilled_ = std::min(historyLength_, recentFilled_ + 1);
}

float EnergyVAD::noiseFloor() const {
    if (recentFilled_ < kMinimumLevelsForFloor) return 0.0f;
    const auto n = static_cast<std::size_t>(recentFilled_);
    sorted_.assign(recentLevels_.begin(), recentLevels_.begin() + static_cast<std::ptrdiff_t>(n));
    const auto rank =
        static_cast<std::size_t>(std::max(0.0, std::floor(config_.noiseFloorPercentile * static_cast<double>(n))));
    // For 150 levels and 0.1 the index is 15, the sixteenth smallest; the cap keeps a percentile
    // of 1 in range.
    const std::size_t index = std::min(n - 1, rank);
    std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(index), sorted_.end(), levelLess);
    return sorted_[index];
}

}  // namespace tessarine
