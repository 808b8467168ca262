// The capture engine on a real sound server: a private PulseAudio daemon with
// the virtual device, speech from espeak-ng played into it, and the captured
// 16 kHz signal compared with what was played.

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioCaptureError.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/WavFile.h"
#include "support/PulseAudioDaemon.h"
#include "support/SpeechFixture.h"
#include "support/TempDir.h"
#include "support/PulseProtocolServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <sstream>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;

// Runs the real capture engine against a sound daemon started for each test and checks what comes
// out through its callbacks. A fixture connects engine and daemon; one recorder gathers audio and
// another gathers engine events, and both let the test thread wait until enough has arrived. The
// first test resamples the played file to the engine's output format, finds where sound begins and
// ends in both signals, and correlates them around that offset. The other tests change the
// server's devices before or during a recording and check which events or errors follow, and that
// stopping ends the reports.
constexpr std::size_t kFrame = 160;  // 10 ms at 16 kHz

// Gives the root mean square of each whole 160-sample frame. A shorter remainder is dropped, so
// 400 samples give two levels and fewer than 160 give none.
std::vector<double> frameLevels(const std::vector<float>& samples) {
    std::vector<double> levels;
    for (std::size_t start = 0; start + kFrame <= samples.size(); start += kFrame) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + kFrame; ++i) sum += double(samples[i]) * samples[i];
        levels.push_back(std::sqrt(sum / kFrame));
    }
    return levels;
}

// A half-open range: `end` is one past the last sample, so the length needs no correction.
struct Span {
    std::size_t begin = 0;  // samples
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
};

// First to last 10 ms frame above the noise floor: 2 % of the loudest frame,
// and clearly above the quietest tenth of the frames.
std::optional<Span> soundSpan(const std::vector<float>& samples) {
    auto levels = frameLevels(samples);
    if (levels.empty()) return std::nullopt;
    auto sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // The index is always valid because the list is not empty here; with fewer than ten frames it
    // is 0, the quietest one.
    const double floor = sorted[sorted.size() / 10];
    // The largest of the three limits wins: with a loudest frame of 0.2 and a floor of 0.0005 they
    // are 0.004, 0.002 and 0.0001, so 0.004 decides. The fixed 1e-4 keeps near-silence from
    // counting as sound when the other two are almost zero.
    const double threshold = std::max({0.02 * sorted.back(), 4.0 * floor, 1e-4});
    std::optional<Span> span;
    for (std::size_t f = 0; f < levels.size(); ++f) {
        // Quiet frames are passed over without closing the span, so pauses between words stay
        // inside it. If frames 3, 4 and 9 are loud, the span runs from sample 480 to 1600.
        if (levels[f] <= threshold) continue;
        if (!span) span = Span{f * kFrame, (f + 1) * kFrame};
        span->end = (f + 1) * kFrame;
    }
    return span;
}

// Normalised correlation of the reference against the signal shifted by lag.
double correlationAt(const std::vector<float>& reference, const std::vector<float>& signal, long lag) {
    double cross = 0.0, refEnergy = 0.0, sigEnergy = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // A positive lag means the signal runs late: with lag 100, reference sample 0 is compared
        // with signal sample 100.
        const long j = static_cast<long>(i) + lag;
        // Pairs outside the signal count in neither energy, so the result is normalised over the
        // overlap alone and a partly covered reference is not marked down for the missing part.
        if (j < 0 || j >= static_cast<long>(signal.size())) continue;
        cross += double(reference[i]) * signal[j];
        refEnergy += double(reference[i]) * reference[i];
        sigEnergy += double(signal[j]) * signal[j];
    }
    // Silence on either side, or no overlap at all, would divide by zero; it counts as no match.
    if (refEnergy == 0.0 || sigEnergy == 0.0) return 0.0;
    return cross / std::sqrt(refEnergy * sigEnergy);
}

// Feeds the file through one converter in chunks of up to 4096 frames and joins the results. The
// converter is made once, outside the loop, so that its filter runs on across the chunk borders.
std::vector<float> toSixteenKilohertzMono(const testing::WavAudio& audio) {
    auto converter = SoxrSampleRateConverter::make(audio.format, AudioCaptureEngine::outputFormat);
    EXPECT_TRUE(converter);
    std::vector<float> out;
    // A second of silence after the end pushes the filter's tail out too.
    auto samples = audio.samples;
    // The samples are interleaved, so a second takes the rate times the channel count: 44100 Hz
    // stereo adds 88200 zeros.
    samples.resize(samples.size() + static_cast<std::size_t>(audio.format.sampleRate) * audio.format.channelCount);
    const std::uint32_t chunk = 4096;
    const std::size_t frames = samples.size() / audio.format.channelCount;
    for (std::size_t start = 0; start < frames; start += chunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, frames - start));
        AudioPCMBuffer in(audio.format, n);
        in.setFrameLength(n);
        // `start` and `n` count frames, while the vector holds single samples, hence the factor:
        // in stereo the second chunk starts at sample 8192.
        std::copy_n(samples.begin() + start * audio.format.channelCount, n * audio.format.channelCount,
                    in.samples().begin());
        // Twice the input's frame count leaves room for a rise in rate, where more frames come out
        // than went in.
        AudioPCMBuffer result(AudioCaptureEngine::outputFormat, 2 * chunk);
        EXPECT_TRUE(converter->convert(in, result));
        out.insert(out.end(), result.samples().begin(), result.samples().end());
    }
    return out;
}

// Gathers what the two callbacks receive, checking the session's order.
class Recorder {
public:
    // Only counts frames, and wakes nobody, because `waitFor` looks at the samples gathered by
    // `captured`.
    void plain(const AudioCaptureEngine::Buffer& buffer) {
        std::lock_guard guard(mutex_);
        plainSamples_ += buffer->frameLength();
        if (buffer->format() != AudioCaptureEngine::outputFormat) ++wrongFormats_;
    }
    void captured(const CapturedAudio& audio) {
        std::lock_guard guard(mutex_);
        // Each buffer must start exactly where the gathered samples end: after a first one of 160
        // samples the next must say 160. The samples are never cleared, so the tally is meant for
        // a recorder that sees one session, as in the one test that reads it.
        if (audio.startSample != static_cast<std::int64_t>(samples_.size())) ++outOfOrder_;
        if (audio.buffer->format() != AudioCaptureEngine::outputFormat) ++wrongFormats_;
        if (audio.followedGap) gaps_ += 1;
        samples_.insert(samples_.end(), audio.buffer->samples().begin(), audio.buffer->samples().end());
        changed_.notify_all();
    }
    // Waits until at least `count` samples have come; false after a minute.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count is a total since the recorder was made, not since the call, so callers who
        // want new sound pass `count()` plus the amount. The wait releases the mutex, which lets
        // the callbacks add samples from another thread meanwhile.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return samples_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard guard(mutex_);
        return samples_.size();
    }
    // Returns a copy made under the lock, so the test can work on it while callbacks go on.
    std::vector<float> samples() {
        std::lock_guard guard(mutex_);
        return samples_;
    }
    std::int64_t plainSamples() {
        std::lock_guard guard(mutex_);
        return plainSamples_;
    }
    int outOfOrder() {
        std::lock_guard guard(mutex_);
        return outOfOrder_;
    }
    int wrongFormats() {
        std::lock_guard guard(mutex_);
        return wrongFormats_;
    }
    int gaps() {
        std::lock_guard guard(mutex_);
        return gaps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    std::int64_t plainSamples_ = 0;
    int outOfOrder_ = 0;
    int wrongFormats_ = 0;
    int gaps_ = 0;
};

// Each test gets a fresh daemon, engine and recorder. `SetUp` goes from the server outwards: the
// daemon and its virtual devices first, then the system and engine factory on the same connection
// options, then the capture engine built on them. The callbacks are set before any test calls
// `start`, so the first buffer is recorded too.
class AudioCaptureEngineOnPulseAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<PulseAudioDaemon>();
        daemon->loadTessarineDevices(48000, 2);
        pulse::PulseConnectionOptions connection;
        connection.server = daemon->serverAddress();
        connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
        system = std::make_unique<PulseAudioSystem>(connection);
        PulseAudioEngineOptions engineOptions;
        engineOptions.connection = connection;
        engines = std::make_unique<PulseAudioEngineFactory>(engineOptions);
        capture = std::make_unique<AudioCaptureEngine>(*system, *engines, converters, permission, mainQueue, log);
        capture->onAudioBuffer = [this](const AudioCaptureEngine::Buffer& b) { recorder.plain(b); };
        capture->onCapturedAudio = [this](const CapturedAudio& a) { recorder.captured(a); };
    }
    void TearDown() override {
        // GoogleTest also calls this after `SetUp` has skipped, and then there is no engine to
        // stop.
        if (capture) capture->stop();
    }

    std::unique_ptr<PulseAudioDaemon> daemon;
    std::unique_ptr<PulseAudioSystem> system;
    std::unique_ptr<PulseAudioEngineFactory> engines;
    SoxrSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    testing::ManualMainQueue mainQueue;
    testing::CapturingLog log;
    Recorder recorder;
    // Declared last so that it is destroyed first: its callbacks write to `recorder`, and it was
    // built on the members above. The daemon, declared first, goes last, after its clients.
    std::unique_ptr<AudioCaptureEngine> capture;
};

TEST_F(AudioCaptureEngineOnPulseAudio, CapturesWhatIsPlayedToTheVirtualDeviceAsSixteenKilohertzMono) {
    ASSERT_TRUE(testsupport::espeakBinary()) << testsupport::kEspeakMissingMessage;
    testsupport::TempDir dir;
    const auto wav = testsupport::makeSpokenWav(dir.path(), "speech", "The quick brown fox jumps over the lazy dog.");
    const auto played = testing::readWavFile(wav);
    ASSERT_TRUE(played);

    capture->start();
    EXPECT_TRUE(log.contains("📊 Native audio format: 48000.0 Hz, 2 channels"));
    EXPECT_TRUE(log.contains("✅ AudioCaptureEngine: Started capturing from Tessarine Audio"));
    // Waits for 0.2 s of signal before playing, so that the recording is known to run and the
    // first word is not cut off.
    ASSERT_TRUE(recorder.waitFor(3200)) << "no sound came from the virtual input\n" << daemon->log();

    daemon->play(wav, PulseAudioDaemon::kVirtualSink);
    // What is still on its way through the server and the tap.
    ASSERT_TRUE(recorder.waitFor(recorder.count() + 9600));
    capture->stop();

    // Read after the stop, so that the recorder's totals and `sessionSamples()` describe the same
    // finished session.
    const auto samples = recorder.samples();
    EXPECT_EQ(recorder.outOfOrder(), 0);
    EXPECT_EQ(recorder.wrongFormats(), 0);
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), capture->sessionSamples());
    EXPECT_EQ(recorder.gaps(), 0) << "the server lost nothing, so nothing was filled";
    EXPECT_EQ(recorder.plainSamples(), capture->sessionSamples());

    const auto reference = toSixteenKilohertzMono(*played);
    const auto playedSpan = soundSpan(reference);
    const auto capturedSpan = soundSpan(samples);
    ASSERT_TRUE(playedSpan);
    ASSERT_TRUE(capturedSpan) << "nothing above the noise floor was captured";
    const double playedSeconds = playedSpan->length() / 16000.0;
    const double capturedSeconds = capturedSpan->length() / 16000.0;
    // A tenth either way: 2.5 s of speech may be captured as 2.25 to 2.75 s.
    EXPECT_NEAR(capturedSeconds, playedSeconds, 0.1 * playedSeconds);

    // The recording begins before the playback, so the two onsets differ. If sound starts at
    // sample 8000 in the recording and 800 in the reference, the expected lag is 7200.
    const long expectedLag = static_cast<long>(capturedSpan->begin) - static_cast<long>(playedSpan->begin);
    long bestLag = expectedLag;
    double best = -1.0;
    // Tries every lag within 800 samples, or 50 ms, on each side, since the onsets are known only
    // to a 10 ms frame and correlation drops quickly when the waveforms are slightly shifted.
    for (long lag = expectedLag - 800; lag <= expectedLag + 800; ++lag) {
        const double c = correlationAt(reference, samples, lag);
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    EXPECT_GT(best, 0.9) << "captured sound does not match what was played";
    // The best lag may differ from the onset estimate by one frame, 160 samples, which is the step
    // in which `soundSpan` measures.
    EXPECT_LE(std::abs(bestLag - expectedLag), 160) << "best match " << bestLag << ", expected " << expectedLag;
}

// What the engine reports by itself, in the order it came.
class EventRecorder {
public:
    void add(const AudioEngineEvent& event) {
        std::lock_guard guard(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits until an event of `kind` has come; false after a minute.
    bool waitFor(AudioEngineEvent::Kind kind) {
        std::unique_lock lock(mutex_);
        // Uses `count`, not `countOf`: the mutex is already held while the condition is checked,
        // and it cannot be locked twice by one thread.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count(kind) > 0; });
    }
    // Takes no lock itself; the caller must hold the mutex. Tests call `countOf` instead.
    int count(AudioEngineEvent::Kind kind) const {
        return static_cast<int>(
            std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.kind == kind; }));
    }
    int countOf(AudioEngineEvent::Kind kind) {
        std::lock_guard guard(mutex_);
        return count(kind);
    }
    std::vector<AudioEngineEvent> events() {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AudioEngineEvent> events_;
};

// The index of the loaded module whose arguments name `name` ("sink_name=…").
std::uint32_t moduleNaming(const testsupport::PulseProtocolServer& server, const std::string& argument) {
    // Each line of the short listing starts with the module's index, which `std::stoul` reads,
    // stopping at the tab after it. The first line containing the argument wins, so the argument
    // must be specific enough.
    const auto listed = server.runClient({"pactl", "list", "short", "modules"});
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find(argument) != std::string::npos) return static_cast<std::uint32_t>(std::stoul(line));
    throw std::runtime_error("no module with " + argument + " in:\n" + listed.output);
}

TEST_F(AudioCaptureEngineOnPulseAudio, ReportsOnceThatTheRecordingEndedWhenItsDeviceOrTheServerGoes) {
    // One way of losing the recording: `what` names it in failure messages, and `cut` carries it
    // out on the running daemon.
    struct Case {
        const char* what;
        std::function<void(PulseAudioDaemon&)> cut;
    };
    // The space after the sink's name is part of the search, so that a longer name with the same
    // beginning does not match.
    const Case cases[] = {
        {"the virtual sink unloaded",
         [](PulseAudioDaemon& d) { d.unloadModule(moduleNaming(d, "sink_name=tessarine_audio ")); }},
        {"the virtual source unloaded",
         [](PulseAudioDaemon& d) { d.unloadModule(moduleNaming(d, "source_name=tessarine_audio_input")); }},
        {"the sound server restarted", [](PulseAudioDaemon& d) { d.restart(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so that the count of `ended` starts at zero.
        EventRecorder events;
        capture->onEngineEvent = [&events](const AudioEngineEvent& e) { events.add(e); };
        capture->start();
        // The recorder is shared by all the cases and keeps its samples, so the wait is for 3200
        // more than it holds now.
        ASSERT_TRUE(recorder.waitFor(recorder.count() + 3200)) << "no sound came from the virtual input";

        c.cut(*daemon);
        ASSERT_TRUE(events.waitFor(AudioEngineEvent::Kind::ended)) << "the end was not reported\n" << daemon->log();
        EXPECT_EQ(events.countOf(AudioEngineEvent::Kind::ended), 1);
        EXPECT_FALSE(log.linesStartingWith("⚠️ AudioCaptureEngine: The recording has ended: ").empty());
        capture->stop();
        EXPECT_EQ(events.countOf(AudioEngineEvent::Kind::ended), 1) << "the stop reports nothing";
        // The callback refers to `events`, which is gone at the end of this pass.
        capture->onEngineEvent = nullptr;

        // The next case on a server with everything in place again.
        daemon->restart();
        // Has to follow the restart, because modules loaded at run time are lost with the daemon
        // process.
        daemon->loadTessarineDevices(48000, 2);
        // Otherwise the "has ended" line of this case would satisfy the check in the next one.
        log.clear();
    }
}

TEST_F(AudioCaptureEngineOnPulseAudio, ReportsADefaultOutputChangedWhileRecordingAndNothingAfterTheStop) {
    // Loaded before the recording starts, so the only change made during it is that of the default
    // output.
    daemon->loadModule("module-null-sink", "sink_name=headphones sink_properties=\"device.description='Headphones'\"");
    EventRecorder events;
    capture->onEngineEvent = [&events](const AudioEngineEvent& e) { events.add(e); };
    capture->start();

    daemon->setDefaultSink("headphones");
    ASSERT_TRUE(events.waitFor(AudioEngineEvent::Kind::defaultOutputChanged)) << daemon->log();
    const auto reported = events.events();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].detail, "headphones");
    EXPECT_TRUE(log.contains("🔄 AudioCaptureEngine: The default output is now headphones"));
    ASSERT_TRUE(recorder.waitFor(recorder.count() + 3200)) << "the recording goes on";

    capture->stop();
    // A real change of the default, from the headphones to the speakers, which would be reported
    // if the engine were still listening.
    daemon->setDefaultSink(PulseAudioDaemon::kSpeakersSink);
    // A round trip to the server after the change: anything it would have
    // reported has come by then.
    (void)daemon->sinkNames();
    EXPECT_EQ(events.events().size(), 1u);
}

// Headphones unplugged while recording (their sink unloaded): told, and the
// recording goes on; after the stop nothing is told any more.
TEST_F(AudioCaptureEngineOnPulseAudio, ReportsAnOutputThatGoesAwayWhileRecording) {
    // Two spare sinks: one is removed during the recording, the other after the stop. The module
    // indexes returned here are what unloads them.
    const auto first = daemon->loadModule("module-null-sink",
                                          "sink_name=headphones sink_properties=\"device.description='Headphones'\"");
    const auto second =
        daemon->loadModule("module-null-sink", "sink_name=other sink_properties=\"device.description='Other'\"");
    EventRecorder events;
    capture->onEngineEvent = [&events](const AudioEngineEvent& e) { events.add(e); };
    capture->start();

    daemon->unloadModule(first);
    ASSERT_TRUE(events.waitFor(AudioEngineEvent::Kind::outputRemoved)) << daemon->log();
    // Losing some other output must not be taken for losing the recorded device, which is still
    // there.
    EXPECT_EQ(events.countOf(AudioEngineEvent::Kind::ended), 0);
    ASSERT_TRUE(recorder.waitFor(recorder.count() + 3200)) << "the recording goes on";

    capture->stop();
    // The count so far is kept and compared, so the last check is only about reports that follow
    // the stop.
    const int told = events.countOf(AudioEngineEvent::Kind::outputRemoved);
    daemon->unloadModule(second);
    (void)daemon->sinkNames();
    EXPECT_EQ(events.countOf(AudioEngineEvent::Kind::outputRemoved), told);
}

TEST_F(AudioCaptureEngineOnPulseAudio, RefusesToStartWhenTheDefaultInputIsNotTheVirtualDevice) {
    daemon->loadModule("module-null-sink", "sink_name=mic sink_properties=\"device.description='Microphone'\"");
    // A null sink has a monitor source, here `mic.monitor`; remapping it gives an ordinary-looking
    // input with a description of its own. The sink must therefore be loaded first.
    daemon->loadModule("module-remap-source",
                       "source_name=mic_input master=mic.monitor source_properties=\"device.description='Built-in "
                       "Microphone'\"");
    daemon->setDefaultSource("mic_input");
    try {
        capture->start();
        FAIL() << "start succeeded";
    } catch (const AudioCaptureError& error) {
        // The error carries the device's description, not its source name `mic_input`.
        EXPECT_EQ(error, AudioCaptureError::wrongInputDevice("Built-in Microphone"));
    }
    // A refused start must leave the engine idle, not half started.
    EXPECT_FALSE(capture->isCapturing());
}

}  // namespace
}  // namespace tessarine
