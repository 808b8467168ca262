// One read of the window list, as a placement over a windowed video makes
// it: on a private X server with 20 application windows, without and with a
// window manager (whose stacking list and frame extents add round trips).

#include "platform/xcb/XcbWindowSystem.h"
#include "support/XvfbDisplay.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using tessarine::testsupport::XvfbDisplay;

void readWindowList(benchmark::State& state) {
    if (!XvfbDisplay::available()) {
        state.SkipWithError(XvfbDisplay::kMissingMessage);
        return;
    }
    XvfbDisplay display({.windowManager = state.range(0) != 0});
    std::vector<std::unique_ptr<tessarine::testsupport::ChildProcess>> windows;
    for (int i = 0; i < 20; ++i) windows.push_back(display.mapWindow(20 * i, 10 * i, 400 + 10 * i, 300));
    auto system = tessarine::XcbWindowSystem::connect(display.name());
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto list = system->onScreenWindows();
        listed = list ? list->size() : 0;
        benchmark::DoNotOptimize(listed);
    }
    state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(readWindowList)->ArgName("windowManager")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
