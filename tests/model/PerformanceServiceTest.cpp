/*
 * Drives PerformanceService through fakes for settings, power, processor ticks, log and main
 * queue, so time passes only when a test advances the queue. In automatic mode the service samples
 * the load every 10 seconds and resolves a mode from it and from the power state, which it checks
 * every 30 seconds. A fixed choice is stored at once but applied on a later turn of the queue. The
 * fixture collects the posted notifications, so tests can compare them with the log and with what
 * subscribers receive.
 */
#include "model/PerformanceService.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCpuLoadSource.h"
#include "platform/testing/FakePowerSource.h"
#include "platform/testing/ManualMainQueue.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::FakeCpuLoadSource;
using testing::FakePowerSource;
using testing::ManualMainQueue;

// Counts writes, so a test can tell "stored again" from "left alone".
class CountingDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override { return inner_.value(key); }
    WriteResult setValue(const std::string& key, nlohmann::json value) override {
        // Counts the attempt before passing it on, whatever result the write gives. Removals are
        // not counted.
        ++writes;
        return inner_.setValue(key, std::move(value));
    }
    void remove(const std::string& key) override { inner_.remove(key); }
    int writes = 0;

private:
    MemoryUserDefaults inner_;
};

class PerformanceServiceTest : public ::testing::Test {
protected:
    PerformanceServiceTest() {
        token_ =
            notifications_.addObserver(PerformanceService::kSettingsChangedNotification, [this](const Notification& n) {
                EXPECT_FALSE(n.object.has_value());
                posted_.push_back(n.userInfo.at("mode").get<std::string>());
            });
    }

    // Creation is left to the test because the service reads its stored choice, power and load
    // straight away, so the fakes must be prepared first. A second call builds the new service
    // before destroying the old one, and references to the old one then dangle.
    PerformanceService& make() {
        service_ = std::make_unique<PerformanceService>(defaults_, notifications_, queue_, log_, power_, cpu_);
        return *service_;
    }
    // The three lines an announced mode prints.
    static std::vector<std::string> announced(const std::string& name, const std::string& audio,
                                              const std::string& transcription) {
        // The intervals are passed as printed text, so the number of decimals is checked too:
        // "1.0" would not match "1".
        return {"⚡ PerformanceService: Mode is " + name, "   Audio interval: " + audio + "s",
                "   Transcription interval: " + transcription + "s"};
    }
    void clear() {
        log_.clear();
        posted_.clear();
    }

    // Members are destroyed in reverse order, so the service goes first and the observer token
    // next, while the queue, the log and the notification center they were used with still exist.
    CountingDefaults defaults_;
    NotificationCenter notifications_;
    ManualMainQueue queue_;
    CapturingLog log_;
    FakePowerSource power_;
    FakeCpuLoadSource cpu_;
    std::vector<std::string> posted_;
    NotificationCenter::Token token_;
    std::unique_ptr<PerformanceService> service_;
};

TEST_F(PerformanceServiceTest, StartsInAutomaticModeAndResolvesFromTheFirstSample) {
    cpu_.addTicks(/*busy*/ 50, /*idle*/ 50);
    auto& service = make();
    EXPECT_EQ(service.selectedMode(), PerformanceMode::automatic);
    EXPECT_TRUE(service.isOnACPower());
    // The first sample has no predecessor: 0.3 x the busy share since boot.
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.15);
    EXPECT_EQ(service.effectiveMode(), PerformanceMode::lowLatency);
    // The mode found at creation is reported in one line of its own form and without a
    // notification, unlike the three-line announcement used for later changes.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"⚡ PerformanceService: Mode set to Faible latence"});
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(defaults_.writes, 0);
}

TEST_F(PerformanceServiceTest, StoredChoiceIsReadButNotWrittenBack) {
    defaults_.setString("performanceMode", "lowCPU");
    // Discards whatever the preparation above counted, so the final check covers the service
    // alone.
    defaults_.writes = 0;
    auto& service = make();
    EXPECT_EQ(service.selectedMode(), PerformanceMode::lowCPU);
    EXPECT_EQ(service.effectiveMode(), PerformanceMode::lowCPU);
    // Gives any work queued at creation the chance to run before the absence of writes is checked.
    queue_.runPending();
    EXPECT_EQ(defaults_.writes, 0);
}

TEST_F(PerformanceServiceTest, UnknownStoredTextLeavesAutomatic) {
    // Matching is exact in case: "LowCPU" is not taken for the stored spelling "lowCPU".
    for (const char* text : {"LowCPU", "automatic", ""}) {
        defaults_.setString("performanceMode", text);
        EXPECT_EQ(make().selectedMode(), PerformanceMode::automatic) << text;
    }
    // A stored value of another type is ignored in the same way as an unknown text.
    defaults_.setInt("performanceMode", 2);
    EXPECT_EQ(make().selectedMode(), PerformanceMode::automatic);
}

TEST_F(PerformanceServiceTest, AutomaticModeFollowsTheLoadAcrossItsThresholds) {
    // Only idle ticks give a first load of 0, so the steps below start from a known value.
    cpu_.setTicks(CpuTicks{.idle = 100});
    auto& service = make();
    ASSERT_EQ(service.effectiveMode(), PerformanceMode::lowLatency);
    clear();

    // Every 10 s: a fully busy interval, then fully idle ones. The smoothed
    // load goes 0.3, 0.51, 0.657, 0.7599, then 0.532, 0.372, 0.261.
    struct Step {
        std::uint64_t busy, idle;
        PerformanceMode expected;
        bool announced;
    };
    // Each sample gives 0.3 x the busy share + 0.7 x the old load, so the second busy step yields
    // 0.3 + 0.7 x 0.3 = 0.51. The smoothing is why lowCPU takes four busy intervals to reach, and
    // why one idle interval leads only back to balanced.
    const std::vector<Step> steps{
        {100, 0, PerformanceMode::balanced, true},  // exactly 0.3 is balanced
        {100, 0, PerformanceMode::balanced, false}, {100, 0, PerformanceMode::balanced, false},
        {100, 0, PerformanceMode::lowCPU, true},    {0, 100, PerformanceMode::balanced, true},
        {0, 100, PerformanceMode::balanced, false}, {0, 100, PerformanceMode::lowLatency, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The ticks must be added before time advances, because the sample is taken during the
        // advance and compares against the previous reading.
        cpu_.addTicks(steps[i].busy, steps[i].idle);
        queue_.advance(seconds(10));
        EXPECT_EQ(service.effectiveMode(), steps[i].expected) << "step " << i << " load " << service.systemCPULoad();
        // One notification and three log lines belong to an announced change; a step that keeps
        // the mode must produce neither.
        EXPECT_EQ(posted_.size(), steps[i].announced ? 1u : 0u) << "step " << i;
        EXPECT_EQ(log_.lines().size(), steps[i].announced ? 3u : 0u) << "step " << i;
        clear();
    }
    // Three idle intervals leave 0.7599 x 0.7 x 0.7 x 0.7, about 0.2606.
    EXPECT_NEAR(service.systemCPULoad(), 0.2606, 1e-4);
}

// Each apply publishes the resolved mode, changed or not; only a change (or a
// fixed choice) is announced.
TEST_F(PerformanceServiceTest, EveryApplyPublishesTheEffectiveModeEvenWhenItIsUnchanged) {
    cpu_.setTicks(CpuTicks{.idle = 100});
    auto& service = make();
    std::vector<PerformanceMode> published;
    // Subscribing does not deliver the current mode: the list checked below holds only the value
    // published by the following sample.
    auto subscription = service.subscribeEffectiveMode([&](PerformanceMode m) { published.push_back(m); });
    clear();

    cpu_.addTicks(0, 100);
    queue_.advance(seconds(10));  // automatic, still low latency
    EXPECT_EQ(published, std::vector<PerformanceMode>{PerformanceMode::lowLatency});
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(log_.lines().empty());

    service.setSelectedMode(PerformanceMode::lowCPU);
    queue_.runPending();
    clear();
    // clear() empties the log and the notifications but not this local list, which needs its own
    // reset.
    published.clear();
    service.setSelectedMode(PerformanceMode::lowCPU);  // the same fixed choice again
    queue_.runPending();
    EXPECT_EQ(published, std::vector<PerformanceMode>{PerformanceMode::lowCPU});
    EXPECT_EQ(posted_, std::vector<std::string>{"lowCPU"});
    EXPECT_EQ(log_.lines(), announced("Économie CPU", "0.5", "1.0"));
}

TEST_F(PerformanceServiceTest, AnnouncementNamesTheModeAndItsIntervals) {
    cpu_.setTicks(CpuTicks{.idle = 100});
    auto& service = make();
    clear();
    // One fully busy interval lifts the load from 0 to 0.3, which is enough for balanced.
    cpu_.addTicks(100, 0);
    queue_.advance(seconds(10));
    EXPECT_EQ(log_.lines(), announced("Équilibré", "0.3", "0.5"));
    EXPECT_EQ(posted_, std::vector<std::string>{"balanced"});
    clear();

    // The change goes unnoticed until the next power check. The sample at 20 seconds still works
    // with mains power and keeps balanced, so it adds nothing to the log.
    power_.setState(PowerState::battery);
    queue_.advance(seconds(20));  // the power check at 30 s
    EXPECT_FALSE(service.isOnACPower());
    auto expected = announced("Économie CPU", "0.5", "1.0");
    // The power message comes before the mode it leads to.
    expected.insert(expected.begin(), "🔌 PerformanceService: Power state changed - Battery");
    EXPECT_EQ(log_.lines(), expected);
    EXPECT_EQ(posted_, std::vector<std::string>{"lowCPU"});
}

TEST_F(PerformanceServiceTest, BatteryGivesLowCPUWhateverTheLoad) {
    power_.setState(PowerState::battery);
    cpu_.setTicks(CpuTicks{.idle = 100});
    auto& service = make();
    EXPECT_FALSE(service.isOnACPower());
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.0);
    // A load of 0 would give low latency on mains, so this result can only come from the battery.
    EXPECT_EQ(service.effectiveMode(), PerformanceMode::lowCPU);

    power_.setState(PowerState::acPower);
    queue_.advance(seconds(30));
    EXPECT_TRUE(service.isOnACPower());
    EXPECT_EQ(service.effectiveMode(), PerformanceMode::lowLatency);
    EXPECT_TRUE(log_.contains("🔌 PerformanceService: Power state changed - AC Power"));
}

TEST_F(PerformanceServiceTest, UnreadablePowerInformationCountsAsMains) {
    // No power reading is available at all. Mains is also what the service starts from, so there
    // is no change to report.
    power_.setState(std::nullopt);
    EXPECT_TRUE(make().isOnACPower());
    EXPECT_TRUE(log_.linesStartingWith("🔌").empty());
}

TEST_F(PerformanceServiceTest, LoadIsTakenOverTheLastIntervalNotSinceBoot) {
    cpu_.setTicks(CpuTicks{.user = 900, .idle = 100});  // a busy boot
    auto& service = make();
    // 900 of 1000 ticks are busy, which gives 0.3 x 0.9 = 0.27.
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.27);
    cpu_.addTicks(0, 1000);  // a quiet ten seconds
    queue_.advance(seconds(10));
    // The interval has no busy ticks, so the old load just decays to 0.189. Measured since boot,
    // the share would be 900 of 2000 and the load would rise to 0.324.
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.7 * 0.27);

    // Nice and system time are busy time too.
    cpu_.setTicks(CpuTicks{.user = 900, .system = 250, .idle = 1600, .nice = 250});
    queue_.advance(seconds(10));
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.3 * 0.5 + 0.7 * 0.7 * 0.27);
}

TEST_F(PerformanceServiceTest, FailedOrUnusableSamplesLeaveTheLoad) {
    cpu_.setTicks(CpuTicks{.user = 50, .idle = 50});
    auto& service = make();
    ASSERT_DOUBLE_EQ(service.systemCPULoad(), 0.15);

    cpu_.setTicks(std::nullopt);  // unreadable
    queue_.advance(seconds(10));
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.15);

    // Equal totals give a difference of 0, which cannot serve as a divisor for the share, so the
    // sample is passed over.
    cpu_.setTicks(CpuTicks{.user = 50, .idle = 50});  // no time passed
    queue_.advance(seconds(10));
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.15);

    // Counters that run backwards give no usable share, but the reading still replaces the
    // baseline for the next one.
    cpu_.setTicks(CpuTicks{.user = 40, .idle = 45});  // a processor went offline
    queue_.advance(seconds(10));
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.15);

    cpu_.addTicks(0, 100);  // measured from the new baseline
    queue_.advance(seconds(10));
    // From 40 busy and 45 idle ticks only idle time was added, so the load decays to 0.105.
    EXPECT_DOUBLE_EQ(service.systemCPULoad(), 0.7 * 0.15);
}

TEST_F(PerformanceServiceTest, FixedModeIsAnnouncedOnEveryApplyAndStoredOnEveryChoice) {
    cpu_.setTicks(CpuTicks{.idle = 100});
    auto& service = make();
    clear();

    service.setSelectedMode(PerformanceMode::balanced);
    EXPECT_EQ(defaults_.stringValue("performanceMode"), "balanced");
    // The choice is already stored while the old mode still holds; code that reads the effective
    // mode right after setting it sees the previous value.
    EXPECT_EQ(service.effectiveMode(), PerformanceMode::lowLatency);  // applied on a later turn
    EXPECT_TRUE(log_.lines().empty());
    queue_.runPending();
    EXPECT_EQ(service.effectiveMode(), PerformanceMode::balanced);
    EXPECT_EQ(log_.lines(), announced("Équilibré", "0.3", "0.5"));
    clear();

    // Picking the same mode again stores and announces it again.
    const int writes = defaults_.writes;
    service.setSelectedMode(PerformanceMode::balanced);
    queue_.runPending();
    EXPECT_EQ(defaults_.writes, writes + 1);
    EXPECT_EQ(log_.lines(), announced("Équilibré", "0.3", "0.5"));
    EXPECT_EQ(posted_, std::vector<std::string>{"balanced"});
    clear();

    // A power change keeps the fixed mode but announces it.
    power_.setState(PowerState::battery);
    // Long enough for one power check, which applies the mode again; the single announcement below
    // matches that one apply.
    queue_.advance(seconds(30));
    EXPECT_FALSE(service.isOnACPower());
    EXPECT_EQ(service.effectiveMode(), PerformanceMode::balanced);
    EXPECT_EQ(posted_, std::vector<std::string>{"balanced"});
    EXPECT_EQ(log_.linesStartingWith("⚡ PerformanceService: Mode is ").size(), 1u);
}

TEST_F(PerformanceServiceTest, FixedModeStopsSamplingTheLoadButKeepsCheckingPower) {
    defaults_.setString("performanceMode", "lowLatency");
    auto& service = make();
    // Read after creation, so reads made while starting up do not count against the limits below.
    const int cpuReads = cpu_.reads();
    const int powerReads = power_.reads();
    clear();
    queue_.advance(seconds(60));
    EXPECT_EQ(cpu_.reads(), cpuReads);
    // Checks at 30 and 60 seconds make two reads, and neither reports anything because the power
    // state is unchanged.
    EXPECT_EQ(power_.reads(), powerReads + 2);
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_TRUE(posted_.empty());

    service.setSelectedMode(PerformanceMode::automatic);
    queue_.advance(seconds(10));
    // Exactly one more read within ten seconds: sampling resumes with its usual interval, and
    // switching back takes no extra sample at once.
    EXPECT_EQ(cpu_.reads(), cpuReads + 1);
}

TEST_F(PerformanceServiceTest, PublishesChangesToSubscribers) {
    cpu_.setTicks(CpuTicks{.idle = 100});
    auto& service = make();
    std::vector<PerformanceMode> effective, selected;
    auto a = service.subscribeEffectiveMode([&](PerformanceMode m) { effective.push_back(m); });
    auto b = service.subscribeSelectedMode([&](PerformanceMode m) { selected.push_back(m); });
    // One call reaches both lists: the choice is published as selected, and the mode it resolves
    // to as effective once the queue has run.
    service.setSelectedMode(PerformanceMode::lowCPU);
    queue_.runPending();
    EXPECT_EQ(selected, std::vector<PerformanceMode>{PerformanceMode::lowCPU});
    EXPECT_EQ(effective, std::vector<PerformanceMode>{PerformanceMode::lowCPU});
}

TEST_F(PerformanceServiceTest, NothingRunsAfterTheServiceIsGone) {
    // Leaves an apply waiting in the queue when the service is destroyed, so the test covers
    // pending work as well as the repeating checks.
    make().setSelectedMode(PerformanceMode::lowCPU);
    service_.reset();
    clear();
    queue_.advance(seconds(60));
    EXPECT_TRUE(log_.lines().empty());
    EXPECT_TRUE(posted_.empty());
    // The silence above could also come from work that runs and does nothing, so this requires
    // that no entry is left in the queue.
    EXPECT_EQ(queue_.pendingCount(), 0u);
}

}  // namespace
}  // namespace tessarine
