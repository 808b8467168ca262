/*
 * Builds one sample buffer from separately spoken words: each text goes through espeak-ng to a WAV
 * file, through sox to raw floats, and loses its quiet edges before it is appended. The builder
 * keeps the trimmed samples by text, so a repeated word does not run the programs again. Calls
 * append in order, and a word's range is the buffer's length before and after its samples.
 */
#include "support/SpokenStream.h"

#include "support/ChildProcess.h"
#include "support/SpeechFixture.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tessarine::testsupport {

namespace {

// Samples quieter than this before the first and after the last louder one
// are the synthesiser's padding, not the word.
constexpr float kSoundThreshold = 0.002f;

// Both "a b" and "a-b" become "worda_b", so a hash of the whole text is added to tell them apart.
// The unsigned char keeps UTF-8 bytes in the range std::isalnum accepts.
std::string fileName(const std::string& text) {
    std::string name = "word";
    for (unsigned char c : text) name += std::isalnum(c) ? static_cast<char>(c) : '_';
    return name + "_" + std::to_string(std::hash<std::string>{}(text) % 100000);
}

std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an incomplete float at the end of the file.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace

std::vector<float> spokenSamples(const std::filesystem::path& folder, const std::string& text,
                                 const std::string& voice) {
    const auto sox = findExecutable("sox");
    if (!sox) throw std::runtime_error(kSoxMissingMessage);
    const std::string name = fileName(text);
    const std::filesystem::path wav = makeSpokenWav(folder, name, text, voice);
    const std::filesystem::path raw = folder / (name + ".f32");
    // Rate, channel count and sample format must agree with SpokenStream::sampleRate and with
    // readFloats, which copies the bytes unconverted.
    const auto result = runProcess({sox->string(), wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b",
                                    "32", "-L", "-t", "raw", raw.string()});
    if (!result.succeeded()) throw std::runtime_error("sox failed: " + result.output);

    std::vector<float> samples = readFloats(raw);
    // The range is half-open and only its edges move, so pauses inside the word stay: {0, 0.5, 0,
    // -0.3, 0} gives first 1 and last 4.
    std::size_t first = 0, last = samples.size();
    while (first < last && std::fabs(samples[first]) < kSoundThreshold) ++first;
    while (last > first && std::fabs(samples[last - 1]) < kSoundThreshold) --last;
    if (first == last) throw std::runtime_error("espeak-ng produced no sound for '" + text + "'");
    return {samples.begin() + static_cast<std::ptrdiff_t>(first), samples.begin() + static_cast<std::ptrdiff_t>(last)};
}

SpokenStreamBuilder::SpokenStreamBuilder(std::filesystem::path folder, std::string voice)
    : folder_(std::move(folder)), voice_(std::move(voice)) {}

SpokenStreamBuilder& SpokenStreamBuilder::word(const std::string& text) {
    auto it = spoken_.find(text);
    // Spoken before the stream is touched, so a failure here leaves the stream as it was.
    if (it == spoken_.end()) it = spoken_.emplace(text, spokenSamples(folder_, text, voice_)).first;
    const auto start = static_cast<std::int64_t>(stream_.samples.size());
    stream_.samples.insert(stream_.samples.end(), it->second.begin(), it->second.end());
    stream_.words.push_back(SpokenWord{text, start, static_cast<std::int64_t>(stream_.samples.size())});
    return *this;
}

SpokenStreamBuilder& SpokenStreamBuilder::words(const std::string& text, double gap) {
    std::istringstream in(text);
    std::string piece;
    bool first = true;
    while (in >> piece) {
        // The gap goes between words only; a following call starts right after the last word
        // unless silence() comes first.
        if (!first) silence(gap);
        word(piece);
        first = false;
    }
    return *this;
}

SpokenStreamBuilder& SpokenStreamBuilder::silence(double seconds) {
    // A part of a sample is cut off: 0.5 s adds 8000 zeros, 0.0001 s adds 1. `seconds` must not be
    // negative, as the count is unsigned.
    stream_.samples.insert(stream_.samples.end(), static_cast<std::size_t>(seconds * SpokenStream::sampleRate), 0.0f);
    return *this;
}

}  // namespace tessarine::testsupport
