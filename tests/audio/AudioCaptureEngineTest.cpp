#include "audio/AudioCaptureEngine.h"

#include "audio/AudioCaptureError.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::FakeSampleRateConverterFactory;
using testing::InMemoryAudioSystem;
using testing::ManualMainQueue;
using testing::ScriptedAudioEngineFactory;
using testing::ScriptedAudioInput;
using testing::constantBuffer;

constexpr AudioFormat kNative{48000.0, 2};

// What reached the two callbacks, in order.
struct Delivery {
    // Both callbacks write to the same list, so the kind is what keeps their entries apart when a
    // test checks the order between them.
    enum Kind { plain, captured } kind;
    std::int64_t frames;
    std::int64_t startSample;  // captured only
    bool followedGap;          // captured only
    float firstSample;
};

// Spins until `condition` holds, for at most a minute (a loaded machine may
// keep the other thread waiting for seconds).
template <typename Condition>
bool eventually(Condition condition) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        // The condition is tested before the deadline on each turn, so one that already holds
        // returns true even when the time has run out.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class AudioCaptureEngineTest : public ::testing::Test {
protected:
    // Builds the setting in which `start()` succeeds: the virtual device exists as an output and
    // as an input, and that input is the default. Tests of refusal begin by changing one part of
    // this.
    void SetUp() override {
        system.addOutputDevice("Speakers", "speakers");
        virtualSink = system.addOutputDevice("Tessarine Audio", "tessarine_audio");
        virtualInput = system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
        system.setDefault(AudioScope::input, virtualInput);
        // The callbacks lock because some tests deliver from a second thread while the test's own
        // thread reads the list.
        capture.onAudioBuffer = [this](const AudioCaptureEngine::Buffer& buffer) {
            std::lock_guard guard(mutex);
            // This callback receives a buffer without a position, so 0 and false merely fill the
            // two fields. Reading `samples()[0]` needs a buffer that is not empty.
            deliveries.push_back({Delivery::plain, buffer->frameLength(), 0, false, buffer->samples()[0]});
        };
        capture.onCapturedAudio = [this](const CapturedAudio& audio) {
            std::lock_guard guard(mutex);
            deliveries.push_back({Delivery::captured, audio.buffer->frameLength(), audio.startSample, audio.followedGap,
                                  audio.buffer->samples()[0]});
        };
    }

    // Gives the input of the engine made last. After a stop and a new start it is a different
    // object, so a test that needs the earlier one must keep its own pointer.
    std::shared_ptr<ScriptedAudioInput> input() { return engines.latest(); }
    // Runs the tap on the calling thread, so the results can be checked as soon as it returns. An
    // engine must have been made by `start()` first. `sampleTime` counts input frames at the
    // native rate, not output samples: taps of 4800 frames follow each other without a gap at 0,
    // 4800, 9600.
    bool deliver(std::uint32_t frames, std::int64_t sampleTime, float value = 0.25f) {
        return input()->deliver(constantBuffer(kNative, frames, value), sampleTime);
    }
    // Copies the matching entries under the lock, so the caller can examine them while another
    // thread goes on delivering.
    std::vector<Delivery> captured() {
        std::lock_guard guard(mutex);
        std::vector<Delivery> out;
        for (const auto& d : deliveries)
            if (d.kind == Delivery::captured) out.push_back(d);
        return out;
    }
    std::vector<Delivery> plain() {
        std::lock_guard guard(mutex);
        std::vector<Delivery> out;
        for (const auto& d : deliveries)
            if (d.kind == Delivery::plain) out.push_back(d);
        return out;
    }
    std::vector<Delivery> all() {
        std::lock_guard guard(mutex);
        return deliveries;
    }
    // Forgets what was observed, both deliveries and log, but leaves the engine alone: its sample
    // count and its gap reference carry on. Tests use it to look at the second tap by itself.
    void clear() {
        std::lock_guard guard(mutex);
        deliveries.clear();
        log.clear();
    }

    // `capture` is constructed from the members above it, so they must stay declared before it.
    // Members are built in order of declaration and destroyed in reverse, which also means that
    // `capture` goes before the objects it was given.
    InMemoryAudioSystem system;
    ScriptedAudioEngineFactory engines;
    FakeSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    ManualMainQueue mainQueue;
    CapturingLog log;
    AudioCaptureEngine capture{system, engines, converters, permission, mainQueue, log};
    AudioDeviceID virtualSink = 0;
    AudioDeviceID virtualInput = 0;

    std::mutex mutex;
    std::vector<Delivery> deliveries;
};

// ---- Start -----------------------------------------------------------------

TEST_F(AudioCaptureEngineTest, StartTapsTheNativeInputInBuffersOf4096Frames) {
    // The engine tells what it records: the virtual device's input.
    engines.setInputDeviceUID("tessarine_audio_input");
    capture.start();

    EXPECT_TRUE(capture.isCapturing());
    EXPECT_FALSE(capture.isPaused());
    ASSERT_TRUE(input());
    EXPECT_EQ(input()->state(), ScriptedAudioInput::State::running);
    EXPECT_EQ(input()->tapBufferSize(), 4096u);
    EXPECT_EQ(input()->tapFormat(), kNative);
    // The whole log is compared, so an additional line at start would fail here too.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"📊 Native audio format: 48000.0 Hz, 2 channels",
                                                     "✅ AudioCaptureEngine: Started capturing from Tessarine Audio"}));
}

TEST_F(AudioCaptureEngineTest, SecondStartChangesNothing) {
    // The tap delivered between the two starts gives the session a count of 1600. A second start
    // that began a new session would set it back to 0.
    capture.start();
    deliver(4800, 0);
    log.clear();
    EXPECT_NO_THROW(capture.start());
    EXPECT_EQ(engines.madeCount(), 1);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(capture.sessionSamples(), 1600);
}

// One way for `start()` to be refused. `arrange` runs after the fixture's `SetUp()`, so it
// describes only the difference from a setting that works.
struct StartFailure {
    const char* what;
    std::function<void(InMemoryAudioSystem&, ScriptedAudioEngineFactory&, AudioDeviceID virtualInput)> arrange;
    AudioCaptureError expected;
    std::vector<std::string> lines;  // the log, in full
};

// GoogleTest finds this by argument-dependent lookup and prints the label, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.what; }

class AudioCaptureEngineStartFailureTest : public AudioCaptureEngineTest,
                                           public ::testing::WithParamInterface<StartFailure> {};

TEST_P(AudioCaptureEngineStartFailureTest, ThrowsAndStaysIdle) {
    const auto& c = GetParam();
    c.arrange(system, engines, virtualInput);
    try {
        capture.start();
        // `FAIL()` returns from the test, so the checks after the try block run only when an
        // `AudioCaptureError` was caught. Another type of exception leaves the handler unmatched
        // and fails the test in GoogleTest itself.
        FAIL() << "start succeeded";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error, c.expected) << error.description();
    }
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(log.lines(), c.lines);
}

// The loop walks over a list returned by value, so removing devices from the system does not
// disturb it. A list that cannot be read counts as empty.
void removeAllDevices(InMemoryAudioSystem& system) {
    for (auto id : system.devices().value_or(std::vector<AudioDeviceID>{})) system.removeDevice(id);
}

INSTANTIATE_TEST_SUITE_P(
    AudioCaptureEngine, AudioCaptureEngineStartFailureTest,
    ::testing::Values(
        StartFailure{"no virtual device",
                     [](auto& system, auto&, auto) {
                         // Removes the fixture's three devices, so no name containing the product
                         // word is left, and the error says that nothing is installed.
                         removeAllDevices(system);
                         system.addOutputDevice("Speakers", "speakers");
                     },
                     AudioCaptureError::tessarineAudioNotInstalled(),
                     {}},
        StartFailure{"only a leftover multi-output device",
                     [](auto& system, auto&, auto) {
                         removeAllDevices(system);
                         // The name contains the product word, so the product counts as present,
                         // yet the device has no input to record from. That is why the error
                         // differs from the case above.
                         system.addOutputDevice("Tessarine Multi-Output", "com.tessarine.multioutput.X");
                     },
                     AudioCaptureError::tessarineAudioDeviceNotFound(),
                     {}},
        StartFailure{"default input is the microphone",
                     [](auto& system, auto&, auto) {
                         // The virtual input still exists here. What refuses the start is the
                         // default input, and the error carries its name so that the message can
                         // show it.
                         system.setDefault(AudioScope::input, system.addInputDevice("Built-in Microphone", "mic"));
                     },
                     AudioCaptureError::wrongInputDevice("Built-in Microphone"),
                     {"⚠️ AudioCaptureEngine: Default input is 'Built-in Microphone', not Tessarine Audio"}},
        StartFailure{"default input has no readable name",
                     [](auto& system, auto&, auto) {
                         // A device with no properties is named by the fallback text. A default
                         // input whose name is missing is therefore refused, unlike a default
                         // input that cannot be read at all, which is let through in a test
                         // further down.
                         system.setDefault(AudioScope::input, system.addDevice(InMemoryAudioSystem::Device{}));
                     },
                     AudioCaptureError::wrongInputDevice("Unknown Device"),
                     {"⚠️ AudioCaptureEngine: Default input is 'Unknown Device', not Tessarine Audio"}},
        // Gone between the check above and the engine's reading of the
        // default input, which the server moved to another one.
        StartFailure{"the engine reads another default input",
                     [](auto&, auto& engines, auto) { engines.setInputDeviceUID("alsa_input.mic"); },
                     AudioCaptureError::tessarineAudioDeviceNotFound(),
                     {"⚠️ AudioCaptureEngine: The default input became 'alsa_input.mic', not Tessarine Audio"}},
        StartFailure{"no engine",
                     [](auto&, auto& engines, auto) { engines.setFailToMake(true); },
                     AudioCaptureError::engineInitializationFailed(),
                     {}},
        StartFailure{"no input format",
                     [](auto&, auto& engines, auto) { engines.setInputFormat(std::nullopt); },
                     AudioCaptureError::invalidAudioFormat(),
                     {}},
        StartFailure{"rate 0",
                     [](auto&, auto& engines, auto) {
                         // Rate and channel count are each tested alone with the other value
                         // valid, so neither check can hide behind the other.
                         engines.setInputFormat(AudioFormat{0.0, 2});
                     },
                     AudioCaptureError::invalidAudioFormat(),
                     {"❌ AudioCaptureEngine: Invalid format - sampleRate: 0.0, channels: 2"}},
        StartFailure{"no channels",
                     [](auto&, auto& engines, auto) {
                         engines.setInputFormat(AudioFormat{44100.0, 0});
                     },
                     AudioCaptureError::invalidAudioFormat(),
                     {"❌ AudioCaptureEngine: Invalid format - sampleRate: 44100.0, channels: 0"}}),
    [](const auto& info) {
        // Test names may not contain spaces or punctuation: "rate 0" becomes `rate_0`. Labels must
        // still differ from each other after this replacement, because GoogleTest needs unique
        // names.
        std::string name = info.param.what;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(AudioCaptureEngineTest, DefaultInputIsMatchedAsASubstringAndAnUnreadableOneIsNotChecked) {
    // The UID is unrelated on purpose: the match rests on the name, which here has more text after
    // the product's.
    system.setDefault(AudioScope::input, system.addInputDevice("Tessarine Audio (Virtual)", "other"));
    EXPECT_NO_THROW(capture.start());
    // Without this stop the next `start()` would return at once because capture is already
    // running, and the unreadable default would never be met.
    capture.stop();

    system.setDefaultReadable(AudioScope::input, false);
    EXPECT_NO_THROW(capture.start());
    EXPECT_TRUE(capture.isCapturing());
}

TEST_F(AudioCaptureEngineTest, PlatformStartErrorPassesThroughUnchanged) {
    // The error is of the platform's own type, `AudioEngineError`, and its text must arrive
    // without being turned into an `AudioCaptureError`.
    engines.setStartError("server refused the stream");
    try {
        capture.start();
        FAIL() << "start succeeded";
    } catch (const AudioEngineError& error) {
        EXPECT_STREQ(error.what(), "server refused the stream");
    }
    EXPECT_FALSE(capture.isCapturing());

    engines.setStartError(std::nullopt);
    capture.start();
    EXPECT_TRUE(capture.isCapturing());
    // The engine that failed is not used again: the second attempt makes another one, hence two in
    // all.
    EXPECT_EQ(engines.madeCount(), 2);
}

TEST(AudioCaptureError, DescriptionsAreTheTextsShownToTheLearner) {
    EXPECT_EQ(AudioCaptureError::wrongInputDevice("Micro MacBook").description(),
              "L'entrée audio est configurée sur 'Micro MacBook' au lieu de Tessarine Audio. Décochez/réactivez le "
              "routage. Si le problème persiste, allez dans Paramètres > Audio et cliquez sur Reconfigurer.");
    EXPECT_EQ(AudioCaptureError::tessarineAudioNotInstalled().description(),
              "Tessarine Audio driver is not installed. Please configure it in Settings.");
    EXPECT_EQ(AudioCaptureError::tessarineAudioDeviceNotFound().description(),
              "Tessarine Audio device found in system but cannot be accessed");
    EXPECT_EQ(AudioCaptureError::engineInitializationFailed().description(), "Failed to initialize audio engine");
    EXPECT_EQ(AudioCaptureError::invalidAudioFormat().description(), "Failed to create audio format for capture");
    EXPECT_STREQ(AudioCaptureError::invalidAudioFormat().what(), "Failed to create audio format for capture");
}

TEST_F(AudioCaptureEngineTest, PermissionIsGrantedAtOnceOnLinux) {
    std::optional<bool> answer;
    // The answer must be there when the call returns. The manual main queue is not run here, so an
    // answer posted to it would leave `answer` empty.
    capture.requestPermission([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, true);
}

// ---- Conversion and counting -----------------------------------------------

TEST_F(AudioCaptureEngineTest, BuffersAreConvertedCountedAndHandedToBothCallbacksInOrder) {
    capture.start();
    ASSERT_TRUE(deliver(4800, 0, 0.5f));
    // The second tap begins at 4800, exactly where the first ended, so no silence belongs between
    // them. The list then holds plain, captured, plain, captured, and the captured entries start
    // at 0 and 1600.
    ASSERT_TRUE(deliver(4800, 4800, -0.5f));

    const auto d = all();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].kind, Delivery::plain);
    EXPECT_EQ(d[1].kind, Delivery::captured);
    EXPECT_EQ(d[0].frames, 1600);
    EXPECT_EQ(d[1].startSample, 0);
    EXPECT_FALSE(d[1].followedGap) << "the first buffer of a session is never preceded by silence";
    EXPECT_FLOAT_EQ(d[1].firstSample, 0.5f);
    EXPECT_EQ(d[3].startSample, 1600);
    EXPECT_FALSE(d[3].followedGap);
    EXPECT_FLOAT_EQ(d[3].firstSample, -0.5f);
    EXPECT_EQ(capture.sessionSamples(), 3200);
    EXPECT_EQ(converters.madeCount(), 1) << "the converter is reused while the format stays";
}

TEST_F(AudioCaptureEngineTest, FirstBufferAfterAJumpAtStartIsNotPrecededBySilence) {
    capture.start();
    // The server's clock may start at any value. A gap is measured from the end of an earlier
    // converted buffer, and here there is none, so one million samples of offset count for
    // nothing.
    deliver(4096, 1'000'000);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_FALSE(captured()[0].followedGap);
    EXPECT_TRUE(log.linesStartingWith("⚠️ AudioCaptureEngine: trou").empty());
}

TEST_F(AudioCaptureEngineTest, NewInputFormatGetsANewConverter) {
    capture.start();
    deliver(4800, 0);
    // 4410 frames at 44.1 kHz last 0.1 s, as 4800 do at 48 kHz, and give 1600 samples as well. The
    // count therefore adds up across the change of format.
    input()->deliver(constantBuffer(AudioFormat{44100.0, 2}, 4410), 4800);
    EXPECT_EQ(converters.madeCount(), 2);
    EXPECT_EQ(capture.sessionSamples(), 1600 + 1600);
}

TEST_F(AudioCaptureEngineTest, EmptyBuffersAreDropped) {
    capture.start();
    deliver(0, 0);
    EXPECT_TRUE(all().empty());
    // The buffer is dropped before it gets to the converter, which the count of conversions shows.
    EXPECT_EQ(converters.conversionCount(), 0);
}

TEST_F(AudioCaptureEngineTest, FailedConversionIsDroppedAndItsTimeFilledLater) {
    capture.start();
    deliver(4800, 0);
    converters.failNextConversions(1);
    deliver(4800, 4800);  // lost
    EXPECT_EQ(capture.sessionSamples(), 1600) << "a buffer that cannot be converted is not counted";
    // The lost tap did not move the gap reference, which still stands at 4800. This tap at 9600 is
    // therefore 4800 input frames late, which gives 1600 silent samples at 1600 and puts the real
    // audio at 3200.
    deliver(4800, 9600);

    const auto c = captured();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].frames, 1600) << "the lost buffer's time comes back as silence";
    EXPECT_TRUE(c[1].followedGap);
    EXPECT_FLOAT_EQ(c[1].firstSample, 0.0f);
    EXPECT_TRUE(c[2].followedGap);
    EXPECT_EQ(c[2].startSample, 3200);
    EXPECT_EQ(capture.sessionSamples(), 4800);
}

TEST_F(AudioCaptureEngineTest, ConverterThatCannotBeMadeIsTriedAgainOnTheNextBuffer) {
    capture.start();
    converters.setFailToMake(true);
    deliver(4800, 0);
    EXPECT_TRUE(all().empty());
    // The failure is logged and the buffer dropped, but capture goes on, so the next tap gets its
    // own attempt at making a converter.
    EXPECT_TRUE(log.contains("❌ AudioCaptureEngine: Failed to create audio converter"));

    converters.setFailToMake(false);
    deliver(4800, 4800);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_FALSE(captured()[0].followedGap) << "nothing was converted before, so there is no gap reference";
}

// ---- Gaps ------------------------------------------------------------------

TEST_F(AudioCaptureEngineTest, JumpOf4800InputSamplesAt48kHzInserts1600SilentSamplesFirst) {
    capture.start();
    deliver(4800, 0);
    clear();
    // The first tap ended at 4800 and this one starts at 9600. The missing 4800 input frames are a
    // third as many output samples, 1600, placed from 1600 to 3200 ahead of the new audio.
    deliver(4800, 4800 + 4800);

    const auto d = all();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].kind, Delivery::captured) << "the silence goes to the captured-audio callback only, first";
    EXPECT_EQ(d[0].frames, 1600);
    EXPECT_EQ(d[0].startSample, 1600);
    EXPECT_TRUE(d[0].followedGap);
    EXPECT_FLOAT_EQ(d[0].firstSample, 0.0f);
    EXPECT_EQ(d[1].kind, Delivery::plain);
    EXPECT_EQ(d[1].frames, 1600);
    EXPECT_EQ(d[2].kind, Delivery::captured);
    EXPECT_EQ(d[2].startSample, 3200);
    EXPECT_TRUE(d[2].followedGap);
    EXPECT_EQ(capture.sessionSamples(), 4800);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{"⚠️ AudioCaptureEngine: trou de 1600 échantillons comblé par du silence"}));
}

TEST_F(AudioCaptureEngineTest, SilenceForOneJumpIsCappedAtTenSeconds) {
    capture.start();
    deliver(4800, 0);
    clear();
    // Sixty seconds at 48 kHz are 2,880,000 input frames, or 960,000 output samples. Only 160,000
    // of them, ten seconds at 16 kHz, are inserted, while the log still gives the full length.
    // After a capped gap the session count thus runs behind the input clock.
    deliver(4800, 4800 + 60 * 48000);

    const auto c = captured();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].frames, 160000);
    EXPECT_EQ(c[1].startSample, 1600 + 160000);
    EXPECT_EQ(capture.sessionSamples(), 1600 + 160000 + 1600);
    EXPECT_TRUE(log.contains("⚠️ AudioCaptureEngine: trou de 960000 échantillons comblé par du silence"));
}

TEST_F(AudioCaptureEngineTest, SmallAndBackwardJumpsInsertNothing) {
    // One or two input frames are less than one output sample at this ratio (2/3 at most), and a
    // negative jump means that the clock went back. Neither may add silence or leave a line in the
    // log.
    for (std::int64_t jump : {1, 2, 0, -1, -4800}) {
        SCOPED_TRACE(jump);
        capture.start();
        deliver(4800, 0);
        clear();
        deliver(4800, 4800 + jump);
        const auto c = captured();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_FALSE(c[0].followedGap);
        EXPECT_EQ(c[0].startSample, 1600);
        EXPECT_TRUE(log.lines().empty());
        // Stopping in each round drops the gap reference, and the next start sets the count to 0,
        // so the expected start of 1600 holds for every jump.
        capture.stop();
    }
}

TEST_F(AudioCaptureEngineTest, GapIsMeasuredInTheNativeRate) {
    // The format must be set before `start()`, since that is when the engine is made and its input
    // format checked.
    engines.setInputFormat(AudioFormat{44100.0, 1});
    capture.start();
    input()->deliver(constantBuffer(AudioFormat{44100.0, 1}, 4410), 0);
    clear();
    // 3 input samples at 44.1 kHz: 16000/44100 × 3 = 1.088... → 1 sample.
    input()->deliver(constantBuffer(AudioFormat{44100.0, 1}, 4410), 4410 + 3);
    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(captured()[0].frames, 1);
    EXPECT_TRUE(log.contains("⚠️ AudioCaptureEngine: trou de 1 échantillons comblé par du silence"));
}

// ---- Pause, resume, stop ---------------------------------------------------

TEST_F(AudioCaptureEngineTest, BuffersTappedWhilePausedAreDroppedAndNotCounted) {
    capture.start();
    deliver(4800, 0);
    capture.pause();
    EXPECT_TRUE(capture.isPaused());
    EXPECT_EQ(input()->state(), ScriptedAudioInput::State::paused);
    // This tap is dropped without moving the gap reference, which stays at 4800. Its time thus
    // becomes part of the gap filled after the resume.
    deliver(4800, 4800);
    EXPECT_EQ(capture.sessionSamples(), 1600);
    EXPECT_EQ(captured().size(), 1u);

    capture.resume();
    EXPECT_FALSE(capture.isPaused());
    EXPECT_EQ(input()->state(), ScriptedAudioInput::State::running);
    // The input clock moved on during the pause: that time is filled.
    deliver(4800, 4800 + 48000);
    const auto c = captured();
    ASSERT_EQ(c.size(), 3u);
    // The reference was 4800 and the tap came at 52800: 48000 input frames, or 16000 samples of
    // silence for one second.
    EXPECT_EQ(c[1].frames, 16000);
    EXPECT_TRUE(c[2].followedGap);
    EXPECT_TRUE(log.contains("⏸️ AudioCaptureEngine: Paused"));
    EXPECT_TRUE(log.contains("▶️ AudioCaptureEngine: Resumed"));
}

TEST_F(AudioCaptureEngineTest, PauseAndResumeOutsideTheirStatesDoNothing) {
    capture.pause();
    capture.resume();
    EXPECT_TRUE(log.lines().empty());
    capture.start();
    log.clear();
    capture.resume();  // not paused
    capture.pause();
    capture.pause();  // already paused
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"⏸️ AudioCaptureEngine: Paused"}));
}

TEST_F(AudioCaptureEngineTest, FailedResumeStaysPaused) {
    capture.start();
    capture.pause();
    // The scripted start error also applies when an existing engine is started again, which is how
    // a resume is made to fail.
    engines.setStartError("device gone");
    capture.resume();
    EXPECT_TRUE(capture.isPaused());
    EXPECT_TRUE(log.contains("❌ AudioCaptureEngine: Failed to resume: device gone"));
    // The tap shows that the engine really still treats itself as paused, beyond what the flag
    // says.
    deliver(4800, 0);
    EXPECT_TRUE(all().empty());
}

TEST_F(AudioCaptureEngineTest, StopKeepsTheCountAndTheNextStartBeginsANewSession) {
    capture.start();
    deliver(4800, 0);
    deliver(4800, 4800);
    log.clear();
    capture.stop();

    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(capture.sessionSamples(), 3200);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"⏳ AudioCaptureEngine: Waiting for callback completion...",
                                                     "✅ AudioCaptureEngine: Callback completed",
                                                     "⏹️ AudioCaptureEngine: Stopped capturing"}));
    // Kept before the next start, after which `input()` gives the new one. The pointer keeps the
    // scripted input itself usable so that a late delivery can be tried on it.
    const auto old = input();
    EXPECT_FALSE(old->isAlive()) << "stop drops the engine";
    // The time follows on from the last tap, so nothing about the buffer itself stands in the way.
    // It is refused because the engine behind the input is gone.
    EXPECT_FALSE(old->deliver(constantBuffer(kNative, 4800), 9600));
    EXPECT_TRUE(capture.onCapturedAudio) << "the callbacks stay installed";

    capture.start();
    EXPECT_EQ(capture.sessionSamples(), 0);
    EXPECT_NE(input(), old);
    clear();
    // A large sample time makes a leftover reference visible: measured from the old session's end
    // at 9600, this tap would bring silence with it.
    deliver(4800, 500'000);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_FALSE(captured()[0].followedGap) << "no gap reference survives a stop";
    EXPECT_EQ(captured()[0].startSample, 0);
}

TEST_F(AudioCaptureEngineTest, StopWhileIdleDoesNothing) {
    capture.stop();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AudioCaptureEngineTest, StopClearsPause) {
    capture.start();
    capture.pause();
    capture.stop();
    EXPECT_FALSE(capture.isPaused());
    capture.start();
    // A pause flag that outlived the stop would make this tap disappear.
    deliver(4800, 0);
    EXPECT_EQ(captured().size(), 1u);
}

// Checks that `stop()` does not return while a callback is still running, since an owner may tear
// down what the callback uses right after it. The promise holds the callback open for as long as
// the test wants.
TEST_F(AudioCaptureEngineTest, StopWaitsForACallbackInProgress) {
    std::promise<void> inCallback;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::string> order;
    std::mutex orderMutex;
    // Replaces the fixture's callback before capture starts, so no thread can be reading it. It
    // may run once only: a second `set_value()` on the same promise throws.
    capture.onCapturedAudio = [&](const CapturedAudio&) {
        inCallback.set_value();
        released.wait();
        std::lock_guard guard(orderMutex);
        order.push_back("callback finished");
    };
    capture.start();
    // A delivery runs the callback on its own caller, and this callback blocks, so it needs a
    // thread of its own.
    std::thread tap([&] { deliver(4800, 0); });
    inCallback.get_future().wait();

    std::thread stopper([&] {
        capture.stop();
        std::lock_guard guard(orderMutex);
        order.push_back("stop returned");
    });
    // The log line is the sign that the stopping thread has reached its wait. Releasing the
    // callback earlier could let it finish before `stop()` began, and the order would prove
    // nothing.
    ASSERT_TRUE(eventually([&] { return log.contains("⏳ AudioCaptureEngine: Waiting for callback completion..."); }));
    EXPECT_FALSE(log.contains("✅ AudioCaptureEngine: Callback completed"));
    release.set_value();
    tap.join();
    stopper.join();
    EXPECT_EQ(order, (std::vector<std::string>{"callback finished", "stop returned"}));
}

TEST_F(AudioCaptureEngineTest, LateTapCallbackAfterStopDropsItsBufferWithoutTouchingTheConverter) {
    // The callback passes the capture check, then stop overtakes it and runs
    // to its end before the callback reaches the semaphore.
    std::promise<void> checked;
    // The two promises fix the interleaving: `checked` tells that the callback is past its check,
    // and `resume` holds it there until the stop is complete.
    std::promise<void> resume;
    auto resumed = resume.get_future().share();
    capture.setTapCheckedHookForTesting([&] {
        checked.set_value();
        resumed.wait();
    });
    capture.start();
    // Taken before the thread starts and held by pointer, because `stop()` drops the engine while
    // the delivery is still on its way.
    const auto tapInput = input();
    std::thread tap([&] { tapInput->deliver(constantBuffer(kNative, 4800), 0); });
    checked.get_future().wait();

    // This returns although a callback is under way, because that callback does not hold the
    // semaphore yet. Were it held, the stop would wait for a callback that is released only
    // further down.
    capture.stop();
    // Compared as counts before and after, so that the check concerns what the late callback does
    // and not what happened earlier.
    const int conversionsAtStop = converters.conversionCount();
    const int convertersAtStop = converters.madeCount();
    resume.set_value();
    tap.join();

    EXPECT_TRUE(all().empty()) << "nothing is delivered after stop";
    EXPECT_EQ(converters.conversionCount(), conversionsAtStop);
    EXPECT_EQ(converters.madeCount(), convertersAtStop);
    EXPECT_EQ(capture.sessionSamples(), 0);
}

TEST_F(AudioCaptureEngineTest, StopCaptureAsyncStopsOffTheCallerAndResumesOnTheMainQueue) {
    capture.start();
    // A plain bool is enough: the completion runs inside `runPending()`, on this thread, and not
    // on the one that does the stopping.
    bool resumed = false;
    capture.stopCaptureAsync([&] {
        EXPECT_TRUE(mainQueue.isMainThread());
        EXPECT_FALSE(capture.isCapturing());
        resumed = true;
    });
    // The stop happens on another thread, so the test waits until its completion has been queued
    // before running the queue.
    ASSERT_TRUE(eventually([&] { return mainQueue.pendingCount() > 0; }));
    mainQueue.runPending();
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(log.contains("⏹️ AudioCaptureEngine: Stopped capturing"));
}

TEST_F(AudioCaptureEngineTest, AsyncStopsAskedTogetherEachCompleteInTheOrderAsked) {
    capture.start();
    std::vector<int> completed;
    capture.stopCaptureAsync([&] { completed.push_back(1); });
    capture.stopCaptureAsync([&] { completed.push_back(2); });
    capture.stopCaptureAsync(nullptr);  // no completion to run
    // The completions may reach the queue one at a time, so the queue is run again on each turn
    // until both have been seen.
    ASSERT_TRUE(eventually([&] {
        mainQueue.runPending();
        return completed.size() >= 2;
    }));
    EXPECT_EQ(completed, (std::vector<int>{1, 2}));
    EXPECT_FALSE(capture.isCapturing());
    // The first stop does the work. Those after it find the capture idle, write nothing, and still
    // have their completions run.
    EXPECT_EQ(log.linesStartingWith("⏹️ AudioCaptureEngine: Stopped capturing").size(), 1u);
}

TEST_F(AudioCaptureEngineTest, CallbacksCanBeClearedAndReplaced) {
    capture.start();
    // The callback is changed while capture runs, between two deliveries on the same thread. The
    // other callback must go on receiving.
    capture.onAudioBuffer = nullptr;
    deliver(4800, 0);
    EXPECT_TRUE(plain().empty());
    EXPECT_EQ(captured().size(), 1u);
    EXPECT_FALSE(capture.onAudioBuffer);
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

TEST_F(AudioCaptureEngineTest, ReplayedRecordingWithALossKeepsAnExactSessionCount) {
    // Two seconds of a recording in taps of 4096 frames, one tap lost on the
    // way: its 4096 input frames come back as 1365 silent samples.
    testing::WavAudio recording{kNative, {}};
    const auto tone = testing::sineBuffer(kNative, 96000, 220.0, 0.4, 0);
    recording.samples.assign(tone.samples().begin(), tone.samples().end());
    auto taps = testing::tapsFromAudio(recording, 4096);
    ASSERT_EQ(taps.size(), 24u);  // 23 whole taps and one of 1792 frames
    // Removes the frames from 40960 up to 45056. The remaining taps keep their sample times, so
    // the next one arrives 4096 frames late.
    taps.erase(taps.begin() + 10);

    capture.start();
    EXPECT_EQ(input()->deliver(taps), 23u);

    // The converter makes floor(total input × 1/3) samples; the silence
    // stands in for round(4096 / 3) = 1365 of them.
    const std::int64_t converted = (96000 - 4096) / 3;
    // 91904 frames divided by 3 give 30634, and with 1365 silent samples the session has 31999.
    // That is one less than the 32000 of the full recording, as both parts lose their fraction.
    EXPECT_EQ(capture.sessionSamples(), converted + 1365);
    std::int64_t sum = 0;
    int silences = 0;
    for (const auto& c : captured()) {
        // Every entry must start where the one before it ended, silence included. This is the rule
        // that lets `startSample` serve as a position in the session.
        EXPECT_EQ(c.startSample, sum);
        sum += c.frames;
        // All three conditions are needed: ordinary taps can also come out as 1365 samples, and
        // the real audio after the silence has `followedGap` set as well.
        if (c.followedGap && c.firstSample == 0.0f && c.frames == 1365) ++silences;
    }
    EXPECT_EQ(sum, capture.sessionSamples());
    EXPECT_EQ(silences, 1);
}

// ---- A recording that stalls -------------------------------------------------

class StalledRecordingTest : public AudioCaptureEngineTest {
protected:
    // The base setup comes first, as it provides the devices and the delivery callbacks. The input
    // must then declare that it delivers continuously and the owner must ask for the watch:
    // without either one, no stall is told, as the last cases below show.
    void SetUp() override {
        AudioCaptureEngineTest::SetUp();
        engines.setDeliversContinuously(true);
        capture.watchForStalls(AudioCaptureEngine::defaultStalledRecordingLimit);
        capture.onEngineEvent = [this](const AudioEngineEvent& event) {
            std::lock_guard guard(mutex);
            events.push_back(event);
        };
    }
    std::vector<AudioEngineEvent> reported() {
        std::lock_guard guard(mutex);
        return events;
    }
    // Moves the clock by `seconds`, half a second at a time, delivering a
    // tap at each step when `delivering`.
    void run(double seconds, bool delivering) {
        // Half a second is exact in binary, so 20 seconds are exactly 40 steps. Each delivering
        // step sends one tap of about 85 ms with consecutive sample times: the watch goes by the
        // queue's clock, and the taps leave no gap to fill.
        for (double done = 0; done < seconds; done += 0.5) {
            // The parameter `seconds` hides the duration type of that name, hence the qualified
            // form.
            mainQueue.advance(tessarine::seconds(0.5));
            if (delivering) {
                deliver(4096, nextSample);
                nextSample += 4096;
            }
        }
    }
    std::vector<AudioEngineEvent> events;
    std::int64_t nextSample = 0;
    // Empty except in the case that needs a second capture on which no watch was requested.
    std::optional<AudioCaptureEngine> fresh;
};

TEST_F(StalledRecordingTest, AnInputThatStopsDeliveringIsToldAsTheRecordingsEndOnce) {
    capture.start();
    run(20, true);
    EXPECT_TRUE(reported().empty()) << "a recording that delivers is no stall";

    // Four seconds stay below the limit of five. The two seconds that follow make six and cross
    // it.
    run(4, false);
    EXPECT_TRUE(reported().empty()) << "told before " << AudioCaptureEngine::defaultStalledRecordingLimit.count()
                                    << " s";
    run(2, false);
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].kind, AudioEngineEvent::Kind::ended);
    EXPECT_EQ(reported()[0].detail, "the sound server has sent nothing for 5 s");
    EXPECT_TRUE(
        log.contains("⚠️ AudioCaptureEngine: The recording has ended: the sound server has sent nothing for 5 s"));

    run(30, false);
    EXPECT_EQ(reported().size(), 1u) << "the end is told once per session";
    // The next session is watched anew.
    capture.stop();
    capture.start();
    // No tap arrives in this session at all, and the end is told even so: the watch does not wait
    // for a first delivery.
    run(6, false);
    EXPECT_EQ(reported().size(), 2u);
}

TEST_F(StalledRecordingTest, NoStallIsToldWhilePausedAfterAStopOrForAnInputThatDeliversOnlySound) {
    // `told` is the number of events expected from `act`, which begins with a capture that has
    // just been started and is being watched.
    struct Case {
        const char* what;
        std::function<void()> act;
        std::size_t told;
    };
    const std::vector<Case> cases{
        {"paused for 30 s, then resumed for 4 s",
         [this] {
             capture.pause();
             run(30, false);
             // The silence is counted afresh from the resume. If the 30 paused seconds counted,
             // these four more would be far past the limit.
             capture.resume();
             run(4, false);
         },
         0},
        {"paused, resumed, then silent for 6 s",
         [this] {
             capture.pause();
             run(30, false);
             capture.resume();
             run(6, false);
         },
         1},
        {"stopped for 30 s",
         [this] {
             capture.stop();
             run(30, false);
         },
         0},
        {"an input that says nothing of its deliveries, silent for 60 s",
         [this] {
             capture.stop();
             // Set while stopped, so that the engine made by the following start is the one that
             // has it.
             engines.setDeliversContinuously(false);
             capture.start();
             run(60, false);
         },
         0},
        {"a capture whose owner asked for no watch, silent for 60 s",
         [this] {
             // With the fixture's own capture stopped, an event could come only from `fresh`,
             // which shares the same clock but never had `watchForStalls()` called.
             capture.stop();
             fresh.emplace(system, engines, converters, permission, mainQueue, log);
             fresh->onEngineEvent = [this](const AudioEngineEvent& event) {
                 std::lock_guard guard(mutex);
                 events.push_back(event);
             };
             fresh->start();
             run(60, false);
             fresh->stop();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends what the case before left running, and does nothing if the capture is idle already.
        // The next line undoes the setting that one of the cases turns off.
        capture.stop();
        engines.setDeliversContinuously(true);
        events.clear();
        capture.start();
        c.act();
        EXPECT_EQ(reported().size(), c.told);
    }
}

}  // namespace
}  // namespace tessarine
