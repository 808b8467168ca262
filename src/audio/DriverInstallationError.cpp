/*
 * Maps each way an installation or sound server restart can fail to a French description and a
 * matching remedy. The description is built once, during construction, from case_ and message_,
 * and is what what() returns afterwards, so those two members must stay declared before what_. The
 * remedy depends on the case alone and is built at each call.
 */
#include "audio/DriverInstallationError.h"

namespace tessarine {

std::string DriverInstallationError::description() const {
    switch (case_) {
        // The message is appended unchanged: "disque plein" gives "Échec de l'installation du
        // driver: disque plein", and an empty message leaves the text ending after the colon.
        case Case::installationFailed: return "Échec de l'installation du driver: " + message_;
        case Case::restartFailed: return "Échec du redémarrage du serveur son: " + message_;
        case Case::driverNotInBundle: return "Le driver Tessarine Audio n'est pas inclus dans l'application";
        case Case::scriptCreationFailed: return "Impossible de créer le script d'installation";
        case Case::noSoundServer: return "Aucun serveur de son (PulseAudio ou PipeWire) ne répond";
        case Case::soundServerNotBack: return "Le serveur de son ne répond plus depuis son redémarrage";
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
        // The commands cover both servers because the case does not record which one is in use.
        // This case asks for a first start, while soundServerNotBack below suggests a restart or a
        // new session.
        case Case::noSoundServer:
            return "Démarrez le serveur de son (dans un terminal : pulseaudio --start, ou systemctl --user start "
                   "pipewire pipewire-pulse), puis réessayez";
        case Case::soundServerNotBack:
            return "Relancez-le dans un terminal (pulseaudio --start, ou systemctl --user restart pipewire "
                   "pipewire-pulse), ou fermez votre session et rouvrez-la ; Tessarine Audio sera alors en place";
    }
    return {};
}

}  // namespace tessarine
