#pragma once
// The subtitle overlay as the widget tests draw it: its model over the
// inputs the test writes (SubtitleModelInputs), the card and difficulty
// services as plain recorders, and the view in a frame of a given size,
// drawn and laid out the way the window draws it (twice, for the heights it
// measures).

#include "subtitles/SubtitleViewModel.h"
#include "support/SubtitleModelInputs.h"
#include "ui/QtTestApplication.h"
#include "ui/subtitles/SubtitleView.h"

#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessarine::uitest {

struct SubtitleOverlayRig : testsupport::SubtitleModelInputs {
    SubtitleOverlayRig() : model(actions(), 1000, 220) {}

    SubtitleViewModel::Actions actions() {
        SubtitleViewModel::Actions a;
        a.showDefinitionFor = [this](std::optional<ClickableToken> t) {
            if (t) taps.push_back(t->id);
            state.showDefinitionFor = std::move(t);
        };
        a.segmentContainingToken = [this](const ClickableToken&) { return state.currentSegment; };
        a.isDifficult = [this](const std::string& word, Language, double) { return !isEasy || !isEasy(word); };
        a.translateOnPause = [this] { ++translations; };
        return a;
    }

    void publish() { publishTo(model); }

    // The overlay in a new frame of `width` × `height` (a frame that grows
    // to what the overlay needs at the least), drawn; `background` fills
    // the frame when given (a stand-in for the video).
    ui::SubtitleView& show(int width, int height = 220, std::optional<QColor> background = std::nullopt) {
        publish();
        view = nullptr;
        frame = std::make_unique<QWidget>();
        if (background) {
            frame->setAutoFillBackground(true);
            QPalette palette = frame->palette();
            palette.setColor(QPalette::Window, *background);
            frame->setPalette(palette);
        }
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ui::SubtitleView(model, cardFactory);
        layout->addWidget(view);
        frame->resize(width, height);
        frame->show();
        view->refreshNow();
        processEvents();
        view->refreshNow();
        processEvents();
        return *view;
    }
    // Publishes the inputs again and draws at once.
    void redraw() {
        publish();
        view->refreshNow();
        frame->layout()->activate();
    }

    // Opens the word cards; none by default.
    ui::SubtitleView::CardFactory cardFactory;
    // Words the learner knows well (dimmed while listening); none by default.
    std::function<bool(const std::string&)> isEasy;
    SubtitleViewModel model;
    std::vector<Uuid> taps;
    int translations = 0;
    std::unique_ptr<QWidget> frame;
    ui::SubtitleView* view = nullptr;
};

}  // namespace tessarine::uitest
