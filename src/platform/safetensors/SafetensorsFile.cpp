/*
 * Decodes a safetensors file held whole in memory into tensors that are views of that one buffer,
 * and builds the same layout from a map of tensors. read loads the bytes and hands them to parse,
 * which checks the header before using it and each entry before keeping it; a failed check throws,
 * so callers get a complete result or an exception. encode passes over its map twice, and the
 * identical order of both passes is what makes the offsets in the header match the bytes behind
 * it. Both directions share one table of type names.
 */
#include "platform/safetensors/SafetensorsFile.h"

#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

namespace tessarine {

namespace {

// Searched by type when writing and by name when reading. The array size must equal the number of
// rows: a larger one would leave blank pairs at the end, and an empty dtype would match them.
constexpr std::array<std::pair<TensorType, std::string_view>, 15> kTypeNames{{
    {TensorType::boolean, "BOOL"},
    {TensorType::u8, "U8"},
    {TensorType::i8, "I8"},
    {TensorType::u16, "U16"},
    {TensorType::i16, "I16"},
    {TensorType::f16, "F16"},
    {TensorType::bf16, "BF16"},
    {TensorType::u32, "U32"},
    {TensorType::i32, "I32"},
    {TensorType::f32, "F32"},
    {TensorType::u64, "U64"},
    {TensorType::i64, "I64"},
    {TensorType::f64, "F64"},
    {TensorType::f8e4m3, "F8_E4M3"},
    {TensorType::f8e5m2, "F8_E5M2"},
}};

[[noreturn]] void fail(std::string_view name, std::string_view reason) {
    throw ModelLibraryError(ModelLibraryError::Case::invalidFile, std::string(name) + " (" + std::string(reason) + ")");
}

// a × b, or none on overflow past int64.
std::optional<std::uint64_t> multiply(std::uint64_t a, std::uint64_t b) {
    // Dividing tests for overflow without causing it. For a = 2^33 and b = 2^31, max / a is 2^31 -
    // 1, which is less than b, so the result is none. The bound is that of uint64; parse applies
    // the tighter int64 limit itself. A zero `a` must skip the division.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

// The JSON parser keeps non-negative integers as unsigned, which the first test accepts.
// Fractions, strings and negative numbers fail, even 2.0.
std::uint64_t readNonNegative(const nlohmann::json& value, std::string_view file, std::string_view what) {
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        fail(file, std::string(what) + " n'est pas un entier positif");
    return value.get<std::uint64_t>();
}

}  // namespace

std::string_view SafetensorsFile::typeName(TensorType type) {
    for (const auto& [t, n] : kTypeNames)
        if (t == type) return n;
    return "?";
}

std::optional<TensorType> SafetensorsFile::typeFromName(std::string_view name) {
    for (const auto& [t, n] : kTypeNames)
        if (n == name) return t;
    return std::nullopt;
}

SafetensorsFile SafetensorsFile::read(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(name, "ouverture impossible");
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) fail(name, "taille illisible");
    auto contents = std::make_shared<std::vector<std::byte>>(static_cast<std::size_t>(size));
    // An empty file skips the read and is reported by parse as too short. A file that shrank after
    // its size was taken fails here, because read then gets fewer bytes than requested.
    if (size > 0 && !in.read(reinterpret_cast<char*>(contents->data()), static_cast<std::streamsize>(size)))
        fail(name, "lecture impossible");
    return parse(std::move(contents), name);
}

SafetensorsFile SafetensorsFile::parse(std::shared_ptr<const std::vector<std::byte>> contents, std::string_view name) {
    const std::vector<std::byte>& bytes = *contents;
    // Must come first: the subtraction of 8 below would wrap around for a shorter file.
    if (bytes.size() < 8) fail(name, "fichier trop court");
    std::uint64_t headerLength = 0;
    // Starts at the last byte because the length is little-endian. Bytes 10 01 followed by six
    // zeros give 0x0110, or 272.
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    if (headerLength > kMaximumHeaderBytes) fail(name, "en-tête trop long");
    if (headerLength > bytes.size() - 8) fail(name, "en-tête plus long que le fichier");

    const std::string_view headerText(reinterpret_cast<const char*>(bytes.data() + 8), headerLength);
    const nlohmann::json header = nlohmann::json::parse(headerText, nullptr, false);
    if (header.is_discarded() || !header.is_object()) fail(name, "en-tête JSON illisible");

    // Offsets in the header count from here and not from the start of the file. A header of 72
    // bytes puts the data at 80, so a tensor that begins at 16 has offset 96 in the buffer.
    const std::size_t dataStart = 8 + static_cast<std::size_t>(headerLength);
    const std::uint64_t dataSize = bytes.size() - dataStart;

    SafetensorsFile file;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& [key, entry] : header.items()) {
        if (key == "__metadata__") {
            if (!entry.is_object()) fail(name, "métadonnées invalides");
            for (const auto& [mk, mv] : entry.items()) {
                if (!mv.is_string()) fail(name, "métadonnées invalides");
                file.metadata[mk] = mv.get<std::string>();
            }
            continue;
        }
        if (!entry.is_object()) fail(name, "entrée invalide : " + key);
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        // The order matters: each iterator is compared with end() before it is dereferenced, and
        // the size of 2 is known before the elements are read below.
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2)
            fail(name, "entrée invalide : " + key);
        const std::optional<TensorType> type = typeFromName(dtype->get<std::string>());
        if (!type) fail(name, "type inconnu : " + dtype->get<std::string>());

        Tensor tensor;
        tensor.type = *type;
        // Starting at 1 gives a scalar, whose shape is empty, one element. A zero dimension makes
        // the count 0, and the tensor must then have an empty range.
        std::uint64_t count = 1;
        for (const nlohmann::json& d : *shape) {
            const std::uint64_t dim = readNonNegative(d, name, "une dimension");
            const auto product = multiply(count, dim);
            if (!product || *product > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(name, "forme trop grande : " + key);
            count = *product;
            tensor.shape.push_back(static_cast<std::int64_t>(dim));
        }
        const std::uint64_t begin = readNonNegative((*offsets)[0], name, "un décalage");
        const std::uint64_t end = readNonNegative((*offsets)[1], name, "un décalage");
        const auto expected = multiply(count, elementSize(*type));
        // Comes before the size check because `end - begin` would wrap if begin were larger. An
        // F32 tensor of shape [2, 3] needs 6 × 4 = 24 bytes, so the range 16 to 40 passes.
        if (begin > end || end > dataSize) fail(name, "données hors du fichier : " + key);
        if (!expected || end - begin != *expected) fail(name, "taille des données incohérente : " + key);

        // Shares the buffer instead of copying: one remaining tensor keeps the whole file's bytes
        // in memory.
        tensor.storage = contents;
        tensor.offset = dataStart + static_cast<std::size_t>(begin);
        tensor.byteCount = static_cast<std::size_t>(end - begin);
        ranges.emplace_back(begin, end);
        file.tensors.emplace(key, std::move(tensor));
    }

    // Once sorted by start, comparing neighbours is enough to find an overlap. The end is
    // exclusive, so 0 to 24 followed by 24 to 40 passes; gaps are accepted.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second) fail(name, "données qui se chevauchent");
    return file;
}

std::string SafetensorsFile::encode(const ParameterMap& tensors, const std::map<std::string, std::string>& metadata) {
    nlohmann::json header = nlohmann::json::object();
    if (!metadata.empty()) header["__metadata__"] = metadata;
    std::uint64_t offset = 0;
    for (const auto& [key, tensor] : tensors) {
        // Offsets are running sums: tensors of 24 and 16 bytes get [0, 24] and [24, 40].
        header[key] = {{"dtype", std::string(typeName(tensor.type))},
                       {"shape", tensor.shape},
                       {"data_offsets", nlohmann::json::array({offset, offset + tensor.byteCount})}};
        offset += tensor.byteCount;
    }
    // Trailing spaces are valid JSON, so padding leaves the header's meaning unchanged. A text of
    // 61 bytes grows to 64, and the data starts at 72.
    std::string headerText = header.dump();
    while ((8 + headerText.size()) % 8 != 0) headerText.push_back(' ');

    std::string out;
    out.reserve(8 + headerText.size() + offset);
    // Taken after the padding, since a reader derives the start of the data from it.
    std::uint64_t length = headerText.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
    out += headerText;
    // Each tensor must supply exactly byteCount bytes here, or the later offsets would point to
    // the wrong place.
    for (const auto& [key, tensor] : tensors) {
        const auto data = tensor.bytes();
        out.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    return out;
}

void SafetensorsFile::write(const std::filesystem::path& path, const ParameterMap& tensors,
                            const std::map<std::string, std::string>& metadata) {
    // The contents are built before the helper runs, so an exception from encode leaves an
    // existing file untouched.
    atomicWriteFile(path, encode(tensors, metadata));
}

// The shape is stored as given. It must agree with the type and the number of bytes, or parse will
// refuse a file written from this tensor.
Tensor makeTensor(TensorType type, std::vector<std::int64_t> shape, std::span<const std::byte> bytes) {
    auto storage = std::make_shared<std::vector<std::byte>>(bytes.begin(), bytes.end());
    Tensor tensor;
    tensor.type = type;
    tensor.shape = std::move(shape);
    tensor.byteCount = storage->size();
    tensor.storage = std::move(storage);
    return tensor;
}

}  // namespace tessarine
