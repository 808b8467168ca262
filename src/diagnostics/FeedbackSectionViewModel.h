#pragma once
// The feedback section under the diagnostic's cards: the learner's comment
// (kept only while the window lives), the report's copy to the clipboard
// with its short confirmation, and the mail message to support with the
// report as its body. The support address is the setting
// "supportEmailAddress". Both actions fail silently.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "platform/AliveToken.h"
#include "diagnostics/DiagnosticViewModel.h"
#include "platform/Observable.h"

#include <memory>
#include <string>

namespace tessarine {

class FeedbackSectionViewModel {
public:
    // How long "Copié !" shows after a copy.
    static constexpr Duration kCopiedConfirmationTime = seconds(2);

    struct State {
        bool isCopied = false;
        std::string userComment;
        bool isExpanded = false;
        bool isSystemPreviewExpanded = false;
    };

    // `diagnostic` outlives this model.
    explicit FeedbackSectionViewModel(DiagnosticViewModel& diagnostic);
    ~FeedbackSectionViewModel();
    FeedbackSectionViewModel(const FeedbackSectionViewModel&) = delete;
    FeedbackSectionViewModel& operator=(const FeedbackSectionViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    void toggleExpanded();
    void toggleSystemPreview();
    void setUserComment(std::string comment);
    // The system facts as the preview shows them, read now.
    std::string systemInfoPreview() const { return diagnostic_.systemInfo(); }

    // Puts the report on the clipboard; "Copié !" for 2 s after each copy.
    void copyReport();
    // Opens a mail message to support with the report as its body; nothing
    // when the support address is not a plain address.
    void sendByMail();

    // The support address the mail goes to, from the setting.
    std::string supportAddress() const;

private:
    DiagnosticViewModel& diagnostic_;
    Observable<State> state_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
