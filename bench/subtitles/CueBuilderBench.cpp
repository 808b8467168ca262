// Cost of cutting an hour of committed words into cues.
//
// The words are those of a real English text (the GNU GPL 3 and FDL 1.3
// texts that every Debian system ships in /usr/share/common-licenses), the
// first 9,000 of them, timed like speech: each word lasts with its length,
// short gaps inside clauses, longer ones after clause and sentence marks, an
// occasional pause of one to two and a half seconds, the whole stretched to
// one hour. They reach the builder as a timed engine hands them over: deltas
// of 1 to 4 words, the audio time a little past the last word, and an empty
// append when more than 1 s of audio passes without a delta (the
// coordinator's idle flush).
//
// Figures to watch: per_call of BM_CueBuilderHour (mean cost of one append),
// per_call of BM_CueBuilderTenMinutes/0 and /50 (the first and the last ten
// minutes of the hour, which should match), and per_cue of BM_BestBreak.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "subtitles/CueBuilder.h"
#include "subtitles/LineBalancer.h"

namespace tessarine {

namespace {

constexpr std::size_t kWordCount = 9000;
constexpr double kHour = 3600;

struct Call {
    std::size_t first = 0;  // index of the delta's first word
    std::size_t count = 0;  // 0 for an idle flush
    std::optional<double> lastSpeech;
    double now = 0;
};

struct Hour {
    std::vector<TimedWord> words;
    std::vector<Call> calls;
};

std::vector<std::string> textWords() {
    std::vector<std::string> out;
    for (const char* path : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GFDL-1.3"}) {
        std::ifstream in(path);
        for (std::string w; out.size() < kWordCount && in >> w;) out.push_back(w);
    }
    if (out.size() < kWordCount) {
        std::fprintf(stderr, "bench_cue_builder: fewer than %zu words in /usr/share/common-licenses\n", kWordCount);
        std::exit(1);
    }
    return out;
}

const Hour& hour() {
    static const Hour h = [] {
        Hour out;
        std::mt19937 random(17);
        auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };

        double at = 0.4;
        for (const std::string& text : textWords()) {
            double duration = 0.08 + 0.055 * static_cast<double>(LineBalancer::characterCount(text));
            out.words.push_back(TimedWord::make(text, at, at + duration, 0.9f));
            double gap = uniform(0.02, 0.12);
            if (LineBalancer::endsSentence(text)) {
                gap = uniform(0.5, 0.9);
            } else if (LineBalancer::endsClause(text)) {
                gap = uniform(0.25, 0.45);
            }
            if (uniform(0, 1) < 0.03) gap = uniform(1.0, 2.5);
            at += duration + gap;
        }
        const double scale = kHour / at;
        for (TimedWord& w : out.words) {
            w.start *= scale;
            w.end *= scale;
        }

        double lastDeltaAudio = 0;
        for (std::size_t next = 0; next < out.words.size();) {
            std::size_t count = std::min<std::size_t>(1 + random() % 4, out.words.size() - next);
            const TimedWord& last = out.words[next + count - 1];
            double now = last.end + uniform(0.1, 0.5);
            // The ticker's idle flush when the audio ran on without a delta.
            if (now - lastDeltaAudio > 1.32 && next > 0) {
                out.calls.push_back({next, 0, out.words[next - 1].end, lastDeltaAudio + 1.1});
            }
            out.calls.push_back({next, count, last.end, now});
            lastDeltaAudio = now;
            next += count;
        }
        return out;
    }();
    return h;
}

std::size_t run(CueBuilder& builder, std::span<const Call> calls) {
    const Hour& h = hour();
    std::size_t cues = 0;
    for (const Call& c : calls) {
        auto made = builder.append(std::span(h.words).subspan(c.first, c.count), c.lastSpeech, c.now);
        cues += made.size();
        benchmark::DoNotOptimize(made.data());
    }
    return cues;
}

void setPer(benchmark::State& state, const char* name, std::size_t count) {
    state.counters[name] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CueBuilderHour(benchmark::State& state) {
    const Hour& h = hour();
    std::size_t cues = 0;
    for (auto _ : state) {
        CueBuilder builder;
        cues = run(builder, h.calls);
        if (!builder.pending().empty()) {
            benchmark::DoNotOptimize(builder.makeCue(builder.takePending(), CueFlushReason::finalFlush));
            ++cues;
        }
    }
    setPer(state, "per_call", h.calls.size());
    state.counters["calls"] = static_cast<double>(h.calls.size());
    state.counters["words"] = static_cast<double>(h.words.size());
    state.counters["cues"] = static_cast<double>(cues);
}
BENCHMARK(BM_CueBuilderHour)->Unit(benchmark::kMillisecond);

// Ten minutes of the hour, from the minute given; the builder first goes
// through the minutes before, untimed.
void BM_CueBuilderTenMinutes(benchmark::State& state) {
    const Hour& h = hour();
    const double from = static_cast<double>(state.range(0)) * 60;
    std::size_t begin = 0;
    while (begin < h.calls.size() && h.calls[begin].now < from) ++begin;
    std::size_t end = begin;
    while (end < h.calls.size() && h.calls[end].now < from + 600) ++end;
    std::span<const Call> before(h.calls.data(), begin);
    std::span<const Call> window(h.calls.data() + begin, end - begin);
    for (auto _ : state) {
        state.PauseTiming();
        CueBuilder builder;
        run(builder, before);
        state.ResumeTiming();
        run(builder, window);
    }
    setPer(state, "per_call", window.size());
    state.counters["calls"] = static_cast<double>(window.size());
}
BENCHMARK(BM_CueBuilderTenMinutes)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

// The line split of every cue of the hour.
void BM_BestBreak(benchmark::State& state) {
    std::vector<std::vector<TimedWord>> cues;
    {
        const Hour& h = hour();
        CueBuilder builder;
        for (const Call& c : h.calls) {
            for (auto& cue : builder.append(std::span(h.words).subspan(c.first, c.count), c.lastSpeech, c.now)) {
                cues.push_back(std::move(cue.words));
            }
        }
    }
    const LineBalancer::Metrics metrics{.singleLineLimit = 34, .maxCharactersPerLine = 44};
    std::size_t twoLines = 0;
    for (auto _ : state) {
        twoLines = 0;
        for (const auto& words : cues) {
            auto k = LineBalancer::bestBreak(words, metrics, BreakLexicon::english());
            twoLines += k.has_value();
            benchmark::DoNotOptimize(k);
        }
    }
    setPer(state, "per_cue", cues.size());
    state.counters["cues"] = static_cast<double>(cues.size());
    state.counters["two_lines"] = static_cast<double>(twoLines);
}
BENCHMARK(BM_BestBreak)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();
