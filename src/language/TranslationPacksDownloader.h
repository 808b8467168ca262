#pragma once
// The list of the system's translation packs for the learner's languages:
// for each learner language other than the native one, the two directions
// (learner to native, then native to learner, each pair once), with the
// state of its pack and, for a pack that can be installed, a download.
//
// A pack is the pair's Apertium package; a pair that no package brings but
// that two packages bring through a third language is shown as such, with
// the language the line translation really goes through ("English → French
// (via Catalan)" when apertium-eng-cat and apertium-fra-cat are installed,
// "(via Spanish)" when only the Spanish legs are), and its download asks for
// both legs. A download asks the desktop's
// package installer for it (which asks the learner to confirm); whatever the
// outcome, every pair's state is then asked afresh. A refresh asks the
// translation service about the pairs one after the other, one turn of the
// main queue apart; only one refresh runs at a time, and a refresh asked
// for meanwhile is dropped, not deferred.
//
// Main thread only. Destroying the list abandons its refresh and download
// where they wait.

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "language/AppleTranslationService.h"
#include "model/Language.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/PackageInstaller.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

class TranslationPacksDownloader {
public:
    using PairKey = LanguagePair;
    // The distribution package that brings a pair, none when there is none.
    using PackageName = std::function<std::optional<std::string>(const PairKey&)>;
    // A text of the interface by key; the key itself when it has none.
    using Localized = std::function<std::string(std::string_view)>;
    // The way of a pair without a package of its own: the English name of
    // the language it goes through ("Catalan") and the packages of its two
    // legs; none when there is no such way.
    struct PivotRoute {
        std::string language;
        std::vector<std::string> packages;
        bool operator==(const PivotRoute&) const = default;
    };
    using Pivot = std::function<std::optional<PivotRoute>(const PairKey&)>;

    static constexpr std::string_view kEmptyText =
        "Ajoutez d'abord une langue en apprentissage différente de votre langue native.";
    static constexpr std::string_view kDownloadingText = "Téléchargement…";
    static constexpr std::string_view kDownloadButton = "Télécharger";
    static constexpr std::string_view kDownloadFailedLine =
        "⚠️ TranslationPacksDownloader: download translate failed: ";

    enum class SymbolColor { green, blue, secondary };

    struct Row {
        PairKey pair;
        AppleTranslationStatus status = AppleTranslationStatus::unknown;
        bool isDownloading = false;
        std::string label;                 // "English → French", "English → French (via Catalan)"
        std::optional<std::string> pivot;  // English name of the language a pair without a package goes through
        std::string symbol;                // the state's symbol name
        SymbolColor symbolColor = SymbolColor::secondary;
        std::string statusText;  // "Installé", …, or "Téléchargement…" while downloading
        bool showsDownloadButton = false;
        std::string downloadButtonTitle;
        bool operator==(const Row&) const = default;
    };

    struct State {
        std::vector<Row> rows;
        std::optional<std::string> emptyText;  // when there are no rows
        bool isProbing = false;
        std::optional<PairKey> downloadingPair;
        bool operator==(const State&) const = default;
    };

    struct Services {
        AppleTranslationService& translation;
        PackageInstaller& installer;
        PackageName packageName;
        MainQueue& mainQueue;
        Log& log;
        Localized localized;  // identity when empty
        // The way the line translation takes (the translation backend's);
        // when empty, the first learner language through which two packages
        // bring the pair.
        Pivot pivot;
    };

    TranslationPacksDownloader(Services services, Language native, std::vector<Language> targets);
    ~TranslationPacksDownloader();
    TranslationPacksDownloader(const TranslationPacksDownloader&) = delete;
    TranslationPacksDownloader& operator=(const TranslationPacksDownloader&) = delete;

    // The pairs of `native` and `targets`, in the order shown.
    static std::vector<PairKey> pairs(Language native, const std::vector<Language>& targets);
    std::vector<PairKey> pairs() const { return pairs(native_, targets_); }

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }
    const std::unordered_map<PairKey, AppleTranslationStatus>& statuses() const { return statuses_; }

    // The list came on screen: refresh.
    void appear();
    // The learner's languages changed; refreshes when the pairs changed.
    void setLanguages(Language native, std::vector<Language> targets);
    // A row's "Télécharger".
    void download(const PairKey& pair);

    // Asks for every pair's state afresh and replaces the states in one step;
    // returns at once when a refresh runs already.
    Async<void> refreshStatuses();
    // Ends the download under way and refreshes.
    Async<void> finishDownload();

    // The way of a pair that no package brings: the service's, else the
    // learner language through which two packages bring it (the first in
    // declaration order); none when the pair has a package of its own or no
    // such way.
    static std::optional<PivotRoute> pivotRoute(const Services& services, const PairKey& pair);
    // The packages a pair needs: its own, else its pivot's two; empty when none.
    static std::vector<std::string> packagesFor(const Services& services, const PairKey& pair);

    // A state's texts and symbol, without a download under way.
    static std::string_view statusText(AppleTranslationStatus status);
    static std::string_view statusSymbol(AppleTranslationStatus status);
    static SymbolColor statusColor(AppleTranslationStatus status);

private:
    Async<void> runDownload(PairKey pair);
    void startTask(Async<void> task);
    std::string localized(std::string_view key) const;
    void publish();

    Services services_;
    Language native_;
    std::vector<Language> targets_;
    std::unordered_map<PairKey, AppleTranslationStatus> statuses_;
    bool isProbing_ = false;
    std::optional<PairKey> downloadingPair_;
    Observable<State> state_;
    std::vector<std::unique_ptr<Async<void>>> tasks_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
