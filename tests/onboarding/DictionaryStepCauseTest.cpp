// The dictionary step's error names the cause when the download service
// gives one of its own (no dictionary server and no built-in tables) in the
// interface language, never in the service's English, and stays the usual
// text for the network's. The ready card says which tables are at hand.
#include "onboarding/DictionaryDownloadStepViewModel.h"

#include "support/OnboardingRig.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

// Checks what the dictionary step shows when a download fails and when the user goes on without
// one. Two doubles stand in for the download service: one always fails, with or without a
// description, the other downloads nothing but names languages that have tables. Each is handed to
// a DictionaryPreparation, which is handed to the step, so they are declared in that order and
// destroyed in reverse.
class FailingDownloads final : public CommonWordDownloads {
public:
    explicit FailingDownloads(std::optional<std::string> description) : description_(std::move(description)) {}
    bool isAllDownloaded(Language) const override { return false; }
    Async<void> downloadAll(Language, Progress progress) override { return run(std::move(progress)); }

private:
    Async<void> run(Progress progress) {
        // The callback may be empty. Full progress is reported just before the failure, so a step
        // or preparation that took 1.0 for success would be caught.
        if (progress) progress("Complete", 1.0);
        if (description_)
            throw DictionaryDownloadError(DictionaryDownloadError::Case::allDownloadsFailed, "", *description_);
        throw DictionaryDownloadError(DictionaryDownloadError::Case::allDownloadsFailed);
        // Never reached, but it makes this function a coroutine, so the exception travels through
        // the Async result instead of leaving downloadAll() directly.
        co_return;
    }
    std::optional<std::string> description_;
};

TEST(DictionaryStepCause, TheErrorNamesACauseOfItsOwnAndNotTheNetworksDefault) {
    const std::string noServer =
        "Could not get any dictionaries: no dictionary server is set and no built-in table translates into French.";
    struct Case {
        std::optional<std::string> description;
        std::string shown;
    };
    // The same error case is thrown both times; only the description decides whether a second
    // sentence, naming the cause, is added.
    const Case cases[] = {
        {noServer,
         "Les dictionnaires n'ont pas pu être téléchargés. "
         "Aucune table de mots courants ne traduit vers cette langue."},
        {std::nullopt, "Les dictionnaires n'ont pas pu être téléchargés."},
    };
    for (const auto& c : cases) {
        testsupport::OnboardingRig rig;
        FailingDownloads downloads(c.description);
        DictionaryPreparation preparation(downloads);
        DictionaryDownloadStepViewModel step(Language::french, preparation, *rig.strings, rig.queue);
        step.startDownload();
        rig.settle();
        EXPECT_EQ(step.state().card, DictionaryDownloadStepViewModel::Card::error);
        EXPECT_EQ(step.state().downloadError, c.shown);
        EXPECT_FALSE(preparation.isReady());
        // The word occurs in the English description, while the French text has "dictionnaires",
        // so a match would mean the description was shown as it came.
        EXPECT_EQ(step.state().downloadError->find("dictionaries"), std::string::npos) << "no English text";
        // The built-in tables button: the ready card tells the truth, that
        // there is no table at all.
        step.continueWithoutDownload();
        EXPECT_EQ(step.state().card, DictionaryDownloadStepViewModel::Card::ready);
        EXPECT_EQ(step.state().readyDescription,
                  "Les traductions des mots sont disponibles. Aucune table de mots courants n'existe pour cette "
                  "langue : les traductions des mots viendront des lexiques seuls.");
    }
}

class TablesAtHand final : public CommonWordDownloads {
public:
    bool isAllDownloaded(Language) const override { return false; }
    Async<void> downloadAll(Language, Progress) override { return nothing(); }
    // Answers by native language: Italian has tables from English and Spanish, any other language
    // gets an empty list.
    std::vector<Language> tableSources(Language native) const override {
        return native == Language::italian ? std::vector<Language>{Language::english, Language::spanish}
                                           : std::vector<Language>{};
    }

private:
    Async<void> nothing() { co_return; }
};

TEST(DictionaryStepCause, TheReadyCardNamesTheLanguagesWithATable) {
    testsupport::OnboardingRig rig;
    TablesAtHand downloads;
    DictionaryPreparation preparation(downloads);
    DictionaryDownloadStepViewModel step(Language::italian, preparation, *rig.strings, rig.queue);
    // No download is started first; the ready card must come from this call alone.
    step.continueWithoutDownload();
    ASSERT_EQ(step.state().card, DictionaryDownloadStepViewModel::Card::ready);
    const std::string& text = step.state().readyDescription;
    EXPECT_EQ(text.rfind("Les traductions des mots sont disponibles. Tables de mots courants disponibles pour : ", 0),
              0u)
        << text;
    // The first letters are left out so that "Anglais" and "anglais" both match, and likewise for
    // Spanish. The order of the names is not checked.
    EXPECT_NE(text.find("nglais"), std::string::npos) << text;
    EXPECT_NE(text.find("spagnol"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessarine
