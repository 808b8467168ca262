#pragma once
// Small model folders for the tests of the GPU engines: the files a loader
// reads (configuration, tokenizer, safetensors weights of a few kinds) and,
// when asked, the completion record a finished download leaves.

#include "platform/ModelSnapshot.h"
#include "platform/safetensors/SafetensorsFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tessarine::testsupport {

template <typename T>
Tensor tensorOf(TensorType type, std::vector<std::int64_t> shape, const std::vector<T>& values) {
    std::vector<std::byte> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return makeTensor(type, std::move(shape), bytes);
}

// A float weight, a 16-bit bias, an 8-bit table and packed 32-bit words.
inline ParameterMap smallParameters() {
    return {
        {"decoder.proj.weight", tensorOf<float>(TensorType::f32, {2, 2}, {0.5f, -1.0f, 2.0f, 1.0e-3f})},
        {"decoder.proj.bias", tensorOf<std::uint16_t>(TensorType::f16, {2}, {0x3c00, 0xbc00})},
        {"encoder.embed.table", tensorOf<std::int8_t>(TensorType::i8, {4}, {1, -2, 3, -4})},
        {"encoder.packed", tensorOf<std::uint32_t>(TensorType::u32, {2}, {0xdeadbeef, 7})},
    };
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Writes a loadable model folder; `record` adds the completion record that
// lists every file with its size.
inline void writeModelFolder(const std::filesystem::path& folder, bool record = true) {
    std::filesystem::create_directories(folder);
    writeText(folder / "config.json", R"({"model_type": "whisper", "d_model": 2})");
    writeText(folder / "vocab.json", R"({"a": 0, "b": 1})");
    writeText(folder / "merges.txt", "#version: 0.2\na b\n");
    SafetensorsFile::write(folder / "model.safetensors", smallParameters());
    if (!record) return;
    ModelSnapshot snapshot{"test/model", "main", "0123456789abcdef0123456789abcdef01234567", {}};
    for (const char* name : {"config.json", "vocab.json", "merges.txt", "model.safetensors"})
        snapshot.files.push_back({name, static_cast<std::int64_t>(std::filesystem::file_size(folder / name)), {}});
    snapshot.write(folder);
}

}  // namespace tessarine::testsupport
