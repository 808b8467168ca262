#pragma once
// Energy-based voice activity detection over 20 ms frames.
//
// The detector compares each frame's RMS level with an absolute floor and with
// a multiple of the noise floor of the last few seconds (a low percentile of
// the recent frame levels), and reports one thing: the absolute sample
// position of the end of the most recent frame that confirmed speech.
//
// Threading: not thread-safe by itself. One detector belongs to one
// recognition session; process() runs on the capture thread and
// lastSpeechSample() is read from the inference task and the main thread, so
// the owning engine keeps the detector behind a mutex of its own and takes it
// for every call, for the whole of one process() call.

#include <cstdint>
#include <span>
#include <vector>

namespace tessarine {

class EnergyVAD {
public:
    struct Configuration {
        int frameSamples;             // samples per analysed frame
        float absoluteThreshold;      // lowest RMS level that can count as speech
        float noiseFloorMultiplier;   // a frame must exceed this multiple of the floor
        double noiseFloorWindow;      // seconds of level history behind the floor
        double noiseFloorPercentile;  // order statistic of the history (0..1)
        int onsetFrames;              // consecutive loud frames that confirm speech

        // The values both on-device engines use: 320 samples (20 ms at
        // 16 kHz), 0.008, 3.0, 3.0 s, 0.1, 2.
        static Configuration speechEngines();
    };

    EnergyVAD(int sampleRate, Configuration config);

    // Analyses a buffer whose first sample has the absolute position
    // `startSample`. While samples of an earlier call are still waiting for a
    // whole frame, the buffer is taken to follow them directly and
    // `startSample` is not used.
    void process(std::span<const float> samples, std::int64_t startSample);

    // End position of the last frame that confirmed speech; -1 before any.
    std::int64_t lastSpeechSample() const { return lastSpeechSample_; }
    int sampleRate() const { return sampleRate_; }
    const Configuration& config() const { return config_; }

    // Number of frame levels the noise floor is taken from.
    int historyLength() const { return historyLength_; }
    // Samples held back until they make a whole frame.
    std::size_t carriedSamples() const { return carry_.size(); }
    std::int64_t carryStartSample() const { return carryStartSample_; }

    // The noise floor as it stands: 0 until 20 levels are recorded, then the
    // configured percentile of the recorded levels.
    float noiseFloor() const;

    // Root mean square of the samples (0 for none).
    static float rms(std::span<const float> samples);

private:
    void processFrame(std::int64_t end, float level);

    Configuration config_;
    int sampleRate_;
    int historyLength_;
    std::vector<float> recentLevels_;
    int recentIndex_ = 0;
    int recentFilled_ = 0;
    std::vector<float> carry_;
    std::int64_t carryStartSample_ = 0;
    int consecutiveActive_ = 0;
    std::int64_t lastSpeechSample_ = -1;

    // Scratch space reused across calls so that the capture thread does not
    // allocate per frame.
    std::vector<float> joined_;
    mutable std::vector<float> sorted_;
};

}  // namespace tessarine
