// The dictionary step's error names the cause when the download service
// gives one of its own (no dictionary server and no built-in tables), and
// stays the usual text for the network's.
#include "onboarding/DictionaryDownloadStepViewModel.h"

#include "support/OnboardingRig.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

class FailingDownloads final : public CommonWordDownloads {
public:
    explicit FailingDownloads(std::optional<std::string> description) : description_(std::move(description)) {}
    bool isAllDownloaded(Language) const override { return false; }
    Async<void> downloadAll(Language, Progress progress) override { return run(std::move(progress)); }

private:
    Async<void> run(Progress progress) {
        if (progress) progress("Complete", 1.0);
        if (description_)
            throw DictionaryDownloadError(DictionaryDownloadError::Case::allDownloadsFailed, "", *description_);
        throw DictionaryDownloadError(DictionaryDownloadError::Case::allDownloadsFailed);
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
    const Case cases[] = {
        {noServer, "Les dictionnaires n'ont pas pu être téléchargés. " + noServer},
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
    }
}

}  // namespace
}  // namespace tessarine
