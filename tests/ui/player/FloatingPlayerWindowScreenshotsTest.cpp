// The floating player window with its status line, rendered to
// <build>/screenshots/player-window/*.png.

#include "model/AppStateService.h"
#include "platform/testing/FakeWindowSystem.h"
#include "ui/QtTestApplication.h"
#include "ui/foundation/Symbol.h"
#include "ui/player/AppStatusView.h"
#include "ui/player/FloatingPlayerWindow.h"
#include "ui/testing/Screenshot.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

namespace shots = ui::testing;

// Drives one AppStateService through startup, progress and shutdown, checks what the status view
// shows at each stage, and saves a picture of the window for the first three. The view reads the
// service it was built on, so a test changes the service and then looks at the view, with no
// events processed between. The service and the fake window system are fixture members and so
// outlive the windows made inside the tests. A second test swaps the window's content and checks
// that the old widget is destroyed.
class FloatingPlayerWindowScreenshots : public ::testing::Test {
protected:
    tessarine::testing::FakeWindowSystem windowSystem;
    AppStateService status;
    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/player-window";

    void SetUp() override { uitest::application(); }
    void TearDown() override { uitest::processEvents(); }

    // Uses EXPECT throughout, so a bad picture is reported under its name and the later stages are
    // still shot.
    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts) {
        const QImage image = shots::render(widget);
        QDir().mkpath(directory);
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty()) << name.toStdString();
        EXPECT_GT(shots::inkRatio(image), 0.01) << name.toStdString() << " is blank";
        const QStringList problems = shots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }
};

TEST_F(FloatingPlayerWindowScreenshots, StatusLineWhileStartingAndStopping) {
    FloatingPlayerWindow window(windowSystem);
    auto* view = new AppStatusView(status);
    window.setContentView(view);
    window.resize(1000, 260);

    status.beginStartup();
    window.show();
    EXPECT_EQ(view->symbol()->symbolName(), "gear");
    EXPECT_FALSE(view->progressBar()->isVisible());
    shoot(window, "01-starting", {"Démarrage en cours..."});

    status.setStatusMessage("Chargement du modèle de reconnaissance...");
    status.setProgress(0.4);
    EXPECT_TRUE(view->progressBar()->isVisible());
    // The service takes a fraction and the bar counts in thousandths: 0.4 reads as 400.
    EXPECT_EQ(view->progressBar()->value(), 400);
    shoot(window, "02-starting-with-progress", {"Chargement du modèle de reconnaissance..."});

    status.beginShutdown();
    status.setStatusMessage("Au revoir sur Tessarine !");
    EXPECT_EQ(view->symbol()->symbolName(), "power");
    shoot(window, "03-stopping", {"Au revoir sur Tessarine !"});

    status.endTransition();
    EXPECT_FALSE(view->messageLabel()->isVisible());
}

TEST_F(FloatingPlayerWindowScreenshots, ContentIsReplaced) {
    FloatingPlayerWindow window(windowSystem);
    auto* first = new QLabel(QStringLiteral("Un"));
    window.setContentView(first);
    // A QPointer turns null when its widget is destroyed, so the deletion can be checked without
    // touching a dangling pointer.
    QPointer<QLabel> watched(first);
    window.setContentView(new QLabel(QStringLiteral("Deux")));
    uitest::processEvents();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(static_cast<QLabel*>(window.contentView())->text(), QStringLiteral("Deux"));
    EXPECT_FALSE(symbolIcon("gear").isNull());
}

}  // namespace
}  // namespace tessarine::ui
