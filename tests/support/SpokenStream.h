#pragma once
// A stream of 16 kHz mono float speech with known word times, for tests of
// voice detection and segmentation. Each word is spoken on its own with
// espeak-ng (support/SpeechFixture.h), resampled with sox, cut to where its
// sound begins and ends, and laid out with the silences the test asks for,
// so every word's position in the stream is known to the sample.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tessarine::testsupport {

inline constexpr const char* kSoxMissingMessage = "sox is not installed; scripts/setup installs it (package sox)";

// `text` spoken with `voice` as 16 kHz mono float samples, with the silence
// espeak-ng puts before and after it removed. Work files go to `folder`.
// Throws std::runtime_error when espeak-ng or sox is missing or fails.
std::vector<float> spokenSamples(const std::filesystem::path& folder, const std::string& text,
                                 const std::string& voice = "en");

struct SpokenWord {
    std::string text;
    std::int64_t start = 0;  // first sample of its sound
    std::int64_t end = 0;    // one past its last sample
};

struct SpokenStream {
    static constexpr int sampleRate = 16000;
    std::vector<float> samples;
    std::vector<SpokenWord> words;
};

class SpokenStreamBuilder {
public:
    explicit SpokenStreamBuilder(std::filesystem::path folder, std::string voice = "en");

    // Appends each word of `text` (split at spaces), `gap` seconds apart.
    SpokenStreamBuilder& words(const std::string& text, double gap);
    SpokenStreamBuilder& word(const std::string& text);
    SpokenStreamBuilder& silence(double seconds);

    const SpokenStream& stream() const { return stream_; }

private:
    std::filesystem::path folder_;
    std::string voice_;
    std::map<std::string, std::vector<float>> spoken_;
    SpokenStream stream_;
};

}  // namespace tessarine::testsupport
