#pragma once
// Pieces shared by the tests of the transducer engine and the engine
// manager: a performance service held at one mode, synthetic "speech" made
// of tone bursts at known times, and captured-audio records.

#include "audio/CapturedAudio.h"
#include "model/PerformanceService.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCpuLoadSource.h"
#include "platform/testing/FakePowerSource.h"
#include "platform/testing/ScriptedSpeechToolkit.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace tessarine::testsupport {

// A PerformanceService whose effective mode is `mode` (a fixed mode, stored
// as the learner's choice before the service reads it).
class FixedPerformance {
public:
    FixedPerformance(MainQueue& queue, PerformanceMode mode) {
        defaults_.setString(PerformanceService::kModeKey, std::string(rawValue(mode)));
        service_ = std::make_unique<PerformanceService>(defaults_, notifications_, queue, log_, power_, cpu_);
    }
    const PerformanceService& service() const { return *service_; }

private:
    MemoryUserDefaults defaults_;
    NotificationCenter notifications_;
    testing::CapturingLog log_;
    testing::FakePowerSource power_;
    testing::FakeCpuLoadSource cpu_;
    std::unique_ptr<PerformanceService> service_;
};

// 16 kHz mono audio with words at known places: each word is a tone burst
// loud enough for the voice detector, silence lies between them, and a faint
// noise lets the scripted toolkit find any window in it.
class ToneScript {
public:
    static constexpr int kRate = 16000;

    ToneScript& silence(double seconds) {
        samples_.resize(samples_.size() + count(seconds), 0.0f);
        return *this;
    }
    ToneScript& word(const std::string& text, double seconds, float confidence = 0.9f) {
        const double start = now();
        const std::size_t n = count(seconds);
        for (std::size_t i = 0; i < n; ++i)
            samples_.push_back(
                0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * static_cast<double>(i) / kRate)));
        words_.push_back({text, start, now(), confidence});
        return *this;
    }
    // Words of `text` (split at spaces), each `seconds` long, `gap` apart.
    ToneScript& words(const std::string& text, double seconds, double gap) {
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t to = text.find(' ', from);
            if (to == std::string::npos) to = text.size();
            if (to > from) {
                word(text.substr(from, to - from), seconds);
                silence(gap);
            }
            from = to + 1;
        }
        return *this;
    }

    // The finished stream; also given to `toolkit` to answer from.
    const std::vector<float>& finish(testing::ScriptedSpeechToolkit& toolkit) {
        testing::ScriptedSpeechToolkit::addLocatorNoise(samples_);
        toolkit.answerFromStream(samples_, words_);
        return samples_;
    }

    const std::vector<float>& samples() const { return samples_; }
    const std::vector<testing::ScriptedSpeechWord>& words() const { return words_; }
    double now() const { return static_cast<double>(samples_.size()) / kRate; }

private:
    static std::size_t count(double seconds) { return static_cast<std::size_t>(std::llround(seconds * kRate)); }

    std::vector<float> samples_;
    std::vector<testing::ScriptedSpeechWord> words_;
};

// A captured buffer holding `samples` (16 kHz mono).
inline CapturedAudio capturedAudio(std::span<const float> samples, std::int64_t startSample = 0,
                                   bool followedGap = false) {
    auto buffer = std::make_shared<AudioPCMBuffer>(AudioFormat{16000.0, 1}, static_cast<std::uint32_t>(samples.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->storage().begin());
    return CapturedAudio{std::move(buffer), startSample, followedGap};
}

}  // namespace tessarine::testsupport
