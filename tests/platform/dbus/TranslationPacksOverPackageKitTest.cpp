// The translation-pack list's download through the PackageKit client on a
// private session bus: the stand-in installer receives the pair's package,
// and without an installer the list logs one line and ends the download.

#include "language/TranslationPacksDownloader.h"
#include "platform/dbus/QtDBusPackageInstaller.h"

#include "StandInPackageKit.h"
#include "language/testing/ManualTranslationWorker.h"
#include "platform/UserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeTranslationBackend.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/PrivateSessionBus.h"
#include "support/QtEvents.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testsupport::PrivateSessionBus;
using testsupport::runQtEventsUntil;

class TranslationPacksOverPackageKit : public ::testing::Test {
protected:
    // Builds the list against a bus that has no installer yet. A test that wants one calls serve()
    // before it starts the download.
    void SetUp() override {
        if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
        testsupport::ensureQtCoreApplication();
        session = std::make_unique<PrivateSessionBus>();
        installer = std::make_unique<QtDBusPackageInstaller>("com.tessarine.TessarineAI", session->address());
        // Set before the list appears, so that its first look at the pair finds it available but
        // not installed, which the tests then see as a downloadable row.
        backend.setAvailability("fr", "es", TranslationAvailability::supported);
        packs = std::make_unique<TranslationPacksDownloader>(
            TranslationPacksDownloader::Services{service,
                                                 *installer,
                                                 [](const LanguagePair& pair) -> std::optional<std::string> {
                                                     // Just this direction has a package; the reverse
                                                     // pair, Spanish to French, gets none.
                                                     if (pair == LanguagePair{Language::french, Language::spanish})
                                                         return "apertium-fr-es";
                                                     return std::nullopt;
                                                 },
                                                 queue,
                                                 log,
                                                 {},
                                                 {}},
            Language::french, std::vector<Language>{Language::spanish});
        // appear() leaves work on the manual queue, and nothing runs it by itself. Draining the
        // queue here lets each test start with its rows filled in.
        packs->appear();
        queue.runPending();
    }
    // Runs the main queue and Qt's events until the download has ended.
    bool downloadEnds() {
        // Two sources have to be driven together: Qt's events bring the D-Bus reply, and the
        // manual queue holds the work meant for the main thread. Running just one of them would
        // leave the download waiting until the time limit.
        return runQtEventsUntil([&] {
            queue.runPending();
            // The end of the download is not enough, since the list may still be asking for the
            // statuses again. Waiting for the probe as well keeps the tests from reading a stale
            // row.
            return !packs->state().downloadingPair && !packs->state().isProbing;
        });
    }

    // The order of these members matters. `service` is built from the backend, worker, queue and
    // defaults, so they come before it. `packs` comes last and is destroyed first, while the
    // installer, service, queue and log it was given still exist.
    std::unique_ptr<PrivateSessionBus> session;
    testsupport::StandInPackageKit packageKit;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    testing::FakeTranslationBackend backend;
    testing::ManualTranslationWorker worker;
    MemoryUserDefaults defaults;
    AppleTranslationService service{backend, worker, queue, defaults};
    std::unique_ptr<QtDBusPackageInstaller> installer;
    std::unique_ptr<TranslationPacksDownloader> packs;
};

TEST_F(TranslationPacksOverPackageKit, TheInstallerReceivesThePairsPackageAndTheListIsAskedAfresh) {
    ASSERT_TRUE(packageKit.serve(session->address()));
    ASSERT_EQ(packs->state().rows[1].status, AppleTranslationStatus::downloadable);
    packs->download(LanguagePair{Language::french, Language::spanish});
    // Checked before any event has run, so the row must show the download from the moment it is
    // requested.
    EXPECT_TRUE(packs->state().rows[1].isDownloading);
    // The desktop installs the pack while the learner waits.
    backend.setAvailability("fr", "es", TranslationAvailability::installed);
    ASSERT_TRUE(downloadEnds());
    ASSERT_EQ(packageKit.calls.size(), 1u);
    EXPECT_EQ(packageKit.calls[0].packages, QStringList{QStringLiteral("apertium-fr-es")});
    EXPECT_EQ(packs->state().rows[1].status, AppleTranslationStatus::installed);
    EXPECT_TRUE(log.lines().empty());
}

// serve() is not called, so the request finds no owner of the service name and fails.
TEST_F(TranslationPacksOverPackageKit, WithoutAnInstallerOneLineIsLoggedAndTheDownloadEnds) {
    packs->download(LanguagePair{Language::french, Language::spanish});
    ASSERT_TRUE(downloadEnds());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // A match at position 0 means that the line starts with this prefix.
    EXPECT_EQ(lines[0].rfind("⚠️ TranslationPacksDownloader: download translate failed: ", 0), 0u);
    // Longer than the prefix, so some reason follows it. Its text is not fixed here.
    EXPECT_GT(lines[0].size(), std::string("⚠️ TranslationPacksDownloader: download translate failed: ").size());
    // The backend still reports the pair as supported, so the row goes back to offering the
    // download.
    EXPECT_EQ(packs->state().rows[1].status, AppleTranslationStatus::downloadable);
}

}  // namespace
}  // namespace tessarine
