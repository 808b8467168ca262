#pragma once
// The composition root: the one place where the program's shared services
// are made, each on first use, from the Linux implementations of the
// platform interfaces, and handed to each other. Nothing else creates them;
// every service reaches the others through its constructor.
//
// Main (GUI) thread only. Make it after the QApplication: the main queue
// runs on Qt's event loop.

#include "app/AppUpdater.h"
#include "app/PlayerLink.h"
#include "diagnostics/DiagnosticDependencies.h"
#include "diagnostics/SpeechEngineStatus.h"
#include "audio/AudioCaptureEngine.h"
#include "audio/AudioOperationQueue.h"
#include "audio/CaptureRecovery.h"
#include "audio/SystemCapabilities.h"
#include "audio/TessarineAudioManager.h"
#include "language/AppleTranslationService.h"
#include "language/TranslationEngine.h"
#include "language/TranslationWorker.h"
#include "language/DictionaryDownloadService.h"
#include "language/DictionaryLoader.h"
#include "language/DifficultyScorer.h"
#include "language/SharedDictionaries.h"
#include "language/TranslationPacksDownloader.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "learner/TranscriptionRepository.h"
#include "learner/SharedVocabularyFile.h"
#include "learner/VocabularyRepository.h"
#include "learner/WordTracker.h"
#include "model/AppStateService.h"
#include "model/LocalizationManager.h"
#include "model/PerformanceService.h"
#include "platform/AudioCapturePermission.h"
#include "platform/AudioEngine.h"
#include "platform/AudioSystem.h"
#include "platform/BuildInformation.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/CpuLoadSource.h"
#include "platform/CrossAppBus.h"
#include "platform/CredentialStore.h"
#include "platform/DictionaryPacks.h"
#include "platform/GraphicsDevice.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/MachineFacts.h"
#include "platform/MainQueue.h"
#include "platform/ModelHubClient.h"
#include "platform/ModelLibrary.h"
#include "platform/NotificationCenter.h"
#include "platform/PackageInstaller.h"
#include "platform/PowerSource.h"
#include "platform/ProcessRunner.h"
#include "platform/SampleRateConverter.h"
#include "platform/SpeechToolkit.h"
#include "platform/SystemInformation.h"
#include "platform/TranslationBackend.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualAudioDriver.h"
#include "platform/WebSocket.h"
#include "platform/WindowSystem.h"
#include "player/DownloadableModel.h"
#include "speech/ASREngineManager.h"
#include "speech/InferenceRunner.h"
#include "speech/MLXSpeechEngine.h"
#include "speech/OpenAILiveTranscribeEngine.h"
#include "speech/ParakeetAccurateEngine.h"
#include "speech/WordJoiner.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tessarine {

class QtLibraryTranslations;
class SavePanel;
class VocabularyExporter;

class AppServices {
public:
    AppServices();
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    Clock& clock();
    MainQueue& mainQueue();
    Log& log();
    UserDefaults& defaults();
    NotificationCenter& notifications();
    ProcessRunner& processes();
    SystemInformation& systemInformation();
    GraphicsDeviceSource& graphics();

    AudioSystem& audioSystem();
    VirtualAudioDriver& virtualAudioDriver();
    AudioOperationQueue& audioOperations();
    TessarineAudioManager& audioManager();
    SystemCapabilities::GPUTier detectGPUTier();

    PowerSource& powerSource();
    CpuLoadSource& cpuLoadSource();
    PerformanceService& performanceService();
    HttpClient& httpClient();
    ModelHubClient& hubClient();
    SpeechToolkit& speechToolkit();
    ModelLibrary& modelLibrary();
    SampleRateConverterFactory& sampleRateConverters();
    AudioCapturePermission& audioCapturePermission();
    // The capture of the virtual device's sound, on the sound server.
    AudioCaptureEngine& audioCapture();
    WebSocketClient& webSockets();
    CredentialStore& credentialStore();
    ParetoProficiencyCalculator& proficiencyCalculator();
    WordTracker& wordTracker();
    CrossAppBus& crossAppBus();
    SharedVocabularyFile& sharedVocabulary();
    VocabularyRepository& vocabularyRepository();
    TranscriptionRepository& transcriptionRepository();
    DictionaryPacks& dictionaryPacks();
    SharedDictionaries& sharedDictionaries();
    DictionaryDownloadService& dictionaryDownloadService();
    DictionaryLoader& dictionaryLoader();
    DifficultyScorer& difficultyScorer();
    // The build's Japanese word list, read on the first join.
    WordJoiner& japaneseWords();
    InferenceRunner& inferenceRunner();
    ParakeetAccurateEngine& transducerEngine();
    // Whether the transducer engine's model is completely on the disk.
    bool isTransducerModelOnDisk();
    MLXSpeechEngineTable& gpuEngines();
    OpenAILiveTranscribeEngine& remoteEngine();
    RemoteEngineProvider& remoteEngineProvider();
    ASREngineManager& engineManager();

    TranslationBackend& translationBackend();
    AppleTranslationService& translationService();
    TranslationEngine& translationEngine();
    // The application's status line during start and shutdown.
    AppStateService& appState();
    // The desktop's windows and hints (X11 when Qt runs on xcb).
    WindowSystem& windowSystem();
    // The companion player: its presence, the state notifications, the
    // learner language and the speech models it is told about.
    BusNameWatcher& busNames();
    PlayerLink& playerLink();
    // The speech engines as the companion link and the launch's preload use them.
    PlayerLink::SpeechModels& playerLinkSpeech();

    // Update checks (none on this system).
    AppUpdater& appUpdater();
    // The vocabulary's export and the desktop's save panel it asks.
    SavePanel& savePanel();
    VocabularyExporter& vocabularyExporter();

    // The interface language and its strings table (resources/strings/).
    LocalizationManager& localizationManager();
    // From now on the language names (displayName) and Qt's own dialogs and
    // buttons follow the interface language, whatever the desktop's locale.
    void followInterfaceLanguage();

    // The settings window: the desktop's package installer (translation
    // packs), the distribution package of a translation pair, and where the
    // word data's licences are described.
    PackageInstaller& packageInstaller();
    static std::optional<std::string> translationPackage(const LanguagePair& pair);
    static std::string dataLicencesAddress();
    // The diagnostic window and the troubleshooting tab: the desktop's
    // clipboard and URL handler, the machine and build facts of the
    // feedback report, and everything the diagnostic is made from
    // (ui::AudioSettingsTab takes it as it is).
    Clipboard& clipboard();
    UrlOpener& urlOpener();
    MachineFacts& machineFacts();
    BuildInformation& buildInformation();
    SpeechEngineStatus& speechEngineStatus();
    DiagnosticDependencies diagnosticDependencies();
    // The GPU models' files as the settings and the model suggestion banner
    // use them; null for the transducer and the remote model.
    DownloadableModel* downloadableModel(ASRModel model);

private:
    template <typename T, typename Make>
    T& lazily(std::unique_ptr<T>& slot, Make make) {
        if (!slot) slot = make();
        return *slot;
    }

    // Declared in the order they may depend on each other, so that they
    // are destroyed the other way round.
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Log> log_;
    std::unique_ptr<MainQueue> mainQueue_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<NotificationCenter> notifications_;
    std::unique_ptr<ProcessRunner> processes_;
    std::unique_ptr<SystemInformation> systemInformation_;
    std::unique_ptr<GraphicsDeviceSource> graphics_;
    std::unique_ptr<AudioSystem> audioSystem_;
    std::unique_ptr<VirtualAudioDriver> virtualAudioDriver_;
    std::unique_ptr<AudioOperationQueue> audioOperations_;
    std::unique_ptr<TessarineAudioManager> audioManager_;
    // The server's devices coming and going, for the capture's recovery
    // (declared before it: it outlives it).
    std::unique_ptr<AudioDeviceEvents> audioDeviceEvents_;
    std::unique_ptr<CaptureRecovery> captureRecovery_;

    std::unique_ptr<PowerSource> powerSource_;
    std::unique_ptr<CpuLoadSource> cpuLoadSource_;
    std::unique_ptr<PerformanceService> performanceService_;
    std::unique_ptr<HttpClient> httpClient_;
    std::unique_ptr<ModelHubClient> hubClient_;
    std::unique_ptr<SpeechToolkit> speechToolkit_;
    std::unique_ptr<ModelLibrary> modelLibrary_;
    std::unique_ptr<SampleRateConverterFactory> sampleRateConverters_;
    std::unique_ptr<AudioEngineFactory> audioEngines_;
    std::unique_ptr<AudioCapturePermission> audioCapturePermission_;
    std::unique_ptr<AudioCaptureEngine> audioCapture_;
    // Its sockets (the remote engine's) go before it.
    std::unique_ptr<WebSocketClient> webSockets_;
    std::unique_ptr<CredentialStore> credentialStore_;
    std::unique_ptr<ParetoProficiencyCalculator> proficiencyCalculator_;
    std::unique_ptr<WordTracker> wordTracker_;
    std::unique_ptr<CrossAppBus> crossAppBus_;
    std::unique_ptr<SharedVocabularyFile> sharedVocabulary_;
    std::unique_ptr<VocabularyRepository> vocabularyRepository_;
    std::unique_ptr<TranscriptionRepository> transcriptionRepository_;
    std::unique_ptr<DictionaryPacks> dictionaryPacks_;
    std::unique_ptr<SharedDictionaries> sharedDictionaries_;
    std::unique_ptr<DictionaryDownloadService> dictionaryDownloadService_;
    std::unique_ptr<DictionaryLoader> dictionaryLoader_;
    std::unique_ptr<DifficultyScorer> difficultyScorer_;
    // Used by the engines' tasks: outlives the runner.
    std::unique_ptr<WordJoiner> japaneseWords_;
    // Outlives the engines whose tasks it runs; goes before what those tasks
    // use (the toolkit, the model library, the hub) and the main queue.
    std::unique_ptr<InferenceRunner> inferenceRunner_;
    std::shared_ptr<ParakeetAccurateEngine> transducerEngine_;
    std::unique_ptr<MLXSpeechEngineTable> gpuEngines_;
    std::shared_ptr<OpenAILiveTranscribeEngine> remoteEngine_;
    std::unique_ptr<RemoteEngineProvider> remoteEngineProvider_;
    std::unique_ptr<ASREngineManager> engineManager_;

    // The worker waits for the batch under way, which uses the backend.
    std::unique_ptr<TranslationBackend> translationBackend_;
    std::unique_ptr<TranslationWorker> translationWorker_;
    std::unique_ptr<AppleTranslationService> translationService_;
    std::unique_ptr<TranslationEngine> translationEngine_;
    std::unique_ptr<AppStateService> appState_;
    std::unique_ptr<WindowSystem> windowSystem_;
    std::unique_ptr<BusNameWatcher> busNames_;
    std::unique_ptr<PlayerLink::SpeechModels> playerLinkSpeech_;
    std::unique_ptr<UrlOpener> urlOpener_;
    std::unique_ptr<PlayerLink> playerLink_;

    std::unique_ptr<AppUpdater> appUpdater_;
    std::unique_ptr<SavePanel> savePanel_;
    std::unique_ptr<VocabularyExporter> vocabularyExporter_;
    // Reads and writes the profile of the vocabulary store.
    std::unique_ptr<LocalizationManager> localizationManager_;
    std::unique_ptr<QtLibraryTranslations> qtTranslations_;
    Subscription interfaceLanguage_;
    std::unique_ptr<PackageInstaller> packageInstaller_;
    std::unique_ptr<Clipboard> clipboard_;
    std::unique_ptr<MachineFacts> machineFacts_;
    std::unique_ptr<BuildInformation> buildInformation_;
    std::unique_ptr<SpeechEngineStatus> speechEngineStatus_;
    // Goes first: a deletion it runs posts to the main queue.
    std::unique_ptr<MLXDownloadableModels> downloadableModels_;
};

}  // namespace tessarine
