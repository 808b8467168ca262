/*
 * Gathers the account tab's inputs (companion link, update checker, stored defaults and one flag
 * of its own) into a single State for the view. Every route ends in rebuild(), which composes the
 * whole State afresh instead of patching fields: the constructor, the three subscriptions and the
 * actions that change something shown. The view reads or observes that State and calls the actions
 * back on the main thread.
 */
#include "settings/AccountSettingsViewModel.h"

namespace tessarine {

std::string AccountSettingsViewModel::creditsText() {
    return "Traductions des mots : dictionnaires FreeDict (dont ceux tirés du Wiktionnaire par WikDict, et JMdict pour "
           "le japonais). Formes de base des mots anglais : WordNet 3.0, Université de Princeton. Fréquences des mots : "
           "SUBTLEX-US (sous-titres de films et de séries) pour l'anglais, les textes d'entraînement du projet Dasher "
           "pour les autres langues et la liste de mots de jieba pour le chinois.";
}

// A missing half becomes "?", so version 1.2.0 without a build number gives "1.2.0 (?)".
std::string AccountSettingsViewModel::versionText(const BuildVersion& version) {
    return version.shortVersion.value_or("?") + " (" + version.buildVersion.value_or("?") + ")";
}

AccountSettingsViewModel::AccountSettingsViewModel(CompanionAccount& link, UpdateChecker& updater,
                                                   UserDefaults& defaults, BuildVersion version,
                                                   std::string licencesAddress)
    : link_(link),
      updater_(updater),
      defaults_(defaults),
      version_(std::move(version)),
      licencesAddress_(std::move(licencesAddress)) {
    // Fills the state before any handler is registered, so state() is complete as soon as the
    // model exists.
    rebuild();
    linkSubscription_ = link_.subscribe([this] { rebuild(); });
    updaterSubscription_ = updater_.subscribe([this] { rebuild(); });
    defaultsSubscription_ = defaults_.observe(kShowOnboardingOnLaunchKey, [this] { rebuild(); });
}

void AccountSettingsViewModel::rebuild() {
    State s;
    const auto email = link_.accountEmail();
    // Signed in without a known address counts as not connected; this also guarantees that email
    // holds a value where it is dereferenced below.
    s.showsAccount = link_.isSignedIn() && email.has_value();
    if (s.showsAccount) {
        s.statusTitle = *email;
        s.statusDetail = "Connecté avec Tessarine Player";
    } else {
        s.statusTitle = "Pas encore connecté";
        s.statusDetail = "Connecte-toi dans Tessarine Player pour retrouver ton vocabulaire partout.";
    }
    s.playerButtonTitle = link_.isInstalled() ? "Ouvrir le Player" : "Télécharger le Player";
    s.showOnboardingOnLaunch = defaults_.boolValue(kShowOnboardingOnLaunchKey).value_or(false);
    s.showOnboarding = showOnboarding_;
    s.versionText = versionText(version_);
    s.canCheckForUpdates = updater_.canCheckForUpdates();
    if (!s.canCheckForUpdates) s.updateNote = kNoUpdaterText;
    s.creditsText = creditsText();
    s.licenceLinkTitle = "Licences des données";
    s.licenceLinkAddress = licencesAddress_;
    state_.setIfChanged(s);
}

void AccountSettingsViewModel::setShowOnboardingOnLaunch(bool show) {
    mainThread_.check();
    defaults_.setBool(kShowOnboardingOnLaunchKey, show);
    // Rebuilds directly instead of waiting for the observer on this key; if both run, the second
    // composes an equal State.
    rebuild();
}

void AccountSettingsViewModel::openAssistant() {
    mainThread_.check();
    showOnboarding_ = true;
    rebuild();
}

void AccountSettingsViewModel::assistantClosed() {
    mainThread_.check();
    showOnboarding_ = false;
    rebuild();
}

void AccountSettingsViewModel::checkForUpdates() {
    mainThread_.check();
    // Asks the checker again, since the answer may have changed since the last State was built.
    if (updater_.canCheckForUpdates()) updater_.checkForUpdates();
}

}  // namespace tessarine
