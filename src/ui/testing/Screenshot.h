#pragma once
// Screenshots of windows for the widget tests: each screen is rendered to a
// PNG file anyone can open, and checked for being drawn at all (not blank)
// and for its texts being laid out (found in a visible widget that has room
// for them, not clipped by its parents).
//
// Main (GUI) thread only; meant for QT_QPA_PLATFORM=offscreen.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tessarine::ui::testing {

// Where screenshots are written: $TESSARINE_SCREENSHOT_DIR when set, else
// <buildDirectory>/screenshots. Created when missing.
QString screenshotDirectory(const QString& buildDirectory);

// Lays the widget out and renders it with its children as they stand once
// their motion has run (ui::finishAnimations).
QImage render(QWidget& widget);
// Writes the image to <directory>/<name>.png; the path, empty on failure.
QString save(const QImage& image, const QString& directory, const QString& name);

// The share of pixels (0..1) that differ from the image's most common
// colour; a blank image has none.
double inkRatio(const QImage& image);

// What is wrong with the texts under `root`:
// - each of `keyTexts` that no visible label or button shows (a shown text
//   contains it);
// - each visible label or button with a text that has no room for it, or
//   that its parents cut off (a scroll area may hide what lies below its
//   fold, not what lies beside it).
// - each section title (see sectionOverlaps) that its box covers.
QStringList layoutProblems(QWidget& root, const QStringList& keyTexts);

// The sections of a settings form (a title labelled "sectionHeader" above
// its "sectionBox") under `root` whose title and box overlap on the screen,
// or whose title does not lie wholly above the box's first row: one line
// each, naming the title and what covers it.
QStringList sectionOverlaps(QWidget& root);

}  // namespace tessarine::ui::testing
