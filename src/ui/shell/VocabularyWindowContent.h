#pragma once
// The "Mon vocabulaire" window's content: the vocabulary list over a view
// model of its own, made with the window and gone with it.
//
// Main (GUI) thread only.

#include "learner/VocabularyExporter.h"
#include "learner/VocabularyRepository.h"
#include "learner/VocabularyViewModel.h"
#include "platform/MainQueue.h"

#include <QWidget>

#include <memory>

namespace tessarine::ui {

class VocabularyListView;

class VocabularyWindowContent final : public QWidget {
public:
    VocabularyWindowContent(VocabularyRepository& repository, MainQueue& mainQueue, VocabularyExporter& exporter,
                            QWidget* parent = nullptr);
    ~VocabularyWindowContent() override;

    VocabularyViewModel& viewModel() const { return *viewModel_; }
    VocabularyListView* listView() const { return list_; }

private:
    std::unique_ptr<VocabularyViewModel> viewModel_;
    VocabularyListView* list_;
};

}  // namespace tessarine::ui
