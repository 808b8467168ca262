/*
 * Takes one alert through shown, updated while open, dismissed by its button, shown again and
 * closed by its flag, all through the same sync call, with a counter in the callback to tell the
 * learner's click from a close the program asked for.
 */
#include "ui/foundation/Alert.h"

#include "ui/QtTestApplication.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

TEST(Alert, FollowsItsFlagWithOneCancelButtonAndReportsOnlyTheLearnersDismissal) {
    uitest::application();
    QWidget window;
    window.show();
    Alert alert;
    int dismissed = 0;
    const auto sync = [&](bool shown, const QString& message) {
        alert.sync(&window, shown, "Erreur d'installation", message, "OK", [&] { ++dismissed; });
    };

    sync(true, "Le driver Tessarine Audio n'est pas inclus <b>dans</b> l'application");
    ASSERT_TRUE(alert.isShown());
    QMessageBox* box = alert.box();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Erreur d'installation");
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttonRole(box->buttons().front()), QMessageBox::RejectRole);
    EXPECT_EQ(box->buttons().front()->text(), "OK");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);

    sync(true, "Autre message");  // still shown: the same box, new text
    EXPECT_EQ(alert.box(), box);
    EXPECT_EQ(box->informativeText(), "Autre message");

    // Events are processed before the checks, so that a close or a report that waits for the event
    // loop has happened by then.
    box->buttons().front()->click();
    uitest::processEvents();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(alert.isShown());

    // Closed by its flag: no report.
    sync(true, "x");
    ASSERT_TRUE(alert.isShown());
    // The counter is still 1 from the click above; a report for this close would make it 2.
    sync(false, "x");
    uitest::processEvents();
    EXPECT_FALSE(alert.isShown());
    EXPECT_EQ(dismissed, 1);
}

}  // namespace
}  // namespace tessarine::ui
