// The cross-application bus on a private session bus: two connections of
// this process, and other programs (gdbus, dbus-monitor) on the same bus.

#include "platform/dbus/QtDBusCrossAppBus.h"

#include "platform/testing/CapturingLog.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/QtEvents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <memory>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testsupport::PrivateSessionBus;

// Holds copies of what the handler was given by reference, so the assertions can read them after
// the handler has returned.
struct Received {
    std::string name;
    nlohmann::json userInfo;
    std::string sender;
};

class QtDBusCrossAppBusTest : public ::testing::Test {
protected:
    // Starts one bus for the whole suite. When a program is missing, the pointer stays null and
    // SetUp() skips each test, so nothing dereferences it.
    static void SetUpTestSuite() {
        if (PrivateSessionBus::missingProgram()) return;
        testsupport::ensureQtCoreApplication();
        session = new PrivateSessionBus();
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
        ASSERT_NE(session, nullptr);
    }
    // Each call opens a further connection on the shared bus, so two calls in one test give a
    // sender and a receiver with different unique names. The check is EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    std::unique_ptr<QtDBusCrossAppBus> connect() {
        auto bus = std::make_unique<QtDBusCrossAppBus>(log, session->address());
        EXPECT_TRUE(bus->isConnected());
        return bus;
    }
    // The handler keeps a reference to `into`, so the vector must outlive the subscription. The
    // tests declare the vector first, which destroys it last. The caller has to hold the returned
    // Subscription for as long as it wants deliveries.
    Subscription record(CrossAppBus& bus, const std::string& name, std::vector<Received>& into) {
        return bus.observe(name, [&into](const std::string& n, const nlohmann::json& info, const std::string& sender) {
            into.push_back({n, info, sender});
        });
    }

    static inline PrivateSessionBus* session = nullptr;
    CapturingLog log;
};

TEST_F(QtDBusCrossAppBusTest, AnotherConnectionReceivesTheNameTheUserInfoAndTheSender) {
    auto ours = connect();
    auto theirs = connect();
    std::vector<Received> received, other;
    auto subscription = record(*theirs, "app.tessarine.ai.state", received);
    auto otherName = record(*theirs, "app.tessarine.other", other);

    // One value of each JSON kind. 9007199254740993 is 2^53 + 1, which a double cannot hold: a
    // detour through floating point would bring back 9007199254740992 and fail the comparison.
    const nlohmann::json info = {{"text", "Prêt ✓"},          {"running", true},   {"count", -42},
                                 {"big", 9007199254740993LL}, {"ratio", 0.25},     {"nested", {{"language", "fr"}}},
                                 {"list", {"a", 1}},          {"nothing", nullptr}};
    ASSERT_TRUE(ours->post("app.tessarine.ai.state", info));
    ASSERT_TRUE(ours->post("app.tessarine.ai.state"));
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return received.size() == 2; }));

    // A key whose value is null is expected to be absent on the receiving side, not to arrive as
    // null.
    nlohmann::json expected = info;
    expected.erase("nothing");
    EXPECT_EQ(received[0].name, "app.tessarine.ai.state");
    EXPECT_EQ(received[0].userInfo, expected);
    EXPECT_EQ(received[0].sender, ours->uniqueName());
    EXPECT_EQ(received[0].sender.rfind(":", 0), 0u);
    // A post without user info arrives as an empty object, so observers can look up keys without
    // first testing for null.
    EXPECT_EQ(received[1].userInfo, nlohmann::json::object());
    EXPECT_TRUE(other.empty());

    subscription.reset();
    ASSERT_TRUE(ours->post("app.tessarine.ai.state"));
    // The second post acts as a fence. Signals from one connection arrive in the order sent, so
    // once this one is in `other`, the state signal before it would have been delivered too.
    // Without it, an unchanged `received` could just mean that the signal was still on its way.
    ASSERT_TRUE(ours->post("app.tessarine.other"));
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return other.size() == 1; }));
    EXPECT_EQ(received.size(), 2u) << "no longer observed";
}

// What another program sends in the wire form reaches the observers, and what
// this one sends is the wire form.
TEST_F(QtDBusCrossAppBusTest, SpeaksTheWireFormWithOtherPrograms) {
    for (const char* program : {"gdbus", "dbus-monitor"})
        if (!testsupport::findExecutable(program)) GTEST_SKIP() << program << " is not installed";
    auto ours = connect();
    std::vector<Received> received;
    auto subscription = record(*ours, "app.tessarine.vocabulary.changed", received);
    // The arguments are in GVariant text form: the name as a string, then a dictionary whose value
    // is wrapped in a variant by the angle brackets. The observer must see that value unwrapped,
    // as the plain JSON string "companion".
    const auto sent =
        testsupport::runProcess({"gdbus", "emit", "--session", "--object-path", "/app/tessarine/CrossApp", "--signal",
                                 "app.tessarine.CrossApp.Notification", "'app.tessarine.vocabulary.changed'",
                                 "@a{sv} {'owner': <'companion'>}"});
    ASSERT_TRUE(sent.succeeded()) << sent.output;
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].userInfo, (nlohmann::json{{"owner", "companion"}}));

    testsupport::TempDir dir;
    // The monitor runs until the test ends, so its output goes to a file that can be read
    // repeatedly meanwhile.
    const auto output = dir / "monitor.txt";
    testsupport::ChildProcess monitor({"dbus-monitor", "--session", "type='signal',interface='app.tessarine.CrossApp'"},
                                      {}, output);
    // Opens the file anew on each call, so each poll sees what the monitor has written since the
    // last one.
    auto text = [&] {
        std::ifstream in(output);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Its first line comes once it listens.
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return text().find("NameAcquired") != std::string::npos; }));
    // The bus does not keep signals for late listeners, so this post must stay after the wait
    // above.
    ASSERT_TRUE(ours->post("app.tessarine.vocabulary.inbox"));
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return text().find("vocabulary.inbox") != std::string::npos; }));
    const std::string seen = text();
    EXPECT_NE(seen.find("path=/app/tessarine/CrossApp; interface=app.tessarine.CrossApp; member=Notification"),
              std::string::npos)
        << seen;
    // The dictionary follows the name even though the post gave no user info, so the signal keeps
    // its two arguments.
    EXPECT_NE(seen.find("string \"app.tessarine.vocabulary.inbox\"\n   array ["), std::string::npos) << seen;
}

// The missing bus is reported when the object is built. Observing, posting and asking for the name
// then stay harmless calls that give an empty or false result.
TEST(QtDBusCrossAppBusWithoutBus, SaysSoOnceAndCarriesOn) {
    testsupport::ensureQtCoreApplication();
    CapturingLog log;
    QtDBusCrossAppBus bus(log, std::string("unix:path=/nonexistent/tessarine-bus"));
    EXPECT_FALSE(bus.isConnected());
    EXPECT_EQ(log.linesStartingWith("⚠️ CrossAppBus: No D-Bus session bus").size(), 1u);
    auto subscription = bus.observe("x", [](const std::string&, const nlohmann::json&, const std::string&) {});
    EXPECT_FALSE(bus.post("x"));
    EXPECT_EQ(bus.uniqueName(), "");
    // Counts all lines, not just those with the prefix checked above, so it also shows that the
    // calls in between logged nothing.
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace tessarine
