#pragma once
// The speech-model library as this system has it: a model folder is read
// with our own safetensors reader (configuration "config.json", tokenizer
// files, weights "*.safetensors", or the files that
// "model.safetensors.index.json" names), weights are converted to 16-bit
// floats on the processor, and text generation goes to a GenerationBackend.
//
// Without a backend (the case on Linux so far: nothing runs these models'
// generation here) loading checks and reads the files as usual, and every
// generation fails with ModelLibraryError noGenerationBackend. No text is
// ever made up.
//
// Threading: loads and the cache calls may come from any thread; a loaded
// model is used by one thread at a time. The backend must outlive the
// library and every model it loaded.

#include "platform/ModelLibrary.h"

#include <mutex>
#include <optional>

namespace tessarine {

class FolderModelLibrary final : public ModelLibrary {
public:
    explicit FolderModelLibrary(GenerationBackend* backend = nullptr);

    // `hubCache` is not read: everything comes from `folder`.
    std::unique_ptr<SpeechToTextModel> loadWhisper(const std::filesystem::path& folder,
                                                   const std::filesystem::path& hubCache) override;
    std::unique_ptr<SpeechToTextModel> loadQwen3ASR(const std::filesystem::path& folder) override;
    Tensor toFloat16(const Tensor& tensor) override;
    void setCacheLimit(std::size_t bytes) override;
    void clearCache() override;
    bool generatesText() const override { return backend_ != nullptr; }

    // The last limit set; none before the first.
    std::optional<std::size_t> cacheLimit() const;

    // Reads a model folder as both loaders do. Throws ModelLibraryError.
    static SpeechModelFiles readFolder(SpeechModelArchitecture architecture, const std::filesystem::path& folder);

private:
    std::unique_ptr<SpeechToTextModel> load(SpeechModelArchitecture architecture, const std::filesystem::path& folder);

    GenerationBackend* backend_;
    mutable std::mutex mutex_;
    std::optional<std::size_t> cacheLimit_;
};

}  // namespace tessarine
