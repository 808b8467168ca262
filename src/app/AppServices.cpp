/*
 * Each accessor passes its slot and a factory lambda to lazily(), and the factory calls the
 * accessors of what it needs, so a first call builds a whole chain of services depth first, and
 * later calls return the stored object. A slot stays empty until its factory returns, so two
 * services whose factories ask for each other would recurse without end. Some factories do more
 * than construct: they start a watch, fill a second slot or bring the saved profile into line. The
 * destructor takes down the capture, the engines and the audio group by hand; what is left goes in
 * the reverse of the header's declaration order, whatever order it was created in.
 */
#include "app/AppServices.h"

#include "app/OpenAIRemoteEngineProvider.h"
#include "app/PlayerLinkAdapters.h"
#include "app/PlayerWindowHost.h"
#include "app/WindowPlatform.h"
#include "platform/JsonFileUserDefaults.h"
#include "platform/build/CompiledBuildInformation.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/LinuxMachineFacts.h"
#include "platform/qtwidgets/QtClipboard.h"
#include "platform/apertium/ApertiumTranslationBackend.h"
#include "platform/dbus/QtDBusCrossAppBus.h"
#include "platform/dbus/QtDBusNameWatcher.h"
#include "platform/dbus/QtDBusPackageInstaller.h"
#include "platform/hub/HuggingFaceHubClient.h"
#include "platform/linux/ProcStatCpuLoadSource.h"
#include "platform/linux/SysfsPowerSource.h"
#include "platform/linux/LinuxSystemInformation.h"
#include "platform/linux/PosixProcessRunner.h"
#include "platform/linux/SysfsGraphicsDeviceSource.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseDeviceEvents.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qtnet/QtHttpClient.h"
#include "platform/qtnet/QtWebSocketClient.h"
#include "platform/ModelSnapshot.h"
#include "platform/safetensors/FolderModelLibrary.h"
#include "platform/sherpa/TransducerModelManifest.h"
#include "platform/secret/SecretServiceCredentialStore.h"
#include "platform/sherpa/SherpaOnnxSpeechToolkit.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "speech/ThreadInferenceRunner.h"
#include "learner/VocabularyExporter.h"
#include "platform/qtwidgets/QtLibraryTranslations.h"
#include "platform/qtwidgets/QtSavePanel.h"

namespace tessarine {

namespace {

// A coroutine of its own, so the frame holds what it needs and never a
// lambda's captures.
Async<std::vector<std::string>> dictionaryGlosses(DictionaryLoader& loader, std::string word, Language source,
                                                  Language target) {
    // The word was taken by value, so it lives in this frame until it is moved into the lookup.
    // The loader is only referenced and must outlive the suspended coroutine.
    std::optional<LexiconEntry> entry = co_await loader.lookup(std::move(word), source, target);
    // A word without an entry gives an empty list, so the caller sees one result type for "not
    // found" and "found without glosses".
    if (!entry) co_return std::vector<std::string>{};
    co_return entry->glosses;
}

}  // namespace

// Of the service slots, only the log's is filled here; the others wait for their first accessor
// call.
AppServices::AppServices() {
    // The other stores clear what an interrupted write left as they open,
    // at the start; the transcripts open only with the live subtitles.
    TranscriptionRepository::removeLeftoverWrites(applicationSupportDirectory(), log());
}

// Resetting an empty slot does nothing, so services that were not used need no check. No accessor
// may be called in here, because it would create a missing service in the middle of the teardown.
// The capture needs its explicit reset: its slot is declared before the engines', so member order
// alone would destroy it after them.
AppServices::~AppServices() {
    // The capture stops first: its tap thread hands audio to the engines.
    audioCapture_.reset();
    // The manager cancels the selection under way (a model download ends
    // within a second) and lets go of the engines; the engines stop; the
    // runner then joins what they still had running, while the toolkit, the
    // hub and the main queue are still there.
    engineManager_.reset();
    // The manager and the provider were both handed shared engine pointers, so they go before the
    // engine slots: resetting a shared_ptr destroys the engine only when no other owner is left.
    remoteEngineProvider_.reset();
    remoteEngine_.reset();
    gpuEngines_.reset();
    transducerEngine_.reset();
    inferenceRunner_.reset();
    // The manager's pending operations go before what they use.
    captureRecovery_.reset();
    // The recovery was given a raw pointer to these events and a reference to the manager, so both
    // may go only now that it is gone. The operation queue follows the manager for the same
    // reason.
    audioDeviceEvents_.reset();
    audioManager_.reset();
    audioOperations_.reset();
}

Clock& AppServices::clock() {
    return lazily(clock_, [] { return std::make_unique<SystemClock>(); });
}

Log& AppServices::log() {
    // The log depends on no other service, so the constructor can ask for it first and the other
    // factories can take it without forming a loop.
    return lazily(log_, [] { return std::make_unique<StderrLog>(); });
}

MainQueue& AppServices::mainQueue() {
    // Asking for the clock inside the factory creates it if needed. Its slot is declared earlier,
    // so the clock also outlives the queue that was given it.
    return lazily(mainQueue_, [this] { return std::make_unique<QtMainQueue>(clock()); });
}

UserDefaults& AppServices::defaults() {
    return lazily(defaults_, [this] {
        return std::make_unique<JsonFileUserDefaults>(JsonFileUserDefaults::defaultPath(), log());
    });
}

NotificationCenter& AppServices::notifications() {
    return lazily(notifications_, [] { return std::make_unique<NotificationCenter>(); });
}

ProcessRunner& AppServices::processes() {
    return lazily(processes_, [] { return std::make_unique<PosixProcessRunner>(); });
}

SystemInformation& AppServices::systemInformation() {
    return lazily(systemInformation_, [] { return std::make_unique<LinuxSystemInformation>(); });
}

GraphicsDeviceSource& AppServices::graphics() {
    return lazily(graphics_, [] { return std::make_unique<SysfsGraphicsDeviceSource>(); });
}

AudioSystem& AppServices::audioSystem() {
    // The audio manager and the capture both receive this one instance.
    return lazily(audioSystem_, [] { return std::make_unique<PulseAudioSystem>(); });
}

VirtualAudioDriver& AppServices::virtualAudioDriver() {
    return lazily(virtualAudioDriver_, [this] { return std::make_unique<PulseVirtualAudioDriver>(processes()); });
}

AudioOperationQueue& AppServices::audioOperations() {
    return lazily(audioOperations_, [this] { return std::make_unique<AudioOperationQueue>(mainQueue()); });
}

// The recovery is made outside the factory, once the manager is in its slot, because it needs a
// reference to the finished manager. After the first call both checks find their slots filled and
// only the reference is returned.
TessarineAudioManager& AppServices::audioManager() {
    TessarineAudioManager& manager = lazily(audioManager_, [this] {
        return std::make_unique<TessarineAudioManager>(audioSystem(), virtualAudioDriver(), processes(),
                                                       audioOperations(), notifications(), defaults(), mainQueue(),
                                                       log());
    });
    // The capture's way back after its sound has gone comes with the
    // routing it makes again.
    if (!captureRecovery_) {
        // This slot must be filled before the next statement, which passes its raw pointer; get()
        // on the empty slot would hand the recovery null.
        audioDeviceEvents_ = std::make_unique<PulseDeviceEvents>();
        captureRecovery_ =
            std::make_unique<CaptureRecovery>(manager, notifications(), mainQueue(), log(), audioDeviceEvents_.get());
    }
    return manager;
}

// The result is not kept here: each call asks SystemCapabilities again, through the one shared
// device source.
SystemCapabilities::GPUTier AppServices::detectGPUTier() {
    return SystemCapabilities::detectGPUTier(graphics(), log());
}

PowerSource& AppServices::powerSource() {
    return lazily(powerSource_, [] { return std::make_unique<SysfsPowerSource>(); });
}

CpuLoadSource& AppServices::cpuLoadSource() {
    return lazily(cpuLoadSource_, [] { return std::make_unique<ProcStatCpuLoadSource>(); });
}

PerformanceService& AppServices::performanceService() {
    return lazily(performanceService_, [this] {
        return std::make_unique<PerformanceService>(defaults(), notifications(), mainQueue(), log(), powerSource(),
                                                    cpuLoadSource());
    });
}

HttpClient& AppServices::httpClient() {
    return lazily(httpClient_, [] { return std::make_unique<QtHttpClient>(); });
}

ModelHubClient& AppServices::hubClient() {
    // The model hub and the dictionary downloads go through the same HTTP client, whichever of
    // them is asked for first.
    return lazily(hubClient_, [this] { return std::make_unique<HuggingFaceHubClient>(httpClient()); });
}

SpeechToolkit& AppServices::speechToolkit() {
    // lazily() dereferences what the factory returns without a check, so makeDefault must return a
    // toolkit and not null. The same holds for makeWindowSystem further down.
    return lazily(speechToolkit_, [this] { return SherpaOnnxSpeechToolkit::makeDefault(hubClient(), log()); });
}

ModelLibrary& AppServices::modelLibrary() {
    return lazily(modelLibrary_, [] { return std::make_unique<FolderModelLibrary>(nullptr); });
}

SampleRateConverterFactory& AppServices::sampleRateConverters() {
    return lazily(sampleRateConverters_, [] { return std::make_unique<SoxrSampleRateConverterFactory>(); });
}

AudioCapturePermission& AppServices::audioCapturePermission() {
    return lazily(audioCapturePermission_, [] { return std::make_unique<LinuxAudioCapturePermission>(); });
}

AudioCaptureEngine& AppServices::audioCapture() {
    // The engine factory has no accessor of its own, so it is made here, before the lambda below
    // dereferences its slot. That slot is declared ahead of the capture's and therefore outlives
    // it.
    if (!audioEngines_) audioEngines_ = std::make_unique<PulseAudioEngineFactory>();
    return lazily(audioCapture_, [this] {
        auto capture = std::make_unique<AudioCaptureEngine>(audioSystem(), *audioEngines_, sampleRateConverters(),
                                                            audioCapturePermission(), mainQueue(), log());
        // Being part of the factory, the watch is set up once, before the first caller gets the
        // reference; no user has to remember to start it.
        capture->watchForStalls(AudioCaptureEngine::defaultStalledRecordingLimit);
        return capture;
    });
}

WebSocketClient& AppServices::webSockets() {
    return lazily(webSockets_, [] { return std::make_unique<QtWebSocketClient>(); });
}

CredentialStore& AppServices::credentialStore() {
    return lazily(credentialStore_, [] { return std::make_unique<SecretServiceCredentialStore>(); });
}

// The word data: the application's resources first, then the lexicons and
// the lemma table the build made from Debian's dictionaries.
static std::vector<std::filesystem::path> wordDataFolders() {
    // The order is a precedence: japaneseWords() takes the first folder that has its file, so a
    // file in the resources hides one of the same name in the dictionaries folder.
    return {TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR};
}

DictionaryPacks& AppServices::dictionaryPacks() {
    return lazily(dictionaryPacks_, [this] {
        return std::make_unique<SqliteDictionaryPacks>(log(), SqliteDictionaryPacks::defaultFolder());
    });
}

SharedDictionaries& AppServices::sharedDictionaries() {
    return lazily(sharedDictionaries_,
                  [this] { return std::make_unique<SharedDictionaries>(dictionaryPacks(), &log()); });
}

DictionaryDownloadService& AppServices::dictionaryDownloadService() {
    return lazily(dictionaryDownloadService_, [this] {
        // The options are filled once, when the service is made. A base URL stored in the defaults
        // later is not passed on from here until the next start.
        DictionaryDownloadService::Options options;
        // No remote folder is published yet: the setting is empty by default.
        options.baseURL = defaults().stringValue(DictionaryDownloadService::kBaseURLKey).value_or("");
        options.cacheDirectory = DictionaryDownloadService::defaultCacheDirectory();
        options.resourceFolders = wordDataFolders();
        return std::make_unique<DictionaryDownloadService>(mainQueue(), log(), httpClient(), std::move(options));
    });
}

DictionaryLoader& AppServices::dictionaryLoader() {
    // The first use of the loader also builds the download service with its HTTP client, and the
    // shared dictionaries with the packs beneath them.
    return lazily(dictionaryLoader_, [this] {
        return std::make_unique<DictionaryLoader>(mainQueue(), log(), wordDataFolders(), dictionaryDownloadService(),
                                                  sharedDictionaries());
    });
}

DifficultyScorer& AppServices::difficultyScorer() {
    return lazily(difficultyScorer_, [this] {
        return std::make_unique<DifficultyScorer>(proficiencyCalculator(), log(), wordDataFolders());
    });
}

WordJoiner& AppServices::japaneseWords() {
    return lazily(japaneseWords_, [] {
        std::filesystem::path list;
        // Stops at the first folder that holds the list: if the resources have words-ja.txt, the
        // dictionaries folder is not looked at. If neither has it, the path stays empty and the
        // joiner is made with that.
        for (const std::filesystem::path& folder : wordDataFolders()) {
            std::error_code error;
            // With the error_code overload a folder that cannot be examined counts as having no
            // list, where the other overload would throw.
            if (std::filesystem::exists(folder / "words-ja.txt", error)) {
                list = folder / "words-ja.txt";
                break;
            }
        }
        return std::make_unique<WordJoiner>(std::move(list));
    });
}

ParetoProficiencyCalculator& AppServices::proficiencyCalculator() {
    return lazily(proficiencyCalculator_, [this] {
        return std::make_unique<ParetoProficiencyCalculator>(mainQueue(), log(), wordDataFolders());
    });
}

WordTracker& AppServices::wordTracker() {
    return lazily(wordTracker_, [this] {
        return std::make_unique<WordTracker>(mainQueue(), log(), WordTracker::defaultEncountersFile());
    });
}

CrossAppBus& AppServices::crossAppBus() {
    return lazily(crossAppBus_, [this] { return std::make_unique<QtDBusCrossAppBus>(log()); });
}

SharedVocabularyFile& AppServices::sharedVocabulary() {
    return lazily(sharedVocabulary_,
                  [this] { return std::make_unique<SharedVocabularyFile>(crossAppBus(), clock(), defaults(), log()); });
}

VocabularyRepository& AppServices::vocabularyRepository() {
    // This factory pulls in much of the learner data: the proficiency calculator, the word
    // tracker, the shared vocabulary file and the bus. The shared file and the repository are
    // given the same bus object. None of these may ask for the repository while it is being made.
    return lazily(vocabularyRepository_, [this] {
        return std::make_unique<VocabularyRepository>(defaults(), log(), proficiencyCalculator(), wordTracker(),
                                                      sharedVocabulary(), crossAppBus(), mainQueue());
    });
}

TranscriptionRepository& AppServices::transcriptionRepository() {
    return lazily(transcriptionRepository_,
                  [this] { return std::make_unique<TranscriptionRepository>(mainQueue(), log()); });
}

InferenceRunner& AppServices::inferenceRunner() {
    return lazily(inferenceRunner_, [] { return std::make_unique<ThreadInferenceRunner>(); });
}

ParakeetAccurateEngine& AppServices::transducerEngine() {
    // Written out because lazily() takes only unique_ptr slots, and this engine is a shared_ptr so
    // that the engine manager can be given a share of it.
    if (!transducerEngine_) {
        SpeechToolkit& toolkit = speechToolkit();
        const PerformanceService& performance = performanceService();
        InferenceRunner& runner = inferenceRunner();
        // The toolkit is used twice, as the engine's backend and to find the models folder.
        // isTransducerModelOnDisk() derives its folder by the same call, and the two must stay the
        // same or the answer would concern another place than the one the engine was given.
        transducerEngine_ = std::make_shared<ParakeetAccurateEngine>(
            toolkit, performance, mainQueue(), log(), runner, ParakeetAccurateEngine::defaultModelsFolder(toolkit));
    }
    return *transducerEngine_;
}

bool AppServices::isTransducerModelOnDisk() {
    // Looks at the disk on each call and does not create the engine, though it does create the
    // toolkit and with it the hub client.
    return ModelSnapshot::isComplete(ParakeetAccurateEngine::defaultModelsFolder(speechToolkit()) /
                                     TransducerModelManifest::parakeetTdtV3().folderName());
}

MLXSpeechEngineTable& AppServices::gpuEngines() {
    return lazily(gpuEngines_, [this] {
        ModelLibrary& library = modelLibrary();
        ModelHubClient& hub = hubClient();
        InferenceRunner& runner = inferenceRunner();
        WordJoiner& words = japaneseWords();
        // All that the table receives here has a slot declared before gpuEngines_, so it is still
        // there when the table goes. The word joiner is passed by address, unlike the others.
        return std::make_unique<MLXSpeechEngineTable>(MLXSpeechEngine::Dependencies{
            .mainQueue = mainQueue(),
            .log = log(),
            .library = library,
            .hub = hub,
            .runner = runner,
            .modelsFolder = MLXSpeechEngine::defaultModelsFolder(),
            .japaneseWords = &words,
        });
    });
}

OpenAILiveTranscribeEngine& AppServices::remoteEngine() {
    // A shared_ptr slot again, since the provider is built from the pointer and not from a
    // reference. The learner profile comes from the vocabulary repository, so the first use of
    // this engine also creates that store.
    if (!remoteEngine_) {
        remoteEngine_ = std::make_shared<OpenAILiveTranscribeEngine>(OpenAILiveTranscribeEngine::Services{
            .log = log(),
            .mainQueue = mainQueue(),
            .userDefaults = defaults(),
            .credentialStore = credentialStore(),
            .webSockets = webSockets(),
            .converters = sampleRateConverters(),
            .profile = vocabularyRepository(),
        });
    }
    return *remoteEngine_;
}

RemoteEngineProvider& AppServices::remoteEngineProvider() {
    return lazily(remoteEngineProvider_, [this] {
        // Called for its effect only: it fills remoteEngine_, and without it the provider could be
        // built from an empty pointer.
        remoteEngine();
        return std::make_unique<OpenAIRemoteEngineProvider>(remoteEngine_);
    });
}

ASREngineManager& AppServices::engineManager() {
    return lazily(engineManager_, [this] {
        // Fills transducerEngine_ before the list below copies it; otherwise the manager could
        // receive an empty pointer.
        transducerEngine();
        // The braces are evaluated from left to right, and remoteEngineProvider() leads through
        // remoteEngine() to vocabularyRepository(). The repository thus exists before the manager
        // is constructed on the next line, which the comparison further down relies on.
        ASREngineManager::Engines engines{transducerEngine_, &remoteEngineProvider(), &gpuEngines()};
        auto manager = std::make_unique<ASREngineManager>(std::move(engines), defaults(), mainQueue(), log());
        // The learner-data store took the stored choice before the manager
        // read it; when the manager has replaced it (a model that cannot run
        // here), the profile follows, so that what is saved is what runs.
        VocabularyRepository& vocabulary = vocabularyRepository();
        const auto stored = defaults().stringValue(ASREngineManager::kSelectedEngineKey);
        const ASRModel selected = manager->selectedEngineType();
        // Acts only when the defaults already hold the manager's selection. For example, A was
        // stored and the profile has A; the manager selects B and stores B: stored equals
        // selected, the profile differs, so it becomes B. If the defaults still hold A, or hold
        // nothing, the profile is left alone.
        if (stored && *stored == rawValue(selected) &&
            vocabulary.userProfile().enginePreferences.asrModel != selected) {
            // A copy of the whole profile is changed in one field and set again, so the learner's
            // other preferences are kept. Setting and saving are separate steps, and the save has
            // to come second to include the change.
            UserProfile profile = vocabulary.userProfile();
            profile.enginePreferences.asrModel = selected;
            vocabulary.setUserProfile(std::move(profile));
            vocabulary.saveProfile();
        }
        // The slot is filled only after this return. Nothing called above may ask for
        // engineManager(), since it would find the slot empty and begin a second manager.
        return manager;
    });
}

TranslationBackend& AppServices::translationBackend() {
    return lazily(translationBackend_, [this] { return std::make_unique<ApertiumTranslationBackend>(processes()); });
}

AppleTranslationService& AppServices::translationService() {
    return lazily(translationService_, [this] {
        TranslationBackend& backend = translationBackend();
        // The worker has no accessor and is made along with its one user. Its slot lies between
        // the backend's and the service's, so the teardown runs service, worker, backend.
        if (!translationWorker_) translationWorker_ = std::make_unique<ThreadTranslationWorker>();
        return std::make_unique<AppleTranslationService>(backend, *translationWorker_, mainQueue(), defaults());
    });
}

TranslationEngine& AppServices::translationEngine() {
    return lazily(translationEngine_, [this] {
        // Word-by-word fallback: the glosses of the loader's entry for each word.
        DictionaryLoader* loader = &dictionaryLoader();
        // The lambda holds a plain pointer to the loader, whose slot is declared before the
        // translation engine's and so outlives it. It is no coroutine itself; it only starts one
        // and returns its result.
        WordGlossLookup glosses = [loader](std::string word, Language source, Language target) {
            return dictionaryGlosses(*loader, std::move(word), source, target);
        };
        return std::make_unique<TranslationEngine>(translationService(), std::move(glosses), mainQueue(), log());
    });
}

AppStateService& AppServices::appState() {
    return lazily(appState_, [] { return std::make_unique<AppStateService>(); });
}

WindowSystem& AppServices::windowSystem() {
    return lazily(windowSystem_, [] { return makeWindowSystem(); });
}

BusNameWatcher& AppServices::busNames() {
    return lazily(busNames_, [] { return std::make_unique<QtDBusNameWatcher>(); });
}

PlayerLink& AppServices::playerLink() {
    return lazily(playerLink_, [this] {
        // Must come before the link, whose dependencies dereference this slot. It also needs the
        // engine manager, so the first use of the companion link creates the speech engines too.
        playerLinkSpeech_ = std::make_unique<EngineSpeechModels>(engineManager(), gpuEngines(), remoteEngine());
        return std::make_unique<PlayerLink>(PlayerLink::Dependencies{
            .bus = crossAppBus(),
            .busNames = busNames(),
            .notifications = notifications(),
            .defaults = defaults(),
            .vocabulary = vocabularyRepository(),
            .speech = *playerLinkSpeech_,
            .processes = processes(),
            .urls = urlOpener(),
            .mainQueue = mainQueue(),
            .log = log(),
            .subtitlesVisible =
                [] {
                    // The window is looked up at each call and no pointer is kept, so it may be
                    // closed or made again in between. No window counts as not visible.
                    const auto* window = findPlayerWindow();
                    return window != nullptr && window->isVisible();
                },
        });
    });
}

PlayerLink::SpeechModels& AppServices::playerLinkSpeech() {
    // Called for its effect: the adapter is made inside the link's factory, and its slot would
    // still be empty if the link had not been asked for.
    playerLink();
    return *playerLinkSpeech_;
}

// The update checks and the vocabulary's export.

AppUpdater& AppServices::appUpdater() {
    return lazily(appUpdater_, [this] { return std::make_unique<AppUpdater>(log()); });
}

SavePanel& AppServices::savePanel() {
    return lazily(savePanel_, [] { return std::make_unique<QtSavePanel>(); });
}

VocabularyExporter& AppServices::vocabularyExporter() {
    return lazily(vocabularyExporter_,
                  [this] { return std::make_unique<VocabularyExporter>(vocabularyRepository(), savePanel(), log()); });
}

// The settings window.

LocalizationManager& AppServices::localizationManager() {
    return lazily(localizationManager_, [this] {
        return std::make_unique<LocalizationManager>(vocabularyRepository(), log(),
                                                     std::filesystem::path(TESSARINE_RESOURCES_DIR) / "strings");
    });
}

void AppServices::followInterfaceLanguage() {
    if (!qtTranslations_) qtTranslations_ = std::make_unique<QtLibraryTranslations>();
    // Reads the current language afresh at each run, so the same function serves the first
    // application and each later change. It captures this and uses both the localization manager
    // and the Qt translations.
    const auto apply = [this] {
        const std::string code(rawValue(localizationManager().currentLanguage()));
        // Set before Qt's translation is tried, so the language names change even when Qt has none
        // for this code; that case is only logged.
        setNamesLocale(code);
        if (!qtTranslations_->use(code))
            log().line("ℹ️ Tessarine: Qt has no translation for " + code + ", its dialogs stay in English");
    };
    // Applied once directly, so the present language takes effect without waiting for a change.
    apply();
    // The subscription is kept in a member declared after both objects the callback uses, so it is
    // destroyed before either of them. Calling the method again replaces the earlier subscription.
    interfaceLanguage_ = localizationManager().subscribe(apply);
}

PackageInstaller& AppServices::packageInstaller() {
    return lazily(packageInstaller_,
                  [] { return std::make_unique<QtDBusPackageInstaller>("com.tessarine.TessarineAI"); });
}

std::optional<std::string> AppServices::translationPackage(const LanguagePair& pair) {
    // A static table lookup that does not create the translation backend. The direction counts:
    // source and target are passed in that order.
    const auto entry = ApertiumTranslationBackend::pair(rawValue(pair.source), rawValue(pair.target));
    if (!entry) return std::nullopt;
    return std::string(entry->package);
}

std::string AppServices::dataLicencesAddress() {
    return "file://" + (std::filesystem::path(TESSARINE_RESOURCES_DIR) / "DATA-LICENCES.md").string();
}

// The diagnostic window and the troubleshooting tab.

Clipboard& AppServices::clipboard() {
    return lazily(clipboard_, [] { return std::make_unique<QtClipboard>(); });
}

UrlOpener& AppServices::urlOpener() {
    return lazily(urlOpener_, [this] { return std::make_unique<DesktopUrlOpener>(processes(), mainQueue()); });
}

MachineFacts& AppServices::machineFacts() {
    return lazily(machineFacts_, [] { return std::make_unique<LinuxMachineFacts>(); });
}

BuildInformation& AppServices::buildInformation() {
    return lazily(buildInformation_, [] { return std::make_unique<CompiledBuildInformation>(); });
}

SpeechEngineStatus& AppServices::speechEngineStatus() {
    // Built on the engine manager, so merely asking for the status creates the manager and its
    // engines if they do not exist yet.
    return lazily(speechEngineStatus_, [this] { return std::make_unique<EngineManagerSpeechStatus>(engineManager()); });
}

DiagnosticDependencies AppServices::diagnosticDependencies() {
    // The struct is put together anew at each call, while the services in it are the shared ones.
    // Building it creates those still missing, among them the engine manager, and the capture
    // recovery that comes with audioManager().
    return DiagnosticDependencies{
        .audioManager = audioManager(),
        .virtualAudioDriver = virtualAudioDriver(),
        .speech = speechEngineStatus(),
        .systemInformation = systemInformation(),
        .machineFacts = machineFacts(),
        .buildInformation = buildInformation(),
        .clipboard = clipboard(),
        .urlOpener = urlOpener(),
        .defaults = defaults(),
        .mainQueue = mainQueue(),
        .pathExists = DiagnosticDependencies::existsOnDisk,
        .timeZone = "",
    };
}

DownloadableModel* AppServices::downloadableModel(ASRModel model) {
    // Only the table is kept; the model is looked up in it at each call. The first call also
    // creates the GPU engine table, even for a model that has no entry.
    return lazily(downloadableModels_,
                  [this] { return std::make_unique<MLXDownloadableModels>(gpuEngines(), mainQueue()); })
        .model(model);
}

}  // namespace tessarine
