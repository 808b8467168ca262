#pragma once
// The speech toolkit of this build until the sherpa-onnx toolkit is built
// in: it recognises nothing. Every preparation fails at its first step with
// a SpeechToolkitError saying so, which the transducer engine hands on as its
// load failure; nothing is downloaded and no folder is made. Thread-safe.

#include "platform/SpeechToolkit.h"

namespace tessarine {

class UnavailableSpeechToolkit final : public SpeechToolkit {
public:
    // The text of the failure.
    static constexpr const char* kUnavailableText =
        "on-device recognition is not available on Linux yet (the sherpa-onnx speech toolkit is not part of this "
        "build)";

    std::string folderName() const override { return "sherpa-onnx"; }
    std::filesystem::path downloadModels(const std::filesystem::path& folder, TransducerModelVersion version,
                                         const SpeechToolkitProgressHandler& progress,
                                         std::stop_token stop = {}) override;
    std::shared_ptr<SpeechModelSet> loadModels(const std::filesystem::path& folder,
                                               const SpeechToolkitProgressHandler& progress,
                                               std::stop_token stop = {}) override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(std::shared_ptr<SpeechModelSet> models) override;
    std::unique_ptr<SpeechDecoderState> makeDecoderState(int layerCount) override;
};

}  // namespace tessarine
