#pragma once
// The synthetic Parakeet-shaped TDT transducer that make_synthetic_tdt.py
// writes into the build folder: where it is, its manifest (with the SHA-256
// of each file) and the script of tokens it is built to produce.

#include "platform/sherpa/TransducerModelManifest.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tessarine::testsupport {

struct SyntheticTdtModel {
    struct ScriptedToken {
        int frame = 0;        // encoder frame, 0.08 s each
        std::string symbol;   // as in tokens.txt
        int id = 0;
        int duration = 0;     // in frames
    };

    // The generated folder (model files, faulty variants, manifest.json).
    static std::filesystem::path generatedFolder();
    // Copies encoder, decoder, joiner and tokens.txt into `folder` (made if needed).
    static void copyInto(const std::filesystem::path& folder);
    // The manifest of the four files, with their SHA-256.
    static TransducerModelManifest manifest();
    static std::vector<ScriptedToken> script();
    static double frameSeconds();
};

}  // namespace tessarine::testsupport
