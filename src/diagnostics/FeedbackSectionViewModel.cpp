/*
 * Keeps the display state of the feedback section and turns its two actions into calls on the
 * diagnostic's dependencies. Both actions ask the diagnostic for a report with the comment as it
 * stands at that moment. State changes go through state_.modify, and the delayed end of the copy
 * confirmation is tied to alive_, as it may come due after this object is gone.
 */
#include "diagnostics/FeedbackSectionViewModel.h"

#include "diagnostics/FeedbackReport.h"
#include "platform/Clipboard.h"
#include "platform/MainQueue.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"

namespace tessarine {

FeedbackSectionViewModel::FeedbackSectionViewModel(DiagnosticViewModel& diagnostic) : diagnostic_(diagnostic) {}

// The reset queued by copyReport holds a bare this; expiring the token makes it return before
// touching state_.
FeedbackSectionViewModel::~FeedbackSectionViewModel() { alive_.reset(); }

void FeedbackSectionViewModel::toggleExpanded() {
    mainThread_.check();
    state_.modify([](State& s) { s.isExpanded = !s.isExpanded; });
}

void FeedbackSectionViewModel::toggleSystemPreview() {
    mainThread_.check();
    state_.modify([](State& s) { s.isSystemPreviewExpanded = !s.isSystemPreviewExpanded; });
}

void FeedbackSectionViewModel::setUserComment(std::string comment) {
    mainThread_.check();
    if (comment == state().userComment) return;
    state_.modify([&](State& s) { s.userComment = std::move(comment); });
}

std::string FeedbackSectionViewModel::supportAddress() const {
    mainThread_.check();
    // The default replaces only a missing setting; a stored address that is not plain still
    // reaches sendByMail, which then opens nothing.
    return diagnostic_.dependencies()
        .defaults.stringValue(kSupportEmailAddressKey)
        .value_or(kDefaultSupportEmailAddress);
}

void FeedbackSectionViewModel::copyReport() {
    mainThread_.check();
    const auto& deps = diagnostic_.dependencies();
    deps.clipboard.setText(diagnostic_.generateReport(state().userComment));
    state_.modify([](State& s) { s.isCopied = true; });
    // Each copy has its own reset, never cancelled: a second copy keeps the
    // confirmation only until 2 s after the first.
    WeakAlive alive = alive_.weak();
    deps.mainQueue.postAfter(kCopiedConfirmationTime, [this, alive] {
        if (!alive) return;
        state_.modify([](State& s) { s.isCopied = false; });
    });
}

void FeedbackSectionViewModel::sendByMail() {
    mainThread_.check();
    const auto url = feedbackMailUrl(supportAddress(), diagnostic_.generateReport(state().userComment));
    if (!url) return;
    diagnostic_.dependencies().urlOpener.openUrl(*url);
}

}  // namespace tessarine
