/*
 * Turns a text into a WAV file by running espeak-ng as a child process, and reports a missing
 * program or a failed run as an exception.
 */
#include "support/SpeechFixture.h"

#include "support/ChildProcess.h"

#include <stdexcept>

namespace tessarine::testsupport {

std::optional<std::filesystem::path> espeakBinary() { return findExecutable("espeak-ng"); }

std::filesystem::path makeSpokenWav(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& text, const std::string& voice) {
    const auto program = espeakBinary();
    if (!program) throw std::runtime_error(kEspeakMissingMessage);
    // The ending is appended, not swapped in, so a dot in `name` survives: "a.b" becomes
    // "a.b.wav".
    const std::filesystem::path out = folder / (name + ".wav");
    // The text is one argument of its own, never read by a shell.
    const auto result = runProcess({program->string(), "-v", voice, "-w", out.string(), "--", text});
    if (!result.succeeded()) throw std::runtime_error("espeak-ng failed: " + result.output);
    return out;
}

}  // namespace tessarine::testsupport
