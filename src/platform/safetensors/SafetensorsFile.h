#pragma once
// Reader and writer of the safetensors weight format: an 8-byte
// little-endian header length, a JSON header naming each tensor with its
// element type, shape and byte range, then the tensors' bytes.
//
// The reader takes nothing on trust: the header length must fit the file and
// stay under 100 MiB, the header must be a JSON object, every element type
// must be known, every range must lie inside the data, match its shape's
// size and not overlap another. A failure throws ModelLibraryError
// (invalidFile) naming the file.
//
// Pure file operations; thread-safe. Tensors read share one buffer holding
// the file's data.

#include "platform/ModelLibrary.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

struct SafetensorsFile {
    ParameterMap tensors;
    std::map<std::string, std::string> metadata;  // "__metadata__"

    static SafetensorsFile read(const std::filesystem::path& path);
    // The file's whole contents, already in memory; `name` is used in errors.
    static SafetensorsFile parse(std::shared_ptr<const std::vector<std::byte>> contents, std::string_view name);
    // The file's bytes for these tensors, header padded to a multiple of 8.
    static std::string encode(const ParameterMap& tensors, const std::map<std::string, std::string>& metadata = {});
    // Writes encode() through the atomic-replace helper.
    static void write(const std::filesystem::path& path, const ParameterMap& tensors,
                      const std::map<std::string, std::string>& metadata = {});

    // "F32", "BF16", "I8", …
    static std::string_view typeName(TensorType type);
    static std::optional<TensorType> typeFromName(std::string_view name);

    // Longest header accepted.
    static constexpr std::uint64_t kMaximumHeaderBytes = 100ull * 1024 * 1024;
};

// A tensor holding a copy of `bytes`, for the writer and for tests.
Tensor makeTensor(TensorType type, std::vector<std::int64_t> shape, std::span<const std::byte> bytes);

}  // namespace tessarine
