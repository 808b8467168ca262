/*
 * Reads a speech-model folder into a SpeechModelFiles value and wraps it in a model object that
 * hands generation to a backend. readFolder takes the configuration, then the tokenizer files,
 * then the weights, and the first problem ends the load with a ModelLibraryError, so no
 * half-loaded model comes out. load passes the library's backend pointer on to the model it
 * builds; the pointer may be null, which shows only when text is generated. The mutex guards
 * nothing but the remembered cache limit.
 */
#include "platform/safetensors/FolderModelLibrary.h"

#include "platform/Files.h"
#include "platform/safetensors/Float16.h"
#include "platform/safetensors/SafetensorsFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace tessarine {

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfig = "config.json";
constexpr const char* kWeightIndex = "model.safetensors.index.json";

std::string_view architectureName(SpeechModelArchitecture architecture) {
    return architecture == SpeechModelArchitecture::whisper ? "Whisper" : "Qwen3-ASR";
}

// The error_code overload keeps a failed status query from throwing: a path that cannot be
// examined counts as no file, and readJson then reports it as missing.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Tells an absent file (missingFile) from one that cannot be read or parsed (invalidFile). Arrays
// and plain values are refused too, because weightFiles looks up members by key in the result.
nlohmann::json readJson(const fs::path& path) {
    const std::string name = path.filename().string();
    if (!isFile(path)) throw ModelLibraryError(ModelLibraryError::Case::missingFile, name);
    const std::optional<std::string> text = readFile(path);
    if (!text) throw ModelLibraryError(ModelLibraryError::Case::invalidFile, name + " (lecture impossible)");
    // With exceptions turned off, malformed text gives a discarded value, which the next check
    // turns into a ModelLibraryError.
    nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw ModelLibraryError(ModelLibraryError::Case::invalidFile, name + " (JSON invalide)");
    return json;
}

// "tokenizer.json", or the pair "vocab.json" and "merges.txt".
std::vector<fs::path> tokenizerFiles(const fs::path& folder) {
    if (isFile(folder / "tokenizer.json")) {
        // The parsed value is dropped; the call is here for its exceptions, so a broken tokenizer
        // fails at load and not at the first generation.
        readJson(folder / "tokenizer.json");
        return {folder / "tokenizer.json"};
    }
    if (isFile(folder / "vocab.json") && isFile(folder / "merges.txt")) {
        readJson(folder / "vocab.json");
        if (!readFile(folder / "merges.txt"))
            throw ModelLibraryError(ModelLibraryError::Case::invalidFile, "merges.txt (lecture impossible)");
        return {folder / "vocab.json", folder / "merges.txt"};
    }
    throw ModelLibraryError(ModelLibraryError::Case::missingFile, "tokenizer.json (ou vocab.json et merges.txt)");
}

// The weight files: those the index names, or every top-level "*.safetensors".
std::vector<fs::path> weightFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    // An index takes precedence: weight files in the folder that it does not name are then left
    // out.
    if (isFile(folder / kWeightIndex)) {
        const nlohmann::json index = readJson(folder / kWeightIndex);
        const auto map = index.find("weight_map");
        if (map == index.end() || !map->is_object())
            throw ModelLibraryError(ModelLibraryError::Case::invalidFile, std::string(kWeightIndex) + " (weight_map)");
        // Many tensors usually map to one file. The set reduces them to one name each; reading a
        // file twice would make readFolder report its parameters as duplicates.
        std::set<std::string> names;
        for (const auto& [tensor, file] : map->items()) {
            // A value that is not a string becomes an empty name, so the test below rejects both.
            const std::string fileName = file.is_string() ? file.get<std::string>() : std::string();
            // Only plain names inside the folder.
            if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == ".." ||
                fileName.find('\\') != std::string::npos)
                throw ModelLibraryError(ModelLibraryError::Case::invalidFile,
                                        std::string(kWeightIndex) + " (" + tensor + ")");
            names.insert(fileName);
        }
        for (const std::string& name : names) {
            if (!isFile(folder / name)) throw ModelLibraryError(ModelLibraryError::Case::missingFile, name);
            files.push_back(folder / name);
        }
    } else {
        // If the folder cannot be opened, the iterator equals the end iterator, the loop does not
        // run and the empty list is reported below.
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".safetensors" && isFile(entry.path())) files.push_back(entry.path());
        }
        // Directory order is unspecified. Sorting fixes the load order, and with it the file that
        // a duplicate-parameter error names.
        std::sort(files.begin(), files.end());
    }
    // Also reached with an index whose weight_map is empty.
    if (files.empty()) throw ModelLibraryError(ModelLibraryError::Case::missingFile, "*.safetensors");
    return files;
}

// Owns the files it was loaded from and borrows the backend. The backend receives files_ on each
// generation, so it sees the parameters stored by the latest update.
class FolderSpeechModel final : public SpeechToTextModel {
public:
    FolderSpeechModel(SpeechModelFiles files, GenerationBackend* backend)
        : files_(std::move(files)), backend_(backend) {}

    SpeechModelArchitecture architecture() const override { return files_.architecture; }
    const ParameterMap& parameters() const override { return files_.parameters; }
    // Replaces the whole map: a parameter absent from the new one is gone afterwards.
    void update(ParameterMap parameters) override { files_.parameters = std::move(parameters); }
    // Conversions are carried out when they are asked for; nothing is pending.
    void evaluate() override {}

    std::string generate(std::span<const float> samples, const GenerationParameters& parameters) override {
        if (!backend_)
            throw ModelLibraryError(ModelLibraryError::Case::noGenerationBackend,
                                    "les modèles " + std::string(architectureName(files_.architecture)) +
                                        " (reconnaissance sur le GPU pas encore disponible sous Linux)");
        return backend_->generate(files_, samples, parameters);
    }

private:
    SpeechModelFiles files_;
    GenerationBackend* backend_;
};

}  // namespace

FolderModelLibrary::FolderModelLibrary(GenerationBackend* backend) : backend_(backend) {}

// The cheap checks come first: a missing config.json or tokenizer is reported before any weight
// file, which may be very large, is read into memory.
SpeechModelFiles FolderModelLibrary::readFolder(SpeechModelArchitecture architecture, const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw ModelLibraryError(ModelLibraryError::Case::missingFile, folder.filename().string());

    SpeechModelFiles files;
    files.architecture = architecture;
    files.folder = folder;
    files.config = std::make_shared<const nlohmann::json>(readJson(folder / kConfig));
    files.tokenizerFiles = tokenizerFiles(folder);
    for (const fs::path& path : weightFiles(folder)) {
        // The tensors hold shared pointers to the file's buffer, so they stay valid after this
        // local object is destroyed at the end of the iteration.
        SafetensorsFile weights = SafetensorsFile::read(path);
        for (auto& [name, tensor] : weights.tensors) {
            // emplace does not overwrite. If two files both hold "a.weight", the second insertion
            // returns false and the load fails, instead of the result depending on file order.
            if (!files.parameters.emplace(name, std::move(tensor)).second)
                throw ModelLibraryError(ModelLibraryError::Case::invalidFile,
                                        path.filename().string() + " (paramètre en double : " + name + ")");
        }
    }
    return files;
}

std::unique_ptr<SpeechToTextModel> FolderModelLibrary::load(SpeechModelArchitecture architecture,
                                                            const fs::path& folder) {
    return std::make_unique<FolderSpeechModel>(readFolder(architecture, folder), backend_);
}

std::unique_ptr<SpeechToTextModel> FolderModelLibrary::loadWhisper(const fs::path& folder, const fs::path&) {
    return load(SpeechModelArchitecture::whisper, folder);
}

std::unique_ptr<SpeechToTextModel> FolderModelLibrary::loadQwen3ASR(const fs::path& folder) {
    return load(SpeechModelArchitecture::qwen3ASR, folder);
}

// Converts f32 tensors only; integers, f64 and the 16-bit types come back as they are. A shape of
// [2, 3] takes 24 bytes in and 12 out, with the shape unchanged.
Tensor FolderModelLibrary::toFloat16(const Tensor& tensor) {
    if (tensor.type != TensorType::f32) return tensor;
    auto storage = std::make_shared<std::vector<std::byte>>(tensor.byteCount / 2);
    float16::convert(tensor.bytes(), *storage);
    Tensor out;
    out.type = TensorType::f16;
    out.shape = tensor.shape;
    // Must come before the move on the next line, which leaves `storage` null.
    out.byteCount = storage->size();
    out.storage = std::move(storage);
    return out;
}

void FolderModelLibrary::setCacheLimit(std::size_t bytes) {
    {
        // The lock ends before the backend is called, so a slow backend does not hold up
        // cacheLimit(), and one that calls back into it cannot deadlock. The limit is remembered
        // even without a backend.
        std::lock_guard lock(mutex_);
        cacheLimit_ = bytes;
    }
    if (backend_) backend_->setCacheLimit(bytes);
}

void FolderModelLibrary::clearCache() {
    if (backend_) backend_->clearCache();
}

std::optional<std::size_t> FolderModelLibrary::cacheLimit() const {
    std::lock_guard lock(mutex_);
    return cacheLimit_;
}

}  // namespace tessarine
