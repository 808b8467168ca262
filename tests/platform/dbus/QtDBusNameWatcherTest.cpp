// Owners of well-known names on a private session bus: asked, followed as
// they come and go, and a name taken by one connection refused to another.

#include "platform/dbus/QtDBusCrossAppBus.h"
#include "platform/dbus/QtDBusNameWatcher.h"

#include "platform/testing/CapturingLog.h"
#include "support/PrivateSessionBus.h"
#include "support/QtEvents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace tessarine {
namespace {

using testsupport::PrivateSessionBus;
using testsupport::runQtEventsUntil;

TEST(QtDBusNameWatcher, FollowsTheOwnerOfANameAsItComesAndGoes) {
    if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
    testsupport::ensureQtCoreApplication();
    PrivateSessionBus session;
    testing::CapturingLog log;
    QtDBusNameWatcher names(session.address());
    const std::string name = "com.tessarine.TessarinePlayer";
    EXPECT_EQ(names.owner(name), std::nullopt);

    std::vector<std::optional<std::string>> changes;
    auto watch = names.watch(name, [&](const std::optional<std::string>& owner) { changes.push_back(owner); });

    auto owner = std::make_unique<QtDBusCrossAppBus>(log, session.address());
    QtDBusCrossAppBus other(log, session.address());
    ASSERT_TRUE(owner->requestName(name));
    EXPECT_FALSE(other.requestName(name));
    EXPECT_EQ(names.owner(name), owner->uniqueName());
    ASSERT_TRUE(runQtEventsUntil([&] { return changes.size() == 1; }));
    EXPECT_EQ(changes[0], owner->uniqueName());

    // Posting then flushing: the signal has reached the bus before the
    // connection goes.
    std::vector<nlohmann::json> heard;
    auto observing = other.observe("app.tessarine.test.last", [&](const std::string&, const nlohmann::json& info,
                                                                  const std::string&) { heard.push_back(info); });
    ASSERT_TRUE(owner->post("app.tessarine.test.last", {{"running", false}}));
    owner->flush();
    owner.reset();
    ASSERT_TRUE(runQtEventsUntil([&] { return changes.size() == 2 && heard.size() == 1; }));
    EXPECT_EQ(changes[1], std::nullopt);
    EXPECT_EQ(heard[0], (nlohmann::json{{"running", false}}));
    EXPECT_EQ(names.owner(name), std::nullopt);
}

}  // namespace
}  // namespace tessarine
