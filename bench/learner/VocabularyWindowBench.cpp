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

#include <algorithm>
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

// Runs the operation once per iteration with the window open, each time on
// what `next` gives, then the events it left. Reports per iteration the
// time in the operation itself and in those events, and the longest
// iteration (both together).
template <class Next, class Operation>
void timeWithWindowOpen(benchmark::State& state, OpenWindow& window, Next next, Operation operation) {
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double inOperation = 0, inEvents = 0, longest = 0;
    for (auto _ : state) {
        auto input = next();
        const auto began = Clock::now();
        operation(input);
        const auto operated = Clock::now();
        settle(window.store);
        const auto settled = Clock::now();
        inOperation += ms(operated - began);
        inEvents += ms(settled - operated);
        longest = std::max(longest, ms(settled - began));
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["operation_ms"] = inOperation / iterations;
    state.counters["events_ms"] = inEvents / iterations;
    state.counters["longest_ms"] = longest;
}

// The rows the row actions take in turn, spread over the list.
auto spreadRows(OpenWindow& window) {
    return [&window, row = 0]() mutable {
        const VocabularyItem item = window.view->listModel()->item(row);
        row = (row + 997) % 40000;
        return item;
    };
}

void BM_WindowAddClickedWord(benchmark::State& state) {
    OpenWindow window;
    int n = 0;
    timeWithWindowOpen(
        state, window,
        [&] {
            ClickableToken token;
            token.lemma = "ajout" + std::to_string(n++);
            token.translation = "added";
            return token;
        },
        [&](const ClickableToken& token) { window.store.repository.addFromToken(token); });
    state.counters["shown"] = static_cast<double>(window.view->listModel()->rowCount());
}
BENCHMARK(BM_WindowAddClickedWord)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WindowMarkReviewed(benchmark::State& state) {
    OpenWindow window;
    timeWithWindowOpen(state, window, spreadRows(window),
                       [&](const VocabularyItem& item) { window.model->markReviewed(item); });
}
BENCHMARK(BM_WindowMarkReviewed)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_WindowDelete(benchmark::State& state) {
    OpenWindow window;
    timeWithWindowOpen(state, window, spreadRows(window),
                       [&](const VocabularyItem& item) { window.model->remove(item); });
}
BENCHMARK(BM_WindowDelete)->Unit(benchmark::kMillisecond)->Iterations(20);

// "All" and "Learning" in turn: every word of the folder is at level
// learning, so both list all of them.
void BM_WindowFilterChange(benchmark::State& state) {
    OpenWindow window;
    bool learning = false;
    timeWithWindowOpen(
        state, window,
        [&] {
            learning = !learning;
            return learning ? VocabularyFilter::learning : VocabularyFilter::all;
        },
        [&](VocabularyFilter filter) { window.model->setSelectedFilter(filter); });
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
