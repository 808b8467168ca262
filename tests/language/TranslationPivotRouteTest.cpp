// The way through a third language as the languages tab names it: the
// pivot's English name, from the learner languages or else from ICU, and
// each package once.

#include "language/TranslationPivotRoute.h"

#include "platform/testing/FakeTranslationBackend.h"

#include <gtest/gtest.h>

#include <map>

namespace tessarine {
namespace {

// A backend whose pivots the test gives, per "source-target".
class PivotTable final : public TranslationBackend {
public:
    std::map<std::string, TranslationPivot> pivots;

    TranslationAvailability availability(std::string_view, std::string_view) const override {
        return TranslationAvailability::supported;
    }
    std::vector<TranslationBackendResponse> translate(std::string_view, std::string_view,
                                                      const std::vector<TranslationBackendRequest>&, Duration,
                                                      std::stop_token) override {
        return {};
    }
    std::optional<TranslationPivot> pivotFor(std::string_view source, std::string_view target) const override {
        const auto found = pivots.find(std::string(source) + "-" + std::string(target));
        if (found == pivots.end()) return std::nullopt;
        return found->second;
    }
};

using Route = TranslationPacksDownloader::PivotRoute;

TEST(TranslationPivotRoute, NamesThePivotInEnglishAndListsEachPackageOnce) {
    PivotTable backend;
    backend.pivots["en-fr"] = {.languageCode = "ca", .legPackages = {"apertium-eng-cat", "apertium-fra-cat"}};
    backend.pivots["de-fr"] = {.languageCode = "es", .legPackages = {"apertium-deu-spa", "apertium-spa-fra"}};
    backend.pivots["it-pt"] = {.languageCode = "es", .legPackages = {"apertium-es-it-pt", "apertium-es-it-pt"}};
    backend.pivots["nl-fr"] = {.languageCode = "en", .legPackages = {}};
    struct Case {
        LanguagePair pair;
        std::optional<Route> expected;
    };
    const Case cases[] = {
        // No learner language: ICU's English name.
        {{Language::english, Language::french}, Route{"Catalan", {"apertium-eng-cat", "apertium-fra-cat"}}},
        // A learner language: its own English name.
        {{Language::german, Language::french}, Route{"Spanish", {"apertium-deu-spa", "apertium-spa-fra"}}},
        // One package brings both legs.
        {{Language::italian, Language::portuguese}, Route{"Spanish", {"apertium-es-it-pt"}}},
        // A way without packages is none to download.
        {{Language::dutch, Language::french}, std::nullopt},
        // No pivot for the pair.
        {{Language::french, Language::english}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.pair.source)) + "-" + std::string(rawValue(c.pair.target)));
        EXPECT_EQ(translationPivotRoute(backend, c.pair), c.expected);
    }
}

TEST(TranslationPivotRoute, ABackendThatNeverGoesThroughAThirdLanguageHasNoRoute) {
    testing::FakeTranslationBackend backend;
    backend.setAvailability("en", "fr", TranslationAvailability::supported);
    EXPECT_EQ(translationPivotRoute(backend, {Language::english, Language::french}), std::nullopt);
}

}  // namespace
}  // namespace tessarine
