#include "platform/sherpa/TransducerModelManifest.h"

namespace tessarine {

TransducerModelManifest TransducerModelManifest::parakeetTdtV3() {
    // The revision is the repository's main branch: the download resolves it
    // to a commit, fetches every file at that commit and records the commit
    // in the model folder. The hashes of the three ONNX files come from the
    // hub's listing at that commit (large-file storage), not from here.
    return TransducerModelManifest{
        .displayName = "Parakeet TDT 0.6B v3",
        .repository = {"csukuangfj", "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"},
        .revision = "main",
        .encoder = {"encoder.int8.onnx", ""},
        .decoder = {"decoder.int8.onnx", ""},
        .joiner = {"joiner.int8.onnx", ""},
        .tokens = {"tokens.txt", ""},
    };
}

}  // namespace tessarine
