/*
 * Asks an updater for a check twice and expects it to stay unavailable, to notify no subscriber,
 * and to log one line per request.
 */
#include "app/AppUpdater.h"

#include "platform/testing/CapturingLog.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(AppUpdater, ChecksNeverStartAndAskingLogsOneLine) {
    testing::CapturingLog log;
    AppUpdater updater(log);
    EXPECT_FALSE(updater.canCheckForUpdates());
    int changes = 0;
    auto subscription = updater.subscribeCanCheckForUpdates([&](const bool&) { ++changes; });
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_EQ(changes, 0);
    // Fatal on failure, because the next line reads element 0.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], AppUpdater::kNoUpdaterLine);
    updater.checkForUpdates();
    EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace tessarine
