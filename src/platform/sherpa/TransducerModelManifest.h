#pragma once
// Which transducer model set the sherpa-onnx toolkit fetches and runs: the
// hub repository at a pinned revision and its four files, each with the
// SHA-256 it must have.
//
// A file whose SHA-256 is left empty here is checked against the hub's own
// listing instead: the hub client compares every large-file-storage file with
// the hash the listing gives, at download, and records it in the folder's
// completion record (ModelSnapshot), which the toolkit checks again at load.
// A file the hub gives no hash for (a small text file) is checked by its size
// and, for tokens.txt, by its shape.
//
// A plain value; thread-safe.

#include "platform/ModelHubClient.h"

#include <string>
#include <vector>

namespace tessarine {

struct TransducerModelManifest {
    struct File {
        std::string name;    // in the repository's top folder
        std::string sha256;  // lower-case hex; empty: the hub listing's
    };

    std::string displayName;  // shown while the model set loads
    HubRepositoryId repository;
    std::string revision;  // branch, tag or commit
    File encoder;
    File decoder;
    File joiner;
    File tokens;

    // The four files, in the order above.
    std::vector<File> files() const { return {encoder, decoder, joiner, tokens}; }
    // The model's folder inside the models folder: the repository with "/"
    // replaced by "_".
    std::string folderName() const { return repository.owner + "_" + repository.name; }

    // Parakeet TDT 0.6B v3, int8 ONNX export for sherpa-onnx (about 670 MB).
    static TransducerModelManifest parakeetTdtV3();
};

}  // namespace tessarine
