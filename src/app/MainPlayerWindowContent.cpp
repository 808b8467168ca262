#include "app/MainPlayerWindowContent.h"

#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "player/MainPlayerWindowViewModel.h"
#include "speech/MLXSpeechEngine.h"
#include "ui/player/PlayerWindowFrames.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <memory>

namespace tessarine {

namespace {

// The view with what it needs kept alive beside it.
class HostedMainPlayerWindow final : public QWidget {
public:
    std::unique_ptr<ui::PlayerWindowGeometry> geometry;
    std::unique_ptr<MainPlayerWindowViewModel> model;
    std::vector<Subscription> subscriptions;

    ~HostedMainPlayerWindow() override {
        subscriptions.clear();
        delete view;
        model.reset();
    }
    ui::MainPlayerWindowView* view = nullptr;
};

}  // namespace

QWidget* makeMainPlayerWindowContent(AppServices& services, MainPlayerWindowWiring wiring, ui::MainPlayerWindowParts parts) {
    auto* hosted = new HostedMainPlayerWindow();
    hosted->geometry = std::make_unique<ui::PlayerWindowGeometry>([] { return findPlayerWindow(); });
    ui::PlayerWindowGeometry* geometry = hosted->geometry.get();
    PlayerWindowHost* host = &wiring.host;
    UrlOpener* opener = &services.urlOpener();
    MLXSpeechEngineTable* gpuEngines = &services.gpuEngines();
    VocabularyRepository* repository = &services.vocabularyRepository();

    MainPlayerWindowViewModel::Shell shell;
    shell.applyWindowSize = [geometry](double width, double height) { geometry->applyWindowSize(width, height); };
    shell.placeOverlayWindow = [host](StreamingPlatform platform, PlaybackLayout layout) {
        host->placeOverlayWindow(platform, layout);
    };
    shell.ensurePlayerWindowHeight = wiring.ensurePlayerWindowHeight
                                         ? wiring.ensurePlayerWindowHeight
                                         : std::function<void(double)>([geometry](double height) {
                                               geometry->ensurePlayerWindowHeight(height);
                                           });
    shell.openURL = [opener](const std::string& url) { opener->openUrl(url); };
    shell.terminate = wiring.terminate ? wiring.terminate : std::function<void()>([] { QCoreApplication::quit(); });
    shell.hasGPUEngine = [gpuEngines](ASRModel model) { return gpuEngines->mlxEngine(model) != nullptr; };

    MainPlayerWindowViewModel::Dependencies dependencies{
        services.defaults(), services.mainQueue(), *repository,
        [repository](std::function<void()> handler) {
            return repository->subscribeToProfile([handler = std::move(handler)](const UserProfile&) { handler(); });
        },
        shell};
    hosted->model = std::make_unique<MainPlayerWindowViewModel>(
        std::move(dependencies), makePlayerSession(wiring.coordinator, services.mainQueue()));

    PlayerLink& link = services.playerLink();
    MainPlayerWindowViewModel* model = hosted->model.get();
    const auto suggest = [model, &link] { model->setModelSuggestion(link.modelSuggestion(), link.noModelUnderstandsLanguage()); };
    hosted->subscriptions.push_back(link.subscribeModelSuggestion([suggest](const std::optional<ASRModel>&) { suggest(); }));
    hosted->subscriptions.push_back(link.subscribeNoModelUnderstandsLanguage([suggest](const bool&) { suggest(); }));
    suggest();

    hosted->view = new ui::MainPlayerWindowView(*hosted->model, std::move(parts), hosted);
    auto* layout = new QVBoxLayout(hosted);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hosted->view);
    hosted->setAttribute(Qt::WA_TranslucentBackground);
    return hosted;
}

}  // namespace tessarine
