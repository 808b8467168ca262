/*
 * Follows the final setup screen from appear() to continueToApp(). appear() posts an analysis task
 * that, once the queue is run, fills in the machine's information and the stored startup choice;
 * until then the state holds placeholders. select() changes the state only, and continueToApp()
 * writes the choice to the defaults before it calls the owner. The machine's processor, memory and
 * version come from a fake that the tests change before they build a model.
 */
#include "audio/SuccessViewModel.h"

#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/ManualMainQueue.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::FakeSystemInformation;
using testing::ManualMainQueue;
using Choice = SuccessViewModel::StartupChoice;
using Tier = SystemCapabilities::GPUTier;

class SuccessViewModelTest : public ::testing::Test {
protected:
    ManualMainQueue queue;
    MemoryUserDefaults defaults;
    FakeSystemInformation system;
    int continues = 0;
    // The model gets a lambda that looks this member up at each call, so a test can replace it
    // even after make().
    std::function<void()> onContinue = [this] { ++continues; };

    std::unique_ptr<SuccessViewModel> make() {
        return std::make_unique<SuccessViewModel>(
            defaults, queue, system, [] { return Tier::midRangeGPU; }, [this] { onContinue(); });
    }
    // Runs a whole analysis on a new model, so changes to `system` made just before are seen. The
    // information is returned by value because the model is gone when this returns.
    SuccessViewModel::SystemInfo analyzed() {
        auto model = make();
        model->appear();
        queue.runPending();
        return model->state().systemInfo;
    }
};

TEST_F(SuccessViewModelTest, LoadsUntilTheAnalysisTaskHasRun) {
    auto model = make();
    model->appear();
    EXPECT_TRUE(model->state().isLoadingInfo);
    EXPECT_EQ(model->state().systemInfo, SuccessViewModel::SystemInfo{}) << "the placeholder";
    queue.runPending();
    EXPECT_FALSE(model->state().isLoadingInfo);
    EXPECT_EQ(model->state().systemInfo.gpuTier, Tier::midRangeGPU);
    EXPECT_EQ(model->state().systemInfo.cpuCores, 8);
    // The tier comes from the function given in make(), which supplies no name, so the name stays
    // empty.
    EXPECT_EQ(model->state().systemInfo.gpuName, "");
}

TEST_F(SuccessViewModelTest, AnalysisOfAScreenThatWentIsDropped) {
    auto model = make();
    model->appear();
    // The task is already queued and still runs, as the count of 1 shows; it must notice that its
    // model is gone.
    model.reset();
    EXPECT_EQ(queue.runPending(), 1u);  // runs, finds nothing to fill
}

TEST_F(SuccessViewModelTest, RecommendsTheTransducerWhateverTheProcessor) {
    // An absent brand and an empty one are separate cases, and neither may change the
    // recommendation.
    for (const std::optional<std::string>& brand :
         {std::optional<std::string>("Apple M2 Pro"),
          std::optional<std::string>("Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz"),
          std::optional<std::string>("AMD Ryzen 7 5800U"), std::optional<std::string>(),
          std::optional<std::string>("")}) {
        system.brand = brand;
        const auto info = analyzed();
        SCOPED_TRACE(brand.value_or("(none)"));
        EXPECT_EQ(info.recommendedASR.engine, "Parakeet V3");
        EXPECT_EQ(info.recommendedASR.reason, SuccessViewModel::linuxRecommendationReason);
        EXPECT_TRUE(info.recommendedASR.isParakeetV3Compatible);
        // No alternative is offered, so the result is empty rather than an empty text.
        EXPECT_FALSE(SuccessViewModel::alternativesText(info.recommendedASR).has_value());
    }
    system.brand = std::nullopt;
    EXPECT_EQ(analyzed().cpuName, "Unknown");
}

TEST_F(SuccessViewModelTest, MemoryIsWholeGibibytesRoundedDownAndVersionIsMajorDotMinor) {
    // One byte short of 16 GiB (17,179,869,184), so whole division gives 15, where rounding to the
    // nearest would give 16.
    system.memory = 17'179'869'183ull;
    system.version = {15, 1, 2};
    auto info = analyzed();
    EXPECT_EQ(info.ramGB, 15);
    EXPECT_EQ(SuccessViewModel::memoryText(info), "15 Go");
    EXPECT_EQ(info.osVersion, "15.1");

    system.memory = 8ull << 30;
    system.version = {13, 6, 0};
    info = analyzed();
    EXPECT_EQ(SuccessViewModel::memoryText(info), "8 Go");
    EXPECT_EQ(info.osVersion, "13.6");
}

TEST_F(SuccessViewModelTest, TheStoredChoiceIsPreselectedOnceLoaded) {
    struct Case {
        std::optional<std::string> stored;
        Choice expected;
    };
    // Only the exact lower-case words count: "Always" and the empty string fall back to asking, as
    // an absent value does.
    const Case cases[] = {
        {std::nullopt, Choice::askEachTime}, {"always", Choice::alwaysShow},  {"never", Choice::neverShow},
        {"ask", Choice::askEachTime},        {"Always", Choice::askEachTime}, {"", Choice::askEachTime},
    };
    for (const auto& c : cases) {
        // The defaults are shared by all the passes, so the value of the previous case is cleared
        // first; otherwise the absent case could read an old one.
        defaults.remove("startupPanelChoice");
        if (c.stored) defaults.setString("startupPanelChoice", *c.stored);
        auto model = make();
        model->appear();
        // Before the task has run the state still asks each time: with "never" stored it goes from
        // askEachTime here to neverShow after runPending().
        EXPECT_EQ(model->state().showStartupChoice, Choice::askEachTime);
        queue.runPending();
        EXPECT_EQ(model->state().showStartupChoice, c.expected) << c.stored.value_or("(absent)");
    }
    // A value of the wrong type is treated like an unknown word.
    defaults.setValue("startupPanelChoice", 3);  // not a string
    EXPECT_EQ(SuccessViewModel::storedChoice(defaults), Choice::askEachTime);
}

TEST_F(SuccessViewModelTest, ContinueStoresTheChoiceThenHandsOver) {
    struct Case {
        Choice choice;
        std::string raw;
        bool never;
    };
    // The "never" case comes first on purpose of the check: it sets both flags to true in the
    // shared defaults, so the next two cases pass only if continuing also turns the flags off
    // again.
    const Case cases[] = {
        {Choice::neverShow, "never", true},
        {Choice::askEachTime, "ask", false},
        {Choice::alwaysShow, "always", false},
    };
    for (const auto& c : cases) {
        auto model = make();
        model->appear();
        queue.runPending();
        model->select(c.choice);
        std::optional<std::string> storedAtHandOver;
        // Reads the defaults at the moment of the hand-over. Looking after continueToApp() could
        // not tell whether the choice was saved before or after the callback.
        onContinue = [&] {
            ++continues;
            storedAtHandOver = defaults.stringValue("startupPanelChoice");
        };
        model->continueToApp();
        EXPECT_EQ(storedAtHandOver, c.raw) << "saved before onContinue";
        EXPECT_EQ(defaults.boolValue("skipAudioSetupOnLaunch"), c.never);
        EXPECT_EQ(defaults.boolValue("hasCompletedAudioDriverSetup"), c.never);
    }
    // One hand-over for each case, so the callback is not called twice.
    EXPECT_EQ(continues, 3);
}

TEST_F(SuccessViewModelTest, TappingRowsStoresNothing) {
    auto model = make();
    model->appear();
    queue.runPending();
    model->select(Choice::neverShow);
    model->select(Choice::alwaysShow);
    EXPECT_EQ(model->state().showStartupChoice, Choice::alwaysShow);
    // Checks that the keys are absent, not merely false: leaving the screen without continuing
    // must leave no trace.
    EXPECT_FALSE(defaults.contains("startupPanelChoice"));
    EXPECT_FALSE(defaults.contains("skipAudioSetupOnLaunch"));
    EXPECT_FALSE(defaults.contains("hasCompletedAudioDriverSetup"));
}

TEST(SuccessViewModel, StartupChoicesRoundTripThroughTheirRawValues) {
    for (Choice choice : SuccessViewModel::allStartupChoices) {
        EXPECT_EQ(SuccessViewModel::startupChoice(SuccessViewModel::rawValue(choice)), choice);
    }
    // An unknown word gives no choice here; falling back to askEachTime is left to storedChoice().
    EXPECT_EQ(SuccessViewModel::startupChoice("sometimes"), std::nullopt);
}

}  // namespace
}  // namespace tessarine
