/*
 * Runs one download of the common-word tables at a time and turns its progress, its outcome and
 * the ready flag into the card the learner sees. Control goes from startDownload to
 * DictionaryPreparation::download, which reports back through a listener that the step owns and
 * the preparation holds weakly. The step keeps its progress, status and error in plain fields;
 * after a change, rebuild computes a whole new State from them and publishes it. The ready flag
 * lives in the preparation, so it outlasts the step and reaches it through a subscription.
 */
#include "onboarding/DictionaryDownloadStepViewModel.h"

#include <exception>

namespace tessarine {

DictionaryPreparation::~DictionaryPreparation() = default;

// The listener is replaced before the running check, so a step built while a download runs takes
// over its reports. In that case `native` is not used: the running download keeps the language it
// was started with.
void DictionaryPreparation::download(Language native, std::weak_ptr<Listener> listener) {
    listener_ = std::move(listener);
    if (running_) return;
    running_ = true;
    auto progress = [this](const std::string& status, double fraction) {
        // Locking holds the listener for the length of the call; once the step is gone the lock
        // fails and the report is dropped, while the download itself goes on.
        if (auto l = listener_.lock(); l && l->progressed) l->progressed(status, fraction);
    };
    // The ended body stays until the next download replaces it: it may not
    // be destroyed from within its own last step.
    task_ = std::make_unique<Async<void>>(downloads_.downloadAll(native, std::move(progress)));
    task_->start([this] {
        bool succeeded = true;
        bool noTables = false;
        try {
            // Rethrows what the download failed with. Only a DictionaryDownloadError without a
            // standard description counts as "no tables"; any other exception is a plain failure.
            task_->result();
        } catch (const DictionaryDownloadError& e) {
            succeeded = false;
            noTables = !e.hasStandardDescription();
        } catch (...) {
            succeeded = false;
        }
        running_ = false;
        // Ready is set before the end is reported. The step still counts as downloading at that
        // moment, so its card goes from progress straight to ready; the other order would show the
        // choice card in between.
        if (succeeded) markReady();
        if (auto l = listener_.lock(); l && l->ended) l->ended(succeeded, noTables);
    });
}

DictionaryDownloadStepViewModel::DictionaryDownloadStepViewModel(Language nativeLanguage,
                                                                 DictionaryPreparation& preparation,
                                                                 LocalizationManager& strings, MainQueue& mainQueue)
    : nativeLanguage_(nativeLanguage), preparation_(preparation), strings_(strings), mainQueue_(mainQueue) {
    // The step holds the only lasting reference, so the listener dies with it and the `this`
    // captured below is not called afterwards.
    listener_ = std::make_shared<DictionaryPreparation::Listener>();
    listener_->progressed = [this](const std::string& status, double fraction) {
        downloadProgress_ = fraction;
        downloadStatus_ = status;
        rebuild();
    };
    listener_->ended = [this](bool succeeded, bool noTables) {
        isDownloading_ = false;
        if (!succeeded) {
            // The usual text, and the cause in the same language when it is
            // not the network's.
            downloadError_ = strings_.localizedString("onboarding.dictionary.error");
            if (noTables) *downloadError_ += " " + strings_.localizedString("onboarding.dictionary.error.no_tables");
        }
        rebuild();
    };
    // Publishes a full state before the subscriptions exist, so the first reader does not find an
    // empty one.
    rebuild();
    readySubscription_ = preparation_.observeReady([this](const bool&) { rebuild(); });
    stringsSubscription_ = strings_.subscribe([this] { rebuild(); });
}

// The token goes first, so that a task still queued by appeared finds it dead and leaves the
// members alone.
DictionaryDownloadStepViewModel::~DictionaryDownloadStepViewModel() { alive_.reset(); }

// With format "a %s b %s" and argument "X", the marker is found at 2 and the rest is taken from 4,
// giving "a X b %s". A format without a marker comes back unchanged, and the argument is not
// searched for markers.
std::string DictionaryDownloadStepViewModel::substituteFirst(std::string_view format, std::string_view argument) {
    const auto at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    std::string out(format.substr(0, at));
    out += argument;
    out += format.substr(at + 2);
    return out;
}

void DictionaryDownloadStepViewModel::rebuild() {
    State s;
    // The order decides: a running download hides both readiness and an old error, and readiness
    // hides an error, as when the learner goes on with the built-in tables after a failure.
    if (isDownloading_)
        s.card = Card::progress;
    else if (preparation_.isReady())
        s.card = Card::ready;
    else if (downloadError_)
        s.card = Card::error;
    else
        s.card = Card::choice;
    s.title = strings_.localizedString("onboarding.dictionary.title");
    // The name as the sentence around it reads (not the English one).
    s.subtitle = substituteFirst(strings_.localizedString("onboarding.dictionary.subtitle"),
                                 nameInSentence(nativeLanguage_, strings_.currentLanguage()));
    s.downloadProgress = downloadProgress_;
    // The cast cuts rather than rounds: 0.999 gives "99%", so "100%" waits for the full share.
    s.percentText = std::to_string(static_cast<int>(downloadProgress_ * 100)) + "%";
    s.downloadStatus = downloadStatus_;
    s.downloadError = downloadError_;
    s.infoRows = {{"arrow.down.circle", strings_.localizedString("onboarding.dictionary.info1")},
                  {"wifi", strings_.localizedString("onboarding.dictionary.info2")},
                  {"lock.shield", strings_.localizedString("onboarding.dictionary.info3")}};
    s.downloadTitle = strings_.localizedString("onboarding.dictionary.download");
    s.skipTitle = strings_.localizedString("onboarding.dictionary.skip");
    s.readyTitle = strings_.localizedString("onboarding.dictionary.ready");
    s.readyDescription = strings_.localizedString("onboarding.dictionary.ready.description");
    // The tables are asked for only on the ready card, and again at each rebuild, so the names
    // follow both the cache and the interface language.
    if (s.card == Card::ready) {
        // What the lookups will have: the tables at hand, or the lexicons.
        const std::vector<Language> sources = preparation_.downloads().tableSources(nativeLanguage_);
        std::string names;
        const std::string locale(rawValue(strings_.currentLanguage()));
        for (Language l : sources) names += (names.empty() ? "" : ", ") + displayName(l, locale);
        s.readyDescription +=
            " " + (sources.empty()
                       ? strings_.localizedString("onboarding.dictionary.ready.lexicons_only")
                       : substituteFirst(strings_.localizedString("onboarding.dictionary.ready.tables"), names));
    }
    s.useBundledTitle = strings_.localizedString("onboarding.dictionary.use_bundled");
    state_.set(std::move(s));
}

void DictionaryDownloadStepViewModel::appeared() {
    mainThread_.check();
    WeakAlive alive = alive_.weak();
    mainQueue_.post([this, alive] {
        if (!alive) return;
        if (preparation_.downloads().isAllDownloaded(nativeLanguage_)) preparation_.markReady();
    });
}

void DictionaryDownloadStepViewModel::startDownload() {
    mainThread_.check();
    if (isDownloading_) return;
    // Set before the call below: an end reported from within that call would otherwise be
    // overwritten and leave the card on progress.
    isDownloading_ = true;
    downloadError_.reset();
    rebuild();
    preparation_.download(nativeLanguage_, listener_);
}

void DictionaryDownloadStepViewModel::continueWithoutDownload() {
    mainThread_.check();
    // Only raises the flag; a download in progress is not cancelled.
    preparation_.markReady();
}

}  // namespace tessarine
