#pragma once
// The values the diagnostic window shows: the outcome of a check
// (DiagnosticStatus, with its label and colour), a manual remedy
// (ManualAction) and one step of the diagnostic (DiagnosticStep).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

enum class DiagnosticStatus { pending, checking, success, warning, failed };

// The colours the window draws statuses in.
enum class StatusTint { gray, blue, green, orange, red };

// "En attente", "Vérification...", "OK", "Attention", "Échec".
std::string_view label(DiagnosticStatus status);
StatusTint tint(DiagnosticStatus status);

struct ManualAction {
    std::string label;
    std::string icon;              // a symbol name
    std::function<void()> action;  // main thread
};

struct DiagnosticStep {
    std::string title;
    std::string subtitle;
    DiagnosticStatus status = DiagnosticStatus::pending;
    std::optional<std::string> details;
    std::optional<std::vector<std::string>> instructions;
    bool canAutoFix = false;
    std::optional<std::string> autoFixLabel;  // the window says "Corriger automatiquement" without one
    std::optional<ManualAction> manualAction;

    DiagnosticStep() = default;
    DiagnosticStep(std::string title, std::string subtitle) : title(std::move(title)), subtitle(std::move(subtitle)) {}

    // The window shows the remedies (instructions, fix, manual action)
    // unfolded while the step is in one of these.
    bool needsAttention() const { return status == DiagnosticStatus::warning || status == DiagnosticStatus::failed; }
};

}  // namespace tessarine
