/*
 * Builds a companion link whose surroundings a test drives by hand. A test calls makeLink, feeds
 * it through the fake bus, the bus names or the notifications, runs the manual queue for deferred
 * work, and completes speech requests itself. The results are then read from the posted messages,
 * the settings, the vocabulary and the log. The members refer to one another, so their order of
 * declaration matters.
 */
#pragma once
// A companion link over fakes: the bus, the bus names, the speech engines
// (scripted: selections and downloads finish when the test says), the
// process runner and the URL opener, with a real vocabulary store on memory
// settings in a temporary XDG home.

#include "app/PlayerLink.h"

#include "learner/ParetoProficiencyCalculator.h"
#include "learner/SharedVocabularyFile.h"
#include "learner/VocabularyRepository.h"
#include "learner/WordTracker.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeBusNameWatcher.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeUrlOpener.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::testing {

// Answers queries from its public fields and records each request with its completion. Finishing a
// request changes no field: a test that reports a successful download must add the model to
// `downloaded` itself.
class ScriptedSpeechModels final : public PlayerLink::SpeechModels {
public:
    struct Selection {
        ASRModel model;
        std::function<void()> completion;
    };
    struct Download {
        ASRModel model;
        DownloadCompletion completion;
    };

    ASRModel selected = ASRModel::parakeetV3;
    std::set<ASRModel> downloaded;
    std::set<ASRModel> downloading;
    bool remoteKey = false;
    std::set<ASRModel> unrunnable;  // models whose engine cannot run here
    std::vector<Selection> selections;
    std::vector<Download> downloads;

    ASRModel selectedEngineType() const override { return selected; }
    // The manager makes the model current at once and reports later.
    void selectEngine(ASRModel model, std::function<void()> completion) override {
        selected = model;
        selections.push_back({model, std::move(completion)});
    }
    // Two models are named as exceptions, so any other value, including one added to the
    // enumeration later, counts as a GPU model.
    bool hasGPUEngine(ASRModel model) const override {
        return model != ASRModel::parakeetV3 && model != ASRModel::openAILiveTranscribe;
    }
    bool canRun(ASRModel model) const override { return unrunnable.count(model) == 0; }
    bool isDownloaded(ASRModel model) const override { return downloaded.count(model) > 0; }
    bool isDownloadingModel(ASRModel model) const override { return downloading.count(model) > 0; }
    void download(ASRModel model, DownloadCompletion completion) override {
        downloads.push_back({model, std::move(completion)});
    }
    bool hasRemoteKey() const override { return remoteKey; }

    void completeSelection(std::size_t index) {
        // The callback is moved out before it runs because it may ask for another selection; that
        // would grow the vector and could destroy the function while it executes. An index without
        // a selection throws.
        auto completion = std::move(selections.at(index).completion);
        if (completion) completion();
    }
};

// Not a test class itself, so suites inherit it beside testing::Test. Members are initialised from
// top to bottom: the paths need `home`, and the vocabulary takes references to the services above
// it. `link` comes last so that it is destroyed before what it refers to here.
struct PlayerLinkFixture {
    static constexpr const char* kCompanion = ":1.7";

    testsupport::TempXdgHome home;
    // Keeps desktop entries installed on the machine out of the search for the companion.
    testsupport::ScopedEnv dataDirs{"XDG_DATA_DIRS", (home.root() / "system").string()};
    CapturingLog log;
    ManualMainQueue queue;
    MemoryUserDefaults defaults;
    FakeCrossAppBus bus;
    FakeBusNameWatcher busNames;
    NotificationCenter notifications;
    ScriptedSpeechModels speech;
    FakeProcessRunner processes;
    FakeUrlOpener urls;
    bool subtitlesVisible = false;
    ParetoProficiencyCalculator calculator{queue, log, home.root() / "resources"};
    WordTracker tracker{queue, log, home.root() / "word_encounters.json"};
    SharedVocabularyFile shared{bus, queue, defaults, log};
    std::unique_ptr<VocabularyRepository> vocabulary =
        std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue);
    std::unique_ptr<PlayerLink> link;

    // `linkBus` and `linkBusNames` replace the fakes (a real bus).
    PlayerLink& makeLink(CrossAppBus* linkBus = nullptr, BusNameWatcher* linkBusNames = nullptr) {
        // The new link is built before the old one is destroyed, and a reference from an earlier
        // call is invalid afterwards. The visibility lambda reads the field at each call, so tests
        // can change it later.
        link = std::make_unique<PlayerLink>(PlayerLink::Dependencies{
            linkBus ? *linkBus : bus, linkBusNames ? *linkBusNames : busNames, notifications, defaults, *vocabulary,
            speech, processes, urls, queue, log, [this] { return subtitlesVisible; }});
        return *link;
    }

    // The companion's desktop entry in the user's application folder.
    std::filesystem::path installCompanion(const std::string& extraLines = "") {
        const auto folder = home.dataHome() / "applications";
        std::filesystem::create_directories(folder);
        const auto entry = folder / PlayerLink::kCompanionDesktopEntry;
        // The temporary stream closes at the end of the statement, so the entry is complete on
        // return. A second call replaces the file.
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Tessarine Player\nExec=true\n" << extraLines;
        return entry;
    }

    void companionRuns() { busNames.setOwner(PlayerLink::kCompanionIdentifier, std::string(kCompanion)); }

    // The last AI state posted.
    nlohmann::json lastState() const {
        // Searches from the newest post backwards and gives null if no state was posted.
        // contains() is false on null too, so a missing key means something only once a state is
        // out.
        for (auto it = bus.posted().rbegin(); it != bus.posted().rend(); ++it) {
            if (it->name == PlayerLink::kAIState) return nlohmann::json::parse(it->userInfo);
        }
        return nullptr;
    }
    std::size_t logLines(const std::string& part) const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    std::size_t posts(const char* name) const { return bus.postedCount(name); }
};

}  // namespace tessarine::testing
