// The translation-pack list over the translation service on a fake backend
// and a package installer that waits for the test: the pairs it lists, one
// refresh at a time, and a download whatever its outcome.

#include "language/TranslationPacksDownloader.h"

#include "TranslationFixture.h"
#include "platform/testing/FakePackageInstaller.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using Pair = TranslationPacksDownloader::PairKey;
using Status = AppleTranslationStatus;

// Puts the list over the fixture's service and adds an installer that holds each request until the
// test ends it. That gap lets a test look at the rows while a download is under way.
class TranslationPacksDownloaderTest : public ::testing::Test, protected testsupport::TranslationFixture {
protected:
    // Adds to the pairs the fixture has set. French to English is set by neither, and the tests
    // rely on it being reported as unsupported.
    TranslationPacksDownloaderTest() {
        backend.setAvailability("fr", "es", TranslationAvailability::supported);
        backend.setAvailability("es", "fr", TranslationAvailability::installed);
        log.clear();
    }

    // Builds the list and returns a reference to it, which is valid until the next call replaces
    // it. Tests fill packages and pivot beforehand, because the labels of the rows can be read as
    // soon as the list exists.
    TranslationPacksDownloader& packs(Language native, std::vector<Language> targets) {
        packs_ = std::make_unique<TranslationPacksDownloader>(
            TranslationPacksDownloader::Services{service,
                                                 installer,
                                                 [this](const Pair& pair) -> std::optional<std::string> {
                                                     // The keys are the languages' raw codes, such as
                                                     // "fr" and "es". A pair without an entry gives
                                                     // nullopt, which tells the list that no package
                                                     // brings it directly.
                                                     const auto it =
                                                         packages.find({std::string(rawValue(pair.source)),
                                                                        std::string(rawValue(pair.target))});
                                                     if (it == packages.end()) return std::nullopt;
                                                     return it->second;
                                                 },
                                                 queue,
                                                 log,
                                                 {},
                                                 pivot},
            native, std::move(targets));
        return *packs_;
    }
    // Gives the statuses in row order, so a whole list can be compared at once. It needs packs to
    // have been called first, as it dereferences the list.
    std::vector<Status> shownStatuses() const {
        std::vector<Status> out;
        for (const auto& row : packs_->state().rows) out.push_back(row.status);
        return out;
    }

    testing::FakePackageInstaller installer;
    // By default only French to Spanish has a package. The status of a row does not depend on this
    // map: English to French is still shown as downloadable because the backend says so.
    std::map<std::pair<std::string, std::string>, std::string> packages{{{"fr", "es"}, "apertium-fr-es"}};
    TranslationPacksDownloader::Pivot pivot;  // none: the list finds the way through the learner languages
    // Declared last and therefore destroyed first, while the package map its lookup reads still
    // exists.
    std::unique_ptr<TranslationPacksDownloader> packs_;
};

TEST_F(TranslationPacksDownloaderTest, PairsGoLearnerToNativeThenBackEachOnce) {
    using L = Language;
    // The second case repeats English and includes the native language: the repeat adds nothing
    // and French is not paired with itself, so two pairs remain out of three targets.
    struct Case {
        L native;
        std::vector<L> targets;
        std::vector<Pair> pairs;
    };
    const std::vector<Case> cases{
        {L::french,
         {L::english, L::spanish},
         {{L::english, L::french}, {L::french, L::english}, {L::spanish, L::french}, {L::french, L::spanish}}},
        {L::french, {L::english, L::french, L::english}, {{L::english, L::french}, {L::french, L::english}}},
        {L::french, {L::french}, {}},
        {L::french, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(TranslationPacksDownloader::pairs(c.native, c.targets), c.pairs);
}

TEST_F(TranslationPacksDownloaderTest, RowsShowCheckingUntilTheRefreshEndsThenEachState) {
    auto& list = packs(Language::french, {Language::english, Language::spanish});
    // The rows are there before any refresh, two for each of the two learner languages, and show
    // the checking text until a status is known.
    ASSERT_EQ(list.state().rows.size(), 4u);
    EXPECT_EQ(list.state().rows[0].label, "English → French");
    EXPECT_EQ(list.state().rows[0].statusText, "Vérification…");
    EXPECT_EQ(list.state().rows[0].symbol, "questionmark.circle");

    list.appear();
    EXPECT_TRUE(list.state().isProbing);
    // The refresh has started but its answers need the queue, so nothing has replaced the unknown
    // statuses yet.
    EXPECT_EQ(shownStatuses(), std::vector<Status>(4, Status::unknown));
    settle();
    EXPECT_FALSE(list.state().isProbing);
    // In row order: English to French is supported and so downloadable, French to English was not
    // set, Spanish to French is installed, and French to Spanish is downloadable.
    EXPECT_EQ(shownStatuses(), (std::vector<Status>{Status::downloadable, Status::unsupported, Status::installed,
                                                    Status::downloadable}));
    for (const auto& row : list.state().rows)
        EXPECT_EQ(row.showsDownloadButton, row.status == Status::downloadable) << row.label;
    EXPECT_EQ(list.state().rows[2].statusText, "Installé");
    EXPECT_EQ(list.state().rows[2].symbolColor, TranslationPacksDownloader::SymbolColor::green);
    EXPECT_EQ(list.state().rows[3].downloadButtonTitle, "Télécharger");
}

TEST_F(TranslationPacksDownloaderTest, ARefreshAskedDuringAnotherIsDropped) {
    auto& list = packs(Language::french, {Language::spanish});
    // Left unsettled on purpose, so that the refresh is still running when the languages change.
    list.appear();
    // The languages change while the first refresh runs: its own refresh is
    // dropped, the running one ends with the old list.
    list.setLanguages(Language::french, {Language::spanish, Language::english});
    settle();
    // The rows already follow the new languages, four of them, but the finished refresh knew only
    // the two Spanish pairs. The English ones stay unknown.
    EXPECT_EQ(shownStatuses(),
              (std::vector<Status>{Status::installed, Status::downloadable, Status::unknown, Status::unknown}));
    EXPECT_EQ(list.statuses().size(), 2u);

    // With no refresh running any more, this one is accepted and asks for all four pairs.
    list.appear();
    settle();
    EXPECT_EQ(list.statuses().size(), 4u);
    EXPECT_EQ(shownStatuses()[2], Status::downloadable);
}

// The only target is the native language, so no pair is left. The refresh must still end and clear
// its probing flag.
TEST_F(TranslationPacksDownloaderTest, WithoutPairsTheListShowsTheInvitationAndEmptiesTheStates) {
    auto& list = packs(Language::french, {Language::french});
    list.appear();
    settle();
    EXPECT_TRUE(list.state().rows.empty());
    EXPECT_EQ(list.state().emptyText, "Ajoutez d'abord une langue en apprentissage différente de votre langue native.");
    EXPECT_TRUE(list.statuses().empty());
    EXPECT_FALSE(list.state().isProbing);
}

TEST_F(TranslationPacksDownloaderTest, ADownloadAsksForThePairsPackageThenAsksEveryPairAfresh) {
    auto& list = packs(Language::french, {Language::spanish});
    list.appear();
    settle();
    // Row 1 is the way back, French to Spanish, the one pair with a package.
    ASSERT_EQ(list.state().rows[1].status, Status::downloadable);

    list.download(Pair{Language::french, Language::spanish});
    settle();
    // Settling carries the request as far as the installer, which does not answer by itself. The
    // row therefore stays in its downloading state, with the button hidden.
    ASSERT_EQ(installer.requests(), (std::vector<std::vector<std::string>>{{"apertium-fr-es"}}));
    EXPECT_TRUE(list.state().rows[1].isDownloading);
    EXPECT_EQ(list.state().rows[1].statusText, "Téléchargement…");
    EXPECT_FALSE(list.state().rows[1].showsDownloadButton);
    EXPECT_EQ(list.state().rows[1].symbol, "arrow.down.circle");

    // The desktop installed it.
    backend.setAvailability("fr", "es", TranslationAvailability::installed);
    backend.setAvailability("es", "fr", TranslationAvailability::unsupported);  // asked afresh too
    // Ends the waiting request without an error message, which counts as success; the settle after
    // it runs the new refresh as well.
    installer.finishNext();
    settle();
    EXPECT_FALSE(list.state().downloadingPair.has_value());
    // Row 0 changed too, although only the pair of row 1 was downloaded: the refresh did not reuse
    // the older answer.
    EXPECT_EQ(shownStatuses(), (std::vector<Status>{Status::unsupported, Status::installed}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TranslationPacksDownloaderTest, AFailedOrImpossibleDownloadLogsOneLineAndClearsTheDownloadingState) {
    auto& list = packs(Language::french, {Language::spanish, Language::english});
    list.appear();
    settle();

    list.download(Pair{Language::french, Language::spanish});
    settle();
    // A message makes the request fail, and that message appears unchanged at the end of the log
    // line.
    installer.finishNext("The learner refused");
    settle();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "⚠️ TranslationPacksDownloader: download translate failed: The learner refused"}));
    EXPECT_FALSE(list.state().downloadingPair.has_value());
    // The backend still reports the pair as supported, so the row offers the download again and
    // the learner can retry.
    EXPECT_EQ(list.state().rows[1].status, Status::downloadable);

    // A pair no package brings does not reach the installer.
    log.clear();
    // There is no way round through Spanish either, since the map has no package for English to
    // Spanish.
    list.download(Pair{Language::english, Language::french});
    settle();
    // The one request is still that of the first download.
    EXPECT_EQ(installer.requests().size(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // the prefix and leaves the reason open.
    EXPECT_EQ(log.lines()[0].rfind("⚠️ TranslationPacksDownloader: download translate failed: ", 0), 0u);
    EXPECT_FALSE(list.state().downloadingPair.has_value());
}

TEST_F(TranslationPacksDownloaderTest, APairBroughtOnlyThroughAThirdLanguageIsShownAsSuchAndDownloadsBothLegs) {
    // Both directions of a pair name the same package, and English with French has none. The only
    // way is through Spanish.
    packages = {{{"en", "es"}, "apertium-eng-spa"},
                {{"es", "en"}, "apertium-eng-spa"},
                {{"es", "fr"}, "apertium-fr-es"},
                {{"fr", "es"}, "apertium-fr-es"}};
    backend.setAvailability("en", "fr", TranslationAvailability::supported);
    // Spanish has to be among the targets: without a pivot function the third language is looked
    // for among the learner languages.
    auto& list = packs(Language::french, {Language::english, Language::spanish});
    const auto& rows = list.state().rows;
    ASSERT_EQ(rows.size(), 4u);
    // English to Spanish and Spanish to French both have a package, so the two legs join; the row
    // below does the same in reverse.
    EXPECT_EQ(rows[0].label, "English → French (via Spanish)");
    EXPECT_EQ(rows[0].pivot, "Spanish");
    EXPECT_EQ(rows[1].label, "French → English (via Spanish)");
    EXPECT_EQ(rows[2].label, "Spanish → French");  // a package of its own
    // A direct package takes precedence, so no third language is named.
    EXPECT_EQ(rows[2].pivot, std::nullopt);

    list.appear();
    settle();
    ASSERT_TRUE(list.state().rows[0].showsDownloadButton);
    list.download(Pair{Language::english, Language::french});
    settle();
    // Both legs go into a single request, in the order of travel: English to Spanish first, then
    // Spanish to French.
    EXPECT_EQ(installer.requests(), (std::vector<std::vector<std::string>>{{"apertium-eng-spa", "apertium-fr-es"}}));
}

TEST_F(TranslationPacksDownloaderTest, APivotedPairShowsAndDownloadsTheWayTheTranslationTakes) {
    packages = {{{"en", "es"}, "apertium-eng-spa"},
                {{"es", "en"}, "apertium-eng-spa"},
                {{"es", "fr"}, "apertium-fr-es"},
                {{"fr", "es"}, "apertium-fr-es"}};
    backend.setAvailability("en", "fr", TranslationAvailability::supported);
    // The translation goes through Catalan, no learner language, though
    // the Spanish packages would bring the pair too.
    pivot = [](const Pair& pair) -> std::optional<TranslationPacksDownloader::PivotRoute> {
        // Only this direction gets a route. The reverse returns nullopt, which shows that a route
        // is asked for each direction by itself.
        if (pair == Pair{Language::english, Language::french})
            return TranslationPacksDownloader::PivotRoute{"Catalan", {"apertium-eng-cat", "apertium-fra-cat"}};
        return std::nullopt;
    };
    // Spanish is not a target here, so the route cannot come from the learner languages and
    // "Catalan" can only be the pivot function's answer.
    auto& list = packs(Language::french, {Language::english});
    const auto& rows = list.state().rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "English → French (via Catalan)");
    EXPECT_EQ(rows[0].pivot, "Catalan");
    EXPECT_EQ(rows[1].label, "French → English");  // the backend knows no way: none shown
    EXPECT_EQ(rows[1].pivot, std::nullopt);

    list.appear();
    settle();
    list.download(Pair{Language::english, Language::french});
    settle();
    // The packages are the ones the route names, in its order. The Spanish ones in the map are not
    // requested.
    EXPECT_EQ(installer.requests(), (std::vector<std::vector<std::string>>{{"apertium-eng-cat", "apertium-fra-cat"}}));
}

}  // namespace
}  // namespace tessarine
