// Per-key change observation of both settings stores: who is told, when,
// and that a handler sees the new value and may read the store (the file
// store must not hold its lock while telling).

#include "platform/JsonFileUserDefaults.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testsupport::TempDir;

void exerciseObservation(UserDefaults& d) {
    std::vector<std::string> seen;
    auto opacity = d.observe("windowOpacity", [&] {
        seen.push_back("opacity=" + (d.contains("windowOpacity") ? d.value("windowOpacity")->dump() : "none"));
    });
    auto color = d.observe("windowBackgroundColor", [&] { seen.push_back("color"); });

    d.setDouble("windowOpacity", 0.3);
    d.setString("other", "x");
    d.setString("windowBackgroundColor", "#000000");
    d.setDouble("windowOpacity", 0.3);  // unchanged values are still reported
    d.remove("windowOpacity");
    EXPECT_EQ(seen, (std::vector<std::string>{"opacity=0.3", "color", "opacity=0.3", "opacity=none"}));

    seen.clear();
    color.reset();
    d.setString("windowBackgroundColor", "#FFFFFF");
    d.setDouble("windowOpacity", 1.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"opacity=1.0"}));
}

TEST(UserDefaultsObservation, MemoryStoreTellsTheObserversOfTheChangedKeyOnly) {
    MemoryUserDefaults d;
    exerciseObservation(d);
}

TEST(UserDefaultsObservation, FileStoreTellsAfterTheWriteAndLetsTheHandlerReadIt) {
    TempDir dir;
    CapturingLog log;
    JsonFileUserDefaults d(dir / "settings.json", log);
    exerciseObservation(d);
}

TEST(UserDefaultsObservation, AHandlerMayEndSubscriptionsWhileBeingTold) {
    MemoryUserDefaults d;
    int first = 0, second = 0;
    Subscription a, b;
    a = d.observe("k", [&] {
        ++first;
        a.reset();
        b.reset();  // the second one is not told any more
    });
    b = d.observe("k", [&] { ++second; });
    d.setBool("k", true);
    d.setBool("k", false);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(UserDefaultsObservation, ASubscriptionMayOutliveItsStore) {
    Subscription kept;
    {
        MemoryUserDefaults d;
        kept = d.observe("k", [] {});
    }
    kept.reset();  // nothing left to remove from; must not crash
    SUCCEED();
}

}  // namespace
}  // namespace tessarine
