/*
 * Writes the UID and name of the learner's audio devices to the settings, to be read back as a
 * pair by the getters in the header. A device that is absent or not keepable writes nothing, so an
 * earlier record survives. The writers do not look at the pending flag: a caller must test
 * originalsPending() before recording originals, or it would overwrite those still waiting to be
 * given back.
 */
#include "audio/OriginalDevicesStore.h"

namespace tessarine {

void OriginalDevicesStore::keepPreferredOutput(const KeepableDevice& output) {
    mainThread_.check();
    if (!output.keepable) return;
    defaults_.setString(kPreferredOutputUIDKey, output.uid);
    defaults_.setString(kPreferredOutputNameKey, output.name);
    log_.line("💾 Saved preferred output: " + output.name + " (UID: " + output.uid + ")");
}

void OriginalDevicesStore::keepOriginalOutput(const std::optional<KeepableDevice>& output) {
    mainThread_.check();
    if (!output) {
        log_.line("⚠️ No current output device to save");
        return;
    }
    // Recording one of the program's own or combined devices would later restore the routing
    // instead of the learner's real output.
    if (!output->keepable) {
        log_.line("ℹ️ Current device is Tessarine/aggregate, not saving as original");
        return;
    }
    defaults_.setString(kOriginalOutputUIDKey, output->uid);
    defaults_.setString(kOriginalOutputNameKey, output->name);
    log_.line("💾 Saved original audio device: " + output->name + " (UID: " + output->uid + ")");
}

void OriginalDevicesStore::keepOriginalInput(const std::optional<KeepableDevice>& input) {
    mainThread_.check();
    if (!input) {
        log_.line("⚠️ No current input device to save");
        return;
    }
    if (!input->keepable) {
        log_.line("ℹ️ Current input is Tessarine/aggregate, not saving as original");
        return;
    }
    // The UID and name are written together, so a new UID is never left beside the previous
    // device's name.
    defaults_.setString(kOriginalInputUIDKey, input->uid);
    defaults_.setString(kOriginalInputNameKey, input->name);
    log_.line("💾 Saved original input device: " + input->name + " (UID: " + input->uid + ")");
}

}  // namespace tessarine
