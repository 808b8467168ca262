// Voice detection and utterance segmentation over real synthesised speech:
// words spoken by espeak-ng at known positions, pauses of 0.3 s (inside an
// utterance), 0.7 s and 3.5 s (both end one), and a stretch of speech longer
// than 6 s (cut by length). The stream is fed as the capture engine delivers
// it, in buffers of 1,365 samples, and the segmenter is asked after each one,
// about as often as the recognition loop wakes.
#include "speech/EnergyVAD.h"
#include "speech/UtteranceSegmenter.h"

#include "support/SpokenStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using testsupport::SpokenStream;
using testsupport::SpokenWord;
using Kind = UtteranceSegmenter::Decision::Kind;

constexpr std::int64_t kSegmentationRate = 16000;
constexpr std::int64_t kSpokenBuffer = 1365;  // 4096 frames at 48 kHz

std::int64_t at(double seconds) { return static_cast<std::int64_t>(seconds * kSegmentationRate); }

struct Segmented {
    std::vector<UtteranceSegmenter::Window> finals;
    std::vector<UtteranceSegmenter::Window> partials;
};

Segmented segment(const SpokenStream& stream) {
    EnergyVAD vad(kSegmentationRate, EnergyVAD::Configuration::speechEngines());
    UtteranceSegmenter segmenter(UtteranceSegmenter::Configuration{});
    Segmented out;
    const auto total = static_cast<std::int64_t>(stream.samples.size());
    for (std::int64_t position = 0; position < total; position += kSpokenBuffer) {
        const std::int64_t count = std::min(kSpokenBuffer, total - position);
        vad.process(std::span<const float>(stream.samples.data() + position, static_cast<std::size_t>(count)),
                    position);
        const auto decision = segmenter.update(position + count, vad.lastSpeechSample());
        if (decision.kind == Kind::final) out.finals.push_back(decision.window);
        if (decision.kind == Kind::partial) out.partials.push_back(decision.window);
    }
    return out;
}

class SpokenSegmentation : public ::testing::Test {
protected:
    // Groups of words, each one utterance as the segmenter should find it.
    struct Utterance {
        std::size_t firstWord, lastWord;  // indices into stream.words
    };

    static void SetUpTestSuite() {
        dir_ = std::make_unique<testsupport::TempDir>();
        testsupport::SpokenStreamBuilder b(dir_->path());
        b.silence(0.5)
            .words("the quick brown fox", 0.3)  // pauses too short to end it
            .silence(0.7)
            .words("jumps over the lazy dog", 0.3)
            .silence(3.5)
            // Well over six seconds of speech with only short breaths.
            .words(
                "seven little birds were singing in the garden while a gentle wind moved the tall green trees "
                "and children played beside the quiet river all afternoon",
                0.05)
            .silence(1.2);
        stream_ = std::make_unique<SpokenStream>(b.stream());
    }
    static void TearDownTestSuite() {
        stream_.reset();
        dir_.reset();
    }

    static const SpokenStream& stream() { return *stream_; }
    static std::int64_t wordStart(std::size_t i) { return stream().words[i].start; }
    static std::int64_t wordEnd(std::size_t i) { return stream().words[i].end; }

    static std::unique_ptr<testsupport::TempDir> dir_;
    static std::unique_ptr<SpokenStream> stream_;
};

std::unique_ptr<testsupport::TempDir> SpokenSegmentation::dir_;
std::unique_ptr<SpokenStream> SpokenSegmentation::stream_;

TEST_F(SpokenSegmentation, TheStreamHasTheIntendedShape) {
    const auto& words = stream().words;
    ASSERT_EQ(words.size(), 4u + 5u + 26u);
    EXPECT_EQ(wordStart(0), at(0.5));
    EXPECT_EQ(wordStart(1) - wordEnd(0), at(0.3));
    EXPECT_EQ(wordStart(4) - wordEnd(3), at(0.7));
    EXPECT_EQ(wordStart(9) - wordEnd(8), at(3.5));
    EXPECT_GT(wordEnd(34) - wordStart(9), at(9.0));  // the long stretch: more than one cut's worth
}

TEST_F(SpokenSegmentation, DetectorMarksEveryWordAndNoSilence) {
    EnergyVAD vad(kSegmentationRate, EnergyVAD::Configuration::speechEngines());
    const auto& samples = stream().samples;
    std::vector<std::int64_t> marks;  // every distinct speech position, in order
    for (std::int64_t position = 0; position < static_cast<std::int64_t>(samples.size()); position += 320) {
        const auto count = std::min<std::int64_t>(320, static_cast<std::int64_t>(samples.size()) - position);
        vad.process(std::span<const float>(samples.data() + position, static_cast<std::size_t>(count)), position);
        if (marks.empty() || marks.back() != vad.lastSpeechSample()) marks.push_back(vad.lastSpeechSample());
    }
    marks.erase(std::remove(marks.begin(), marks.end(), -1), marks.end());
    const auto& words = stream().words;
    for (const std::int64_t mark : marks) {
        const bool inAWord = std::any_of(words.begin(), words.end(),
                                         [&](const SpokenWord& w) { return mark > w.start && mark <= w.end + 320; });
        EXPECT_TRUE(inAWord) << "speech marked at " << mark / 16000.0 << " s, outside every word";
    }
    for (const SpokenWord& w : words) {
        const bool marked =
            std::any_of(marks.begin(), marks.end(), [&](std::int64_t m) { return m > w.start && m <= w.end + 320; });
        EXPECT_TRUE(marked) << "'" << w.text << "' at " << w.start / 16000.0 << " s was not heard";
    }
}

TEST_F(SpokenSegmentation, UtterancesEndOnSixTenthsOfSilenceOrAtSixSeconds) {
    const Segmented s = segment(stream());
    ASSERT_EQ(s.finals.size(), 4u);
    const auto& a = s.finals[0];
    const auto& b = s.finals[1];
    const auto& c = s.finals[2];
    const auto& d = s.finals[3];
    // Speech is confirmed on the second loud frame and seen when the loop
    // next looks, so the onset lags the word a little; the pre-roll covers it.
    // The tail of a word may likewise be too quiet to count.
    const std::int64_t slack = at(0.15);
    auto expectOnset = [&](const UtteranceSegmenter::Window& w, std::size_t word) {
        EXPECT_GE(w.speechStart, wordStart(word));
        EXPECT_LT(w.speechStart, wordStart(word) + slack);
        EXPECT_LE(w.start, wordStart(word));
    };

    // First utterance: the 0.3 s pauses did not end it, the 0.7 s pause did,
    // 0.6 s after its last speech.
    expectOnset(a, 0);
    EXPECT_EQ(a.start, a.speechStart - at(0.5));
    EXPECT_NEAR(a.speechEnd, wordEnd(3) + at(0.1), slack);
    EXPECT_EQ(a.end - (a.speechEnd - at(0.1)), at(0.6));
    EXPECT_LT(a.end, wordStart(4));

    // Second: its pre-roll reaches back into the 0.7 s pause but not into the
    // first utterance; the 3.5 s pause ends it.
    EXPECT_GE(b.start, a.end);
    expectOnset(b, 4);
    EXPECT_NEAR(b.speechEnd, wordEnd(8) + at(0.1), slack);
    EXPECT_EQ(b.end - (b.speechEnd - at(0.1)), at(0.6));

    // The long stretch is cut six seconds after its start (pre-roll
    // included, the step at or just past it), and the rest follows without a
    // gap or an overlap and ends on the closing silence.
    expectOnset(c, 9);
    EXPECT_GE(c.end - c.start, at(6.0));
    EXPECT_LT(c.end - c.start, at(6.0) + kSpokenBuffer);
    EXPECT_EQ(d.start, c.end);
    EXPECT_NEAR(d.speechEnd, wordEnd(34) + at(0.1), slack);
    EXPECT_EQ(d.end - (d.speechEnd - at(0.1)), at(0.6));

    // Every word lies in the windows; none is lost between them.
    for (std::size_t i = 0; i < stream().words.size(); ++i) {
        const bool covered = std::any_of(s.finals.begin(), s.finals.end(), [&](const auto& w) {
            return wordStart(i) >= w.start && wordStart(i) < w.end;
        });
        EXPECT_TRUE(covered) << stream().words[i].text;
    }
}

TEST_F(SpokenSegmentation, PartialWindowsComeEverySecondOfAnOpenUtterance) {
    const Segmented s = segment(stream());
    // Partials of the long stretch: opened, then one at least every second
    // (rounded up to the next buffer) until the cut.
    std::vector<UtteranceSegmenter::Window> ofLong;
    for (const auto& p : s.partials)
        if (p.start == s.finals[2].start) ofLong.push_back(p);
    ASSERT_GE(ofLong.size(), 4u);
    for (std::size_t i = 1; i < ofLong.size(); ++i) {
        EXPECT_GE(ofLong[i].end - ofLong[i - 1].end, at(1.0));
        EXPECT_LT(ofLong[i].end - ofLong[i - 1].end, at(1.0) + kSpokenBuffer);
        EXPECT_EQ(ofLong[i].speechStart, ofLong[0].speechStart);
    }
}

TEST_F(SpokenSegmentation, WordTimingSpreadsTheTextOverTheDetectedSpeech) {
    const Segmented s = segment(stream());
    ASSERT_GE(s.finals.size(), 2u);
    const auto& b = s.finals[1];
    const auto words = UtteranceSegmenter::estimateWordTimings("jumps over the lazy dog", "en", b.speechStart / 16000.0,
                                                               b.speechEnd / 16000.0);
    ASSERT_EQ(words.size(), 5u);
    EXPECT_NEAR(words.front().start, wordStart(4) / 16000.0, 0.15);
    EXPECT_NEAR(words.back().end, wordEnd(8) / 16000.0 + 0.1, 0.15);
    // Spread by length, each estimate still overlaps the word it stands for.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double trueStart = wordStart(4 + i) / 16000.0, trueEnd = wordEnd(4 + i) / 16000.0;
        EXPECT_LT(words[i].start, trueEnd) << words[i].text;
        EXPECT_GT(words[i].end, trueStart) << words[i].text;
    }
}

}  // namespace
}  // namespace tessarine
