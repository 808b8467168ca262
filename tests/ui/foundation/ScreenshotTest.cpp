/*
 * Checks the helpers that other screenshot tests rely on to judge a rendered widget. One test
 * measures the share of inked pixels on images with a known answer. The others build windows with
 * deliberate layout faults, or with text that is merely scrolled away, and read the problems
 * reported.
 */
#include "ui/testing/Screenshot.h"

#include "ui/QtTestApplication.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

TEST(Screenshot, BlankImagesHaveNoInk) {
    QImage blank(50, 40, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(testing::inkRatio(blank), 0.0);
    blank.setPixelColor(3, 3, Qt::black);
    // One black pixel among 50 * 40 = 2000 white ones.
    EXPECT_DOUBLE_EQ(testing::inkRatio(blank), 1.0 / 2000);
    // A null image has no pixels, so the answer must be a plain 0, not a division by zero.
    EXPECT_EQ(testing::inkRatio(QImage()), 0.0);
}

TEST(Screenshot, FindsMissingClippedAndCutOffTexts) {
    uitest::application();
    QWidget window;
    window.resize(300, 200);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel("Tout va bien"));
    auto* squeezed = new QLabel("Un texte bien trop long pour sa place");
    squeezed->setFixedWidth(40);
    column->addWidget(squeezed);
    auto* wrapped = new QLabel("Un texte qui passe à la ligne plusieurs fois dans une colonne étroite");
    wrapped->setWordWrap(true);
    // This label lacks height for its wrapped lines, where the one above lacks width.
    wrapped->setFixedSize(60, 14);
    column->addWidget(wrapped);
    auto* outside = new QLabel("Hors cadre", &window);  // not in the layout
    // Starting at 280 in a window 300 wide leaves 20 pixels for the text.
    outside->move(280, 10);
    window.show();

    const QStringList problems = testing::layoutProblems(window, {"Tout va bien", "Absent"});
    const QString all = problems.join('\n');
    EXPECT_TRUE(all.contains("not shown: \"Absent\"")) << all.toStdString();
    EXPECT_FALSE(all.contains("not shown: \"Tout va bien\"")) << all.toStdString();
    EXPECT_TRUE(all.contains("no room: QLabel \"Un texte bien trop long")) << all.toStdString();
    EXPECT_TRUE(all.contains("no room: QLabel \"Un texte qui passe")) << all.toStdString();
    EXPECT_TRUE(all.contains("cut off by QWidget: QLabel \"Hors cadre\"")) << all.toStdString();
    // The absent text, the two squeezed labels and the one over the edge; the label that fits adds
    // nothing.
    EXPECT_EQ(problems.size(), 4) << all.toStdString();
}

TEST(Screenshot, TextBelowTheFoldOfAScrollAreaIsLaidOut) {
    uitest::application();
    QScrollArea area;
    area.resize(200, 60);
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (int i = 0; i < 10; ++i) column->addWidget(new QLabel(QString("Ligne %1").arg(i)));
    area.setWidget(content);
    area.show();
    // Ten lines don't fit in 60 pixels, so the last one is reached only by scrolling, and that
    // must not count as a problem.
    EXPECT_TRUE(testing::layoutProblems(area, {"Ligne 9"}).isEmpty());
}

}  // namespace
}  // namespace tessarine::ui
