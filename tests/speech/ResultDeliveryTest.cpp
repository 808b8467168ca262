/*
 * Exercises the path from a posted recognition result to the listeners: postWords and postText
 * leave blocks on a ManualMainQueue, and no listener hears of them until runPending is called on
 * the test thread. The fixture tests record both callbacks as strings in one list, so one
 * comparison checks content and the order of words against text. Word results carry the session
 * that beginSession returned, and whether they get through depends on the state when the queue
 * runs, not when they were posted. The last two tests build their own delivery, to post from a
 * second thread and to destroy it before its blocks run.
 */
#include "speech/ResultDelivery.h"

#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

TimedWordDelta delta(std::vector<std::string> committed, std::vector<std::string> tail, double time = 1.0) {
    TimedWordDelta d;
    for (auto& t : committed) d.newlyCommitted.push_back(TimedWord::make(t, 0, 0.1, 1.0f));
    for (auto& t : tail) d.volatileTail.push_back(TimedWord::make(t, 0, 0.1, 1.0f));
    d.audioTime = time;
    return d;
}

struct Listener {
    std::vector<std::string> events;  // in the order they arrived
    void attach(ResultDelivery& delivery) {
        // Both callbacks capture this, so a Listener must stay where it is for as long as the
        // delivery may call it.
        delivery.setOnWords([this](const TimedWordDelta& d) {
            events.push_back("words " + std::to_string(d.newlyCommitted.size()) + "+" +
                             std::to_string(d.volatileTail.size()));
        });
        delivery.setOnTranscription([this](const std::string& text, bool isFinal) {
            events.push_back("text '" + text + "'" + (isFinal ? " final" : ""));
        });
    }
};

class ResultDeliveryTest : public ::testing::Test {
protected:
    testing::ManualMainQueue queue;
    // Members are built in declaration order, so queue has to stay above the delivery constructed
    // from it.
    ResultDelivery delivery{queue};
    Listener listener;
    void SetUp() override { listener.attach(delivery); }
};

TEST_F(ResultDeliveryTest, WordsFirstThenTheJoinedTextOnTheMainQueue) {
    const auto session = delivery.beginSession();
    delivery.postWords(session, delta({"Bonjour,", "le"}, {"monde"}), false);
    EXPECT_TRUE(listener.events.empty());  // nothing before the main queue runs
    queue.runPending();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"words 2+1", "text 'Bonjour, le monde'"}));
}

TEST_F(ResultDeliveryTest, AnEmptyStepReachesOnlyTheWordListener) {
    const auto session = delivery.beginSession();
    // Even with the final flag set, a delta without words yields no text event.
    delivery.postWords(session, delta({}, {}), true);
    queue.runPending();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"words 0+0"}));
}

TEST_F(ResultDeliveryTest, ListenersAreReadWhenTheBlockRuns) {
    const auto session = delivery.beginSession();
    delivery.postWords(session, delta({"un"}, {}), true);
    delivery.setOnTranscription({});  // cleared after posting, before running
    queue.runPending();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"words 1+0"}));
}

TEST_F(ResultDeliveryTest, ResultsOfAReplacedSessionAreDroppedThoseOfAStoppedOneDelivered) {
    const auto first = delivery.beginSession();
    delivery.postWords(first, delta({"old"}, {}), false);
    // Beginning the second session before the queue runs is what makes the waiting "old" block
    // stale.
    const auto second = delivery.beginSession();
    EXPECT_NE(first, second);
    delivery.postWords(second, delta({"new"}, {}), false);
    queue.runPending();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"words 1+0", "text 'new'"}));

    listener.events.clear();
    delivery.postWords(second, delta({"last"}, {}), true);
    // Ending a session clears the current one but begins no successor, so the block already queued
    // for it still goes out.
    delivery.endSession();
    EXPECT_FALSE(delivery.currentSession());
    queue.runPending();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"words 1+0", "text 'last' final"}));
}

TEST_F(ResultDeliveryTest, TextResults) {
    // No session has been begun here: text results take none and still arrive.
    delivery.postText("hola", false);
    delivery.postText("hola amigos", true);
    queue.runPending();
    EXPECT_EQ(listener.events, (std::vector<std::string>{"text 'hola'", "text 'hola amigos' final"}));
}

TEST(ResultDelivery, BlocksPostedFromAnotherThreadArriveInOrder) {
    testing::ManualMainQueue queue;
    ResultDelivery delivery(queue);
    std::vector<double> times;
    delivery.setOnWords([&](const TimedWordDelta& d) { times.push_back(d.audioTime); });
    const auto session = delivery.beginSession();
    std::thread worker([&] {
        // The loop index travels as audioTime and serves as a sequence number, so the final loop
        // can spot a lost or reordered block.
        for (int i = 0; i < 50; ++i) delivery.postWords(session, delta({"w"}, {}, i), false);
    });
    worker.join();
    queue.runPending();
    ASSERT_EQ(times.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(times[static_cast<std::size_t>(i)], i);
}

TEST(ResultDelivery, BlocksOutlivingTheirDeliveryDoNothing) {
    testing::ManualMainQueue queue;
    int calls = 0;
    {
        ResultDelivery delivery(queue);
        delivery.setOnWords([&](const TimedWordDelta&) { ++calls; });
        // Both blocks are still queued when the scope closes and destroys the delivery; calls and
        // queue live outside it.
        delivery.postWords(delivery.beginSession(), delta({"w"}, {}), false);
        delivery.postText("w", true);
    }
    queue.runPending();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tessarine
