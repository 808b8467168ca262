/*
 * Hands the shared services to the views for two settings tabs and the model suggestion banner.
 * The tabs are always built, while the banner needs both a suggestion from the link and
 * downloadable files for that model.
 */
#include "app/SpeechSettingsTabs.h"

#include "ui/player/ModelSuggestionBannerView.h"
#include "ui/settings/ASREngineSelectionView.h"
#include "ui/settings/DisplaySettingsView.h"

namespace tessarine {

QWidget* makeEnginesTab(AppServices& services, QWidget* parent) {
    // The model files are passed as a lookup by model, so the services must outlive the view.
    return ui::ASREngineSelectionView::make(
        ASREngineSelectionViewModel::Dependencies{
            .repository = services.vocabularyRepository(),
            .engines = services.engineManager(),
            .remote = services.remoteEngine(),
            .notifications = services.notifications(),
            .modelFiles = [&services](ASRModel m) { return services.downloadableModel(m); },
        },
        parent);
}

QWidget* makeDisplayTab(AppServices& services, QWidget* parent) {
    return ui::DisplaySettingsView::make(services.vocabularyRepository(), services.performanceService(),
                                         services.defaults(), parent);
}

QWidget* makeModelSuggestionBanner(AppServices& services, QWidget* parent) {
    PlayerLink& link = services.playerLink();
    // Decided once, at the time of the call: the banner is built for this model and its actions go
    // back to the link.
    const auto suggestion = link.modelSuggestion();
    if (!suggestion) return nullptr;
    DownloadableModel* files = services.downloadableModel(*suggestion);
    // The view model takes the files by reference, so a model without any ends here.
    if (!files) return nullptr;
    // The actions capture the link by reference, so it must outlive the banner. The target
    // language is read from the profile now.
    auto model = std::make_unique<ModelSuggestionBannerViewModel>(
        *suggestion, services.vocabularyRepository().userProfile().targetLanguage, link.noModelUnderstandsLanguage(),
        *files,
        ModelSuggestionBannerViewModel::Actions{[&link](ASRModel m) { link.installModel(m); },
                                                [&link] { link.dismissModelSuggestion(); }});
    return ui::ModelSuggestionBannerView::make(std::move(model), parent);
}

}  // namespace tessarine
