// The program itself showing live subtitles on a private X server: a
// temporary home with the first-launch assistant done, the audio setup
// done ("Tessarine Audio" is the default output and the capture input of a
// private PulseAudio daemon), and the synthetic transducer installed in the
// program's models folder as the hub download leaves it (the four files and
// the completion record). The listen command starts capture, espeak-ng
// speech is played to the default output, and the synthetic model's words
// come up as chips in the overlay with their translation line; a click on a
// clear part of the floating window reaches the window below it (which
// shows through there, on this display without a compositing manager),
// and a click on a chip opens its word card. The whole screen is grabbed into
// <build>/screenshots/app/ at 1280 × 800 and 1920 × 1080.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "speech/ASREngineManager.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/app/ListeningLearnerSettings.h"
#include "support/FileText.h"
#include "support/PulseAudioDaemon.h"
#include "support/TextCount.h"
#include "ui/QtTestApplication.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QImage>

#include <regex>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;
using testsupport::XvfbDisplay;

bool liveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testsupport::waitUntil(done, limit, 50ms);
}

struct LiveScreen {
    int width;
    int height;
};

void PrintTo(const LiveScreen& screen, std::ostream* out) { *out << screen.width << "x" << screen.height; }

// The horizontal runs of drawn text in the first band of bright rows of
// `area` (the overlay's first cue line: the previous line and the upcoming
// words are drawn dimmer), as x ranges; the band's middle row in `row`.
std::vector<std::pair<int, int>> firstBrightRow(const QImage& image, const QRect& area, int& row) {
    const auto bright = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::max({c.red(), c.green(), c.blue()}) > 150;
    };
    int top = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool any = false;
        for (int x = area.left(); x <= area.right() && !any; ++x) any = bright(x, y);
        if (any && top < 0) top = y;
        if (!any && top >= 0) {
            bottom = y - 1;
            if (bottom - top >= 8) break;
            top = -1;
        }
    }
    std::vector<std::pair<int, int>> runs;
    if (top < 0 || bottom < 0) return runs;
    row = (top + bottom) / 2;
    int start = -1, gap = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
        bool any = false;
        for (int y = top; y <= bottom && !any; ++y) any = bright(x, y);
        if (any) {
            if (start < 0) start = x;
            gap = 0;
        } else if (start >= 0 && ++gap > 7) {
            runs.emplace_back(start, x - gap);
            start = -1;
        }
    }
    if (start >= 0) runs.emplace_back(start, area.right());
    return runs;
}

// How many bands of bright rows, at least 8 high, `area` holds (the cue's
// line and its translation line are two).
int brightBands(const QImage& image, const QRect& area) {
    int bands = 0, top = -1;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        bool any = false;
        for (int x = area.left(); y <= area.bottom() && x <= area.right() && !any; ++x) {
            const QColor c = image.pixelColor(x, y);
            any = std::max({c.red(), c.green(), c.blue()}) > 150;
        }
        if (any && top < 0) top = y;
        if (!any && top >= 0) {
            if (y - top >= 8) ++bands;
            top = -1;
        }
    }
    return bands;
}

class LiveSubtitlesProgramOnX11 : public ::testing::TestWithParam<LiveScreen> {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer(), true))
            GTEST_SKIP() << *missing;
        uitest::application();
        try {
            ProgramOnX11Rig::writeSpeech(speech(), "hello there my friend how are you");
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{
            .display = {.windowManager = true, .width = GetParam().width, .height = GetParam().height}});
        rig->sound().loadTessarineDevices();
        // The audio setup done: what the computer plays goes through
        // "Tessarine Audio", which is also the capture input.
        rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        rig->installSyntheticSpeechModel();
        writeSettings();
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::filesystem::path speech() const { return speechFolder / "speech.wav"; }

    // Onboarding done, the audio setup not shown again, the on-device
    // transducer chosen; a learner of English whose own language is
    // Spanish (a pair the translation packages cover), at A1, so that no
    // word is dimmed.
    void writeSettings() { rig->writeSettings(uitest::listeningLearnerSettings(0.1)); }

    std::string output() const { return rig->output(); }

    std::optional<std::uint32_t> floatingWindow() {
        const auto found = rig->floatingWindows();
        if (found.empty()) return std::nullopt;
        return found.front();
    }

    // Grabs the screen into <screenshots>/app/<name>-<width>x<height>.png.
    QImage grab(const std::string& name) {
        const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
        QDir().mkpath(directory);
        const std::string file =
            name + "-" + std::to_string(GetParam().width) + "x" + std::to_string(GetParam().height) + ".png";
        const std::filesystem::path png = directory.toStdString() + "/" + file;
        if (const auto problem = rig->display().grabScreen(png)) {
            ADD_FAILURE() << *problem;
            return {};
        }
        return QImage(QString::fromStdString(png.string()));
    }

    // The whole screen as it shows now, read straight from the server (a
    // few milliseconds, where a grab by a program takes a second or more on
    // a loaded machine); null when the read fails.
    QImage shownNow() {
        const int width = GetParam().width, height = GetParam().height;
        const auto pixels = rig->display().grabPixels(0, 0, width, height);
        if (pixels.width != width || pixels.height != height) return {};
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.setPixel(x, y, 0xff000000u | pixels.at(x, y));
        return image;
    }

    testsupport::TempDir speechFolder;
    std::unique_ptr<ProgramOnX11Rig> rig;
};

TEST_P(LiveSubtitlesProgramOnX11, SpeechOnTheDefaultOutputShowsChipsATranslationAndAWordCard) {
    const LiveScreen screen = GetParam();
    testsupport::ChildProcess* program = &rig->startProgram();
    ASSERT_TRUE(liveUntil([&] { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; },
                          ProgramOnX11Rig::kLongestStart))
        << output();
    std::optional<std::uint32_t> window;
    ASSERT_TRUE(liveUntil([&] { return (window = floatingWindow()).has_value(); }, 20s)) << output();

    // The listen command, as a second start of the program hands it over.
    const auto start = testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://start"}, rig->environment(), 20s);
    ASSERT_TRUE(start.succeeded()) << start.output;
    // Played again and again, so that there is always a cue to see.
    rig->keepTalking(speech());

    // A cue is shown, and its translation comes.
    ASSERT_TRUE(liveUntil([&] { return output().find("📚 Added to history") != std::string::npos; }, 60s))
        << output() << "\n"
        << rig->sound().log();
    std::optional<XvfbDisplay::Frame> frame;
    QImage image;
    std::vector<std::pair<int, int>> words;
    int row = 0;
    liveUntil(
        [&] {
            frame = rig->display().frame(*window);
            if (!frame) return true;
            image = grab("live-subtitles");
            if (image.isNull()) return false;
            // The subtitle area: the window without its control bar.
            const QRect area =
                QRect(frame->x, frame->y, frame->width, std::max(1, frame->height - 56)).intersected(image.rect());
            words = firstBrightRow(image, area, row);
            return !words.empty() && brightBands(image, area) >= 2;
        },
        60s);
    ASSERT_TRUE(frame) << "the window went away:\n" << output();
    ASSERT_FALSE(words.empty()) << "no words drawn in the overlay:\n" << output();
    EXPECT_GE(brightBands(image, QRect(frame->x, frame->y, frame->width, frame->height - 56).intersected(image.rect())),
              2)
        << "the words and their translation line";
    EXPECT_EQ(image.size(), QSize(screen.width, screen.height));

    // A window under the floating one's top left corner, where nothing is
    // drawn while the pointer is elsewhere: it shows through (no black band
    // without a compositing manager) and a click there reaches it.
    {
        std::filesystem::path belowLog;
        auto below = rig->display().mapWindow(frame->x + 16, frame->y + 2, 140, 30, std::nullopt, {}, &belowLog);
        std::smatch match;
        const std::string mapped = testsupport::readAll(belowLog);
        ASSERT_TRUE(std::regex_search(mapped, match, std::regex("mapped ([0-9]+)"))) << mapped;
        const auto belowFrame = rig->display().frame(static_cast<std::uint32_t>(std::stoul(match[1].str())));
        ASSERT_TRUE(belowFrame);
        const int cx = belowFrame->x + belowFrame->width / 2, cy = belowFrame->y + belowFrame->height / 2;
        ASSERT_TRUE(QRect(frame->x, frame->y, frame->width, frame->height).contains(cx, cy))
            << "the test window is not under the floating window";
        QColor through;
        liveUntil(
            [&] {
                const QImage shown = grab("live-subtitles-click-through");
                if (shown.isNull() || !shown.rect().contains(cx, cy)) return false;
                through = shown.pixelColor(cx, cy);
                return through == QColor(Qt::white);
            },
            30s);
        EXPECT_EQ(through, QColor(Qt::white)) << "the floating window's clear part covers the window below";
        ASSERT_FALSE(rig->click(cx, cy));
        EXPECT_TRUE(
            liveUntil([&] { return testsupport::readAll(belowLog).find("clicked ") != std::string::npos; }, 30s))
            << "the click on the floating window's clear part did not reach the window below";
    }

    // A click on the first word opens its card above it: a popup of the
    // program (which the window manager does not list) comes, and the
    // screen there changes. The cues go on while the speech plays, so the
    // words are read from the screen again right before each click; a
    // click that landed as the line was being laid out anew (between two
    // words, or on no word at all) opens nothing, and the word is clicked
    // again where it is then.
    int x = 0;
    QRect above;
    std::vector<std::uint32_t> cards;
    for (int attempt = 0; attempt < 5 && cards.empty(); ++attempt) {
        frame = rig->display().frame(*window);
        ASSERT_TRUE(frame) << "the window went away:\n" << output();
        const QRect area =
            QRect(frame->x, frame->y, frame->width, std::max(1, frame->height - 56)).intersected(image.rect());
        // Read straight from the server, a moment before the click.
        if (!liveUntil(
                [&] {
                    image = shownNow();
                    if (image.isNull()) return false;
                    words = firstBrightRow(image, area, row);
                    return !words.empty();
                },
                30s))
            continue;
        x = (words.front().first + words.front().second) / 2;
        ASSERT_FALSE(rig->click(x, row));
        liveUntil(
            [&] {
                cards.clear();
                for (std::uint32_t popup : rig->display().popupsOfProcess(program->pid())) {
                    const auto card = rig->display().frame(popup);
                    if (card && card->y + card->height <= row) cards.push_back(popup);
                }
                return !cards.empty();
            },
            20s);
    }
    ASSERT_FALSE(cards.empty()) << "no word card opened above the word:\n" << output();
    above = QRect(x - 160, row - 260, 320, 230).intersected(image.rect());
    double changed = 0;
    QImage withCard;
    liveUntil(
        [&] {
            withCard = grab("live-subtitles-word-card");
            if (withCard.isNull() || withCard.size() != image.size()) return false;
            int count = 0;
            for (int y = above.top(); y <= above.bottom(); ++y)
                for (int px = above.left(); px <= above.right(); ++px) {
                    const QColor a = image.pixelColor(px, y), b = withCard.pixelColor(px, y);
                    if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) >
                        60)
                        ++count;
                }
            changed = static_cast<double>(count) / std::max(1, above.width() * above.height());
            return changed > 0.1;
        },
        30s);
    EXPECT_GT(changed, 0.1) << "no word card drawn above the word:\n" << output();
    // The card's dictionary answer drawn (the card no longer changes), then
    // the picture kept.
    if (const auto card = rig->display().frame(cards.front())) {
        testsupport::waitUntilSteady<std::vector<std::uint32_t>>(
            [&]() -> std::optional<std::vector<std::uint32_t>> {
                auto pixels = rig->display().grabPixels(card->x, card->y, card->width, card->height);
                if (pixels.rgb.empty()) return std::nullopt;
                return std::move(pixels.rgb);
            },
            20s, 200ms);
    }
    EXPECT_FALSE(grab("live-subtitles-word-card").isNull());

    rig->stopTalking();
    ::kill(program->pid(), SIGTERM);
    EXPECT_TRUE(liveUntil([&] { return !program->isRunning(); }, 20s)) << output();
}

INSTANTIATE_TEST_SUITE_P(Screen, LiveSubtitlesProgramOnX11,
                         ::testing::Values(LiveScreen{1280, 800}, LiveScreen{1920, 1080}), [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// ---- Engines chosen through links -----------------------------------------------
//
// While the program listens to speech on the default output, choosing the
// engine in use again, or a GPU model that cannot run on Linux, leaves new
// cues coming. With no engine loaded (the remote service chosen, no key
// stored), a GPU model asked for is neither the selection nor stored.

using testsupport::occurrences;

class EngineChoiceProgramOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer())) GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{.display = {.windowManager = true}});
        rig->sound().loadTessarineDevices();
        rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::string output() const { return rig->output(); }

    // Starts the program and waits until it takes commands.
    void startProgram() {
        program = &rig->startProgram();
        ASSERT_TRUE(liveUntil([&] { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; },
                              ProgramOnX11Rig::kLongestStart))
            << output();
    }
    // Hands `link` over as a second start of the program does.
    void follow(const std::string& link) {
        const auto handed = testsupport::runProcess({TESSARINE_PROGRAM, link}, rig->environment(), 30s);
        ASSERT_TRUE(handed.succeeded()) << handed.output;
    }
    // Follows a model link and waits until the selection it starts has
    // ended (ready, or failed): the output from there on in `after`.
    void chooseAndWait(const std::string& id, std::size_t& after) {
        after = output().size();
        follow("tessarine-ai://model?id=" + id);
        ASSERT_TRUE(liveUntil(
            [&] {
                const std::string o = output();
                return o.find("🔄 ASREngineManager: Selecting engine", after) != std::string::npos &&
                       (o.find(" ready", o.find("🔄 ASREngineManager: Selecting engine", after)) != std::string::npos ||
                        o.find("❌ ASREngineManager: Failed to load engine", after) != std::string::npos);
            },
            60s))
            << output();
    }
    // Waits until `more` cues have been shown after `from`.
    bool cuesCome(std::size_t from, std::size_t more) {
        return liveUntil([&] { return occurrences(output(), "📚 Added to history", from) >= more; }, 90s);
    }
    nlohmann::json settings() const { return nlohmann::json::parse(rig->settingsText()); }
    std::string storedProfileModel() const {
        const nlohmann::json stored = settings();
        if (!stored.contains(VocabularyRepository::kUserProfileKey)) return "(no profile)";
        const auto bytes = UserDefaults::decodeData(stored.at(VocabularyRepository::kUserProfileKey));
        if (!bytes) return "(undecodable profile)";
        const auto profile = UserProfile::fromJson(nlohmann::json::parse(bytes->begin(), bytes->end()));
        return std::string(rawValue(profile.enginePreferences.asrModel));
    }
    void endProgram() {
        ::kill(program->pid(), SIGTERM);
        EXPECT_TRUE(liveUntil([&] { return !program->isRunning(); }, 30s)) << output();
    }

    testsupport::TempDir speechFolder;
    std::unique_ptr<ProgramOnX11Rig> rig;
    testsupport::ChildProcess* program = nullptr;
};

TEST_F(EngineChoiceProgramOnX11, ChoosingAnEngineWhileListeningLeavesCuesComing) {
    const auto speech = speechFolder / "speech.wav";
    try {
        ProgramOnX11Rig::writeSpeech(speech, "hello there my friend how are you");
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    rig->installSyntheticSpeechModel();
    rig->writeSettings(uitest::listeningLearnerSettings(0.1));
    startProgram();

    follow("tessarine-ai://start");
    rig->keepTalking(speech);
    ASSERT_TRUE(cuesCome(0, 1)) << output() << "\n" << rig->sound().log();

    struct Case {
        const char* name;
        const char* id;
    };
    for (const Case& c : {Case{"the engine in use again", "parakeet-v3"},
                          Case{"a GPU model that cannot run here", "qwen3-asr-0.6b-mlx-8bit"},
                          // Stops the transducer, fails, and goes back to it.
                          Case{"the remote service without a key", "gpt-live-transcribe"}}) {
        SCOPED_TRACE(c.name);
        std::size_t after = 0;
        chooseAndWait(c.id, after);
        EXPECT_TRUE(cuesCome(after, 2)) << "no cue after the choice:\n" << output().substr(after);
        EXPECT_EQ(output().find("Real-time capture stopped", after), std::string::npos) << output().substr(after);
    }
    EXPECT_EQ(settings().value(ASREngineManager::kSelectedEngineKey, ""), "parakeet-v3");
    EXPECT_EQ(storedProfileModel(), "parakeet-v3");

    rig->stopTalking();
    endProgram();
}

TEST_F(EngineChoiceProgramOnX11, AGPUModelAskedForWithNoEngineLoadedIsNotStored) {
    // The remote service chosen, and no key for it in this session's keyring:
    // no engine loads, and nothing is fetched from the network.
    nlohmann::json learner = nlohmann::json::parse(uitest::listeningLearnerSettings());
    learner[ASREngineManager::kSelectedEngineKey] = "gpt-live-transcribe";
    rig->writeSettings(learner.dump());
    startProgram();
    ASSERT_NE(output().find("❌ ASREngineManager: Failed to load engine"), std::string::npos) << output();

    std::size_t after = 0;
    chooseAndWait("qwen3-asr-0.6b-mlx-8bit", after);
    EXPECT_NE(output().find("Speech recognition not available: Qwen3-ASR 0.6B", after), std::string::npos) << output();
    // The selection ends where it was, as the profile saved after it and
    // again at the end holds.
    endProgram();
    EXPECT_EQ(storedProfileModel(), "gpt-live-transcribe") << rig->settingsText();
    EXPECT_EQ(settings().value(ASREngineManager::kSelectedEngineKey, ""), "gpt-live-transcribe");
}

}  // namespace
}  // namespace tessarine
