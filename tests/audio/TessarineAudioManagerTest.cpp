// The audio manager over an in-memory device graph: status, device choice,
// routing with the capture handshake, the launch check, the first
// configuration, the restore at exit and the installation.

#include "audio/AudioVolumeController.h"
#include "audio/TessarineAudioManager.h"
#include "CaptureCoordinatorDouble.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"
#include "platform/Uuid.h"
#include "support/RunningAsync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <source_location>
#include <stdexcept>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::FakeProcessRunner;
using testing::FakeVirtualAudioDriver;
using testing::InMemoryAudioSystem;
using testing::ManualMainQueue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Settings that can be made to throw on every use, as an error that no
// audio operation expects.
class FaultySettings final : public UserDefaults {
public:
    // Throws before the lookup when a failure text is set, so the caller gets an exception instead
    // of an empty answer. The text comes out through what(), and the tests look for the same words
    // in DriverError::unexpected and AutoActivationResult::error.
    std::optional<nlohmann::json> value(const std::string& key) const override {
        if (failure) throw std::runtime_error(*failure);
        return inner.value(key);
    }
    // A failing write throws before it reaches the inner store, so nothing is half written: what
    // was stored before the failure was set is still there once it is reset.
    WriteResult setValue(const std::string& key, nlohmann::json value) override {
        if (failure) throw std::runtime_error(*failure);
        return inner.setValue(key, std::move(value));
    }
    // Removal passes straight through even while a failure is set; reading and writing are the two
    // calls that throw.
    void remove(const std::string& key) override { inner.remove(key); }

    // Empty means normal service. A test can set it and reset it in the middle of its run, which
    // is how one Rig goes through a failing operation, then a successful one, then a failing one
    // again.
    std::optional<std::string> failure;
    MemoryUserDefaults inner;
};

// Declared ahead because reinstall takes a Rig by reference before the struct is complete, and is
// itself defined in the installation section, below the unexpected-error test that already calls
// it.
struct Rig;
std::optional<DriverInstallationError> reinstall(Rig& rig);

// Everything a manager needs, with a machine that has speakers, headphones
// and a microphone; the virtual device is added on demand.
struct Rig {
    // The order of these members matters. They are built from top to bottom, and the ones below
    // take those above as constructor arguments, so the manager must stay after the system, the
    // queues, the settings and the log. Destruction runs the other way round, so the manager goes
    // before what it was given.
    InMemoryAudioSystem system;
    FakeVirtualAudioDriver driver{system};
    FakeProcessRunner processes;
    ManualMainQueue main;
    // One operation queue for the whole rig. Tests hand this same queue to an
    // AudioVolumeController or to a second manager when they need to see the operations of two
    // objects take their turns in one line.
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    FaultySettings defaults;
    CapturingLog log;
    // Built before any device is added, since the device members below are initialised after it.
    // What a test sees of the manager comes from its later calls, not from a look at the devices
    // during construction.
    TessarineAudioManager manager{system, driver, processes, operations, notifications, defaults, main, log};
    // The manager's worker side over the same server, for its queries.
    SoundServerDevices devices{system, driver, processes, log};

    // These initialisers call into the system, which is already built by then, and they run before
    // the constructor's body, which needs the identifiers to choose the defaults.
    AudioDeviceID speakers = system.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID headphones = system.addOutputDevice("USB Headphones", "alsa_output.usb-headphones");
    AudioDeviceID microphone = system.addInputDevice("Built-in Audio Microphone", "alsa_input.analog-stereo");
    // Stays 0 until installDriver runs, so a Rig made with false must not use the two virtual
    // identifiers as devices before that.
    AudioDeviceID virtualSink = 0;
    AudioDeviceID virtualSource = 0;

    // Speakers and microphone become the defaults while no device of ours exists yet. That pair is
    // what most restore tests expect to get back at the end. Pass false to start without the
    // virtual device and add it later, or to let reinstallDriver make it.
    Rig(bool withDriver = true) {
        system.setDefault(AudioScope::output, speakers);
        system.setDefault(AudioScope::input, microphone);
        if (withDriver) installDriver();
    }
    // Adds the two ends of the virtual device to the graph directly, without the driver double or
    // the manager, so it leaves no log line, no process run and no written fragment behind. The
    // two identifiers are the ones the tests compare with the sub-devices of the created devices.
    void installDriver() {
        virtualSink = system.addOutputDevice("Tessarine Audio", "tessarine_audio");
        virtualSource = system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    }

    // Runs the main queue long enough for any operation (the 10 s handshake
    // included) to end.
    void settle() { main.advance(seconds(30)); }

    // Starts one operation, moves the clock 30 s on and returns the error it ended with, where an
    // empty result is success. An operation that did not end also returns empty, and the failed
    // expectation on done tells the two apart. The completion writes into locals, so it has to run
    // before settle returns.
    std::optional<DriverError> run(const std::function<void(TessarineAudioManager::DriverCompletion)>& start) {
        bool done = false;
        std::optional<DriverError> error;
        start([&](std::optional<DriverError> e) {
            done = true;
            error = std::move(e);
        });
        settle();
        EXPECT_TRUE(done) << "the operation did not end";
        return error;
    }
    // Returns an empty optional on success, so EXPECT_FALSE(rig.enable(...)) reads as "no error".
    // With restartCapture left false, the capture side is sent neither a stop nor a start, which
    // lets a test set routing up without adding to the handshake events it counts later.
    std::optional<DriverError> enable(AudioDeviceID output, bool restartCapture = false) {
        return run([&](auto done) { manager.enableRouting(output, restartCapture, done); });
    }
    std::optional<DriverError> disable() {
        return run([&](auto done) { manager.disableRouting(done); });
    }
    // The fallback value is there because the function must return something. It is reached after
    // the expectation above has already failed, so driverMissing from here does not stand for a
    // real answer in a passing test.
    AutoActivationResult check() {
        std::optional<AutoActivationResult> result;
        manager.checkAutoActivation([&](AutoActivationResult r) { result = r; });
        settle();
        EXPECT_TRUE(result);
        return result.value_or(AutoActivationResult::driverMissing);
    }
    void refresh() {
        manager.refreshStatus();
        settle();
    }

    // Devices whose name is exactly `name`.
    std::vector<AudioDeviceID> named(const std::string& name) {
        // A list that cannot be read counts as empty, and a device without a name does not match,
        // because an empty optional is not equal to a string. Since value_or returns the vector by
        // value, the loop runs over an object that lives until the loop ends.
        std::vector<AudioDeviceID> out;
        for (auto id : system.devices().value_or(std::vector<AudioDeviceID>{}))
            if (system.deviceName(id) == name) out.push_back(id);
        return out;
    }
    // Finds the multi-output only when exactly one device has the name. With none or with two it
    // returns empty, so a test that asserts on the result also checks that a rebuild left no
    // second one behind.
    std::optional<AudioDeviceID> multiOutput() {
        auto found = named("Tessarine Multi-Output");
        if (found.size() != 1) return std::nullopt;
        return found.front();
    }
    // A combined device made by hand.
    AudioDeviceID addCombined(const std::string& name, const std::string& uid, std::vector<AudioDeviceID> subs) {
        // Puts a combined device in the graph without going through the manager, so it is not
        // listed in createdDescriptions. Name, identifier and members are free: tests combine them
        // to separate what makes a device ours from what makes it a routing device.
        InMemoryAudioSystem::Device d;
        d.name = name;
        d.uid = uid;
        d.outputStreams = std::vector<std::uint32_t>{2};
        d.activeSubDevices = subs;
        d.fullSubDevices = subs;
        // This flag sets the device apart from one made with addOutputDevice.
        // OnlyOurCombinedDevicesAreRemoved depends on the difference: an ordinary output with
        // Tessarine in its name has to survive the removal.
        d.isAggregate = true;
        return system.addDevice(d);
    }
    std::vector<std::string> linesFrom(std::size_t first) {
        // The copy is taken once so that both iterators belong to the same vector. The start is
        // capped at the size: with 5 lines and first = 9 the result is empty instead of a range
        // that begins past the end.
        auto lines = log.lines();
        return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(first, lines.size())), lines.end());
    }
};

// ---- Status ----------------------------------------------------------------------

TEST(TessarineAudioManager, StartsCheckingAndPublishesTheFirstStatusAfterATenthOfASecond) {
    // No time has passed and no refresh was asked for, so the values here are those of
    // construction alone: still checking, no output name, and nothing logged.
    Rig rig;
    EXPECT_EQ(rig.manager.status(), DriverStatus::checking);
    EXPECT_EQ(rig.manager.currentOutputDevice(), "");
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_TRUE(rig.log.lines().empty());

    // Collects each published status. The expected list holds a single value, so the subscription
    // does not replay checking to a new subscriber, and one refresh publishes the status once.
    std::vector<DriverStatus> published;
    auto subscription = rig.manager.subscribeStatus([&](DriverStatus s) { published.push_back(s); });
    bool refreshed = false;
    rig.manager.refreshStatus([&] { refreshed = true; });
    // The two steps stand on either side of the tenth of a second: at 0.09 s nothing has changed,
    // at 0.09 + 0.02 = 0.11 s the refresh has ended and its completion has run.
    rig.main.advance(seconds(0.09));
    EXPECT_EQ(rig.manager.status(), DriverStatus::checking);
    rig.main.advance(seconds(0.02));
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(published, (std::vector<DriverStatus>{DriverStatus::installedNotConfigured}));
    EXPECT_TRUE(rig.manager.canAutoFix());
    EXPECT_EQ(rig.manager.currentOutputDevice(), "Built-in Audio Analog Stereo");
}

// Each case builds its own graph from a Rig without the driver, refreshes once and compares the
// three published values together. The cases show that the status depends on the members of the
// default output, not on its name.
TEST(TessarineAudioManager, StatusFollowsTheDriverTheRoutingDeviceAndTheDefaultOutput) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> setUp;
        DriverStatus status;
        bool canAutoFix;
        // Empty in the case without the driver even though the headphones are the default there:
        // the output name is not published while the status is notInstalled.
        std::string currentOutput;
    };
    const Case cases[] = {
        {"no driver, whatever the output", [](Rig& r) { r.system.setDefault(AudioScope::output, r.headphones); },
         DriverStatus::notInstalled, false, ""},
        {"driver, no routing device", [](Rig& r) { r.installDriver(); }, DriverStatus::installedNotConfigured, true,
         "Built-in Audio Analog Stereo"},
        {"routing device, speakers chosen",
         [](Rig& r) {
             r.installDriver();
             // The device has the right members, a real output and the virtual one, but the
             // speakers remain the default. Having a routing device is not enough for configured;
             // it must also be the chosen output.
             r.addCombined("My Combined Output", "combined", {r.speakers, r.virtualSink});
         },
         DriverStatus::installedNotConfigured, true, "Built-in Audio Analog Stereo"},
        {"hand-made routing device chosen",
         [](Rig& r) {
             r.installDriver();
             // No "multi" in its name: combined all the same.
             auto mine = r.addCombined("Speakers and Capture", "combined", {r.speakers, r.virtualSink});
             r.system.setDefault(AudioScope::output, mine);
         },
         DriverStatus::configured, false, "Speakers and Capture"},
        {"a combined device of the virtual device alone is no routing device",
         [](Rig& r) {
             r.installDriver();
             // Carries our own name and identifier prefix on purpose. With the virtual device as
             // its single member there is no real output behind it, so it does not count as
             // routing even when it is the default.
             auto lone = r.addCombined("Tessarine Multi-Output", "com.tessarine.multioutput.X", {r.virtualSink});
             r.system.setDefault(AudioScope::output, lone);
         },
         DriverStatus::installedNotConfigured, true, "Tessarine Multi-Output"},
        {"virtual device chosen directly",
         [](Rig& r) {
             r.installDriver();
             // With this default the status is installedNotConfigured, while the routing flag
             // counts the same state as routed, as
             // CurrentRealOutputReadsTheOutputBehindTheMultiOutputOrTheDefault shows. The two
             // answers must not be used in place of each other.
             r.system.setDefault(AudioScope::output, r.virtualSink);
         },
         DriverStatus::installedNotConfigured, true, "Tessarine Audio"},
    };
    for (const auto& c : cases) {
        // A new Rig for each case, because the set-ups add devices and change defaults that would
        // otherwise carry over to the next one.
        Rig rig(false);
        c.setUp(rig);
        rig.refresh();
        EXPECT_EQ(rig.manager.status(), c.status) << c.what;
        EXPECT_EQ(rig.manager.canAutoFix(), c.canAutoFix) << c.what;
        EXPECT_EQ(rig.manager.currentOutputDevice(), c.currentOutput) << c.what;
    }
}

TEST(TessarineAudioManager, ServesTheSetupWindowAndTellsItOfEveryPublication) {
    Rig rig;
    // Goes through the base class from here on, since that interface is the one the test is about.
    // The reference is to the rig's own manager, so messages shown on the manager are seen by the
    // backend's observer.
    AudioSetupBackend& backend = rig.manager;
    int changes = 0;
    auto subscription = backend.observeChanges([&] { ++changes; });
    bool refreshed = false;
    backend.refreshStatus([&] { refreshed = true; });
    rig.settle();
    EXPECT_TRUE(refreshed);
    // The observer is told once for each value that is published, not once for each refresh. One
    // refresh that moves the status from checking to installedNotConfigured therefore counts 3.
    EXPECT_EQ(changes, 3) << "status, canAutoFix and the output name";
    EXPECT_EQ(backend.status(), DriverStatus::installedNotConfigured);
    EXPECT_EQ(backend.currentOutputDevice(), "Built-in Audio Analog Stereo");
    rig.manager.showUserMessage("Routage audio activé", seconds(1));
    // Showing a message adds two notices, 3 + 2 = 5. They arrive within the call, without the main
    // queue being advanced.
    EXPECT_EQ(changes, 5);
    // The message is due to be cleared after 1 s, which falls inside the settle that follows. With
    // the subscription dropped first, that clearing is no longer counted and the total stays at 5.
    subscription.reset();
    rig.settle();
    EXPECT_EQ(changes, 5);
}

TEST(TessarineAudioManager, AnUnreadableDeviceNameNeverCountsAsTheVirtualDevice) {
    Rig rig(false);
    // Neither name nor identifier is set, and the device has streams in both directions, so it
    // could pass for either end of the virtual device if an absent name were taken as a match.
    InMemoryAudioSystem::Device nameless;
    nameless.outputStreams = std::vector<std::uint32_t>{2};
    nameless.inputStreams = std::vector<std::uint32_t>{2};
    rig.system.addDevice(nameless);
    // Adds the second unknown: the default output cannot be read either. Two empty optionals
    // compare equal, so a query that compared them directly would answer yes here. The
    // expectations below want no from both queries.
    rig.system.setDefaultReadable(AudioScope::output, false);
    EXPECT_FALSE(rig.devices.isVirtualDriverInstalled());
    EXPECT_FALSE(rig.manager.isRoutedAsDefaultOutput());
    rig.refresh();
    EXPECT_EQ(rig.manager.status(), DriverStatus::notInstalled);
}

TEST(TessarineAudioManager, ALaterMessageIsNotCutShortByTheClearingOfAnEarlierOne) {
    Rig rig;
    rig.manager.showUserMessage("Activation du routage audio Tessarine...", seconds(5));
    EXPECT_EQ(rig.manager.userMessage(), "Activation du routage audio Tessarine...");
    EXPECT_TRUE(rig.manager.isShowingUserMessage());
    // Timeline in seconds: the first message would be cleared at 5, the second is shown at 4 and
    // lasts until 4 + 2 = 6. At 5.5 the first clearing is past and the second message must still
    // stand; at 6 it is gone.
    rig.main.advance(seconds(4));
    rig.manager.showUserMessage("Routage audio activé", seconds(2));
    rig.main.advance(seconds(1.5));  // past the first message's clearing
    EXPECT_EQ(rig.manager.userMessage(), "Routage audio activé");
    EXPECT_TRUE(rig.manager.isShowingUserMessage());
    rig.main.advance(seconds(0.5));
    EXPECT_FALSE(rig.manager.userMessage());
    EXPECT_FALSE(rig.manager.isShowingUserMessage());
}

// ---- Device choice ---------------------------------------------------------------

TEST(TessarineAudioManager, PreferredOutputIsKeptByIdentifierThenFoundByName) {
    Rig rig;
    // Two refusals in a row, first the virtual device and then a combined one. The key is checked
    // after both, so either of them being saved would fail the test.
    rig.manager.savePreferredOutput(rig.virtualSink);
    const auto multi =
        rig.addCombined("Speakers and Capture", "com.tessarine.multioutput.X", {rig.speakers, rig.virtualSink});
    rig.manager.savePreferredOutput(multi);
    EXPECT_FALSE(rig.defaults.contains(TessarineAudioManager::kPreferredOutputUIDKey))
        << "neither our devices nor combined ones are saved";

    // Both the identifier and the name are stored. The identifier is what finds the device
    // normally; the name is kept for the case below, where the identifier no longer matches.
    rig.manager.savePreferredOutput(rig.headphones);
    EXPECT_EQ(rig.defaults.stringValue("TessarinePreferredOutputUID"), "alsa_output.usb-headphones");
    EXPECT_EQ(rig.defaults.stringValue("TessarinePreferredOutputName"), "USB Headphones");
    EXPECT_TRUE(rig.log.contains("💾 Saved preferred output: USB Headphones (UID: alsa_output.usb-headphones)"));
    EXPECT_EQ(rig.manager.loadPreferredOutput(), rig.headphones);

    // Plugged in again under a new identifier: found by its name.
    rig.system.removeDevice(rig.headphones);
    // The stored alsa_output.usb-headphones matches no device now, so the lookup falls back to the
    // stored name and returns the new device. The expected id is the one given out here, not the
    // old one.
    const auto again = rig.system.addOutputDevice("USB Headphones", "alsa_output.usb-headphones-2");
    EXPECT_EQ(rig.manager.loadPreferredOutput(), again);

    rig.defaults.setString("TessarinePreferredOutputUID", "");
    EXPECT_FALSE(rig.manager.loadPreferredOutput()) << "no identifier: the name is not tried";
}

// ---- Routing -----------------------------------------------------------------------

TEST(TessarineAudioManager, EnableRoutingMakesTheMultiOutputTheDefaultAndTheVirtualDeviceTheInput) {
    Rig rig;
    EXPECT_FALSE(rig.enable(rig.speakers));

    const auto created = rig.system.createdDescriptions();
    // Asserted rather than expected, because front() on an empty list would be undefined.
    ASSERT_EQ(created.size(), 1u);
    const auto& description = created.front();
    EXPECT_EQ(description.name, "Tessarine Multi-Output");
    EXPECT_THAT(description.uid, ::testing::StartsWith("com.tessarine.multioutput."));
    // The 36 characters after the prefix are the length of a UUID in text form: 32 hexadecimal
    // digits and 4 hyphens. EveryEnableRemovesAndRecreatesTheMultiOutputDevice parses that part as
    // one.
    EXPECT_EQ(description.uid.size(), std::string("com.tessarine.multioutput.").size() + 36);
    // The order counts: the real output first, the virtual device second. The real output is also
    // the master, so the multi-output follows the device the learner listens to.
    EXPECT_EQ(description.subDeviceUIDs, (std::vector<std::string>{"alsa_output.analog-stereo", "tessarine_audio"}));
    EXPECT_EQ(description.masterUID, "alsa_output.analog-stereo");
    EXPECT_TRUE(description.stacked);
    EXPECT_FALSE(description.isPrivate);

    const auto multi = rig.multiOutput();
    ASSERT_TRUE(multi);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), *multi);
    // Enabling changes both defaults: the output goes to the multi-output, and the input to the
    // virtual source that the capture reads.
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualSource);
    EXPECT_TRUE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_EQ(rig.manager.selectedRealOutputDevice(), AudioDevice{rig.speakers});
    EXPECT_EQ(rig.manager.status(), DriverStatus::configured);
    EXPECT_EQ(rig.manager.currentOutputDevice(), "Tessarine Multi-Output");
    EXPECT_EQ(rig.defaults.stringValue("TessarinePreferredOutputUID"), "alsa_output.analog-stereo");

    const auto id = std::to_string(*multi);
    // ElementsAre compares the whole log in order, so one line more, less or moved fails the test.
    // It fixes the sequence too: the preference and the learner's own devices are stored before
    // the creation, and the input is switched last.
    EXPECT_THAT(rig.log.lines(),
                ElementsAre("🔊 Enabling Tessarine routing with output: Built-in Audio Analog Stereo",
                            "💾 Saved preferred output: Built-in Audio Analog Stereo (UID: alsa_output.analog-stereo)",
                            // The learner's own devices, before anything changes.
                            "💾 Saved original audio device: Built-in Audio Analog Stereo (UID: "
                            "alsa_output.analog-stereo)",
                            "💾 Saved original input device: Built-in Audio Microphone (UID: alsa_input.analog-stereo)",
                            "🔨 Creating Multi-Output Device 'Tessarine Multi-Output'...",
                            "   Main device: Built-in Audio Analog Stereo (ID: " + std::to_string(rig.speakers) + ")",
                            "   Additional devices: 1 device(s)", "   • Tessarine Audio (UID: tessarine_audio)",
                            "   Description: {\"name\":\"Tessarine Multi-Output\",\"uid\":\"" + description.uid +
                                "\",\"subdevices\":[{\"uid\":\"alsa_output.analog-stereo\"},{\"uid\":"
                                "\"tessarine_audio\"}],\"master\":\"alsa_output.analog-stereo\",\"private\":0,"
                                "\"stacked\":1}",
                            "✅ Created Multi-Output device with ID: " + id,
                            "✅ Tessarine routing enabled with Built-in Audio Analog Stereo",
                            "✅ Set default input to Tessarine Audio for capture"));
}

TEST(TessarineAudioManager, EnableRoutingWaitsBetweenItsSteps) {
    Rig rig;
    // Started directly instead of through rig.enable, because that helper settles for 30 s and
    // would hide the waits between the steps.
    rig.manager.enableRouting(rig.speakers, false);
    rig.main.advance(seconds(0.29));
    EXPECT_TRUE(rig.system.createdDescriptions().empty()) << "0.3 s after the removal";
    rig.main.advance(seconds(0.02));
    EXPECT_EQ(rig.system.createdDescriptions().size(), 1u);
    // The clock now stands at 0.29 + 0.02 + 1.45 = 1.76 s. The switch is due at 0.3 + 1 + 0.5 =
    // 1.8 s, so the speakers are still the default; the next 0.1 s goes past it.
    rig.main.advance(seconds(1.45));
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.speakers) << "1 s + 0.5 s after the creation";
    rig.main.advance(seconds(0.1));
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.multiOutput());
}

TEST(TessarineAudioManager, EveryEnableRemovesAndRecreatesTheMultiOutputDevice) {
    Rig rig;
    ASSERT_FALSE(rig.enable(rig.speakers));
    // The identifier is compared, not the device id, because it shows what the new device was
    // named after. It differs for the headphones and comes back unchanged for the speakers, so it
    // is derived from the chosen output and not drawn at random.
    const auto first = rig.system.deviceUID(*rig.multiOutput());
    ASSERT_FALSE(rig.enable(rig.headphones));
    // Exactly one device with the name after a second enable: the earlier one was removed and not
    // left beside the new one.
    ASSERT_EQ(rig.named("Tessarine Multi-Output").size(), 1u);
    EXPECT_NE(rig.system.deviceUID(*rig.multiOutput()), first);
    EXPECT_EQ(rig.manager.multiOutputRealDevice(), rig.headphones);
    EXPECT_EQ(rig.manager.selectedRealOutputDevice(), AudioDevice{rig.headphones});

    // Back on the first output: the same server name as the first time.
    ASSERT_FALSE(rig.enable(rig.speakers));
    EXPECT_EQ(rig.system.deviceUID(*rig.multiOutput()), first);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with(TessarineAudioManager::kMultiOutputUIDPrefix)) << *first;
    // Takes what follows the prefix and requires it to be a well-formed UUID. An identifier that
    // was merely stable, such as the prefix with the output's name after it, would not pass.
    EXPECT_TRUE(Uuid::parse(first->substr(std::string_view(TessarineAudioManager::kMultiOutputUIDPrefix).size())))
        << *first;
}

TEST(TessarineAudioManager, EnableRoutingWithoutTheDriverSavesTheOutputAndRemovesNothing) {
    Rig rig(false);
    const auto leftover = rig.addCombined("Tessarine Multi-Output", "com.tessarine.multioutput.OLD", {rig.speakers});
    // Fixes the order inside enableRouting: the output is saved first, then the driver is looked
    // for, and the removal comes after that. The learner's choice is therefore kept for a later
    // attempt, and the device already there is not lost to an operation that could not replace it.
    EXPECT_EQ(rig.enable(rig.speakers), DriverError::notInstalled());
    EXPECT_EQ(rig.defaults.stringValue("TessarinePreferredOutputName"), "Built-in Audio Analog Stereo");
    EXPECT_TRUE(rig.system.device(leftover));
    EXPECT_TRUE(rig.system.createdDescriptions().empty());
}

TEST(TessarineAudioManager, OnlyOurCombinedDevicesAreRemoved) {
    Rig rig;
    // Five candidates that separate the conditions. This one has both our name and our prefix; the
    // next has the aggregate prefix under an unrelated name, and the third has Tessarine in its
    // name with a foreign identifier. Those three go. A combined device with neither mark stays,
    // and so does a plain output whose name begins like ours.
    const auto ours = rig.addCombined("Tessarine Multi-Output", "com.tessarine.multioutput.A", {rig.speakers});
    const auto byIdentifier = rig.addCombined("Capture", "com.tessarine.aggregate.B", {rig.virtualSource});
    // Made by the learner, but a combined device whose name contains Tessarine is treated as ours
    // and removed. Whoever changes the matching rule must change this expectation with it.
    const auto learnersNamedTessarine = rig.addCombined("Tessarine Studio", "studio", {rig.speakers});
    const auto learners = rig.addCombined("Living Room Multi", "living-room", {rig.speakers, rig.headphones});
    const auto multichannel = rig.system.addOutputDevice("Tessarine Multichannel", "multichannel");

    rig.manager.destroyRoutingDevices();
    EXPECT_FALSE(rig.system.device(ours));
    EXPECT_FALSE(rig.system.device(byIdentifier));
    EXPECT_FALSE(rig.system.device(learnersNamedTessarine));
    EXPECT_TRUE(rig.system.device(learners));
    EXPECT_TRUE(rig.system.device(multichannel)) << "not combined";
    EXPECT_TRUE(rig.system.device(rig.virtualSink));
    EXPECT_TRUE(
        rig.log.contains("🗑️ Destroying device: Tessarine Multi-Output (ID: " + std::to_string(ours) + ")"));
    EXPECT_TRUE(rig.log.contains("   ✅ Destroyed"));

    rig.addCombined("Tessarine Multi-Output", "com.tessarine.multioutput.C", {rig.speakers});
    // The system now refuses to destroy devices. The refusal shows up in the log with its status
    // number, and the call comes back normally.
    rig.system.setDestroyStatus(-3);
    rig.manager.destroyRoutingDevices();
    EXPECT_TRUE(rig.log.contains("   ⚠️ Failed to destroy (status: -3)"));
}

class HandshakeTest : public ::testing::Test {
protected:
    // Comes before the coordinator, which is built from the rig's notification centre and main
    // queue. It is also destroyed after the coordinator for the same reason.
    Rig rig;
    // True from the start so that there is a capture to stop. The lambdas below change it, which
    // makes it the test's view of whether the capture runs.
    bool capturing = true;
    int starts = 0;
    // The three callbacks answer whether a capture runs, stop it and start it. Only the last one
    // counts in starts, so a restart can be told from a capture that was never stopped.
    testsupport::CaptureCoordinatorDouble coordinator{rig.notifications,
                                                      rig.main,
                                                      {[this] { return capturing; }, [this] { capturing = false; },
                                                       [this] {
                                                           capturing = true;
                                                           ++starts;
                                                       }}};
};

TEST_F(HandshakeTest, RoutingStopsTheCaptureAndStartsItAgainAfterTheChange) {
    // 99 is a value the probe cannot produce here. If the notification were never posted it would
    // remain, and the comparison with 0 below would fail instead of passing by accident.
    std::size_t createdWhenStopped = 99;
    // Runs at the moment the stop is confirmed and notes how many devices have been created by
    // then. The returned observer is held in probe for the length of the test.
    auto probe = rig.notifications.addObserver("TessarineAudioCaptureStopped", [&](const Notification&) {
        createdWhenStopped = rig.system.createdDescriptions().size();
    });
    EXPECT_FALSE(rig.enable(rig.speakers, true));
    EXPECT_EQ(createdWhenStopped, 0u) << "nothing changed before the capture had stopped";
    EXPECT_THAT(coordinator.events(),
                ElementsAre("stop", "stopped capture", "confirmed", "start", "restarted capture"));
    EXPECT_TRUE(capturing);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(rig.log.contains("📤 Requesting capture stop..."));
    EXPECT_TRUE(rig.log.contains("✅ Received capture stopped confirmation"));
    EXPECT_TRUE(rig.log.contains("✅ Capture confirmed stopped, proceeding with device change"));
}

TEST_F(HandshakeTest, ASilentCaptureSideHoldsTheChangeTenSecondsAndIsNamedForIt) {
    // The double still records what it is asked but does not confirm the stop, so the manager has
    // to run out its 10 s.
    coordinator.setAnswers(false);
    rig.manager.enableRouting(rig.speakers, true);
    // At 9.9 s the wait is not over and nothing has been created. The change goes ahead during the
    // settle that follows, since a silent capture side delays routing but does not prevent it.
    rig.main.advance(seconds(9.9));
    EXPECT_TRUE(rig.system.createdDescriptions().empty());
    rig.settle();
    EXPECT_EQ(rig.system.createdDescriptions().size(), 1u);
    EXPECT_TRUE(rig.log.contains("⚠️ Timeout waiting for capture stop, proceeding anyway"));
    EXPECT_TRUE(rig.log.contains("⚠️ Capture did not confirm it had stopped, proceeding with device change"));
    // The log must separate two situations: a capture that did not answer, and no capture at all.
    // The second text would be wrong here, so its absence is checked along with the presence of
    // the timeout lines.
    EXPECT_TRUE(rig.log.linesStartingWith("ℹ️ No capture was active").empty());
    // The start is sent even though the stop was not confirmed, so a capture that did stop without
    // saying so is not left off.
    EXPECT_EQ(coordinator.events().back(), "start");
}

TEST_F(HandshakeTest, ACaptureStoppedForAChangeThatFailsComesBack) {
    // Creation comes after the capture has been stopped, so this failure falls between the stop
    // and the start. The sequence below is the same as for a successful change: the start must be
    // sent on the way out of the error as well.
    rig.system.setCreateStatus(1852797029);
    EXPECT_EQ(rig.enable(rig.speakers, true), DriverError::creationFailed(1852797029));
    EXPECT_THAT(coordinator.events(),
                ElementsAre("stop", "stopped capture", "confirmed", "start", "restarted capture"));
    EXPECT_TRUE(capturing);
    EXPECT_TRUE(rig.log.contains("❌ Failed to create Multi-Output device: status 1852797029"));
}

TEST_F(HandshakeTest, AFailedChangeRepublishesTheRoutingAsTheServerShowsIt) {
    ASSERT_FALSE(rig.enable(rig.speakers, true));
    ASSERT_TRUE(rig.manager.isTessarineRoutingEnabled());
    // Set after a first enable that succeeded, so the second one removes the old multi-output,
    // creates a new one and fails at the last step. The flag and the status must then be read
    // again from the server; keeping the values of the first enable would still claim routing.
    rig.system.setSetDefaultStatus(-50);
    EXPECT_EQ(rig.enable(rig.headphones, true), DriverError::setDefaultFailed());
    // The old multi-output device went, the new one is not the default.
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_EQ(rig.manager.status(), DriverStatus::installedNotConfigured);
    EXPECT_EQ(coordinator.events().back(), "restarted capture");
}

TEST_F(HandshakeTest, ChangingTheOutputWithRoutingOffSwitchesItAndAnnouncesAPlainChange) {
    // With routing off there is no device to rebuild, so the output is switched directly. The
    // capture side gets one "changed" notice after the fact, not the stop and start pair.
    const auto error = rig.run([&](auto done) { rig.manager.changeOutputDevice(rig.headphones, done); });
    EXPECT_FALSE(error);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.headphones);
    EXPECT_EQ(rig.manager.selectedRealOutputDevice(), AudioDevice{rig.headphones});
    EXPECT_EQ(rig.manager.currentOutputDevice(), "USB Headphones");
    // A plain switch does not store a preference. With routing on, the same call does store it, as
    // the next test checks.
    EXPECT_FALSE(rig.defaults.contains("TessarinePreferredOutputUID"));
    EXPECT_THAT(coordinator.events(), ElementsAre("changed", "restarted capture"));
    EXPECT_TRUE(rig.log.contains("✅ Output changed to: USB Headphones"));

    rig.system.setSetDefaultStatus(-1);
    EXPECT_EQ(rig.run([&](auto done) { rig.manager.changeOutputDevice(rig.speakers, done); }),
              DriverError::setDefaultFailed());
}

TEST_F(HandshakeTest, ChangingTheOutputWithRoutingOnRebuildsTheMultiOutputUnderTheHandshake) {
    // Enabled without the handshake so that the coordinator's list is still empty when
    // changeOutputDevice is called. The five events expected below then belong to the change
    // alone.
    ASSERT_FALSE(rig.enable(rig.speakers));
    EXPECT_FALSE(rig.run([&](auto done) { rig.manager.changeOutputDevice(rig.headphones, done); }));
    EXPECT_EQ(rig.manager.multiOutputRealDevice(), rig.headphones);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.multiOutput());
    EXPECT_THAT(coordinator.events(),
                ElementsAre("stop", "stopped capture", "confirmed", "start", "restarted capture"));
    EXPECT_EQ(rig.defaults.stringValue("TessarinePreferredOutputName"), "USB Headphones");
}

TEST_F(HandshakeTest, AVolumeChangeDuringRoutingWaitsAndNeverMovesTheDefaultOutput) {
    // Built on the rig's own operation queue. Sharing that queue is what makes the volume change
    // wait; a controller with its own queue could run in the middle of the routing.
    AudioVolumeController volume(rig.system, rig.operations, rig.log);
    coordinator.setAnswers(false);  // routing sits in its 10 s wait
    rig.manager.enableRouting(rig.speakers, true);
    bool volumeSet = false;
    volume.setVolume(0.4f, [&] { volumeSet = true; });
    // 5 s into the 10 s wait for the capture side: the volume request is queued behind the routing
    // and has not touched any device.
    rig.main.advance(seconds(5));
    EXPECT_FALSE(volumeSet);
    EXPECT_TRUE(rig.system.volumeChanges().empty());
    rig.settle();
    ASSERT_TRUE(volumeSet);
    const auto multi = rig.multiOutput();
    // One change, on the speakers. The volume is applied to the real device behind the
    // multi-output, which is the one that makes the sound.
    EXPECT_EQ(rig.system.volumeChanges(), (std::vector<std::pair<AudioDeviceID, double>>{{rig.speakers, 0.4}}));
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), multi);
    // Goes through the history of default changes, not just the final state. A switch to the
    // speakers and back while the volume was set would leave the right default at the end and
    // still be caught here.
    for (const auto& [scope, device] : rig.system.defaultChanges()) {
        if (scope == AudioScope::output) {
            EXPECT_EQ(device, multi);
        }
    }
}

TEST(TessarineAudioManager, DisableRoutingGoesBackToTheSelectedOutputAndRemovesOurDevices) {
    Rig rig;
    // Routed to the headphones while the original default was the speakers. Ending on the
    // headphones therefore shows that disabling returns to the selected output and not to the
    // recorded original.
    ASSERT_FALSE(rig.enable(rig.headphones));
    // Clears the lines of the enable so that front() below is the first line written by the
    // disable.
    rig.log.clear();
    EXPECT_FALSE(rig.disable());
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.headphones);
    EXPECT_TRUE(rig.named("Tessarine Multi-Output").empty());
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_EQ(rig.manager.selectedRealOutputDevice(), AudioDevice{rig.headphones});
    EXPECT_EQ(rig.manager.status(), DriverStatus::installedNotConfigured);
    EXPECT_EQ(rig.log.lines().front(), "🔇 Disabling Tessarine routing...");
    EXPECT_TRUE(rig.log.contains("✅ Switched to direct output: USB Headphones"));
}

TEST(TessarineAudioManager, DisableRoutingReportsItsFailuresAndRepublishesTheState) {
    {
        // The chosen output was unplugged meanwhile.
        Rig rig;
        ASSERT_FALSE(rig.enable(rig.headphones));
        // The selected output is gone, so the write of the default fails. Our device has been
        // removed before that point, which is why the error comes with an empty list of
        // multi-outputs and a routing flag that is off.
        rig.system.removeDevice(rig.headphones);
        EXPECT_EQ(rig.disable(), DriverError::setDefaultFailed());
        EXPECT_TRUE(rig.named("Tessarine Multi-Output").empty()) << "removed before the write failed";
        EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
        EXPECT_EQ(rig.manager.status(), DriverStatus::installedNotConfigured);
    }
    {
        // Nothing to go back to at all.
        Rig rig;
        ASSERT_FALSE(rig.enable(rig.speakers));
        rig.system.removeDevice(rig.speakers);
        rig.system.removeDevice(rig.headphones);
        // A second manager over the same server, settings and queue, with no output selected in
        // memory. Together with the two removed outputs this leaves it nothing to return to.
        TessarineAudioManager fresh(rig.system, rig.driver, rig.processes, rig.operations, rig.notifications,
                                    rig.defaults, rig.main, rig.log);
        // Starts with a different error, so that a completion that did not run, or that ran with
        // success, fails the comparison below.
        std::optional<DriverError> error = DriverError::notInstalled();
        fresh.disableRouting([&](std::optional<DriverError> e) { error = e; });
        rig.settle();
        EXPECT_EQ(error, DriverError::noOutputDevice()) << "not a quiet success";
        EXPECT_EQ(fresh.status(), DriverStatus::installedNotConfigured);
    }
}

TEST(TessarineAudioManager, CurrentRealOutputReadsTheOutputBehindTheMultiOutputOrTheDefault) {
    Rig rig;
    ASSERT_FALSE(rig.enable(rig.headphones));
    // Moves the default away from the multi-output while the device itself stays in place. The
    // selected output is then read from the members of the multi-output, the headphones, and the
    // routing flag from the default, which is no longer ours.
    rig.system.setDefault(AudioScope::output, rig.speakers);  // changed in the system settings
    rig.manager.currentRealOutput();
    EXPECT_EQ(rig.manager.selectedRealOutputDevice(), AudioDevice{rig.headphones}) << "behind the multi-output";
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    // Speakers and headphones. The virtual sink and the multi-output are in the graph as well but
    // are not offered as a choice.
    EXPECT_EQ(rig.manager.availableOutputDevices().size(), 2u);

    Rig direct;
    // With the virtual device as the default there is no real output to report, yet the sound does
    // reach Tessarine, so the flag is on and the selection stays empty.
    direct.system.setDefault(AudioScope::output, direct.virtualSink);
    direct.manager.currentRealOutput();
    EXPECT_FALSE(direct.manager.selectedRealOutputDevice());
    EXPECT_TRUE(direct.manager.isTessarineRoutingEnabled());
}

// ---- Launch, first configuration and exit ------------------------------------------

TEST(TessarineAudioManager, LaunchCheckTellsMissingDriverFromNeededActivation) {
    Rig missing(false);
    EXPECT_EQ(missing.check(), AutoActivationResult::driverMissing);
    // A check that finds no driver must leave the learner's defaults alone, so the history of
    // changes is empty and not merely back to its earlier value.
    EXPECT_TRUE(missing.system.defaultChanges().empty());
    EXPECT_THAT(missing.log.lines(),
                ElementsAre("🔍 Checking audio setup for auto-activation...", "❌ Tessarine Audio driver not installed"));

    Rig unrouted;
    EXPECT_EQ(unrouted.check(), AutoActivationResult::needsActivation);
    EXPECT_TRUE(unrouted.log.contains("📢 Tessarine routing needs activation"));

    Rig direct;
    direct.system.setDefault(AudioScope::output, direct.virtualSink);
    EXPECT_EQ(direct.check(), AutoActivationResult::alreadyRouted);
    EXPECT_TRUE(direct.manager.isTessarineRoutingEnabled());
    EXPECT_TRUE(direct.log.contains("✅ Audio already routed through Tessarine"));

    // A server that does not answer: the check failed, which says nothing
    // about the driver or the routing, and nothing is touched.
    Rig silent;
    // An unreadable list is not the same as a list without the virtual device. The result is an
    // error with its own text, and the line about the driver not being installed must not be
    // logged.
    silent.system.setDeviceListReadable(false);
    EXPECT_EQ(silent.check(), AutoActivationResult::error("no PulseAudio or PipeWire sound server answers"));
    EXPECT_TRUE(silent.system.defaultChanges().empty());
    EXPECT_FALSE(silent.log.contains("❌ Tessarine Audio driver not installed"));
}

TEST(TessarineAudioManager, LaunchCheckRebuildsTheMultiOutputOnThePreferredOutput) {
    Rig rig;
    ASSERT_FALSE(rig.enable(rig.headphones));
    // Rewrites the stored preference behind the manager's back: the multi-output is on the
    // headphones, the settings now name the speakers. The launch check compares the two and
    // rebuilds because they differ.
    rig.defaults.setString("TessarinePreferredOutputUID", "alsa_output.analog-stereo");
    rig.defaults.setString("TessarinePreferredOutputName", "Built-in Audio Analog Stereo");
    rig.log.clear();
    EXPECT_EQ(rig.check(), AutoActivationResult::alreadyRouted);
    EXPECT_EQ(rig.manager.multiOutputRealDevice(), rig.speakers);
    EXPECT_TRUE(rig.log.contains(
        "🔁 Multi-Output is on USB Headphones but user prefers Built-in Audio Analog Stereo; rebuilding"));
    // The rebuild has its own log line. The usual "already routed" line is left out although the
    // result is alreadyRouted, so the log tells the two ways to that answer apart.
    EXPECT_FALSE(rig.log.contains("✅ Audio already routed through Tessarine"));

    // The preferred output unplugged, nothing original saved: left as it is.
    rig.system.removeDevice(rig.speakers);
    // Counts creations before and after, since a rebuild on the same output could otherwise look
    // like no change. With the preferred output unplugged the count must stay as it is.
    const auto before = rig.system.createdDescriptions().size();
    EXPECT_EQ(rig.check(), AutoActivationResult::alreadyRouted);
    EXPECT_EQ(rig.system.createdDescriptions().size(), before);
}

TEST(TessarineAudioManager, AFailedRebuildAtLaunchIsNotReportedAsRouted) {
    Rig rig;
    ASSERT_FALSE(rig.enable(rig.headphones));
    rig.defaults.setString("TessarinePreferredOutputUID", "alsa_output.analog-stereo");
    // The check finds a preference that differs from the current device and starts a rebuild,
    // which cannot create its device. The former multi-output is no longer the default by then, so
    // the answer has to be needsActivation, with the flag off and the status back to
    // installedNotConfigured.
    rig.system.setCreateStatus(-10);
    EXPECT_EQ(rig.check(), AutoActivationResult::needsActivation);
    EXPECT_TRUE(rig.log.contains(
        "⚠️ Failed to rebuild Multi-Output with preferred device: Échec de création du Multi-Output Device "
        "(erreur: -10)"));
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_EQ(rig.manager.status(), DriverStatus::installedNotConfigured);
}

TEST(TessarineAudioManager, AutoActivationSavesTheOriginalOutputAndRoutesThroughIt) {
    Rig rig;
    std::vector<std::optional<std::string>> messages;
    // Records each published message, the clearing included. The expected list is the progress
    // text, the success text and an empty value once the message has run out during the settle.
    auto subscription = rig.manager.subscribeUserMessage([&](const auto& m) { messages.push_back(m); });
    EXPECT_FALSE(rig.run([&](auto done) { rig.manager.autoActivate(done); }));
    EXPECT_EQ(rig.defaults.stringValue("TessarineOriginalAudioDeviceUID"), "alsa_output.analog-stereo");
    EXPECT_EQ(rig.defaults.stringValue("TessarinePreferredOutputUID"), "alsa_output.analog-stereo");
    EXPECT_EQ(rig.manager.multiOutputRealDevice(), rig.speakers);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualSource);
    EXPECT_TRUE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_EQ(messages, (std::vector<std::optional<std::string>>{"Activation du routage audio Tessarine...",
                                                                 "Routage audio activé", std::nullopt}));
    EXPECT_TRUE(
        rig.log.contains("💾 Saved original audio device: Built-in Audio Analog Stereo (UID: "
                         "alsa_output.analog-stereo)"));
    EXPECT_TRUE(rig.log.contains("✅ Auto-activation complete"));

    Rig direct;
    // One of our devices is the default, so recording it as the original would make the exit
    // restore it. The original key stays unset, while the activation still finds the speakers as
    // the real output to build on.
    direct.system.setDefault(AudioScope::output, direct.virtualSink);
    EXPECT_FALSE(direct.run([&](auto done) { direct.manager.autoActivate(done); }));
    EXPECT_FALSE(direct.defaults.contains("TessarineOriginalAudioDeviceUID"));
    EXPECT_TRUE(direct.log.contains("ℹ️ Current device is Tessarine/aggregate, not saving as original"));
    EXPECT_EQ(direct.manager.multiOutputRealDevice(), direct.speakers);
}

TEST(TessarineAudioManager, FirstConfigurationBuildsBothDevicesAndMakesTheMultiOutputTheDefault) {
    Rig rig;
    EXPECT_FALSE(rig.run([&](auto done) { rig.manager.autoConfigure(done); }));
    const auto created = rig.system.createdDescriptions();
    // The creation order is fixed: index 0 is the multi-output for playing, index 1 the aggregate
    // for capturing. The lines below read index 1.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[1].name, "Tessarine Aggregate");
    EXPECT_THAT(created[1].uid, ::testing::StartsWith("com.tessarine.aggregate."));
    // Here the microphone comes first and is the master, with the virtual source behind it. Unlike
    // the multi-output, this device is not stacked.
    EXPECT_EQ(created[1].subDeviceUIDs,
              (std::vector<std::string>{"alsa_input.analog-stereo", "tessarine_audio_input"}));
    EXPECT_EQ(created[1].masterUID, "alsa_input.analog-stereo");
    EXPECT_FALSE(created[1].stacked);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.multiOutput());
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.microphone) << "the input is not touched";
    // The flag stays off although the status is configured. The launch check is what later finds
    // the routing and sets the virtual device as the input.
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_EQ(rig.manager.status(), DriverStatus::configured);
    EXPECT_TRUE(rig.log.contains("✅ Found Tessarine Audio: Tessarine Audio (ID: " + std::to_string(rig.virtualSink) +
                                 ", UID: tessarine_audio)"));
    EXPECT_TRUE(rig.log.contains("✅ Multi-Output set as default output!"));

    Rig noMicrophone;
    // Without a microphone the aggregate is still made. The virtual source is its single member
    // and therefore its own master.
    noMicrophone.system.removeDevice(noMicrophone.microphone);
    EXPECT_FALSE(noMicrophone.run([&](auto done) { noMicrophone.manager.autoConfigure(done); }));
    const auto aggregate = noMicrophone.system.createdDescriptions().at(1);
    EXPECT_EQ(aggregate.subDeviceUIDs, (std::vector<std::string>{"tessarine_audio_input"}));
    EXPECT_EQ(aggregate.masterUID, "tessarine_audio_input");
    EXPECT_TRUE(noMicrophone.log.contains("⚠️ No built-in microphone found"));
}

TEST(TessarineAudioManager, FirstConfigurationAsksForTheLastStepByHandWhenTheOutputCannotBeSet) {
    Rig rig;
    // Installed so that there is a mixer to open for the learner. The launch is checked below with
    // its exact arguments.
    rig.processes.install("pavucontrol");
    // Devices can be created but the default cannot be written. The result is
    // manualActivationRequired, and both devices are kept, since the learner needs them to finish
    // by hand.
    rig.system.setSetDefaultStatus(-1);
    const auto error = rig.run([&](auto done) { rig.manager.autoConfigure(done); });
    EXPECT_EQ(error, DriverError::manualActivationRequired());
    EXPECT_EQ(rig.named("Tessarine Multi-Output").size(), 1u);
    EXPECT_EQ(rig.named("Tessarine Aggregate").size(), 1u);
    EXPECT_EQ(rig.processes.launches(), (std::vector<std::vector<std::string>>{{"pavucontrol", "--tab=3"}}));
    EXPECT_TRUE(rig.log.contains("⚠️ Could not set Multi-Output as default automatically"));

    Rig noDriver(false);
    EXPECT_EQ(noDriver.run([&](auto done) { noDriver.manager.autoConfigure(done); }), DriverError::notInstalled());
}

TEST(TessarineAudioManager, RestoreAtExitGivesBackTheOriginalOutput) {
    {
        Rig rig;
        // Nothing was routed, so the restore ends at once with a single log line and does not look
        // at any saved device.
        rig.manager.restoreOriginalAudioDevice();
        rig.settle();
        EXPECT_THAT(rig.log.lines(), ElementsAre("ℹ️ Tessarine routing not enabled, no need to restore"));
    }
    {
        Rig rig;
        ASSERT_FALSE(rig.run([&](auto done) { rig.manager.autoActivate(done); }));
        bool restored = false;
        rig.manager.restoreOriginalAudioDevice([&] { restored = true; });
        // Far enough for the restore to have shown its message, which names the device given back.
        // The end of the operation is checked after the settle, when the message may already have
        // been cleared.
        rig.main.advance(seconds(0.1));
        EXPECT_EQ(rig.manager.userMessage(), "Restauration de votre sortie audio: Built-in Audio Analog Stereo");
        rig.settle();
        EXPECT_TRUE(restored);
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.speakers);
        EXPECT_TRUE(rig.named("Tessarine Multi-Output").empty());
        EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
        EXPECT_TRUE(rig.log.contains("✅ Restored original audio device: Built-in Audio Analog Stereo"));
    }
    {
        // Routed from an earlier run with no output recorded (one of ours was
        // the default): our devices go and a real output takes over; the
        // input recorded at the check comes back.
        Rig rig;
        // Made by hand as if left by an earlier run, with the headphones behind it, and then set
        // as the default. The manager has no record of it, and at the check the default output is
        // one of ours, so there is no original output to save.
        const auto multi = rig.addCombined("Tessarine Multi-Output", "com.tessarine.multioutput.earlier",
                                           {rig.headphones, rig.virtualSink});
        rig.system.setDefault(AudioScope::output, multi);
        ASSERT_EQ(rig.check(), AutoActivationResult::alreadyRouted);
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualSource);
        rig.manager.restoreOriginalAudioDevice();
        rig.settle();
        EXPECT_TRUE(rig.named("Tessarine Multi-Output").empty());
        EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
        EXPECT_TRUE(rig.log.contains("ℹ️ No saved original device UID"));
        EXPECT_TRUE(rig.log.contains("✅ Switched to fallback output: Built-in Audio Analog Stereo"));
        // The fallback takes the speakers although the headphones were behind the removed
        // multi-output. The microphone returns because it was the default input when the check
        // recorded it.
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.speakers);
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.microphone);
    }
    {
        // The original came back under another identifier: matched by name.
        Rig rig;
        ASSERT_FALSE(rig.run([&](auto done) { rig.manager.autoActivate(done); }));
        // Moves the routing to the headphones after the speakers were recorded as the original.
        // The return to the renamed speakers therefore comes from the saved name and not from the
        // current selection.
        ASSERT_FALSE(rig.enable(rig.headphones));
        rig.system.removeDevice(rig.speakers);
        const auto again = rig.system.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.renamed");
        rig.manager.restoreOriginalAudioDevice();
        rig.settle();
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), again);
        EXPECT_TRUE(rig.log.contains("✅ Found saved original device by name: Built-in Audio Analog Stereo"));
    }
}

TEST(TessarineAudioManager, AFailedRestoreAtExitKeepsTheRoutingFlag) {
    Rig rig;
    ASSERT_FALSE(rig.run([&](auto done) { rig.manager.autoActivate(done); }));
    // Set after a successful activation, so the restore has a real output to give back and is
    // refused. The completion must still run, because the exit waits for it.
    rig.system.setSetDefaultStatus(-50);
    bool restored = false;
    rig.manager.restoreOriginalAudioDevice([&] { restored = true; });
    rig.settle();
    EXPECT_TRUE(restored);
    EXPECT_TRUE(rig.log.contains("❌ Failed to restore original audio device"));
    EXPECT_FALSE(rig.log.contains("✅ Restored original audio device: Built-in Audio Analog Stereo"));
    // The flag stays on because the output was not given back, while our devices are removed
    // regardless. These two outcomes are independent, so the flag after a failed restore does not
    // mean that the multi-output still exists.
    EXPECT_TRUE(rig.manager.isTessarineRoutingEnabled()) << "the output was not given back";
    EXPECT_TRUE(rig.named("Tessarine Multi-Output").empty()) << "our devices go all the same";
}

TEST(TessarineAudioManager, RestoreWhenTheSavedOriginalsAreGoneFallsBackToRealDevicesNeverOurs) {
    Rig rig;
    ASSERT_FALSE(rig.run([&](auto done) { rig.manager.autoActivate(done); }));
    ASSERT_FALSE(rig.enable(rig.headphones));
    rig.system.removeDevice(rig.speakers);
    rig.system.removeDevice(rig.microphone);
    // Remembers how long the log is, so that linesFrom returns what the restore itself wrote and
    // not the similar lines of the activation and the enable.
    const auto from = rig.log.lines().size();
    rig.manager.restoreOriginalAudioDevice();
    rig.settle();
    // Requires these lines without fixing their order or excluding others, unlike the ElementsAre
    // checks above.
    EXPECT_THAT(rig.linesFrom(from),
                ::testing::IsSupersetOf(
                    {"⚠️ Could not find saved original device: Built-in Audio Analog Stereo",
                     "↩️ Falling back to output: USB Headphones", "✅ Switched to fallback output: USB Headphones",
                     "⚠️ Could not find saved original input device: Built-in Audio Microphone"}));
    EXPECT_TRUE(rig.named("Tessarine Multi-Output").empty());
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.headphones);
    // No input of the machine's own is left: the monitor of the output, as
    // the server would choose, when there is one.
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualSource) << "nothing better without a monitor";
    EXPECT_TRUE(rig.log.contains("⚠️ No real input device to fall back to"));

    Rig withMonitor;
    ASSERT_FALSE(withMonitor.run([&](auto done) { withMonitor.manager.autoActivate(done); }));
    // The monitor belongs to the speakers, the output that the restore gives back. With the
    // microphone gone it is the one input left that is not ours, so it takes over instead of the
    // virtual source.
    const auto monitor = withMonitor.system.addMonitor(withMonitor.speakers);
    withMonitor.system.removeDevice(withMonitor.microphone);
    withMonitor.manager.restoreOriginalAudioDevice();
    withMonitor.settle();
    EXPECT_EQ(withMonitor.system.defaultDevice(AudioScope::output), withMonitor.speakers);
    EXPECT_EQ(withMonitor.system.defaultDevice(AudioScope::input), monitor) << "what the restored output plays";
    EXPECT_TRUE(withMonitor.log.contains("✅ Switched to fallback input: Monitor of Built-in Audio Analog Stereo"));
}

// Whichever path first changes the default devices, the learner's own are
// recorded before the change, once: later changes, our own devices and a
// default the server chose after ours went away never replace them, and
// the exit gives both back.
TEST(TessarineAudioManager, TheLearnersDevicesAreRecordedBeforeTheFirstChangeAndGivenBackAtExit) {
    // Each path is a different first entry into the manager. The loop then puts them all through
    // the same check, output change and exit, so a path that forgot to record the originals fails
    // with its own name in the trace.
    struct Case {
        const char* path;
        std::function<void(Rig&)> firstChange;
    };
    const Case cases[] = {
        {"the setup window's configuration",
         [](Rig& rig) { ASSERT_FALSE(rig.run([&](auto d) { rig.manager.autoConfigure(d); })); }},
        {"the main start's activation",
         [](Rig& rig) { ASSERT_FALSE(rig.run([&](auto d) { rig.manager.autoActivate(d); })); }},
        {"the troubleshooting tab", [](Rig& rig) { ASSERT_FALSE(rig.enable(rig.speakers, true)); }},
        {"the diagnostic's input fix",
         [](Rig& rig) {
             // This operation's completion takes no error, so it cannot go through rig.run and
             // keeps its own flag.
             bool done = false;
             rig.manager.setDefaultInputToVirtualDevice([&] { done = true; });
             rig.settle();
             ASSERT_TRUE(done);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Rig rig;
        // The headphones are made the original so that it differs from the speakers that later
        // steps route to. Had both been the same device, an overwritten record would go unnoticed.
        rig.system.setDefault(AudioScope::output, rig.headphones);
        c.firstChange(rig);
        EXPECT_EQ(rig.defaults.stringValue("TessarineOriginalAudioDeviceUID"), "alsa_output.usb-headphones");
        EXPECT_EQ(rig.defaults.stringValue("TessarineOriginalInputDeviceUID"), "alsa_input.analog-stereo");

        // The main start then finds the routing (or makes it) and the
        // virtual device as the capture input.
        if (rig.check() == AutoActivationResult::needsActivation) {
            ASSERT_FALSE(rig.run([&](auto d) { rig.manager.autoActivate(d); }));
        }
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualSource);
        EXPECT_TRUE(rig.manager.isTessarineRoutingEnabled());
        ASSERT_FALSE(rig.enable(rig.speakers));  // a later change of output
        EXPECT_EQ(rig.defaults.stringValue("TessarineOriginalAudioDeviceUID"), "alsa_output.usb-headphones");

        rig.manager.restoreOriginalAudioDevice();
        rig.settle();
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.headphones);
        EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.microphone);
        EXPECT_TRUE(rig.log.contains("✅ Restored original input device: Built-in Audio Microphone"));
        // Kept in a local on purpose. A loop directly over devices().value() would, before C++23,
        // refer into a temporary that is destroyed before the first pass.
        const auto devices = rig.system.devices().value();
        for (auto id : devices) EXPECT_FALSE(rig.manager.isRoutingDevice(id)) << *rig.system.deviceName(id);
        // Once both devices are given back the record is no longer pending, which leaves the next
        // first change free to record the devices of that time.
        EXPECT_EQ(rig.defaults.boolValue("TessarineOriginalDevicesPending"), false);
    }
}

TEST(TessarineAudioManager, TheRecordedDevicesSurviveAServerThatLostOurDevices) {
    Rig rig;
    rig.system.setDefault(AudioScope::output, rig.headphones);
    ASSERT_FALSE(rig.run([&](auto d) { rig.manager.autoConfigure(d); }));
    ASSERT_EQ(rig.check(), AutoActivationResult::alreadyRouted);

    // The program is killed and the server restarts: our routing devices are
    // gone, and the server chose defaults of its own, the virtual device for
    // the input.
    const auto devices = rig.system.devices().value();
    // Runs over the copy taken above, so removing devices from the system does not disturb the
    // loop.
    for (auto id : devices)
        if (rig.manager.isRoutingDevice(id)) rig.system.removeDevice(id);
    rig.system.setDefault(AudioScope::output, rig.speakers);
    rig.system.setDefault(AudioScope::input, rig.virtualSource);

    // Stands for the next run of the program: it shares the settings with the first manager but
    // none of its memory, so whatever it knows of the originals was read from the settings.
    TessarineAudioManager next(rig.system, rig.driver, rig.processes, rig.operations, rig.notifications, rig.defaults,
                               rig.main, rig.log);
    std::optional<AutoActivationResult> check;
    next.checkAutoActivation([&](AutoActivationResult r) { check = r; });
    rig.settle();
    ASSERT_EQ(check, AutoActivationResult::needsActivation);
    next.autoActivate();
    rig.settle();
    // The defaults are now the speakers and the virtual source, and activating must not take them
    // for the learner's own. The headphones and the microphone recorded before the restart are
    // still stored and are what the restore gives back.
    EXPECT_EQ(rig.defaults.stringValue("TessarineOriginalAudioDeviceUID"), "alsa_output.usb-headphones");
    EXPECT_EQ(rig.defaults.stringValue("TessarineOriginalInputDeviceUID"), "alsa_input.analog-stereo");
    next.restoreOriginalAudioDevice();
    rig.settle();
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.headphones);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.microphone);
}

// Without a microphone the server's default input is what the output plays
// (its monitor, which the device list leaves out): it is recorded and given
// back as such.
TEST(TessarineAudioManager, AMonitorAsTheDefaultInputIsGivenBack) {
    Rig rig;
    rig.system.removeDevice(rig.microphone);
    const auto monitor = rig.system.addMonitor(rig.speakers);
    // Set as the default by hand, since the Rig had chosen the microphone that was just removed.
    rig.system.setDefault(AudioScope::input, monitor);
    ASSERT_FALSE(rig.run([&](auto d) { rig.manager.autoConfigure(d); }));
    ASSERT_EQ(rig.check(), AutoActivationResult::alreadyRouted);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualSource);
    // The stored identifier is the one the monitor got from its output, alsa_output.analog-stereo
    // with .monitor added. The restore has to find it from that although the monitor is not in the
    // ordinary device list.
    EXPECT_EQ(rig.defaults.stringValue("TessarineOriginalInputDeviceUID"), "alsa_output.analog-stereo.monitor");
    rig.manager.restoreOriginalAudioDevice();
    rig.settle();
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), monitor);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.speakers);
}

// An error of a kind no operation expects still ends the operation: its
// completion runs once, with a failure that carries the error's text, and
// the queue goes on.
TEST(TessarineAudioManager, AnUnexpectedErrorEndsTheOperationWithItsTextAsTheFailure) {
    Rig rig;
    // The exception is thrown inside the operation, in the first use of the settings, and not in
    // the test's own call. It must be caught there and handed to the completion.
    rig.defaults.failure = "settings unavailable";
    int calls = 0;
    std::optional<DriverError> error;
    rig.manager.enableRouting(rig.headphones, false, [&](std::optional<DriverError> e) {
        ++calls;
        error = e;
    });
    rig.settle();
    // Counts instead of setting a flag, because an error path that reported the failure and then
    // went on to the normal end would run the completion twice.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, DriverError::unexpected("settings unavailable"));
    EXPECT_EQ(error->description(), "settings unavailable");
    EXPECT_TRUE(rig.log.contains("❌ Unexpected error in an audio operation: settings unavailable"));
    EXPECT_FALSE(rig.operations.isBusy());

    EXPECT_EQ(rig.run([&](auto done) { rig.manager.autoActivate(done); }),
              DriverError::unexpected("settings unavailable"));

    // Working settings again for one activation, so that the restore further down has a routing to
    // undo when the settings fail once more.
    rig.defaults.failure.reset();
    ASSERT_FALSE(rig.run([&](auto done) { rig.manager.autoActivate(done); }));
    rig.defaults.failure = "settings unavailable";
    EXPECT_EQ(rig.check(), AutoActivationResult::error("settings unavailable")) << "a failed check says so";
    bool restored = false;
    rig.manager.restoreOriginalAudioDevice([&] { restored = true; });
    rig.settle();
    EXPECT_TRUE(restored);

    rig.driver.setUnexpectedFailure("disk on fire");
    // The settings still fail at this point, yet the result carries the driver's text: the
    // driver's failure is met first, and an unexpected error is turned into the installation's own
    // error type.
    EXPECT_EQ(reinstall(rig), DriverInstallationError::installationFailed("disk on fire"));
    EXPECT_FALSE(rig.operations.isBusy());
}

// The launch's coroutine forms: the answer the completion forms give, the
// unexpected error included, in the order of the device operations; an
// awaiter that goes first leaves its operation to run to its end.
template <typename T>
std::optional<T> awaited(Rig& rig, Async<T> body) {
    // Starts the coroutine and follows it, then settle gives it the time to end. The outer
    // optional says whether it ended. When T is itself an optional error, the result has two
    // layers: empty outside means not ended, empty inside means success.
    testsupport::RunningAsync<T> running(std::move(body));
    rig.settle();
    EXPECT_TRUE(running.isFinished()) << "the operation did not end";
    // The result is read after this check alone, since an unfinished coroutine has none to give.
    if (!running.isFinished()) return std::nullopt;
    return running.result();
}

TEST(TessarineAudioManager, TheLaunchsCoroutinesAnswerAsTheCompletionsInTheOperationsOrder) {
    Rig missing(false);
    EXPECT_EQ(awaited(missing, missing.manager.autoActivationCheck()), AutoActivationResult::driverMissing);

    Rig rig;
    EXPECT_EQ(awaited(rig, rig.manager.autoActivationCheck()), AutoActivationResult::needsActivation);
    // Behind a routing asked for first: the check sees the routing made.
    bool routed = false;
    // Queued but not settled here. The awaited check on the next line moves the clock for both,
    // and its answer, alreadyRouted, shows that it ran after the routing had been made.
    rig.manager.enableRouting(rig.headphones, false, [&](std::optional<DriverError> error) { routed = !error; });
    std::optional<AutoActivationResult> check = awaited(rig, rig.manager.autoActivationCheck());
    EXPECT_TRUE(routed);
    EXPECT_EQ(check, AutoActivationResult::alreadyRouted);
    ASSERT_FALSE(rig.run([&](auto done) { rig.manager.disableRouting(done); }));

    const std::optional<std::optional<DriverError>> activation = awaited(rig, rig.manager.autoActivation());
    ASSERT_TRUE(activation);
    // The outer optional was asserted just above, so this compares the inner one: no error.
    EXPECT_EQ(*activation, std::nullopt);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.virtualSource);
    EXPECT_TRUE(rig.manager.isTessarineRoutingEnabled());
    rig.defaults.failure = "settings unavailable";
    EXPECT_EQ(awaited(rig, rig.manager.autoActivationCheck()), AutoActivationResult::error("settings unavailable"));
    rig.defaults.failure.reset();

    // The restore's awaiter gives up at once (the termination's time limit):
    // the restore still runs to its end.
    testsupport::RunningAsync<void> restore(rig.manager.originalDeviceRestore());
    // The awaiter leaves before the clock has moved, so the restore has not gone through its waits
    // yet. The expectations after the settle show that the queued operation does not depend on
    // someone waiting for it.
    restore.abandon();
    rig.settle();
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.speakers);
    EXPECT_FALSE(rig.manager.isTessarineRoutingEnabled());
    EXPECT_FALSE(rig.operations.isBusy());

    rig.defaults.failure = "settings unavailable";
    const std::optional<std::optional<DriverError>> failed = awaited(rig, rig.manager.autoActivation());
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, DriverError::unexpected("settings unavailable"));
    EXPECT_FALSE(rig.operations.isBusy());
}

// At the termination the restore used to wait behind the launch's
// activation (its waits for the sound server), and its time limit counted
// that wait.
TEST(TessarineAudioManager, TheLaunchsOperationsGiveWayToTheRestore) {
    Rig rig;
    testsupport::RunningAsync<std::optional<DriverError>> activation(rig.manager.autoActivation());
    testsupport::RunningAsync<AutoActivationResult> check(rig.manager.autoActivationCheck());
    // Half a second is chosen to fall between two steps of the activation: the multi-output is
    // there, as the assertion below confirms, but the operation has not reached its end.
    rig.main.advance(seconds(0.5));
    ASSERT_FALSE(activation.isFinished());
    ASSERT_TRUE(rig.multiOutput()) << "the activation is under way";

    // Must come before the restore is asked for. Dropping the launch's operations first is what
    // clears the line, so that the restore does not stand behind the activation's remaining waits.
    rig.manager.cancelLaunchOperations();
    bool started = false;
    testsupport::RunningAsync<void> restore(rig.manager.originalDeviceRestore([&] { started = true; }));
    // Runs what is due now without moving the clock. If the restore still had to wait for the
    // activation, started would be false here.
    rig.main.runPending();
    EXPECT_TRUE(started) << "its turn comes at once";
    rig.settle();
    EXPECT_TRUE(restore.isFinished());
    // The two launch coroutines remain suspended for good: the dropped operations neither resume
    // them with an answer nor with an error. Code after such an await does not run during the
    // termination.
    EXPECT_FALSE(activation.isFinished());
    EXPECT_FALSE(check.isFinished()) << "the launch's awaiters are never resumed";
    EXPECT_FALSE(rig.multiOutput()) << "what the dropped activation made is removed";
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::output), rig.speakers);
    EXPECT_EQ(rig.system.defaultDevice(AudioScope::input), rig.microphone);
    EXPECT_FALSE(rig.operations.isBusy());
}

// ---- Installation -------------------------------------------------------------------

std::optional<DriverInstallationError> reinstall(Rig& rig) {
    std::optional<DriverInstallationError> error;
    bool done = false;
    // Keeps done apart from error, because an empty error is also what success looks like. As in
    // Rig::run, the completion writes into locals and has to run before settle returns.
    rig.manager.reinstallDriver([&](std::optional<DriverInstallationError> e) {
        done = true;
        error = e;
    });
    rig.settle();
    EXPECT_TRUE(done);
    return error;
}

TEST(TessarineAudioManager, InstallingMakesTheDeviceInTheRunningServerWithoutARestart) {
    for (const SoundServerKind kind : {SoundServerKind::pulseAudio, SoundServerKind::pipeWire}) {
        SCOPED_TRACE(soundServerName(kind));
        Rig rig(false);
        rig.driver.setRunningServer(kind);
        // The Rig starts without the virtual device, so the device found afterwards can only have
        // come from the installation.
        EXPECT_FALSE(reinstall(rig));
        EXPECT_EQ(rig.driver.writtenFragments(), (std::vector<SoundServerKind>{kind}));
        EXPECT_TRUE(rig.devices.isVirtualDriverInstalled());
        // No process was run at all: creating the device in the running server avoids a restart,
        // which would interrupt whatever is playing.
        EXPECT_TRUE(rig.processes.runs().empty()) << "the server the learner hears through stays";
        EXPECT_EQ(rig.manager.status(), DriverStatus::installedNotConfigured);
        EXPECT_TRUE(
            rig.log.contains("ℹ️ The running sound server made the device: no restart, the configuration "
                             "applies at its next start"));
        EXPECT_FALSE(rig.log.contains("🔄 Restarting the sound server..."));
        EXPECT_EQ(rig.log.lines().back(), "✅ Driver reinstallation complete!");
    }
}

TEST(TessarineAudioManager, InstallingRestartsTheServerWhenTheRunningOneCannotMakeTheDevice) {
    Rig rig(false);
    // The running server refuses to create the device, which is what makes a restart necessary.
    // Leave this out and the installation takes the path of the test above.
    rig.driver.setLoadStatus(-1);
    EXPECT_FALSE(reinstall(rig));
    EXPECT_EQ(rig.processes.runs(),
              (std::vector<std::vector<std::string>>{{"systemctl", "--user", "restart", "pulseaudio.service"}}));
    // The whole log in order. The learner's devices are saved before the attempt to create the
    // device and well before the restart, because either step can change the server's defaults.
    EXPECT_THAT(rig.log.lines(),
                ElementsAre("🔄 TessarineAudioManager: Reinstalling driver...",
                            "✅ Found PulseAudio, configuration fragment: "
                            "/fake/config/pulse/default.pa.d/tessarine-audio.pa",
                            "📝 Writing the sound server configuration...",
                            "💾 Saved original audio device: Built-in Audio Analog Stereo (UID: "
                            "alsa_output.analog-stereo)",
                            "💾 Saved original input device: Built-in Audio Microphone (UID: alsa_input.analog-stereo)",
                            "⚠️ The sound server did not create the device now (error -1); it will at its restart",
                            "✅ Driver installed successfully", "🔄 Restarting the sound server...",
                            "   $ systemctl --user restart pulseaudio.service", "✅ Sound server restarted",
                            "✅ Driver reinstallation complete!"));
}

// A PulseAudio daemon started by hand: `pulseaudio --kill` only asks it to
// end, and a `--start` while it is still going does nothing. Here the old
// daemon takes three checks to end and the first start after it does not
// bring a server up.
class RestartingDaemon final : public ProcessRunner {
public:
    // The two numbers shape the run: after a kill, the check numbered checksBeforeEnd finds the
    // old daemon gone, and startsBeforeUp starts fail before one brings the new server up.
    explicit RestartingDaemon(InMemoryAudioSystem& system, int checksBeforeEnd, int startsBeforeUp)
        : system_(system), checksBeforeEnd_(checksBeforeEnd), startsBeforeUp_(startsBeforeUp) {}

    // Finds any program asked for, so no case stops because a command is not installed.
    std::optional<std::filesystem::path> findExecutable(const std::string& name) const override {
        return "/usr/bin/" + name;
    }
    ProcessResult run(const std::vector<std::string>& argv, Duration) override {
        // The lock covers the record and the daemon's state together, so a call made from another
        // thread sees them agree.
        std::lock_guard lock(mutex_);
        runs_.push_back(argv);
        // Commands are told apart by their first argument. The size test keeps a bare program name
        // from reading past the end; it then falls through to the failing exit at the bottom.
        const std::string what = argv.size() > 1 ? argv[1] : "";
        if (what == "--kill") {
            // The device list goes silent at once while the old daemon still runs. A caller that
            // took the silence for the end would start too early, which is the situation this
            // double exists to show.
            system_.setDeviceListReadable(false);
            oldRunning_ = true;
            return testing::FakeProcessRunner::exited(0);
        }
        if (what == "--check") {
            // Checks are counted while the old daemon runs and not afterwards. With
            // checksBeforeEnd = 3, the first two leave it running and answer 0; the third ends it
            // and, with no new server up, answers 1.
            if (oldRunning_ && ++checks_ >= checksBeforeEnd_) oldRunning_ = false;
            // Groups as (oldRunning_ || up_) ? 0 : 1, so exit 0 means that a daemon is running,
            // whether the old one or the new.
            return testing::FakeProcessRunner::exited(oldRunning_ || up_ ? 0 : 1);
        }
        if (what == "--start") {
            // The old daemon still there: this start finds it and ends.
            if (oldRunning_) return testing::FakeProcessRunner::exited(0);
            // Starts are counted from here, after the old daemon has ended. With startsBeforeUp =
            // 0 the first one succeeds since 1 > 0; with 1 it takes the second, since 2 > 1. A
            // start that brings nothing up still exits with 0, so the exit code does not tell the
            // caller whether a server answers.
            if (++starts_ > startsBeforeUp_) {
                up_ = true;
                system_.setDeviceListReadable(true);
            }
            return testing::FakeProcessRunner::exited(0);
        }
        return testing::FakeProcessRunner::exited(1);
    }
    bool launch(const std::vector<std::string>&) override { return true; }
    // Returns a copy made under the lock, so the test can go through it without holding anything.
    std::vector<std::vector<std::string>> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    InMemoryAudioSystem& system_;
    const int checksBeforeEnd_;
    const int startsBeforeUp_;
    // Mutable because runs() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> runs_;
    // False until the first kill, so a start without a kill before it is treated as a start with
    // no old daemon around.
    bool oldRunning_ = false;
    bool up_ = false;
    int checks_ = 0;
    int starts_ = 0;
};

TEST(TessarineAudioManager, RestartWaitsForTheOldServerAndStartsUntilOneAnswers) {
    const std::vector<std::string> kill{"pulseaudio", "--kill"}, check{"pulseaudio", "--check"},
        start{"pulseaudio", "--start"};
    // The cases differ in the number of starts that bring nothing up. 99 stands for never: it has
    // to stay above kServerStartAttempts, or the last case would come back.
    struct Case {
        const char* name;
        int startsBeforeUp;
        bool comesBack;
    };
    for (const Case& c :
         {Case{"the first start brings it back", 0, true}, Case{"the second start brings it back", 1, true},
          Case{"no start brings it back", 99, false}}) {
        SCOPED_TRACE(c.name);
        // Built by hand instead of with a Rig, because the Rig has a FakeProcessRunner as its
        // process runner and this test needs the daemon in that place. The order of the objects
        // follows the same rule as there.
        InMemoryAudioSystem system;
        system.setDefault(AudioScope::output, system.addOutputDevice("Built-in Audio Analog Stereo", "speakers"));
        FakeVirtualAudioDriver driver{system};
        driver.setLoadStatus(-1);
        driver.setRestartCommands({kill, start});
        // Gives the manager the command that tells whether the old daemon still runs. The three
        // checks expected between the kill and the first start come from it.
        driver.setStillRunningCommand(check);
        RestartingDaemon daemon(system, 3, c.startsBeforeUp);
        ManualMainQueue main;
        AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
        NotificationCenter notifications;
        MemoryUserDefaults defaults;
        CapturingLog log;
        TessarineAudioManager manager{system, driver, daemon, operations, notifications, defaults, main, log};

        std::optional<DriverInstallationError> error;
        bool done = false;
        manager.reinstallDriver([&](std::optional<DriverInstallationError> e) {
            done = true;
            error = e;
        });
        // Well beyond the 30 s of Rig::settle, because the wait for the old daemon and the
        // repeated starts with their own waits add up.
        main.advance(seconds(120));
        ASSERT_TRUE(done);

        const auto runs = daemon.runs();
        // One kill, three checks and one start make 5 entries. The assertion guards the indices up
        // to runs[4] and the iterator range below.
        ASSERT_GE(runs.size(), 5u);
        EXPECT_EQ(runs[0], kill);
        EXPECT_EQ(std::vector(runs.begin() + 1, runs.begin() + 4), (std::vector{check, check, check}))
            << "asked until the old daemon has ended";
        EXPECT_EQ(runs[4], start) << "the start comes once it has ended";
        if (c.comesBack) {
            // The streamed description is evaluated only if the expectation fails, that is when
            // there is an error, so the dereference is not reached on an empty optional.
            EXPECT_FALSE(error) << error->description();
            // One start more than those that bring nothing up: 1 in the first case, 2 in the
            // second. A start after the server answers would raise the count and fail.
            EXPECT_EQ(std::count(runs.begin(), runs.end(), start), c.startsBeforeUp + 1);
            EXPECT_TRUE(system.devices().has_value());
            EXPECT_TRUE(log.contains("✅ Sound server restarted"));
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, DriverInstallationError::soundServerNotBack());
            // The manager gives up after its own limit, and the count shows that it used its
            // attempts in full before reporting that the server did not come back.
            EXPECT_EQ(std::count(runs.begin(), runs.end(), start), TessarineAudioManager::kServerStartAttempts);
            EXPECT_FALSE(log.contains("✅ Sound server restarted")) << "never said while none answers";
            EXPECT_TRUE(log.contains("❌ The sound server did not come back after its restart"));
        }
    }
}

TEST(TessarineAudioManager, InstallationFailuresNameWhatWentWrong) {
    {
        Rig rig(false);
        // An empty kind means that no sound server was found. The installation then ends before it
        // writes anything, with a suggestion that tells the learner how to start one.
        rig.driver.setRunningServer(std::nullopt);
        const auto error = reinstall(rig);
        EXPECT_EQ(error, DriverInstallationError::noSoundServer());
        EXPECT_EQ(error->description(), "Aucun serveur de son (PulseAudio ou PipeWire) ne répond");
        EXPECT_THAT(error->recoverySuggestion(), HasSubstr("pulseaudio --start"));
    }
    {
        Rig rig(false);
        rig.driver.setWriteFailure("Could not write /x: Permission denied");
        const auto error = reinstall(rig);
        EXPECT_EQ(error, DriverInstallationError::installationFailed("Could not write /x: Permission denied"));
        // A configuration that could not be written stops the installation there. Neither the
        // loading of the device nor a restart is attempted.
        EXPECT_EQ(rig.driver.loads(), 0);
        EXPECT_TRUE(rig.processes.runs().empty());
    }
    {
        // The restart did not happen and the old server still answers.
        Rig rig(false);
        rig.driver.setLoadStatus(-1);
        // The result is tied to this exact command line, so it applies to the restart and to no
        // other command. The failed command is quoted in the French message, while the process's
        // own error output goes to the log.
        rig.processes.setResult(
            {"systemctl", "--user", "restart", "pulseaudio.service"},
            FakeProcessRunner::exited(1, "Failed to restart pulseaudio.service: Unit not found.\n"));
        const auto error = reinstall(rig);
        EXPECT_EQ(error, DriverInstallationError::restartFailed(
                             "la commande « systemctl --user restart pulseaudio.service » a échoué"));
        EXPECT_EQ(error->description(),
                  "Échec du redémarrage du serveur son: la commande « systemctl --user restart pulseaudio.service » "
                  "a échoué");
        EXPECT_TRUE(rig.log.contains("⚠️ Restart error: Failed to restart pulseaudio.service: Unit not found."));
    }
    {
        // No way to restart, and the running server did not create the device.
        Rig rig(false);
        rig.driver.setRunningServer(SoundServerKind::pipeWire);
        // An empty list means that no restart command is known. With the load failing as well,
        // neither way to get the device is left, and the message gives both reasons.
        rig.driver.setRestartCommands({});
        rig.driver.setLoadStatus(-1);
        const auto error = reinstall(rig);
        EXPECT_EQ(error, DriverInstallationError::restartFailed(
                             "aucun moyen connu de redémarrer PipeWire, et le serveur en cours n'a pas créé le "
                             "périphérique Tessarine Audio"));
        EXPECT_TRUE(rig.log.contains("❌ No known way to restart PipeWire"));
    }
}

// PipeWire run without a systemd user instance cannot be restarted from
// here: a restart asked for on its own says so, in French.
TEST(TessarineAudioManager, ARestartThatCannotBeMadeSaysSo) {
    Rig rig;
    rig.driver.setRunningServer(SoundServerKind::pipeWire);
    rig.driver.setRestartCommands({});
    std::optional<DriverInstallationError> error;
    // Called on its own, with no installation around it, so the message ends after the first half:
    // nothing is said about a device the server did not create.
    rig.manager.restartCoreAudio([&](std::optional<DriverInstallationError> e) { error = e; });
    rig.settle();
    EXPECT_EQ(error, DriverInstallationError::restartFailed("aucun moyen connu de redémarrer PipeWire"));
    EXPECT_TRUE(rig.processes.runs().empty());
}

TEST(TessarineAudioManager, SoundToolsAreThoseInstalled) {
    Rig rig;
    // None installed: nothing opens, and the caller is told.
    EXPECT_FALSE(rig.manager.openAudioMidiSetup());
    EXPECT_FALSE(rig.manager.openSoundSettings());
    EXPECT_TRUE(rig.processes.launches().empty());

    rig.processes.install("gnome-control-center");
    // With just the desktop's settings installed, the mixer request falls back to its sound page.
    // Once pavucontrol is there it is preferred, while openSoundSettings keeps to the desktop's
    // settings; the list at the end shows the three launches in that order.
    EXPECT_TRUE(rig.manager.openAudioMidiSetup());
    rig.processes.install("pavucontrol");
    EXPECT_TRUE(rig.manager.openAudioMidiSetup());
    EXPECT_TRUE(rig.manager.openSoundSettings());
    EXPECT_EQ(rig.processes.launches(),
              (std::vector<std::vector<std::string>>{
                  {"gnome-control-center", "sound"}, {"pavucontrol", "--tab=3"}, {"gnome-control-center", "sound"}}));
}

TEST(TessarineAudioManager, OperationsAreDroppedWhenTheManagerGoes) {
    Rig rig;
    bool called = false;
    {
        // Lives in the inner scope only, but works on the rig's queue, which outlives it. That
        // makes it possible to look at the queue after the manager has gone.
        TessarineAudioManager other(rig.system, rig.driver, rig.processes, rig.operations, rig.notifications,
                                    rig.defaults, rig.main, rig.log);
        other.enableRouting(rig.speakers, false, [&](auto) { called = true; });
        other.refreshStatus([&] { called = true; });
        // Enough for the work to be under way but too little for it to end: the status takes 0.1 s
        // and the creation waits 0.3 s. Both completions are still outstanding when the manager is
        // destroyed.
        rig.main.advance(seconds(0.05));
    }
    rig.settle();
    // Neither completion may run after the destruction, since it could refer to things that went
    // away with the manager's owner. The queue must not stay blocked by the dropped work either,
    // which the enable on the rig's own manager confirms.
    EXPECT_FALSE(called);
    EXPECT_FALSE(rig.operations.isBusy());
    EXPECT_FALSE(rig.enable(rig.speakers)) << "the queue goes on";
}

// The manager lives on the main thread: its operations called from a worker
// fail the thread check (here through a handler that counts; by default the
// program aborts), naming the operation, while the main thread's calls pass.
std::atomic<int> managerCheckFailures{0};
// A plain string next to an atomic counter: the handler writes it on the worker, and the test
// reads it after worker.sync has returned.
std::string managerCheckFunction;
// A free function with its state in globals, because the handler is passed as a function pointer
// and a capturing lambda cannot be turned into one.
void countManagerCheckFailure(const SourceLocation& where) {
    ++managerCheckFailures;
    managerCheckFunction = where.function_name();
}

TEST(TessarineAudioManager, ItsOperationsFailTheThreadCheckWhenCalledFromAWorker) {
    Rig rig;
    // Replaces the aborting default for the length of this scope, so a failed check is counted and
    // the call then goes on.
    ScopedThreadCheckHandler handler(&countManagerCheckFailure);
    // Globals keep their value when the test is run repeatedly in one process, so the count is set
    // back before the first call.
    managerCheckFailures = 0;
    rig.manager.showUserMessage("Routage audio activé", seconds(2));
    (void)rig.manager.availableOutputName(rig.speakers);
    EXPECT_EQ(managerCheckFailures.load(), 0);
    SerialQueue worker("check-test");
    worker.sync([&] { rig.manager.showUserMessage("Routage audio activé", seconds(2)); });
    // The count adds up over the test: 1 after the first call from the worker, 2 after the second.
    // The function name is overwritten each time, so it has to be checked between the two calls.
    EXPECT_EQ(managerCheckFailures.load(), 1);
    EXPECT_THAT(managerCheckFunction, ::testing::HasSubstr("showUserMessage"));
    worker.sync([&] { (void)rig.manager.availableOutputName(rig.speakers); });
    EXPECT_EQ(managerCheckFailures.load(), 2);
    EXPECT_THAT(managerCheckFunction, ::testing::HasSubstr("availableOutputName"));
    rig.settle();
}

}  // namespace
}  // namespace tessarine
