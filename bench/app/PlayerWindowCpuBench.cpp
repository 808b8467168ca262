// What the running program costs while its floating window shows: the
// process's CPU time and its main thread's, per minute, and the main
// thread's longest busy stretch, for builds side by side at the same time.
//
//   bench_player_window_cpu [BUILD_FOLDER ...] [--seconds N] [--rounds N]
//                           [--scales 1,2] [--compositor no,yes]
//                           [--screenshots FOLDER] [--profile FOLDER]
//
// For each scale (Qt's QT_SCALE_FACTOR, on a screen as large in Qt's units
// as a 1280 × 800 one) and each desktop (openbox alone, or with xcompmgr),
// every build folder (this build's by default) gets a rig of its own (a
// private X server, session bus and PulseAudio, the stand-in companion, the
// synthetic transducer) and its program is started on it; all of them run
// at once, so that the machine's load meets them alike. Then, for `--seconds`
// each (30 unless told), measured in all programs over the same seconds:
//
//   idle       the program at rest, not listening (the control bar shows);
//   pointer    the pointer moving to and fro along the control bar at
//              20 Hz (xdotool), over its buttons and its free part;
//   streaming  listening, espeak-ng speech played to the default output
//              again and again, the synthetic model's words coming as
//              subtitles, the pointer away from the window.
//
// With `--screenshots`, each program's screen is written there as a PNG once
// it has settled and again with the pointer on the bar, to tell that builds
// compared look the same.
//
// With `--profile`, perf records each program's main thread during each
// measure (perf record, into that folder), and every stretch over 16 ms
// (the five longest of a measure) is told with the time its thread ran and
// waited for a core in it and the functions most often in its samples' call
// chains: where the main thread was.
//
// The process's CPU is read from /proc/<pid>/stat, the main thread's from
// /proc/<pid>/task/<pid>/stat. The main thread's stretches are read from
// its schedstat (time run and time waited to run, in ns) every 2 ms: an
// interval in which it ran or waited to run for most of the time is busy,
// and a stretch is a run of busy intervals; its length is wall time (on a
// loaded machine, time waiting for a core counts: the event loop answers
// nothing meanwhile either). Each stretch's time run is given apart too
// (its longest, and the stretches that ran over 16 ms): on a shared machine
// most long stretches are time spent waiting for a core, which the program's
// own work does not explain. The figures come with the load average.
//
// Needs Xvfb, openbox, xcompmgr, xdotool, dbus-daemon, PulseAudio and
// espeak-ng, like the program's tests; perf for --profile.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "support/ProgramOnX11Rig.h"
#include "support/PulseAudioDaemon.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::Environment;
using testsupport::ChildProcess;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;
using testsupport::XvfbDisplay;
using SteadyClock = std::chrono::steady_clock;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// utime + stime of a /proc stat file, in seconds.
std::optional<double> cpuSeconds(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name (field 2) may hold spaces; the fields after it follow its ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 3 is the first after the name; utime and stime are 14 and 15.
    for (int i = 3; i < 14; ++i) fields >> field;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ThreadTimes {
    std::uint64_t ran = 0;     // ns on a core
    std::uint64_t waited = 0;  // ns runnable, waiting for a core
};

std::optional<ThreadTimes> schedstat(const std::string& file) {
    std::ifstream in(file);
    ThreadTimes times;
    if (!(in >> times.ran >> times.waited)) return std::nullopt;
    return times;
}

// The main thread's busy stretches while it runs.
class StretchWatch {
public:
    // A stretch over 16 ms: when (steady clock, which is CLOCK_MONOTONIC, the
    // clock perf is told to stamp with) and how much of it the thread ran
    // rather than waited for a core.
    struct Long {
        SteadyClock::time_point began;
        double seconds = 0;
        double ran = 0;
        double waited = 0;
    };

    explicit StretchWatch(pid_t pid)
        : file_("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat") {
        thread_ = std::thread([this] { run(); });
    }
    ~StretchWatch() { stop(); }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    double longestMs() const { return longest_ * 1000; }
    int over16Ms() const { return over16_; }
    // The same for the time the thread ran in its stretches, leaving out the
    // time it waited for a core: what the program's own work took.
    double longestRanMs() const { return longestRan_ * 1000; }
    int ranOver16Ms() const { return ranOver16_; }
    const std::vector<Long>& longOnes() const { return long_; }

private:
    static constexpr double kBusyShare = 0.75;

    void run() {
        auto previous = schedstat(file_);
        auto previousAt = SteadyClock::now();
        Long stretch;
        while (running_ && previous) {
            std::this_thread::sleep_for(2ms);
            const auto now = SteadyClock::now();
            const auto times = schedstat(file_);
            if (!times) break;
            const double wall = std::chrono::duration<double>(now - previousAt).count();
            // The clock and the file are read one after the other: when this
            // thread is held up between the two, an interval's times reach
            // into the next one's. None is counted above its own wall time.
            const double ran = std::min(wall, static_cast<double>(times->ran - previous->ran) / 1e9);
            const double waited = std::min(wall - ran, static_cast<double>(times->waited - previous->waited) / 1e9);
            if (wall > 0 && ran + waited >= kBusyShare * wall) {
                if (stretch.seconds == 0) stretch.began = previousAt;
                stretch.seconds += wall;
                stretch.ran += ran;
                stretch.waited += waited;
            } else {
                close(stretch);
                stretch = {};
            }
            previous = times;
            previousAt = now;
        }
        close(stretch);
    }
    void close(const Long& stretch) {
        longest_ = std::max(longest_, stretch.seconds);
        longestRan_ = std::max(longestRan_, stretch.ran);
        if (stretch.ran > 0.016) ++ranOver16_;
        if (stretch.seconds > 0.016) {
            ++over16_;
            long_.push_back(stretch);
        }
    }

    std::string file_;
    std::atomic<bool> running_{true};
    double longest_ = 0;
    int over16_ = 0;
    double longestRan_ = 0;
    int ranOver16_ = 0;
    std::vector<Long> long_;
    std::thread thread_;
};

// Where the main thread was during its stretches over 16 ms, from a perf
// record of that thread alone (cpu-clock at 1 kHz, DWARF call chains,
// stamped with CLOCK_MONOTONIC): per stretch, its ran / waited split, the
// samples in it, and the functions found most often in their call chains.
void printWhereTheStretchesWent(const std::filesystem::path& record, const std::vector<StretchWatch::Long>& longOnes) {
    std::vector<StretchWatch::Long> longest = longOnes;
    std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
    if (longest.size() > 5) longest.resize(5);
    for (const StretchWatch::Long& stretch : longest) {
        const double from = std::chrono::duration<double>(stretch.began.time_since_epoch()).count();
        char window[96];
        std::snprintf(window, sizeof window, "%.6f,%.6f", from - 0.002, from + stretch.seconds + 0.002);
        const std::string command =
            "perf script -i '" + record.string() + "' --time " + window + " -F ip,sym,dso 2>/dev/null";
        std::map<std::string, int> inChains;
        std::map<std::string, int> onTop;
        int samples = 0;
        if (FILE* in = ::popen(command.c_str(), "r")) {
            std::vector<std::string> chain;
            const auto endSample = [&] {
                if (chain.empty()) return;
                ++samples;
                ++onTop[chain.front()];
                std::sort(chain.begin(), chain.end());
                chain.erase(std::unique(chain.begin(), chain.end()), chain.end());
                for (const std::string& f : chain) ++inChains[f];
                chain.clear();
            };
            char line[4096];
            while (std::fgets(line, sizeof line, in)) {
                std::string text(line);
                while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
                const auto first = text.find_first_not_of(" \t");
                if (first == std::string::npos) {
                    endSample();
                    continue;
                }
                // "ADDRESS SYMBOL+0xOFF (DSO)": the symbol and its DSO's file name.
                std::istringstream fields(text.substr(first));
                std::string address;
                fields >> address;
                std::string rest;
                std::getline(fields, rest);
                const auto open = rest.rfind(" (");
                std::string symbol = rest.substr(0, open);
                const auto plus = symbol.rfind("+0x");
                if (plus != std::string::npos) symbol.erase(plus);
                symbol.erase(0, symbol.find_first_not_of(' '));
                if (open != std::string::npos) {
                    std::string dso = rest.substr(open + 2);
                    if (!dso.empty() && dso.back() == ')') dso.pop_back();
                    dso = std::filesystem::path(dso).filename().string();
                    symbol += " [" + dso + "]";
                }
                chain.push_back(symbol);
            }
            endSample();
            ::pclose(in);
        }
        std::printf("      stretch %.0f ms at %.3f: ran %.0f ms, waited for a core %.0f ms, %d samples\n",
                    stretch.seconds * 1000, from, stretch.ran * 1000, stretch.waited * 1000, samples);
        // The event loop's own frames are in every sample and say nothing.
        static const char* const kLoop[] = {"main [",
                                            "_start [",
                                            "__libc_start",
                                            "g_main_context_",
                                            "QEventLoop::",
                                            "QEventDispatcherGlib::",
                                            "QCoreApplication::exec",
                                            "QCoreApplication::notifyInternal2",
                                            "QApplicationPrivate::notify_helper",
                                            "[unknown]"};
        std::vector<std::pair<int, std::string>> ranked;
        for (const auto& counted : inChains) {
            const std::string& f = counted.first;
            if (std::none_of(std::begin(kLoop), std::end(kLoop), [&f](const char* l) { return f.rfind(l, 0) == 0; }))
                ranked.emplace_back(counted.second, f);
        }
        std::sort(ranked.rbegin(), ranked.rend());
        for (std::size_t i = 0; i < ranked.size() && i < 30; ++i)
            std::printf("        %3d in chain, %3d on top  %s\n", ranked[i].first, onTop[ranked[i].second],
                        ranked[i].second.substr(0, 150).c_str());
    }
}

struct Figures {
    double process = 0;  // CPU seconds per minute
    double main = 0;
    double longestMs = 0;
    int over16Ms = 0;
    double longestRanMs = 0;
    int ranOver16Ms = 0;
    std::vector<StretchWatch::Long> longOnes;
    std::filesystem::path record;  // the main thread's perf record, with --profile
};

// One build's program on its own rig.
struct Running {
    std::filesystem::path build;
    std::unique_ptr<ProgramOnX11Rig> rig;
    std::uint32_t window = 0;
    XvfbDisplay::Frame frame;
    std::unique_ptr<testsupport::ChildProcess> pointer;
    std::string problem;
};

const char* const kActivities[] = {"idle", "pointer", "streaming"};
constexpr int kStartAttempts = 4;

class Bench {
public:
    Bench(std::vector<std::filesystem::path> builds, double seconds, int rounds, std::vector<double> scales,
          std::vector<bool> compositors, std::filesystem::path screenshots, std::filesystem::path profile)
        : builds_(std::move(builds)),
          seconds_(seconds),
          rounds_(rounds),
          scales_(std::move(scales)),
          compositors_(std::move(compositors)),
          screenshots_(std::move(screenshots)),
          profile_(std::move(profile)) {}

    int run() {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer(), true)) {
            std::cerr << "bench_player_window_cpu: " << *missing << "\n";
            return 0;
        }
        if (!XvfbDisplay::compositorAvailable()) {
            std::cerr << "bench_player_window_cpu: " << XvfbDisplay::kCompositorMissingMessage << "\n";
            return 0;
        }
        try {
            ProgramOnX11Rig::writeSpeech(folder_.path() / "speech.wav", "hello there my friend how are you");
        } catch (const std::exception& e) {
            std::cerr << "bench_player_window_cpu: " << e.what() << "\n";
            return 0;
        }
        std::cout << "load at start: " << loadAverage() << " (" << std::thread::hardware_concurrency() << " cores)\n";
        for (int round = 1; round <= rounds_; ++round)
            for (const double scale : scales_)
                for (const bool compositor : compositors_) runCondition(round, scale, compositor);
        std::cout << "load at end: " << loadAverage() << "\n\n";
        summary();
        return 0;
    }

private:
    using Key = std::tuple<double, bool, std::string, std::size_t>;  // scale, compositor, activity, build

    void runCondition(int round, double scale, bool compositor) {
        std::vector<Running> programs(builds_.size());
        for (std::size_t b = 0; b < builds_.size(); ++b) {
            programs[b].build = builds_[b];
            for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
                programs[b].problem.clear();
                try {
                    start(programs[b], scale, compositor);
                    break;
                } catch (const std::exception& e) {
                    programs[b].problem = e.what();
                }
                // A program that ended during its start (an older build's
                // crash at a scaled start) is started again on a new rig;
                // one that is still starting is not.
                ChildProcess* program = programs[b].rig ? programs[b].rig->program() : nullptr;
                if (program == nullptr || program->isRunning()) break;
                std::cout << "round " << round << " scale " << scale << (compositor ? " xcompmgr" : "") << " build "
                          << b + 1 << ": the program ended during its start (attempt " << attempt << " of "
                          << kStartAttempts << ")\n";
                programs[b].rig.reset();
            }
        }
        for (std::size_t b = 0; b < programs.size(); ++b) {
            if (!programs[b].problem.empty()) {
                std::cout << "round " << round << " scale " << scale << (compositor ? " xcompmgr" : "") << " build "
                          << b + 1 << ": " << programs[b].problem << "\n";
                return;
            }
        }
        // Settled after the start (placement, the first paints).
        std::this_thread::sleep_for(3s);
        screenshots(programs, round, scale, compositor, "idle");
        for (const char* activity : kActivities) {
            const std::string what = activity;
            if (what == "pointer") {
                for (Running& p : programs) startPointer(p, scale);
                std::this_thread::sleep_for(1s);
                screenshots(programs, round, scale, compositor, "pointer");
            } else if (what == "streaming") {
                for (Running& p : programs) startListening(p);
                // The first subtitles come.
                std::this_thread::sleep_for(4s);
            }
            const std::string load = loadAverage();
            const auto figures = measure(programs, round, scale, compositor, what);
            std::cout << "round " << round << " scale " << scale << (compositor ? ", xcompmgr" : ", no compositor")
                      << ", " << what << " (load " << load << "):\n";
            for (std::size_t b = 0; b < programs.size(); ++b) {
                if (!figures[b]) {
                    std::cout << "    build " << b + 1 << ": the program ended\n" << programs[b].rig->output();
                    continue;
                }
                results_[{scale, compositor, what, b}].push_back(*figures[b]);
                std::printf(
                    "    build %zu: process %.2f s/min, main thread %.2f s/min, longest stretch %.0f ms, %d "
                    "over 16 ms; ran in it: longest %.0f ms, %d over 16 ms\n",
                    b + 1, figures[b]->process, figures[b]->main, figures[b]->longestMs, figures[b]->over16Ms,
                    figures[b]->longestRanMs, figures[b]->ranOver16Ms);
                if (!figures[b]->record.empty()) printWhereTheStretchesWent(figures[b]->record, figures[b]->longOnes);
            }
            std::cout.flush();
            if (what == "pointer") {
                for (Running& p : programs) stopPointer(p);
            } else if (what == "streaming") {
                for (Running& p : programs) p.rig->stopTalking();
            }
        }
    }

    void screenshots(std::vector<Running>& programs, int round, double scale, bool compositor,
                     const char* activity) const {
        if (screenshots_.empty()) return;
        std::filesystem::create_directories(screenshots_);
        for (std::size_t b = 0; b < programs.size(); ++b) {
            char name[128];
            std::snprintf(name, sizeof name, "round%d-scale%g-%s-%s-build%zu.png", round, scale,
                          compositor ? "xcompmgr" : "none", activity, b + 1);
            if (const auto problem = programs[b].rig->display().grabScreen(screenshots_ / name))
                std::cout << "screenshot " << name << ": " << *problem << "\n";
        }
    }

    void start(Running& p, double scale, bool compositor) {
        p.rig = std::make_unique<ProgramOnX11Rig>(
            ProgramOnX11Rig::Options{.display = {.windowManager = true,
                                                 .width = static_cast<int>(std::lround(1280 * scale)),
                                                 .height = static_cast<int>(std::lround(800 * scale)),
                                                 .compositor = compositor},
                                     .build = p.build});
        ProgramOnX11Rig& rig = *p.rig;
        rig.sound().loadTessarineDevices();
        rig.sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        rig.installSyntheticSpeechModel();
        writeSettings(rig);
        if (!rig.startCompanion(PlayerLink::kCompanionIdentifier))
            throw std::runtime_error("the stand-in companion did not start: " + rig.companionLog());
        std::vector<std::string> argv{"env"};
        if (scale != 1) {
            char factor[32];
            std::snprintf(factor, sizeof factor, "QT_SCALE_FACTOR=%g", scale);
            argv.emplace_back(factor);
        }
        argv.push_back(rig.programFile().string());
        rig.startProgram(argv);
        // Two programs start at once on a loaded machine.
        if (!rig.waitForOutput("✅ AppDelegate: Ready for commands", 180s))
            throw std::runtime_error("not ready:\n" + rig.output());
        std::optional<std::uint32_t> window;
        testsupport::waitUntil(
            [&] {
                const auto found = rig.floatingWindows();
                if (!found.empty()) window = found.front();
                return window.has_value();
            },
            20s, 50ms);
        if (!window) throw std::runtime_error("no floating window:\n" + rig.output());
        p.window = *window;
        const auto frame = rig.display().settledFrame(*window, 30s);
        if (!frame) throw std::runtime_error("the floating window did not settle");
        p.frame = *frame;
        awayWithThePointer(p);
    }

    void writeSettings(ProgramOnX11Rig& rig) const {
        // Onboarding done, the audio setup not shown again, the on-device
        // transducer chosen; a French-speaking learner of English at A1.
        UserProfile profile;
        profile.nativeLanguage = Language::french;
        profile.targetLanguage = Language::english;
        profile.proficiencyLevel = 0.1;
        const std::string text = profile.toJson().dump();
        const nlohmann::json settings{
            {AppDelegate::kHasCompletedOnboardingKey, true},
            {AppDelegate::kSkipAudioSetupOnLaunchKey, true},
            {"selectedASREngine", "parakeet-v3"},
            {VocabularyRepository::kUserProfileKey, UserDefaults::encodeData(Bytes(text.begin(), text.end()))}};
        rig.writeSettings(settings.dump());
    }

    static void awayWithThePointer(Running& p) {
        testsupport::runProcess({"xdotool", "mousemove", "--sync", "2", "2"}, p.rig->display().clientEnvironment(),
                                10s);
    }

    // To and fro along the control bar (40 high, 12 in from the panel's
    // sides, 6 above its bottom), a sweep each 3 s, 20 moves a second.
    void startPointer(Running& p, double scale) const {
        const XvfbDisplay::Frame& f = p.frame;
        const int y = f.y + f.height - static_cast<int>(std::lround((6 + 20) * scale));
        const int left = f.x + static_cast<int>(std::lround(16 * scale));
        const int right = f.x + f.width - static_cast<int>(std::lround(16 * scale));
        std::vector<std::string> argv{"xdotool"};
        const int moves = static_cast<int>((seconds_ + 5) * 20);
        for (int i = 0; i < moves; ++i) {
            const double phase = std::fmod(i / 60.0, 2.0);
            const double along = phase < 1 ? phase : 2 - phase;
            argv.insert(argv.end(), {"mousemove", std::to_string(left + static_cast<int>((right - left) * along)),
                                     std::to_string(y), "sleep", "0.05"});
        }
        p.pointer = std::make_unique<testsupport::ChildProcess>(argv, p.rig->display().clientEnvironment(),
                                                                p.rig->root() / "pointer.log");
    }

    static void stopPointer(Running& p) {
        if (p.pointer) p.pointer->stop(1s);
        p.pointer.reset();
        awayWithThePointer(p);
    }

    void startListening(Running& p) {
        ProgramOnX11Rig& rig = *p.rig;
        testsupport::runProcess({rig.programFile().string(), "tessarine-ai://start"}, rig.environment(), 20s);
        rig.waitForOutput("✅ AudioCaptureEngine: Started capturing from", 30s);
        rig.keepTalking(folder_.path() / "speech.wav");
    }

    // Every program over the same seconds.
    std::vector<std::optional<Figures>> measure(std::vector<Running>& programs, int round, double scale,
                                                bool compositor, const std::string& activity) const {
        struct Start {
            pid_t pid;
            std::optional<double> process, main;
            std::unique_ptr<StretchWatch> watch;
            std::filesystem::path record;
            std::unique_ptr<ChildProcess> perf;
        };
        std::vector<Start> starts;
        for (Running& p : programs) {
            const pid_t pid = p.rig->program()->pid();
            const std::string proc = "/proc/" + std::to_string(pid);
            starts.push_back({pid,
                              cpuSeconds(proc + "/stat"),
                              cpuSeconds(proc + "/task/" + std::to_string(pid) + "/stat"),
                              std::make_unique<StretchWatch>(pid),
                              {},
                              nullptr});
            if (!profile_.empty()) {
                std::filesystem::create_directories(profile_);
                char name[128];
                std::snprintf(name, sizeof name, "round%d-scale%g-%s-%s-build%zu.perf", round, scale,
                              compositor ? "xcompmgr" : "none", activity.c_str(), starts.size());
                Start& s = starts.back();
                s.record = profile_ / name;
                s.perf = std::make_unique<ChildProcess>(
                    std::vector<std::string>{"perf", "record", "-q", "-e", "cpu-clock", "-F", "1000", "-k",
                                             "CLOCK_MONOTONIC", "--call-graph", "dwarf,32768", "-t",
                                             std::to_string(pid), "-o", s.record.string()},
                    Environment{}, s.record.string() + ".log");
            }
        }
        const auto began = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
        std::vector<std::optional<Figures>> figures;
        for (Start& s : starts) {
            const std::string proc = "/proc/" + std::to_string(s.pid);
            const auto process = cpuSeconds(proc + "/stat");
            const auto main = cpuSeconds(proc + "/task/" + std::to_string(s.pid) + "/stat");
            const double minutes = std::chrono::duration<double>(SteadyClock::now() - began).count() / 60;
            s.watch->stop();
            if (s.perf) s.perf->stop(20s);
            if (!s.process || !s.main || !process || !main) {
                figures.push_back(std::nullopt);
                continue;
            }
            figures.push_back(Figures{(*process - *s.process) / minutes, (*main - *s.main) / minutes,
                                      s.watch->longestMs(), s.watch->over16Ms(), s.watch->longestRanMs(),
                                      s.watch->ranOver16Ms(), s.watch->longOnes(), s.record});
        }
        return figures;
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    void summary() const {
        std::cout
            << "Medians over the rounds; CPU in seconds per minute; ratios to build 1; longest main-thread "
               "stretch (ms) and stretches over 16 ms, wall time and the time the thread ran in them.\n\n| scale | "
               "compositor | activity |";
        for (std::size_t b = 0; b < builds_.size(); ++b)
            std::cout << " build " << b + 1 << " process | main | longest | > 16 ms | longest ran | ran > 16 ms |";
        if (builds_.size() > 1) std::cout << " process ratio | main ratio |";
        std::cout << "\n|---|---|---|";
        for (std::size_t b = 0; b < builds_.size(); ++b) std::cout << "---|---|---|---|---|---|";
        if (builds_.size() > 1) std::cout << "---|---|";
        std::cout << "\n";
        for (const double scale : scales_) {
            for (const bool compositor : compositors_) {
                for (const char* activity : kActivities) {
                    std::printf("| %g | %s | %s |", scale, compositor ? "xcompmgr" : "none", activity);
                    std::vector<double> process, main;
                    for (std::size_t b = 0; b < builds_.size(); ++b) {
                        const auto found = results_.find({scale, compositor, activity, b});
                        if (found == results_.end() || found->second.empty()) {
                            std::cout << " – | – | – | – | – | – |";
                            process.push_back(NAN);
                            main.push_back(NAN);
                            continue;
                        }
                        std::vector<double> p, m, l, o, lr, or16;
                        for (const Figures& f : found->second) {
                            p.push_back(f.process);
                            m.push_back(f.main);
                            l.push_back(f.longestMs);
                            o.push_back(f.over16Ms);
                            lr.push_back(f.longestRanMs);
                            or16.push_back(f.ranOver16Ms);
                        }
                        process.push_back(median(p));
                        main.push_back(median(m));
                        std::printf(" %.2f | %.2f | %.0f | %.0f | %.0f | %.0f |", process.back(), main.back(),
                                    median(l), median(o), median(lr), median(or16));
                    }
                    if (builds_.size() > 1) {
                        std::string ratios;
                        for (std::size_t b = 1; b < builds_.size(); ++b) {
                            char text[64];
                            std::snprintf(text, sizeof text, "%s%.2f×", b > 1 ? ", " : "", process[b] / process[0]);
                            ratios += text;
                        }
                        std::string mainRatios;
                        for (std::size_t b = 1; b < builds_.size(); ++b) {
                            char text[64];
                            std::snprintf(text, sizeof text, "%s%.2f×", b > 1 ? ", " : "", main[b] / main[0]);
                            mainRatios += text;
                        }
                        std::cout << " " << ratios << " | " << mainRatios << " |";
                    }
                    std::cout << "\n";
                }
            }
        }
        std::cout << "\nbuild folders:";
        for (std::size_t b = 0; b < builds_.size(); ++b) std::cout << " " << b + 1 << " = " << builds_[b].string();
        std::cout << "\n";
    }

    std::vector<std::filesystem::path> builds_;
    double seconds_;
    int rounds_;
    std::vector<double> scales_;
    std::vector<bool> compositors_;
    std::filesystem::path screenshots_;
    std::filesystem::path profile_;
    testsupport::TempDir folder_;
    std::map<Key, std::vector<Figures>> results_;
};

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace
}  // namespace tessarine

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> builds;
    double seconds = 30;
    int rounds = 1;
    std::vector<double> scales{1, 2};
    std::vector<bool> compositors{false, true};
    std::filesystem::path screenshots;
    std::filesystem::path profile;
    const auto usage = [] {
        std::cerr << "usage: bench_player_window_cpu [BUILD_FOLDER ...] [--seconds N] [--rounds N] [--scales 1,2]"
                     " [--compositor no,yes] [--screenshots FOLDER] [--profile FOLDER]\n";
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--scales" && i + 1 < argc) {
            scales.clear();
            for (const std::string& s : tessarine::commaList(argv[++i])) scales.push_back(std::atof(s.c_str()));
        } else if (arg == "--compositor" && i + 1 < argc) {
            compositors.clear();
            for (const std::string& s : tessarine::commaList(argv[++i])) compositors.push_back(s == "yes");
        } else if (arg == "--screenshots" && i + 1 < argc) {
            screenshots = std::filesystem::absolute(argv[++i]);
        } else if (arg == "--profile" && i + 1 < argc) {
            profile = std::filesystem::absolute(argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            builds.push_back(std::filesystem::absolute(arg));
        }
    }
    if (builds.empty()) builds.push_back(TESSARINE_BINARY_DIR);
    if (scales.empty() || compositors.empty()) return usage();
    return tessarine::Bench(std::move(builds), seconds, rounds, std::move(scales), std::move(compositors),
                            std::move(screenshots), std::move(profile))
        .run();
}
