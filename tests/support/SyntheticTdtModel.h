#pragma once
// The synthetic Parakeet-shaped TDT transducer that make_synthetic_tdt.py
// writes into the build folder: where it is, its manifest (with the SHA-256
// of each file) and the script of tokens it is built to produce. Two scripts:
// `full` (word pieces, byte tokens, punctuation, a control token, a word at
// 7.2 s) and `words` (three plain words within the first two seconds).

#include "platform/sherpa/TransducerModelManifest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tessarine::testsupport {

struct SyntheticTdtModel {
    enum class Script { full, words };

    struct ScriptedToken {
        int frame = 0;       // encoder frame, 0.08 s each
        std::string symbol;  // as in tokens.txt
        int id = 0;
        int duration = 0;  // in frames
    };

    // The generated folder (model files, for `full` the faulty variants too,
    // manifest.json).
    static std::filesystem::path generatedFolder(Script script = Script::full);
    // Copies encoder, decoder, joiner and tokens.txt into `folder` (made if needed).
    static void copyInto(const std::filesystem::path& folder, Script script = Script::full);
    // The manifest of the four files, with their SHA-256.
    static TransducerModelManifest manifest(Script script = Script::full);
    static std::vector<ScriptedToken> script(Script script = Script::full);
    static double frameSeconds();
};

}  // namespace tessarine::testsupport
