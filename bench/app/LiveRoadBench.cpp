// The whole road from a sound to its subtitle, in the real program: the
// time from the first sample of speech written to the default output to
// the first cue drawn on the screen, launch after launch.
//
//   bench_live_road [BUILD_FOLDER ...] [--rounds N] [--settle SECONDS]
//                   [--say TEXT | --speak-script]
//
// Each round gives every build folder (this build's by default) a fresh
// home on the tests' rig (a private X server with a window manager, a
// private PulseAudio with "Tessarine Audio" as the default output and the
// capture input, the stand-in companion, the synthetic transducer installed
// as the model hub leaves it) and launches its program twice in that home.
// Each launch: the program starts, the listen command is handed over,
// capture runs for `--settle` seconds of silence, then espeak-ng speech
// (`--say`, "hello there my friend how are you" unless told) is written to
// the default output through a stream of this process (10 ms chunks, a 30 ms
// server buffer), and the subtitle area of the floating window is read back
// from the X server every 10 ms until words appear in it that were not there
// before (bright text: the grey upcoming words do not count). The figure
// runs from the first chunk that carries sound. The builds take turns within
// a round, so that two builds meet the same load.
//
// The synthetic model says its three scripted words at fixed places of each
// window it decodes, whatever it hears: after a settle of some seconds they
// lie seconds before the speech, and the next windows bring copies of them.
// `--speak-script` makes the road a real model's instead: the speech starts
// with the capture and says the script's words at the script's own times
// (espeak-ng, word by word), so that the words the model gives are the
// words heard, where they are heard, and they come as the windows pass them.
//
// The program's own stamps (TESSARINE_LATENCY_TRACE, "⏱ trace" lines)
// split the road: the sound reaching the engine, the voice detected, the
// first window recognised, the first words committed and handed to the
// main thread, the cue closed, glossed (its words looked up), presented
// and painted. A build without the stamps gives the screen figure alone.
//
// Needs Xvfb, openbox, dbus-daemon, PulseAudio and espeak-ng, like the
// program's tests.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "support/ProgramOnX11Rig.h"
#include "support/PulseAudioDaemon.h"
#include "support/SpokenStream.h"
#include "support/SyntheticTdtModel.h"

#include <nlohmann/json.hpp>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;
using testsupport::XvfbDisplay;

double monotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The stages in road order, as the program stamps them.
const std::vector<std::pair<std::string, std::string>>& stages() {
    static const std::vector<std::pair<std::string, std::string>> list{
        {"sound-in-engine", "sound in the engine"},
        {"voice-detected", "voice detected"},
        {"window-recognised", "window recognised"},
        {"words-committed", "words committed"},
        {"words-on-main-thread", "words on the main thread"},
        {"cue-closed", "cue closed"},
        {"cue-glossed", "cue glossed"},
        {"cue-presented", "cue presented"},
        {"cue-painted", "cue painted"},
    };
    return list;
}

// Plays to the default output through a stream of its own: silence until
// speak(), then the speech once, then silence again. The stream is open
// (and its buffer small) before the speech starts, so that the moment the
// first speech chunk is handed to the server is known to a few ms.
class Speaker {
public:
    Speaker(const std::string& server, std::vector<float> speech) : speech_(std::move(speech)) {
        pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, 16000, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(kRate * 0.03 * sizeof(float));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(server.c_str(), "bench_live_road", PA_STREAM_PLAYBACK, nullptr, "speech", &sampleFormat,
                                nullptr, &attr, &error);
        if (!stream_) throw std::runtime_error(std::string("no playback stream: ") + pa_strerror(error));
        thread_ = std::thread([this] { run(); });
    }
    ~Speaker() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (stream_) pa_simple_free(stream_);
    }
    void speak() { speaking_ = true; }
    // When the first chunk with sound was handed to the server; none yet.
    std::optional<double> firstSpeechWritten() const {
        std::lock_guard guard(mutex_);
        return firstSpeech_;
    }

private:
    static constexpr int kRate = 16000;
    static constexpr std::size_t kChunk = kRate / 100;
    // The level the program's trace counts as sound.
    static constexpr float kSoundLevel = 0.008f;

    void run() {
        const std::vector<float> silence(kChunk, 0.0f);
        std::size_t played = 0;
        while (running_) {
            const float* chunk = silence.data();
            bool speech = false;
            if (speaking_ && played < speech_.size()) {
                chunk = speech_.data() + played;
                speech = true;
            }
            const std::size_t count = speech ? std::min(kChunk, speech_.size() - played) : kChunk;
            const bool sound =
                speech && std::any_of(chunk, chunk + count, [](float x) { return std::abs(x) > kSoundLevel; });
            int error = 0;
            if (pa_simple_write(stream_, chunk, count * sizeof(float), &error) < 0) return;
            if (sound) {
                std::lock_guard guard(mutex_);
                if (!firstSpeech_) firstSpeech_ = monotonicNow();
            }
            if (speech) played += count;
        }
    }

    std::vector<float> speech_;
    pa_simple* stream_ = nullptr;
    std::atomic<bool> running_{true};
    std::atomic<bool> speaking_{false};
    mutable std::mutex mutex_;
    std::optional<double> firstSpeech_;
    std::thread thread_;
};

struct Launch {
    bool ok = false;
    std::string problem;
    double screen = 0;                     // seconds from the first speech sample written
    std::map<std::string, double> stamps;  // stage -> seconds from the same moment
    std::string hop;                       // the engine's hop and mode, from its start line
    std::string load;
};

// Bright text: a pixel whose brightest channel passes 150 (the cue's words
// and its translation; the previous line and the upcoming words are dimmer).
bool bright(std::uint32_t rgb) { return std::max({(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF}) > 150; }

// Pixels bright in `now` that were not in `before`.
int newBright(const XvfbDisplay::Pixels& before, const XvfbDisplay::Pixels& now) {
    if (before.width != now.width || before.height != now.height) return 0;
    int count = 0;
    for (std::size_t i = 0; i < now.rgb.size(); ++i) count += bright(now.rgb[i]) && !bright(before.rgb[i]) ? 1 : 0;
    return count;
}

constexpr int kWordPixels = 150;  // about one small word's worth

class Bench {
public:
    Bench(std::vector<std::filesystem::path> builds, int rounds, double settle, std::string say, bool speakScript)
        : builds_(std::move(builds)),
          rounds_(rounds),
          settle_(settle),
          say_(std::move(say)),
          speakScript_(speakScript) {}

    int run() {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer())) {
            std::cerr << "bench_live_road: " << *missing << "\n";
            return 0;
        }
        ::setenv("TESSARINE_LATENCY_TRACE", "1", 1);
        try {
            speech_ = speakScript_ ? scriptSpoken() : testsupport::spokenSamples(folder_.path(), say_);
        } catch (const std::exception& e) {
            std::cerr << "bench_live_road: " << e.what() << "\n";
            return 0;
        }
        std::cout << "load at start: " << loadAverage() << "\n";
        for (int round = 1; round <= rounds_; ++round) {
            for (std::size_t b = 0; b < builds_.size(); ++b) {
                for (int launch = 1; launch <= 2; ++launch) results_[{b, launch}].push_back(Launch{});
                runRound(b, round);
            }
        }
        std::cout << "load at end: " << loadAverage() << "\n\n";
        summary();
        return 0;
    }

private:
    // The synthetic model's script said word by word, each word starting at
    // its first token's time from the start of the recording.
    std::vector<float> scriptSpoken() const {
        const double frame = testsupport::SyntheticTdtModel::frameSeconds();
        std::vector<std::pair<double, std::string>> words;
        for (const auto& token :
             testsupport::SyntheticTdtModel::script(testsupport::SyntheticTdtModel::Script::words)) {
            static const std::string wordStart = "\u2581";
            if (token.symbol.rfind(wordStart, 0) == 0 || words.empty()) {
                words.emplace_back(token.frame * frame,
                                   token.symbol.substr(token.symbol.rfind(wordStart, 0) == 0 ? wordStart.size() : 0));
            } else {
                words.back().second += token.symbol;
            }
        }
        testsupport::SpokenStreamBuilder builder(folder_.path());
        std::cout << "speaking the script:";
        for (const auto& [start, text] : words) {
            const double now =
                static_cast<double>(builder.stream().samples.size()) / testsupport::SpokenStream::sampleRate;
            if (start > now) builder.silence(start - now);
            builder.word(text);
            std::printf(" \"%s\" at %.2f s", text.c_str(), start);
        }
        std::cout << "\n";
        return builder.stream().samples;
    }

    void runRound(std::size_t b, int round) {
        std::unique_ptr<ProgramOnX11Rig> rig;
        try {
            rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{
                .display = {.windowManager = true, .width = 1280, .height = 800}, .build = builds_[b]});
            rig->sound().loadTessarineDevices();
            rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
            rig->installSyntheticSpeechModel();
            writeSettings(*rig);
            if (!rig->startCompanion(PlayerLink::kCompanionIdentifier))
                throw std::runtime_error("the stand-in companion did not start: " + rig->companionLog());
        } catch (const std::exception& e) {
            for (int launch = 1; launch <= 2; ++launch) results_[{b, launch}].back().problem = e.what();
            std::cout << "round " << round << " build " << b + 1 << ": " << e.what() << "\n";
            return;
        }
        for (int launch = 1; launch <= 2; ++launch) {
            Launch& result = results_[{b, launch}].back();
            result = runLaunch(*rig);
            std::cout << "round " << round << " build " << b + 1 << " launch " << launch << ": ";
            if (result.ok) {
                std::printf("%.3f s on screen (%s; load %s)\n", result.screen, result.hop.c_str(), result.load.c_str());
                const auto began = result.stamps.find("capture-started");
                const auto heard = result.stamps.find("sound-in-engine");
                if (began != result.stamps.end() && heard != result.stamps.end())
                    std::printf("    (the sound reached the engine %.3f s after the capture started)\n",
                                heard->second - began->second);
                for (const auto& [key, name] : stages()) {
                    if (const auto at = result.stamps.find(key); at != result.stamps.end())
                        std::printf("    %-26s %+.3f s\n", name.c_str(), at->second);
                }
            } else {
                std::cout << "failed: " << result.problem << "\n";
            }
            std::cout.flush();
        }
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

    Launch runLaunch(ProgramOnX11Rig& rig) {
        Launch result;
        result.load = loadAverage();
        const auto fail = [&](std::string why) {
            result.problem = std::move(why);
            return result;
        };
        testsupport::ChildProcess& program = rig.startProgram();
        if (!rig.waitForOutput("✅ AppDelegate: Ready for commands", 60s)) return fail("not ready:\n" + rig.output());
        std::optional<std::uint32_t> window;
        testsupport::waitUntil(
            [&] {
                const auto found = rig.floatingWindows();
                if (!found.empty()) window = found.front();
                return window.has_value();
            },
            20s, 50ms);
        if (!window) return fail("no floating window:\n" + rig.output());

        std::unique_ptr<Speaker> speaker;
        try {
            speaker = std::make_unique<Speaker>(rig.sound().serverAddress(), speech_);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        const auto start =
            testsupport::runProcess({rig.programFile().string(), "tessarine-ai://start"}, rig.environment(), 20s);
        if (!start.succeeded()) return fail("the listen command failed: " + start.output);
        if (!rig.waitForOutput("✅ AudioCaptureEngine: Started capturing from", 30s))
            return fail("capture did not start:\n" + rig.output());
        const auto area = [&]() -> XvfbDisplay::Pixels {
            const auto frame = rig.display().frame(*window);
            if (!frame) return {};
            // The subtitle area: the window without its control bar.
            return rig.display().grabPixels(frame->x, frame->y, frame->width, std::max(1, frame->height - 56));
        };
        XvfbDisplay::Pixels before;
        if (speakScript_) {
            // The recording starts with the capture; the picture to compare
            // with is taken once the listening line has faded in (0.3 s),
            // before the first word's sound.
            speaker->speak();
            std::this_thread::sleep_for(300ms);
            before = area();
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(settle_));
            before = area();
            speaker->speak();
        }
        if (before.rgb.empty()) return fail("the window cannot be read back");
        std::optional<double> seen;
        const double limit = monotonicNow() + 15.0;
        while (monotonicNow() < limit && program.isRunning()) {
            const double at = monotonicNow();
            if (newBright(before, area()) >= kWordPixels) {
                seen = at;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        const auto written = speaker->firstSpeechWritten();
        std::this_thread::sleep_for(500ms);  // the last stamps written
        speaker.reset();
        const std::string output = rig.output();
        program.stop(5s);
        if (!written) return fail("no speech was written");
        if (!seen) return fail("no words on the screen within 15 s:\n" + output);
        result.screen = *seen - *written;

        static const std::regex stamp("⏱ trace ([a-z-]+) ([0-9.]+)");
        for (auto it = std::sregex_iterator(output.begin(), output.end(), stamp); it != std::sregex_iterator(); ++it)
            result.stamps[(*it)[1].str()] = std::stod((*it)[2].str()) - *written;
        static const std::regex started("fenêtre [0-9.]+ s, pas ([0-9.]+) s \\(mode ([A-Za-z]+)\\)");
        std::smatch hop;
        if (std::regex_search(output, hop, started)) result.hop = "hop " + hop[1].str() + " s, " + hop[2].str();
        result.ok = true;
        return result;
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    void summary() const {
        std::cout << "Median over the rounds (seconds from the first speech sample written; n = good launches):\n\n";
        std::cout << "| build | launch | n | on screen | all runs |";
        for (const auto& stage : stages()) std::cout << " " << stage.second << " |";
        std::cout << "\n|---|---|---|---|---|";
        for (std::size_t i = 0; i < stages().size(); ++i) std::cout << "---|";
        std::cout << "\n";
        for (std::size_t b = 0; b < builds_.size(); ++b) {
            for (int launch = 1; launch <= 2; ++launch) {
                const auto found = results_.find({b, launch});
                if (found == results_.end()) continue;
                std::vector<double> screens;
                std::map<std::string, std::vector<double>> stamps;
                for (const Launch& l : found->second) {
                    if (!l.ok) continue;
                    screens.push_back(l.screen);
                    for (const auto& [key, at] : l.stamps) stamps[key].push_back(at);
                }
                std::cout << "| " << builds_[b].string() << " | " << (launch == 1 ? "first" : "second") << " | "
                          << screens.size() << " | ";
                if (screens.empty()) {
                    std::cout << "– | – |\n";
                    continue;
                }
                std::printf("%.2f | ", median(screens));
                for (std::size_t i = 0; i < screens.size(); ++i) std::printf(i ? ", %.2f" : "%.2f", screens[i]);
                std::cout << " |";
                for (const auto& [key, name] : stages()) {
                    const auto s = stamps.find(key);
                    if (s == stamps.end()) {
                        std::cout << " – |";
                    } else {
                        std::printf(" %.2f |", median(s->second));
                    }
                }
                std::cout << "\n";
            }
        }
    }

    std::vector<std::filesystem::path> builds_;
    int rounds_;
    double settle_;
    std::string say_;
    bool speakScript_;
    testsupport::TempDir folder_;
    std::vector<float> speech_;
    std::map<std::pair<std::size_t, int>, std::vector<Launch>> results_;
};

}  // namespace
}  // namespace tessarine

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> builds;
    int rounds = 1;
    double settle = 4.0;
    std::string say = "hello there my friend how are you";
    bool speakScript = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--say" && i + 1 < argc) {
            say = argv[++i];
        } else if (arg == "--speak-script") {
            speakScript = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--settle" && i + 1 < argc) {
            settle = std::max(0.0, std::atof(argv[++i]));
        } else if (arg.rfind("--", 0) == 0) {
            std::cerr << "usage: bench_live_road [BUILD_FOLDER ...] [--rounds N] [--settle SECONDS]"
                         " [--say TEXT | --speak-script]\n";
            return 2;
        } else {
            builds.push_back(std::filesystem::absolute(arg));
        }
    }
    if (builds.empty()) builds.push_back(TESSARINE_BINARY_DIR);
    return tessarine::Bench(std::move(builds), rounds, settle, std::move(say), speakScript).run();
}
