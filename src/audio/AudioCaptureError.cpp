/*
 * Turns the stored case into the message for the user, inserting the device name only for
 * wrongInputDevice. The constructor calls this once to fill the text behind what().
 */
#include "audio/AudioCaptureError.h"

namespace tessarine {

std::string AudioCaptureError::description() const {
    switch (case_) {
        case Case::wrongInputDevice:
            return "L'entrée audio est configurée sur '" + deviceName_ +
                   "' au lieu de Tessarine Audio. Décochez/réactivez le routage. Si le problème persiste, allez "
                   "dans Paramètres > Audio et cliquez sur Reconfigurer.";
        case Case::tessarineAudioNotInstalled:
            return "Tessarine Audio driver is not installed. Please configure it in Settings.";
        case Case::tessarineAudioDeviceNotFound: return "Tessarine Audio device found in system but cannot be accessed";
        case Case::engineInitializationFailed: return "Failed to initialize audio engine";
        case Case::invalidAudioFormat: return "Failed to create audio format for capture";
    }
    // Reached only when case_ holds no listed enumerator; it also gives the function a return on
    // every path.
    return {};
}

}  // namespace tessarine
