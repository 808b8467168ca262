// The fake realtime service's record of how a client ended a connection:
// the code of a close frame it read, or that none came.

#include "speech/remote/FakeRealtimeService.h"

#include "platform/qtnet/QtWebSocketClient.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

namespace tessarine {
namespace {

using testsupport::FakeRealtimeService;

constexpr const char* kClientEndKey = "sk-test-CLOSE-KEY-0042";

struct ClientEnd {
    const char* name;
    int cancelCode;                      // what the client ends the connection with
    std::optional<int> clientCloseCode;  // what the service records
    bool droppedByClient;
};

void PrintTo(const ClientEnd& end, std::ostream* out) { *out << end.name; }

class FakeRealtimeServiceClientEnd : public ::testing::TestWithParam<ClientEnd> {
protected:
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    FakeRealtimeService service{kClientEndKey};
    QtWebSocketClient client;
};

// A client that drops the connection sends no close frame: Qt's close code
// of such a connection is still its initial 1000, which is not the client's.
TEST_P(FakeRealtimeServiceClientEnd, IsRecordedAsTheServiceSawIt) {
    std::atomic<bool> greeted = false;
    WebSocketRequest request;
    request.url = service.url();
    request.headers.emplace_back("Authorization", std::string("Bearer ") + kClientEndKey);
    WebSocketListener listener;
    listener.onText = [&greeted](const std::string&) { greeted = true; };
    const auto socket = client.open(std::move(request), std::move(listener));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!greeted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(greeted) << "the service's session.created";

    socket->cancel(GetParam().cancelCode);
    ASSERT_TRUE(service.waitUntil([](const auto& cs) { return !cs[0].open; }));
    const FakeRealtimeService::Connection c = service.connection(0);
    EXPECT_EQ(c.clientCloseCode, GetParam().clientCloseCode);
    EXPECT_EQ(c.droppedByClient, GetParam().droppedByClient);
    EXPECT_TRUE(service.problems().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, FakeRealtimeServiceClientEnd,
                         ::testing::Values(ClientEnd{"NormalClosure", webSocketCloseCode::normalClosure, 1000, false},
                                           ClientEnd{"MessageTooBig", webSocketCloseCode::messageTooBig, 1009, false},
                                           ClientEnd{"DroppedWithoutCloseFrame", webSocketCloseCode::abnormalClosure,
                                                     std::nullopt, true}),
                         [](const ::testing::TestParamInfo<ClientEnd>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine
