/*
 * Renders widgets to images and checks their geometry for tests. An image goes from render to
 * inkRatio or to save, which takes the directory that screenshotDirectory has created.
 * layoutProblems works on live widgets instead: it settles the layout, gathers the visible widgets
 * that carry text, tests each for room and clipping, then adds what sectionOverlaps finds.
 * Problems come back as readable strings, so an empty list means that none was found.
 */
#include "ui/testing/Screenshot.h"

#include "ui/subtitles/Motion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace tessarine::ui::testing {

// An environment variable set to an empty string counts as unset. Missing parent directories are
// created too, and an existing directory is left as it is.
QString screenshotDirectory(const QString& buildDirectory) {
    QString directory = qEnvironmentVariable("TESSARINE_SCREENSHOT_DIR");
    if (directory.isEmpty()) directory = buildDirectory + QStringLiteral("/screenshots");
    QDir().mkpath(directory);
    return directory;
}

QImage render(QWidget& widget) {
    // The views at rest, as they stand once their motion has run.
    finishAnimations();
    if (widget.layout()) widget.layout()->activate();
    // Delivers the events that the new layout has posted. Their handlers can start further motion,
    // hence the second finishAnimations before the grab.
    QApplication::processEvents();
    finishAnimations();
    return widget.grab().toImage();
}

// Returns the path written, or an empty string when the image could not be saved.
QString save(const QImage& image, const QString& directory, const QString& name) {
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    return image.save(path, "PNG") ? path : QString();
}

// The share of pixels that differ from the most frequent colour, which is taken as the background.
// In a 10x10 image with 90 white pixels it is (100 - 90) / 100 = 0.1; a single flat colour gives
// 0, as does a null image.
double inkRatio(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return 0;
    // One 32-bit value per pixel, which the cast of the scan line to QRgb below relies on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, qint64> counts;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) ++counts[line[x]];
    }
    qint64 most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) most = qMax(most, it.value());
    const double total = double(argb.width()) * argb.height();
    return (total - most) / total;
}

namespace {

// Empty for anything but a label or a button, and layoutProblems passes over such widgets. A
// WordChipView is a plain QWidget, so its word is not found here, while a TranslationLineView is
// read as a label.
QString shownText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    return {};
}

// Whether a widget has the room its text needs.
bool hasRoom(const QWidget* widget) {
    if (widget->width() <= 0 || widget->height() <= 0) return false;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A wrapping label is judged by the height its text takes at its present width. One pixel
        // of slack absorbs rounding: with 40 needed, 39 passes and 38 fails.
        if (label->wordWrap()) return widget->height() + 1 >= label->heightForWidth(widget->width());
        const QSize needed = label->sizeHint();
        return widget->width() + 1 >= needed.width() && widget->height() + 1 >= needed.height();
    }
    if (qobject_cast<const QPushButton*>(widget)) {
        const QSize needed = widget->minimumSizeHint();
        return widget->width() + 1 >= qMin(needed.width(), widget->sizeHint().width()) &&
               widget->height() + 1 >= needed.height();
    }
    // Other buttons, such as check boxes, pass once they have a size at all.
    return true;
}

// True when the scroll area's viewport is `ancestor`.
bool isScrollViewport(const QWidget* ancestor) {
    const auto* area = qobject_cast<const QScrollArea*>(ancestor->parentWidget());
    return area && area->viewport() == ancestor;
}

// The first ancestor (up to root) that cuts the widget off, or null. Above a
// scroll area's viewport only the sides count: the fold is the area's job.
const QWidget* clippingAncestor(const QWidget* widget, const QWidget* root) {
    bool scrolled = false;
    for (const QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const QRect mine(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
        const QRect room = ancestor->rect().adjusted(-1, -1, 1, 1);
        // Set before the vertical test, so it already holds for the viewport itself, and it stays
        // set for all ancestors above.
        scrolled = scrolled || isScrollViewport(ancestor);
        const bool horizontal = mine.left() >= room.left() && mine.right() <= room.right();
        const bool vertical = scrolled || (mine.top() >= room.top() && mine.bottom() <= room.bottom());
        if (!horizontal || !vertical) return ancestor;
        if (ancestor == root) break;
    }
    return nullptr;
}

QString describe(const QWidget* widget) {
    // Text is cut to 40 characters. A class without Q_OBJECT goes by its nearest base that has
    // one, so a TranslationLineView reads as QLabel.
    return QStringLiteral("%1 \"%2\" %3x%4")
        .arg(QString::fromLatin1(widget->metaObject()->className()), shownText(widget).left(40))
        .arg(widget->width())
        .arg(widget->height());
}

}  // namespace

// Pairs each visible title with the box under the same parent and compares them in root's
// coordinates. findChild returns the first match, so a parent should hold one section only. A
// title adds at most one entry.
QStringList sectionOverlaps(QWidget& root) {
    if (root.layout()) root.layout()->activate();
    QApplication::processEvents();
    QStringList overlaps;
    for (QLabel* title : root.findChildren<QLabel*>(QStringLiteral("sectionHeader"))) {
        if (!title->isVisibleTo(&root) || !title->parentWidget()) continue;
        const auto* box =
            title->parentWidget()->findChild<QWidget*>(QStringLiteral("sectionBox"), Qt::FindDirectChildrenOnly);
        if (!box || !box->isVisibleTo(&root)) continue;
        const QRect titleRect(title->mapTo(&root, QPoint(0, 0)), title->size());
        const QRect boxRect(box->mapTo(&root, QPoint(0, 0)), box->size());
        // The lines the title's text takes, at its width, from its top.
        const int needed = title->wordWrap() ? title->heightForWidth(title->width()) : title->sizeHint().height();
        // Tests the text's full height even when the title was laid out shorter. A title at y 100,
        // 20 high but needing 44, covers 100 to 143 and so hits a box at 130.
        const QRect inked(titleRect.topLeft(), QSize(titleRect.width(), std::max(needed, titleRect.height())));
        const QString name = QStringLiteral("\"%1\" %2x%3 at %4,%5")
                                 .arg(title->text())
                                 .arg(titleRect.width())
                                 .arg(titleRect.height())
                                 .arg(titleRect.x())
                                 .arg(titleRect.y());
        if (inked.intersects(boxRect)) {
            overlaps << QStringLiteral("%1 overlaps its box at %2,%3 (its text needs %4 px)")
                            .arg(name)
                            .arg(boxRect.x())
                            .arg(boxRect.y())
                            .arg(needed);
            continue;
        }
        // A row's geometry can reach outside its box, so the rows are tested even when the box
        // itself is clear of the title.
        for (const QWidget* row : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!row->isVisibleTo(&root) || row->isWindow()) continue;
            const QRect rowRect(row->mapTo(&root, QPoint(0, 0)), row->size());
            if (rowRect.intersects(inked)) {
                overlaps << QStringLiteral("%1 overlaps the row %2 at %3,%4")
                                .arg(name, describe(row))
                                .arg(rowRect.x())
                                .arg(rowRect.y());
                break;
            }
        }
    }
    return overlaps;
}

QStringList layoutProblems(QWidget& root, const QStringList& keyTexts) {
    if (root.layout()) root.layout()->activate();
    QApplication::processEvents();

    QList<QWidget*> shown;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->window() != root.window()) continue;  // an alert is a window of its own
        // isVisibleTo asks whether the widget would show if root did, so root need not be on
        // screen.
        if (!widget->isVisibleTo(&root) || shownText(widget).isEmpty()) continue;
        shown.push_back(widget);
    }
    QStringList problems;
    for (const QString& key : keyTexts) {
        // A key may be any part of a widget's text, with case respected.
        const bool found = std::any_of(shown.begin(), shown.end(),
                                       [&](const QWidget* widget) { return shownText(widget).contains(key); });
        if (!found) problems << QStringLiteral("not shown: \"%1\"").arg(key);
    }
    for (const QWidget* widget : shown) {
        if (!hasRoom(widget)) problems << QStringLiteral("no room: ") + describe(widget);
        if (const QWidget* cut = clippingAncestor(widget, &root)) {
            problems << QStringLiteral("cut off by %1: ").arg(QString::fromLatin1(cut->metaObject()->className())) +
                            describe(widget);
        }
    }
    problems << sectionOverlaps(root);
    return problems;
}

}  // namespace tessarine::ui::testing
