#pragma once
// The assistant's dictionary step: makes sure the common-word tables of the
// learner's native language are there (found in the cache, downloaded with
// progress), or lets the learner go on with the built-in tables. Texts are
// looked up by key in the interface language's table.
//
// The error card shows the interface language's own texts, never a
// service's English description; the ready card says for which languages a
// table is at hand, or that word translations come from the lexicons alone.
//
// The ready flag and a running download belong to the assistant
// (DictionaryPreparation): the step is rebuilt each time it is shown, a
// download started from it goes on after the learner leaves it and still
// makes the assistant ready when it succeeds; its progress and its end
// reach the step only while that step exists.
//
// Main thread only.

#include "model/Language.h"
#include "model/LocalizationManager.h"
#include "onboarding/CommonWordDownloads.h"
#include "platform/AliveToken.h"
#include "platform/Async.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// The assistant's side of the dictionary step.
class DictionaryPreparation {
public:
    // What a step hears of a download.
    struct Listener {
        std::function<void(const std::string& status, double fraction)> progressed;
        // `noTables`: the download failed because no table translates into
        // the native language at all (no remote folder, none built in).
        std::function<void(bool succeeded, bool noTables)> ended;
    };

    explicit DictionaryPreparation(CommonWordDownloads& downloads) : downloads_(downloads) {}
    ~DictionaryPreparation();
    DictionaryPreparation(const DictionaryPreparation&) = delete;
    DictionaryPreparation& operator=(const DictionaryPreparation&) = delete;

    CommonWordDownloads& downloads() const { return downloads_; }

    // Once true, true for the life of the assistant.
    bool isReady() const { return ready_.get(); }
    void markReady() { ready_.setIfChanged(true); }
    [[nodiscard]] Subscription observeReady(std::function<void(const bool&)> handler) {
        return ready_.subscribe(std::move(handler));
    }

    bool isDownloading() const { return running_; }
    // Starts the download of `native`'s tables; while one runs, `listener`
    // hears that one instead (no second download starts). The listener is
    // called only while it lives. Success makes the assistant ready.
    void download(Language native, std::weak_ptr<Listener> listener);

private:
    CommonWordDownloads& downloads_;
    Observable<bool> ready_{false};
    bool running_ = false;
    std::weak_ptr<Listener> listener_;
    std::unique_ptr<Async<void>> task_;
};

class DictionaryDownloadStepViewModel {
public:
    static constexpr std::string_view symbol = "book.closed.fill";

    // The card shown, the first that holds: downloading, ready, error, choice.
    enum class Card { progress, ready, error, choice };

    struct InfoRow {
        std::string icon;
        std::string text;
        bool operator==(const InfoRow&) const = default;
    };

    struct State {
        Card card = Card::choice;
        std::string title;
        std::string subtitle;
        double downloadProgress = 0;
        std::string percentText;  // "0%"
        std::string downloadStatus;
        std::optional<std::string> downloadError;
        std::vector<InfoRow> infoRows;
        std::string downloadTitle;
        std::string skipTitle;
        std::string readyTitle;
        std::string readyDescription;
        std::string useBundledTitle;
        bool operator==(const State&) const = default;
    };

    DictionaryDownloadStepViewModel(Language nativeLanguage, DictionaryPreparation& preparation,
                                    LocalizationManager& strings, MainQueue& mainQueue);
    ~DictionaryDownloadStepViewModel();
    DictionaryDownloadStepViewModel(const DictionaryDownloadStepViewModel&) = delete;
    DictionaryDownloadStepViewModel& operator=(const DictionaryDownloadStepViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    Language nativeLanguage() const {
        mainThread_.check();
        return nativeLanguage_;
    }
    // The step was shown: in a later turn of the main queue, makes the
    // assistant ready when every table is already cached (never unready).
    void appeared();
    // The download button.
    void startDownload();
    // The skip button and the built-in tables button.
    void continueWithoutDownload();

    // `format` with its first "%s" replaced by `argument`; every other "%"
    // stays as written.
    static std::string substituteFirst(std::string_view format, std::string_view argument);

private:
    void rebuild();

    Language nativeLanguage_;
    DictionaryPreparation& preparation_;
    LocalizationManager& strings_;
    MainQueue& mainQueue_;
    double downloadProgress_ = 0;
    std::string downloadStatus_;
    bool isDownloading_ = false;
    std::optional<std::string> downloadError_;
    Observable<State> state_;
    std::shared_ptr<DictionaryPreparation::Listener> listener_;
    Subscription readySubscription_;
    Subscription stringsSubscription_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
