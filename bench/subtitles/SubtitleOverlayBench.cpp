// The subtitle overlay's cost per redraw: the model's decisions for a
// two-line cue with upcoming words, a previous line and a long history
// (state, split, upcoming words, optional lines, dimming of every chip,
// translation line), and drawing a new cue offscreen (building its widgets,
// laying them out and rendering the frame) at rest and with its motion
// running (the new cue's fade, its backdrop's move and a word's lift). Also the cost of
// publishing a coordinator change after a long session, with the state
// compared before it is told (an unchanged state is not) and without. And one
// paint of the idle text under its drop shadow, unchanged since the last
// paint (as the window repaints it while the pointer moves over the bar), with
// Qt's effect and with the kept one, at scale 1 and 2.

#include "platform/Observable.h"
#include "subtitles/SubtitleViewModel.h"
#include "ui/foundation/KeptDropShadow.h"
#include "ui/foundation/Style.h"
#include "ui/subtitles/Motion.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace tessarine {
namespace {

Segment segmentOf(const std::string& words) {
    Segment s;
    s.id = Uuid::random();
    s.originalText = words;
    s.language = "fr";
    std::istringstream in(words);
    for (std::string w; in >> w;) {
        ClickableToken t;
        t.id = Uuid::random();
        t.text = w;
        t.lemma = w;
        t.cefrLevel = static_cast<CEFRLevel>(w.size() % 6);
        s.tokens.push_back(std::move(t));
    }
    return s;
}

struct Fixture {
    Fixture() : model(actions(), 1000, 220) {
        state.currentSegment = segmentOf("je pense que nous devrions partir maintenant parce que la nuit tombe vite");
        state.previousSegment = segmentOf("on est allés au marché ce matin avec les enfants");
        for (int i = 0; i < 2000; ++i) state.segmentHistory.push_back(segmentOf("une ligne de l'historique"));
        state.upcomingWords = {"et", "puis", "on", "rentre", "à", "la", "maison"};
        state.isCapturing = true;
        state.liveTranslation = "I think we should leave now because night falls fast";
        model.recordCueLineHeight(31);
        model.recordMeasurement(true, true, *state.currentSegment, 120);
        publish();
    }
    SubtitleViewModel::Actions actions() {
        SubtitleViewModel::Actions a;
        a.isDifficult = [](const std::string& word, Language, double) { return word.size() > 5; };
        a.segmentContainingToken = [this](const ClickableToken&) { return state.currentSegment; };
        return a;
    }
    void publish() {
        SubtitleViewModel::Inputs inputs;
        inputs.player = &state;
        inputs.usesTimedPipeline = true;
        inputs.historyTranslations = &translations;
        model.setInputs(inputs);
    }
    PlayerViewModel::State state;
    std::map<Uuid, std::string> translations;
    SubtitleViewModel model;
};

void BM_ModelRecomputePerRedraw(benchmark::State& bench) {
    Fixture f;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(f.model.overlayState());
        const auto lines = f.model.optionalLineFit();
        const auto split = f.model.splitLines(*f.state.currentSegment);
        const auto upcoming = f.model.fitUpcomingWords(split.last());
        const auto previous = f.model.previousLine(lines.showPrevious);
        int dimmed = 0;
        for (const auto& t : f.state.currentSegment->tokens) dimmed += f.model.shouldDeemphasize(t) ? 1 : 0;
        if (previous)
            for (const auto& t : *previous) dimmed += f.model.shouldDeemphasize(t) ? 1 : 0;
        const auto translation = f.model.translationLine(*f.state.currentSegment);
        benchmark::DoNotOptimize(upcoming);
        benchmark::DoNotOptimize(dimmed);
        benchmark::DoNotOptimize(translation);
    }
}
BENCHMARK(BM_ModelRecomputePerRedraw)->Unit(benchmark::kMicrosecond);

QApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication application(argc, argv);
    static const bool fonts = (ui::installProgramFonts(), true);
    (void)fonts;
    return application;
}

// The overlay over the fixture, shown offscreen, with a frame to render it
// into; each new cue alternates between two lines.
struct DrawnOverlay {
    QApplication& application = benchApplication();
    Fixture f;
    ui::SubtitleView view{f.model, nullptr};
    QImage frame;
    int cues = 0;

    DrawnOverlay() {
        view.resize(1000, 220);
        view.show();
        frame = QImage(view.size(), QImage::Format_ARGB32_Premultiplied);
    }
    void drawNewCue() {
        f.state.currentSegment = segmentOf(cues++ % 2 ? "prends ton parapluie il va pleuvoir cet après-midi"
                                                      : "je pense que nous devrions partir maintenant");
        f.publish();
        view.refreshNow();
    }
    void render() {
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        view.render(&painter);
    }
};

void BM_DrawNewCueOffscreen(benchmark::State& bench) {
    DrawnOverlay overlay;
    for (auto _ : bench) {
        overlay.drawNewCue();
        ui::finishAnimations();
        overlay.render();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_DrawNewCueOffscreen)->Unit(benchmark::kMillisecond);

// One frame of a new cue: at rest, or a third of the way through its
// motion (the cue's fade, the backdrop's move to the new cue's size and a
// word's lift in flight), the rest of the work the same.
void drawFrame(benchmark::State& bench, bool moving) {
    DrawnOverlay overlay;
    for (auto _ : bench) {
        bench.PauseTiming();
        overlay.drawNewCue();
        // A word of the new cue (the previous line's chips are kept).
        if (const auto chips = overlay.view.chips(); !chips.isEmpty()) chips.back()->setHovered(true);
        if (moving) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(110);
            while (std::chrono::steady_clock::now() < until) QApplication::processEvents();
        } else {
            ui::finishAnimations();
        }
        const int running = ui::runningAnimations();
        bench.ResumeTiming();
        overlay.render();
        bench.counters["motions"] = running;
        bench.counters["overlay height"] = overlay.view.height();
    }
    ui::finishAnimations();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_FrameAtRest(benchmark::State& bench) { drawFrame(bench, false); }
BENCHMARK(BM_FrameAtRest)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_FrameWithMotionRunning(benchmark::State& bench) { drawFrame(bench, true); }
BENCHMARK(BM_FrameWithMotionRunning)->Unit(benchmark::kMillisecond)->Iterations(40);

// The coordinator's state in a value that is always told (as before the
// state was compared).
struct UncomparedState {
    PlayerViewModel::State state;
};
PlayerViewModel::State& stateOf(PlayerViewModel::State& s) { return s; }
PlayerViewModel::State& stateOf(UncomparedState& s) { return s.state; }

// An engine step's upcoming words after 2000 history entries; every other
// step leaves them as they were.
template <typename Value>
void publishSteps(benchmark::State& bench) {
    Observable<Value> value;
    value.modify([](Value& v) {
        for (int i = 0; i < 2000; ++i) stateOf(v).segmentHistory.push_back(segmentOf("une ligne de l'historique"));
    });
    int heard = 0;
    const Subscription subscription = value.subscribe([&heard](const Value&) { ++heard; });
    const std::vector<std::string> steps[] = {{"et", "puis"}, {"et", "puis"}, {"on", "rentre"}, {"on", "rentre"}};
    std::size_t n = 0;
    for (auto _ : bench) {
        const auto& words = steps[n++ % 4];
        value.modify([&words](Value& v) { stateOf(v).upcomingWords = words; });
    }
    bench.counters["told per step"] = static_cast<double>(heard) / static_cast<double>(std::max<std::size_t>(n, 1));
}

void BM_PublishStepComparedWithLongHistory(benchmark::State& bench) { publishSteps<PlayerViewModel::State>(bench); }
BENCHMARK(BM_PublishStepComparedWithLongHistory)->Unit(benchmark::kMicrosecond);

void BM_PublishStepUncomparedWithLongHistory(benchmark::State& bench) { publishSteps<UncomparedState>(bench); }
BENCHMARK(BM_PublishStepUncomparedWithLongHistory)->Unit(benchmark::kMicrosecond);

// Argument 0: 0 = Qt's effect, 1 = the kept one; argument 1: the scale.
void BM_IdleTextPaintUnderItsShadow(benchmark::State& bench) {
    benchApplication();
    const bool kept = bench.range(0) != 0;
    const qreal scale = static_cast<qreal>(bench.range(1));
    QWidget panel;
    panel.resize(1088, 160);
    auto* text = new QLabel(QStringLiteral("Cliquez sur Démarrer pour commencer"), &panel);
    text->setFont(ui::subtitleFont(16, QFont::Medium));
    text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,217); background: transparent;"));
    text->setAlignment(Qt::AlignCenter);
    text->setGeometry(20, 60, 1048, 24);
    QGraphicsDropShadowEffect* shadow = kept ? new ui::KeptDropShadowEffect(text) : new QGraphicsDropShadowEffect(text);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.85f));
    shadow->setBlurRadius(2);
    shadow->setOffset(0, 1);
    text->setGraphicsEffect(shadow);
    QImage frame((QSizeF(panel.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(scale);
    for (auto _ : bench) {
        frame.fill(Qt::transparent);
        panel.render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_IdleTextPaintUnderItsShadow)
    ->ArgNames({"kept", "scale"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessarine

BENCHMARK_MAIN();
