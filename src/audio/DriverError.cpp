/*
 * Turns a DriverError's case into the French texts shown to the learner: one that says what went
 * wrong and one that says what to do next. The constructor calls description() as its last
 * initialiser and stores the result, and what() returns that stored copy. description() therefore
 * needs case_, status_ and message_ to be initialised before what_, in the order the class
 * declares them. recoverySuggestion() is not stored and is built again at each call.
 */
#include "audio/DriverError.h"

namespace tessarine {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// case added without a text. The return after it only serves a value outside the enumeration.
std::string DriverError::description() const {
    switch (case_) {
        case Case::creationFailed:
            return "Échec de création du Multi-Output Device (erreur: " + std::to_string(status_) + ")";
        case Case::notInstalled: return "Le driver Tessarine Audio n'est pas installé";
        case Case::noOutputDevice: return "Aucun périphérique de sortie audio trouvé";
        case Case::setDefaultFailed: return "Impossible de définir le périphérique audio par défaut";
        // Worded as progress rather than failure, because the device exists by then and only its
        // selection is left.
        case Case::manualActivationRequired: return "Configuration presque terminée";
        case Case::unexpected: return message_;
    }
    return {};
}

std::string DriverError::recoverySuggestion() const {
    switch (case_) {
        case Case::creationFailed:
        case Case::setDefaultFailed: return "Essayez de redémarrer Tessarine ou votre ordinateur";
        case Case::notInstalled:
            return "Le driver Tessarine Audio doit être installé. Cliquez sur \"Installer le driver\" pour "
                   "l'installer.";
        case Case::noOutputDevice:
            return "Vérifiez que votre ordinateur possède un périphérique de sortie audio fonctionnel";
        // The text says the sound settings have already opened, but nothing here opens them, so
        // whoever reports this case has to do that first.
        case Case::manualActivationRequired:
            // The combined device already holds the speakers and the virtual
            // device; what is left is choosing it as the output.
            return "Le périphérique Multi-Output a été créé avec succès !\n"
                   "\n"
                   "Les réglages du son se sont ouverts automatiquement.\n"
                   "\n"
                   "Dernière étape :\n"
                   "\n"
                   "1️⃣ Dans les réglages du son :\n"
                   "   • Sortie : Sélectionnez \"Tessarine Multi-Output\"\n"
                   "\n"
                   "La configuration sera détectée automatiquement une fois terminée.";
        // Empty because an arbitrary error has no known remedy; a caller that shows the suggestion
        // must cope with no text.
        case Case::unexpected: return {};
    }
    return {};
}

}  // namespace tessarine
