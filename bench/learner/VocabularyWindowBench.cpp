// The vocabulary window over a store of 50,000 words (the folder of
// VocabularyBenchFolder.h), drawn offscreen: the main thread's time for
// opening the window, and, with it open, for adding a clicked word, marking
// a word reviewed, deleting one and changing the level filter. Each figure
// runs the operation and then the events it leaves (the list's layout and
// painting) until none is left, which is what the learner waits for.

#include "learner/VocabularyExporter.h"
#include "learner/VocabularyViewModel.h"
#include "model/ClickableToken.h"
#include "platform/testing/FakeSavePanel.h"
#include "ui/vocabulary/VocabularyListView.h"
#include "VocabularyBenchFolder.h"

#include <QApplication>
#include <QListView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace tessarine {
namespace {

using benchsupport::folder;
using benchsupport::kDeposits;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: at exit it would outlive Qt's own statics.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Time spent in the operation itself and in the events it left, summed over
// a benchmark's iterations and reported per iteration.
struct Split {
    double operation = 0;
    double events = 0;
    std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
    void start() { mark = std::chrono::steady_clock::now(); }
    void operationDone() {
        const auto now = std::chrono::steady_clock::now();
        operation += std::chrono::duration<double, std::milli>(now - mark).count();
        mark = now;
    }
    void eventsDone() { events += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mark).count(); }
    void report(benchmark::State& state) const {
        state.counters["operation_ms"] = operation / static_cast<double>(state.iterations());
        state.counters["events_ms"] = events / static_cast<double>(state.iterations());
    }
};

// Runs what the operation left for the main thread: posted events, the
// list's delayed layout, painting.
void settle(benchsupport::Store& store) {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        store.queue.runPending();
    }
}

struct OpenWindow {
    OpenWindow() : store(folder().locations()), exporter(store.repository, savePanel, store.log) {
        application();
        store.repository.reload();
        store.repository.switchTargetLanguage(Language::french);
        model = std::make_unique<VocabularyViewModel>(store.repository, store.queue);
        view = std::make_unique<ui::VocabularyListView>(*model, exporter);
        view->resize(900, 700);
        view->show();
        settle(store);
    }
    ~OpenWindow() {
        view.reset();
        model.reset();
        folder().removeDepositsAfter(kDeposits);
    }
    benchsupport::Store store;
    testing::FakeSavePanel savePanel;
    VocabularyExporter exporter;
    std::unique_ptr<VocabularyViewModel> model;
    std::unique_ptr<ui::VocabularyListView> view;
};

void BM_WindowOpen(benchmark::State& state) {
    application();
    benchsupport::Store store(folder().locations());
    store.repository.reload();
    store.repository.switchTargetLanguage(Language::french);
    testing::FakeSavePanel savePanel;
    VocabularyExporter exporter(store.repository, savePanel, store.log);
    for (auto _ : state) {
        auto model = std::make_unique<VocabularyViewModel>(store.repository, store.queue);
        auto view = std::make_unique<ui::VocabularyListView>(*model, exporter);
        view->resize(900, 700);
        view->show();
        settle(store);
        state.PauseTiming();
        state.counters["shown"] = static_cast<double>(view->listModel()->rowCount());
        view.reset();
        model.reset();
        settle(store);
        state.ResumeTiming();
    }
    state.counters["words"] = static_cast<double>(store.repository.vocabularyItems().size());
}
BENCHMARK(BM_WindowOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WindowAddClickedWord(benchmark::State& state) {
    OpenWindow window;
    int n = 0;
    Split split;
    for (auto _ : state) {
        ClickableToken token;
        token.lemma = "ajout" + std::to_string(n++);
        token.translation = "added";
        split.start();
        window.store.repository.addFromToken(token);
        split.operationDone();
        settle(window.store);
        split.eventsDone();
    }
    split.report(state);
    state.counters["shown"] = static_cast<double>(window.view->listModel()->rowCount());
}
BENCHMARK(BM_WindowAddClickedWord)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WindowMarkReviewed(benchmark::State& state) {
    OpenWindow window;
    int row = 0;
    Split split;
    for (auto _ : state) {
        const VocabularyItem item = window.view->listModel()->item(row);
        row = (row + 997) % 40000;
        split.start();
        window.model->markReviewed(item);
        split.operationDone();
        settle(window.store);
        split.eventsDone();
    }
    split.report(state);
}
BENCHMARK(BM_WindowMarkReviewed)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WindowDelete(benchmark::State& state) {
    OpenWindow window;
    int row = 0;
    Split split;
    for (auto _ : state) {
        const VocabularyItem item = window.view->listModel()->item(row);
        row = (row + 997) % 40000;
        split.start();
        window.model->remove(item);
        split.operationDone();
        settle(window.store);
        split.eventsDone();
    }
    split.report(state);
}
BENCHMARK(BM_WindowDelete)->Unit(benchmark::kMillisecond)->Iterations(20);

// "All" and "Learning" in turn: every word of the folder is at level
// learning, so both list all of them.
void BM_WindowFilterChange(benchmark::State& state) {
    OpenWindow window;
    bool learning = false;
    Split split;
    for (auto _ : state) {
        learning = !learning;
        split.start();
        window.model->setSelectedFilter(learning ? VocabularyFilter::learning : VocabularyFilter::all);
        split.operationDone();
        settle(window.store);
        split.eventsDone();
    }
    split.report(state);
    state.counters["shown"] = static_cast<double>(window.view->listModel()->rowCount());
}
BENCHMARK(BM_WindowFilterChange)->Unit(benchmark::kMillisecond)->Iterations(20);

// Two parts of adding a word, alone: the proficiency estimate over the whole
// vocabulary, and the deposit of one changed word (finding whether the
// shared files already hold it, then writing it).

void BM_StoreProficiencyEstimate(benchmark::State& state) {
    OpenWindow window;
    for (auto _ : state) window.store.repository.recomputeParetoProficiency();
}
BENCHMARK(BM_StoreProficiencyEstimate)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StoreDepositOneChange(benchmark::State& state) {
    OpenWindow window;
    VocabularyItem item = window.store.repository.vocabularyItems()[5];
    for (auto _ : state) {
        item.reviewCount++;
        window.store.shared.depositChanges({item});
    }
}
BENCHMARK(BM_StoreDepositOneChange)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tessarine

BENCHMARK_MAIN();
