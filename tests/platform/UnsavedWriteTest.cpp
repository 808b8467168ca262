/*
 * Follows the notice that a store could not save, from the first failure to the write that ends
 * the run. A run has two separate states: whether something is still to be written, and the reason
 * shown, which dismissing clears while the first stays. Subscribers hear changes of the reason,
 * not each report.
 */
#include "platform/UnsavedWrite.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

// A store that keeps failing tells the learner once, not at every try; the
// next good write takes the message back.
TEST(UnsavedWrite, ARunOfFailuresIsToldOnceUntilAWriteSucceeds) {
    UnsavedWrite unsaved;
    std::vector<std::optional<std::string>> told;
    auto watch = unsaved.subscribe([&](const std::optional<std::string>& reason) { told.push_back(reason); });

    unsaved.written();
    EXPECT_TRUE(told.empty()) << "nothing to take back";
    unsaved.failed("disk full");
    unsaved.failed("disk full again");
    EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"disk full"}));
    EXPECT_TRUE(unsaved.pending());
    EXPECT_EQ(unsaved.reason(), "disk full");

    unsaved.dismiss();
    unsaved.failed("still full");
    EXPECT_EQ(unsaved.reason(), std::nullopt) << "dismissed: not shown again in this run";
    EXPECT_TRUE(unsaved.pending()) << "but still to be written";

    unsaved.written();
    EXPECT_FALSE(unsaved.pending());
    unsaved.failed("full once more");
    EXPECT_EQ(unsaved.reason(), "full once more") << "a new run is told again";
    unsaved.written();
    // The first nullopt comes from dismiss. The written call after it adds nothing, as the reason
    // was already gone; the last nullopt comes from the final written.
    EXPECT_EQ(told,
              (std::vector<std::optional<std::string>>{"disk full", std::nullopt, "full once more", std::nullopt}));

    watch.reset();
    unsaved.failed("unheard");
    EXPECT_EQ(told.size(), 4u);
}

TEST(UnsavedWrite, ReportsFromAWorkerThreadReachTheSubscriber) {
    UnsavedWrite unsaved;
    std::optional<std::string> told;
    auto watch = unsaved.subscribe([&](const std::optional<std::string>& reason) { told = reason; });
    std::thread worker([&] { unsaved.failed("from the writer"); });
    // Nothing here runs an event loop, so the handler must have run by the time the worker is
    // joined. The join also orders its write to told before the read below.
    worker.join();
    EXPECT_EQ(told, "from the writer");
}

}  // namespace
}  // namespace tessarine
