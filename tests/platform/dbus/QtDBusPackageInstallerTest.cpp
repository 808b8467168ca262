// Package installation through a stand-in of PackageKit's session service on
// a private session bus: the call it receives, its refusal, and no service.

#include "platform/dbus/QtDBusPackageInstaller.h"

#include "StandInPackageKit.h"
#include "support/PrivateSessionBus.h"
#include "support/QtEvents.h"
#include "support/RunningAsync.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using testsupport::PrivateSessionBus;
using testsupport::RunningAsync;
using testsupport::runQtEventsUntil;
using testsupport::StandInPackageKit;

class QtDBusPackageInstallerTest : public ::testing::Test {
protected:
    // Each test gets a bus of its own, because the tests differ in whether the installer service
    // is on it and a name left by one would change the outcome of another.
    void SetUp() override {
        if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
        testsupport::ensureQtCoreApplication();
        session = std::make_unique<PrivateSessionBus>();
    }
    void serve() { ASSERT_TRUE(packageKit.serve(session->address())); }
    // Runs the installation to its end; the error's text, none when it installed.
    std::optional<std::string> install(QtDBusPackageInstaller& installer, std::vector<std::string> names) {
        std::optional<std::string> failure;
        // The coroutine reaches `names`, `installer` and `failure` through this lambda's captures,
        // which live in the lambda object and not in the coroutine. It therefore needs a name and
        // must outlive `running`; calling a temporary lambda would leave the captures dangling
        // after the first suspension.
        auto body = [&]() -> Async<void> {
            try {
                co_await installer.installPackageNames(names);
            } catch (const PackageInstallError& error) {
                failure = error.what();
            }
        };
        RunningAsync<void> running(body());
        // A timeout is recorded as a test failure but does not stop here, so the function then
        // returns no error text, just as for a success.
        EXPECT_TRUE(runQtEventsUntil([&] { return running.isFinished(); }));
        return failure;
    }

    std::unique_ptr<PrivateSessionBus> session;
    StandInPackageKit packageKit;
};

TEST_F(QtDBusPackageInstallerTest, AsksTheSessionInstallerForThePackageByName) {
    serve();
    QtDBusPackageInstaller installer("com.tessarine.TessarineAI", session->address());
    EXPECT_EQ(install(installer, {"apertium-fr-es"}), std::nullopt);
    ASSERT_EQ(packageKit.calls.size(), 1u);
    EXPECT_EQ(packageKit.calls[0].signature, QStringLiteral("asssa{sv}"));
    EXPECT_EQ(packageKit.calls[0].packages, QStringList{QStringLiteral("apertium-fr-es")});
    EXPECT_EQ(packageKit.calls[0].interaction, QStringLiteral("show-confirm-install,show-progress"));
    EXPECT_EQ(packageKit.calls[0].desktopId, QStringLiteral("com.tessarine.TessarineAI"));
}

TEST_F(QtDBusPackageInstallerTest, ARefusalFailsWithTheInstallersMessage) {
    packageKit.refusal = QStringLiteral("Aborted by user");
    serve();
    QtDBusPackageInstaller installer("com.tessarine.TessarineAI", session->address());
    EXPECT_EQ(install(installer, {"apertium-fr-es"}), "Aborted by user");
}

// Covers two different failures: a working bus on which nobody owns the service name, and an
// address that leads to no bus at all. The wording is left open; for the first, the error must at
// least carry some text.
TEST_F(QtDBusPackageInstallerTest, WithoutTheServiceTheInstallationFails) {
    QtDBusPackageInstaller installer("com.tessarine.TessarineAI", session->address());
    const auto failure = install(installer, {"apertium-fr-es"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    QtDBusPackageInstaller noBus("com.tessarine.TessarineAI", "unix:path=/nonexistent/bus");
    EXPECT_TRUE(install(noBus, {"apertium-fr-es"}).has_value());
}

}  // namespace
}  // namespace tessarine
