#pragma once
// Everything the vocabulary keeps about one word, read-only, in a 500 × 400
// sheet: the lemma and "Close", then the labelled rows and, when present,
// the source context, the examples and the notes, scrolling below the title.

#include "learner/VocabularyItem.h"

#include <QDialog>

namespace tessarine::ui {

class VocabularyDetailView : public QDialog {
public:
    explicit VocabularyDetailView(const VocabularyItem& item, QWidget* parent = nullptr);
    // The row titles shown, in order.
    QStringList rowTitles() const { return rowTitles_; }

private:
    QStringList rowTitles_;
};

}  // namespace tessarine::ui
