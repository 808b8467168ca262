// The companion-player gate window's content, rendered to
// <build>/screenshots/player-required/*.png.

#include "model/PlayerRequiredViewModel.h"
#include "platform/testing/ManualMainQueue.h"
#include "ui/QtTestApplication.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/shell/PlayerRequiredView.h"
#include "ui/testing/Screenshot.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

namespace shots = ui::testing;

// Runs the gate window through waiting, download opened and page not opened, taking a picture at
// each stage. Callbacks made here stand in for the player check and the browser, and the queue's
// clock moves only when the test advances it.
TEST(PlayerRequiredViewScreenshots, WaitingThenDownloadOpened) {
    uitest::application();
    tessarine::testing::ManualMainQueue queue;
    // Declared before the view model because its callbacks refer to them: locals are destroyed in
    // reverse order, so the view and the model go first.
    int checks = 0;
    int opened = 0;
    std::function<void(const std::string&)> failed;
    // The comma counts the call, then answers false: the player is never found, so the window
    // keeps waiting.
    PlayerRequiredViewModel viewModel({queue, [&] { return ++checks, false; },
                                       [&](std::function<void(const std::string&)> f) {
                                           ++opened;
                                           // Kept so that the test can report the failure later,
                                           // after the picture of the opened download.
                                           failed = std::move(f);
                                       },
                                       [] {}});
    PlayerRequiredView view(viewModel);
    view.show();
    EXPECT_EQ(checks, 1);  // showing the window makes the first check
    EXPECT_EQ(view.mascotSlot()->height(), PlayerRequiredView::kMascotHeight);
    auto* mascot = uitest::findWidget<DivorView>(view.mascotSlot());
    ASSERT_NE(mascot, nullptr);
    EXPECT_EQ(mascot->divor(), (Divor{Divor::Expression::stoked, PlayerRequiredView::kMascotHeight}));
    EXPECT_EQ(mascot->height(), PlayerRequiredView::kMascotHeight);

    const QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/player-required";
    QDir().mkpath(directory);
    auto shoot = [&](const QString& name, const QStringList& keyTexts) {
        const QImage image = shots::render(view);
        // The image is measured in device pixels: at a ratio of 2 it is twice kWidth wide, hence
        // the division.
        EXPECT_EQ(image.width() / image.devicePixelRatio(), PlayerRequiredView::kWidth);
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty());
        EXPECT_GT(shots::inkRatio(image), 0.01);
        const QStringList problems = shots::layoutProblems(view, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << problems.join("\n  ").toStdString();
    };
    shoot("01-waiting", {"Tessarine AI fonctionne avec Tessarine Player", "Télécharger Tessarine Player",
                         "En attente de Tessarine Player…"});

    view.downloadButton()->click();
    EXPECT_EQ(opened, 1);
    shoot("02-download-opened", {"Installe le Player : cette fenêtre se fermera toute seule."});
    EXPECT_FALSE(view.addressLabel()->isVisible());

    // No browser: the address is there to open by hand.
    failed("https://tessarine.app/player");
    view.adjustSize();  // as the gate window's layout does
    EXPECT_TRUE(view.addressLabel()->isVisible());
    shoot("03-page-not-opened", {PlayerRequiredViewModel::kPageNotOpenedStatus, "https://tessarine.app/player"});

    view.hide();
    // Ten seconds of the queue's time bring no second check once the window is hidden.
    queue.advance(std::chrono::seconds(10));
    EXPECT_EQ(checks, 1);
    uitest::processEvents();
}

}  // namespace
}  // namespace tessarine::ui
