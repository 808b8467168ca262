/*
 * Gives each diagnostic outcome the French text and the colour it is shown with. The switches have
 * no default, so a compiler that warns about unhandled enumerators points out a newly added one.
 */
#include "diagnostics/DiagnosticStep.h"

namespace tessarine {

std::string_view label(DiagnosticStatus status) {
    switch (status) {
        case DiagnosticStatus::pending: return "En attente";
        case DiagnosticStatus::checking: return "Vérification...";
        case DiagnosticStatus::success: return "OK";
        case DiagnosticStatus::warning: return "Attention";
        case DiagnosticStatus::failed: return "Échec";
    }
    return "";
}

StatusTint tint(DiagnosticStatus status) {
    switch (status) {
        case DiagnosticStatus::pending: return StatusTint::gray;
        case DiagnosticStatus::checking: return StatusTint::blue;
        case DiagnosticStatus::success: return StatusTint::green;
        case DiagnosticStatus::warning: return StatusTint::orange;
        case DiagnosticStatus::failed: return StatusTint::red;
    }
    // Reached only by a value outside the enumerators, which then looks like a pending step.
    return StatusTint::gray;
}

}  // namespace tessarine
