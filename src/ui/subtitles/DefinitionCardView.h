#pragma once
// The definition card of a clicked word, drawn over its view model: the
// word, its pronunciation key and speak button, its translations, the detail
// line, the sentence with the word in bold white and its translation, and
// the add button (the mascot badge once the word is in the vocabulary).
// Always dark, 320 wide. A popup above its chip (below it when there is no
// room), kept inside the screen; it closes on a click outside it.
//
// Main (GUI) thread only.

#include "language/DefinitionPopover.h"
#include "model/Language.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace tessarine {
class DifficultyScorer;
}

namespace tessarine::ui {

class DefinitionCardView final : public QWidget {
public:
    struct Sources {
        // The profile's learner language, read when needed.
        std::function<Language()> learnerLanguage;
        // Whether the word's lemma is in the vocabulary for that language.
        std::function<bool()> isInVocabulary;
        // Frequency ranks; none leaves the frequency label out.
        const DifficultyScorer* scorer = nullptr;
    };

    DefinitionCardView(std::unique_ptr<DefinitionPopover> model, Sources sources, QWidget* parent = nullptr);
    ~DefinitionCardView() override;

    DefinitionPopover& model() { return *model_; }
    // Redraws from the model and the sources (once released, while one of
    // its buttons is held down).
    void refresh();
    // Keeps `owned` (subscriptions that redraw the card) as long as the card.
    void keep(std::shared_ptr<void> owned) { kept_.push_back(std::move(owned)); }
    // Moves the card above `anchor` (below it without room), inside the
    // anchor's screen.
    void placeOn(QWidget* anchor);

    QPushButton* speakButton() const { return speakButton_; }
    QPushButton* addButton() const { return addButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redrawHeldBack();
    void fitHeight();

    std::unique_ptr<DefinitionPopover> model_;
    Sources sources_;
    QWidget* body_ = nullptr;
    QPushButton* speakButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    std::vector<std::shared_ptr<void>> kept_;
    bool refreshAfterRelease_ = false;
};

}  // namespace tessarine::ui
