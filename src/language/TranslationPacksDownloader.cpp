/*
 * Keeps a status for each language pair and rebuilds the whole displayed state from it in
 * publish(), which runs after each change. A refresh gathers new statuses over several turns of
 * the queue; a download runs the installer, then posts finishDownload(), which clears the mark and
 * refreshes. The coroutines are owned by the task list, so they live no longer than the object.
 */
#include "language/TranslationPacksDownloader.h"

#include <algorithm>
#include <exception>

namespace tessarine {

TranslationPacksDownloader::TranslationPacksDownloader(Services services, Language native,
                                                       std::vector<Language> targets)
    : services_(std::move(services)), native_(native), targets_(std::move(targets)) {
    publish();
}

TranslationPacksDownloader::~TranslationPacksDownloader() {
    // The token goes first: a callback already posted by runDownload() then finds it dead and
    // leaves the object alone. Clearing the tasks next destroys the suspended coroutines while the
    // members they use still exist.
    alive_.reset();
    tasks_.clear();
}

std::vector<TranslationPacksDownloader::PairKey> TranslationPacksDownloader::pairs(
    Language native, const std::vector<Language>& targets) {
    std::vector<PairKey> list;
    auto append = [&](PairKey pair) {
        if (std::find(list.begin(), list.end(), pair) == list.end()) list.push_back(pair);
    };
    // With French native and English, Spanish, English as targets, the list is English to French,
    // French to English, Spanish to French, French to Spanish; the second English adds nothing.
    for (Language language : targets) {
        if (language == native) continue;
        append(PairKey{language, native});
        append(PairKey{native, language});
    }
    return list;
}

std::string_view TranslationPacksDownloader::statusText(AppleTranslationStatus status) {
    switch (status) {
        case AppleTranslationStatus::installed: return "Installé";
        case AppleTranslationStatus::downloadable: return "Disponible au téléchargement";
        case AppleTranslationStatus::unsupported: return "Non supporté";
        case AppleTranslationStatus::unknown: break;
    }
    return "Vérification…";
}

std::string_view TranslationPacksDownloader::statusSymbol(AppleTranslationStatus status) {
    switch (status) {
        case AppleTranslationStatus::installed: return "checkmark.circle.fill";
        case AppleTranslationStatus::downloadable: return "arrow.down.circle";
        case AppleTranslationStatus::unsupported: return "xmark.circle";
        case AppleTranslationStatus::unknown: break;
    }
    return "questionmark.circle";
}

TranslationPacksDownloader::SymbolColor TranslationPacksDownloader::statusColor(AppleTranslationStatus status) {
    switch (status) {
        case AppleTranslationStatus::installed: return SymbolColor::green;
        case AppleTranslationStatus::downloadable: return SymbolColor::blue;
        case AppleTranslationStatus::unsupported:
        case AppleTranslationStatus::unknown: break;
    }
    return SymbolColor::secondary;
}

std::optional<TranslationPacksDownloader::PivotRoute> TranslationPacksDownloader::pivotRoute(const Services& services,
                                                                                             const PairKey& pair) {
    const PackageName& packageName = services.packageName;
    if (!packageName || packageName(pair)) return std::nullopt;
    // The service's answer is final: when it gives no way, the search below is not tried.
    if (services.pivot) return services.pivot(pair);
    for (Language middle : allLanguages()) {
        if (middle == pair.source || middle == pair.target) continue;
        auto first = packageName({pair.source, middle});
        auto second = packageName({middle, pair.target});
        if (!first || !second) continue;
        PivotRoute route{std::string(englishName(middle)), {std::move(*first)}};
        // One package can bring both legs; it is then listed once, so a route holds one or two
        // names.
        if (*second != route.packages.front()) route.packages.push_back(std::move(*second));
        return route;
    }
    return std::nullopt;
}

std::vector<std::string> TranslationPacksDownloader::packagesFor(const Services& services, const PairKey& pair) {
    if (!services.packageName) return {};
    if (auto own = services.packageName(pair)) return {std::move(*own)};
    if (auto route = pivotRoute(services, pair)) return std::move(route->packages);
    return {};
}

std::string TranslationPacksDownloader::localized(std::string_view key) const {
    mainThread_.check();
    return services_.localized ? services_.localized(key) : std::string(key);
}

void TranslationPacksDownloader::publish() {
    mainThread_.check();
    State s;
    s.isProbing = isProbing_;
    s.downloadingPair = downloadingPair_;
    for (const PairKey& pair : pairs()) {
        Row row;
        row.pair = pair;
        // A pair has no entry before its first refresh has ended, for instance just after
        // setLanguages() brought it in; it is then shown as unknown.
        const auto found = statuses_.find(pair);
        row.status = found != statuses_.end() ? found->second : AppleTranslationStatus::unknown;
        row.isDownloading = downloadingPair_ && *downloadingPair_ == pair;
        row.label = localized(std::string(englishName(pair.source)) + " → " + std::string(englishName(pair.target)));
        if (auto route = pivotRoute(services_, pair)) row.pivot = std::move(route->language);
        if (row.pivot) row.label += " (via " + localized(*row.pivot) + ")";
        row.symbol = std::string(statusSymbol(row.status));
        row.symbolColor = statusColor(row.status);
        row.statusText = row.isDownloading ? localized(kDownloadingText) : std::string(statusText(row.status));
        row.showsDownloadButton = !row.isDownloading && row.status == AppleTranslationStatus::downloadable;
        if (row.showsDownloadButton) row.downloadButtonTitle = localized(kDownloadButton);
        s.rows.push_back(std::move(row));
    }
    if (s.rows.empty()) s.emptyText = localized(kEmptyText);
    state_.setIfChanged(s);
}

void TranslationPacksDownloader::startTask(Async<void> task) {
    mainThread_.check();
    // Only finished tasks are dropped, so a coroutine still waiting is never destroyed here.
    // Without this sweep the list would grow with each refresh and download.
    std::erase_if(tasks_, [](const std::unique_ptr<Async<void>>& t) { return t->isDone(); });
    tasks_.push_back(std::make_unique<Async<void>>(std::move(task)));
    tasks_.back()->start([] {});
}

void TranslationPacksDownloader::appear() {
    mainThread_.check();
    startTask(refreshStatuses());
}

void TranslationPacksDownloader::setLanguages(Language native, std::vector<Language> targets) {
    mainThread_.check();
    const auto before = pairs();
    native_ = native;
    targets_ = std::move(targets);
    publish();
    // The pairs are compared, not the targets: adding the native language or a repeated one
    // changes nothing and starts no refresh, while a new order of the targets does.
    if (pairs() != before) startTask(refreshStatuses());
}

void TranslationPacksDownloader::download(const PairKey& pair) {
    mainThread_.check();
    downloadingPair_ = pair;
    publish();
    startTask(runDownload(pair));
}

Async<void> TranslationPacksDownloader::refreshStatuses() {
    mainThread_.check();
    if (isProbing_) co_return;
    // Set before the first wait, so a second refresh that starts during one of the waits below
    // sees it and leaves.
    isProbing_ = true;
    publish();
    std::unordered_map<PairKey, AppleTranslationStatus> found;
    // pairs() gives a fresh list, so the loop keeps walking the same pairs even if setLanguages()
    // runs during a wait.
    for (const PairKey& pair : pairs()) {
        // One pair per turn of the queue, so the window keeps drawing.
        co_await sleepFor(services_.mainQueue, Duration(0));
        // Forgotten first, so that the check does not answer from a status remembered before an
        // installation.
        services_.translation.forgetStatus(pair);
        found[pair] = services_.translation.checkStatus(pair);
    }
    statuses_ = std::move(found);
    isProbing_ = false;
    publish();
}

// The pair is taken by value because the coroutine can outlive the reference that download() was
// given.
Async<void> TranslationPacksDownloader::runDownload(PairKey pair) {
    mainThread_.check();
    std::optional<std::string> failure;
    try {
        std::vector<std::string> names = packagesFor(services_, pair);
        // Thrown inside the try so that a pair without packages ends like a failed installation:
        // one console line, then the same refresh.
        if (names.empty())
            throw PackageInstallError("no package translates " + std::string(englishName(pair.source)) + " to " +
                                      std::string(englishName(pair.target)));
        co_await services_.installer.installPackageNames(std::move(names));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) services_.log.line(std::string(kDownloadFailedLine) + *failure);
    WeakAlive alive = alive_.weak();
    // Posted so that this coroutine has ended by the time finishDownload() starts, and its task
    // can be swept. The object may be gone by then, hence the token is tested before `this` is
    // used.
    services_.mainQueue.post([this, alive] {
        if (alive) startTask(finishDownload());
    });
}

Async<void> TranslationPacksDownloader::finishDownload() {
    mainThread_.check();
    // Must come before the reset, which loses the pair. Until the refresh ends, the row shows the
    // status it had before the download.
    if (downloadingPair_) services_.translation.forgetStatus(*downloadingPair_);
    downloadingPair_.reset();
    publish();
    co_await refreshStatuses();
}

}  // namespace tessarine
