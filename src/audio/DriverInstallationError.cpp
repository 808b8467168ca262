#include "audio/DriverInstallationError.h"

namespace tessarine {

std::string DriverInstallationError::description() const {
    switch (case_) {
        case Case::installationFailed: return "Échec de l'installation du driver: " + message_;
        case Case::restartFailed: return "Échec du redémarrage du serveur son: " + message_;
        case Case::driverNotInBundle: return "Le driver Tessarine Audio n'est pas inclus dans l'application";
        case Case::scriptCreationFailed: return "Impossible de créer le script d'installation";
    }
    return {};
}

std::string DriverInstallationError::recoverySuggestion() const {
    switch (case_) {
        case Case::installationFailed:
            return "Vérifiez que votre dossier de configuration (~/.config) est accessible en écriture et réessayez";
        case Case::restartFailed:
            return "Vous pouvez redémarrer manuellement votre ordinateur pour appliquer les changements";
        case Case::driverNotInBundle: return "Veuillez télécharger une version complète de Tessarine";
        case Case::scriptCreationFailed: return "Veuillez réessayer ou contacter le support";
    }
    return {};
}

}  // namespace tessarine
