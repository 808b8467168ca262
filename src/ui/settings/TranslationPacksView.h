#pragma once
// The translation-pack list: one row per pair (state symbol, "English →
// French", the state or the download under way, "Télécharger" for a pack
// that can be installed), or the invitation to add a learner language.
// Asks for a refresh each time it comes on screen.
//
// Main (GUI) thread only.

#include "language/TranslationPacksDownloader.h"
#include "ui/foundation/ViewModelView.h"

class QVBoxLayout;

namespace tessarine::ui {

class TranslationPacksView final : public ViewModelView<TranslationPacksDownloader> {
public:
    explicit TranslationPacksView(TranslationPacksDownloader& viewModel, QWidget* parent = nullptr);

protected:
    void render(const State& state) override;
    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* column_;
};

}  // namespace tessarine::ui
