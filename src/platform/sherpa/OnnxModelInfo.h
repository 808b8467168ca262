#pragma once
// What the speech toolkit checks in an ONNX model file before handing it to
// the library, read straight from the file's protocol-buffer encoding: the
// model's metadata entries and the shape of its graph's first output.
//
// Reading walks the whole top-level message and skips the bulky fields (the
// weights) by seeking, so a cut or garbled file is caught in a fraction of a
// second even for a model of several hundred megabytes.
//
// Pure file reading; thread-safe.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessarine {

class OnnxModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OnnxModelInfo {
    // metadata_props of the model, key → value.
    std::map<std::string, std::string> metadata;
    // Dimensions of the graph's first output; a symbolic dimension is -1.
    // Empty when the graph declares no outputs or no shape.
    std::vector<std::int64_t> firstOutputShape;

    // Throws OnnxModelError when the file cannot be read or is not a
    // well-formed model.
    static OnnxModelInfo read(const std::filesystem::path& file);

    // The metadata entry `key` as a whole decimal integer; none when absent
    // or not one.
    std::optional<std::int64_t> integer(const std::string& key) const;
};

}  // namespace tessarine
