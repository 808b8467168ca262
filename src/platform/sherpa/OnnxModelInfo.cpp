/*
 * Walks the protocol-buffer encoding of an ONNX file to collect its metadata and the shape of the
 * graph's first output, seeking past everything else, so large weights are not loaded. A single
 * Reader holds the position in the file, and every nested message is limited by an absolute end
 * offset passed down to the function that reads it. OnnxModelInfo::read handles the top level and
 * moves the reader to a message's end once its handler returns. Malformed or truncated input ends
 * in an OnnxModelError whose text leaves out the file.
 */
#include "platform/sherpa/OnnxModelInfo.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace tessarine {

namespace {

// Field numbers of onnx.proto3 that are read here.
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kModelMetadataProps = 14;
// Field numbers count within their own message type, so the repeated values do not clash: 2 is the
// value in a metadata entry but the shape in a tensor type.
constexpr std::uint64_t kEntryKey = 1;
constexpr std::uint64_t kEntryValue = 2;
constexpr std::uint64_t kGraphOutput = 12;
constexpr std::uint64_t kValueInfoType = 2;
constexpr std::uint64_t kTypeTensor = 1;
constexpr std::uint64_t kTensorShape = 2;
constexpr std::uint64_t kShapeDim = 1;
constexpr std::uint64_t kDimValue = 1;
constexpr std::uint64_t kDimParam = 2;

// The low three bits of a field's tag. The values missing here end in the error branch of skip().
enum WireType : std::uint64_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// A metadata key or value longer than this is not one a model would carry.
constexpr std::uint64_t kMaximumString = 1 << 20;

// Reads protocol-buffer fields from a file, within nested bounds.
class Reader {
public:
    Reader(const std::filesystem::path& file, std::uint64_t size) : in_(file, std::ios::binary), size_(size) {
        if (!in_) fail("cannot be opened");
    }

    std::uint64_t position() const { return position_; }
    std::uint64_t size() const { return size_; }

    [[noreturn]] void fail(const std::string& why) const { throw OnnxModelError(why); }

    // Each byte carries seven bits, lowest group first, and its high bit says that another
    // follows. AC 02 gives 0x2C + (2 << 7) = 300. Ten bytes are the most accepted, as 64 bits need
    // no more.
    std::uint64_t readVarint(std::uint64_t end) {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            // Checked before each byte, so a number cannot run over into the data after its
            // enclosing message.
            if (position_ >= end) fail("is cut short");
            const int c = in_.get();
            if (c == std::char_traits<char>::eof()) fail("is cut short");
            ++position_;
            value |= static_cast<std::uint64_t>(c & 0x7f) << shift;
            if ((c & 0x80) == 0) return value;
        }
        fail("is not an ONNX model (bad number encoding)");
    }

    // The next field's number and wire type; false at `end`.
    bool next(std::uint64_t end, std::uint64_t& field, std::uint64_t& wire) {
        // Equality is enough because the reading and skipping methods refuse to pass `end`.
        if (position_ == end) return false;
        const std::uint64_t tag = readVarint(end);
        // Tag 0x3A is 58: field 7, wire type 2, which is the graph of a model.
        field = tag >> 3;
        wire = tag & 7;
        if (field == 0) fail("is not an ONNX model (field number 0)");
        return true;
    }

    // The end of a length-delimited field whose length comes next.
    std::uint64_t lengthEnd(std::uint64_t end) {
        const std::uint64_t length = readVarint(end);
        // Compares with the bytes left, because position_ + length could wrap around for a huge
        // length.
        if (length > end - position_) fail("is cut short");
        return position_ + length;
    }

    // Call it directly after next(), while the position is at the field's value. A field that is
    // neither read nor skipped would have its value taken for the next tag.
    void skip(std::uint64_t wire, std::uint64_t end) {
        switch (wire) {
            case varint: readVarint(end); return;
            case fixed64: seek(8, end); return;
            case fixed32: seek(4, end); return;
            case lengthDelimited: seekTo(lengthEnd(end)); return;
            default: fail("is not an ONNX model (unknown wire type)");
        }
    }

    void seekTo(std::uint64_t target) {
        in_.seekg(static_cast<std::streamoff>(target));
        if (!in_) fail("cannot be read");
        position_ = target;
    }

    std::string readString(std::uint64_t end) {
        const std::uint64_t stringEnd = lengthEnd(end);
        const std::uint64_t length = stringEnd - position_;
        // Tested before the string is allocated, so a corrupt length cannot claim a large amount
        // of memory.
        if (length > kMaximumString) fail("holds a metadata entry longer than 1 MB");
        std::string text(static_cast<std::size_t>(length), '\0');
        in_.read(text.data(), static_cast<std::streamsize>(length));
        if (static_cast<std::uint64_t>(in_.gcount()) != length) fail("is cut short");
        position_ = stringEnd;
        return text;
    }

private:
    void seek(std::uint64_t count, std::uint64_t end) {
        if (count > end - position_) fail("is cut short");
        seekTo(position_ + count);
    }

    std::ifstream in_;
    std::uint64_t size_;
    // Kept equal to the stream's own offset by readVarint, seekTo and readString. New code that
    // reads from in_ must advance it as well, or the bounds checks go wrong.
    std::uint64_t position_ = 0;
};

// Key and value may come in either order. A missing part stays empty, and a key that occurs again
// in the file replaces the earlier value.
void readMetadataEntry(Reader& reader, std::uint64_t end, std::map<std::string, std::string>& metadata) {
    std::string key, value;
    std::uint64_t field = 0, wire = 0;
    while (reader.next(end, field, wire)) {
        if (field == kEntryKey && wire == lengthDelimited)
            key = reader.readString(end);
        else if (field == kEntryValue && wire == lengthDelimited)
            value = reader.readString(end);
        else
            reader.skip(wire, end);
    }
    metadata[key] = value;
}

// Walks one message of [position, end) and calls `onField` for the fields
// of `wanted` number that are length-delimited; skips the rest.
template <typename OnField>
void walk(Reader& reader, std::uint64_t end, std::uint64_t wanted, OnField onField) {
    std::uint64_t field = 0, wire = 0;
    while (reader.next(end, field, wire)) {
        if (field == wanted && wire == lengthDelimited) {
            const std::uint64_t fieldEnd = reader.lengthEnd(end);
            onField(fieldEnd);
            // Lets `onField` stop early or read nothing: the walk goes on at the next field either
            // way.
            reader.seekTo(fieldEnd);
        } else {
            reader.skip(wire, end);
        }
    }
}

// Gives one number for each dimension, with -1 where the size is not fixed. A named dimension
// followed by 80 gives {-1, 80}.
std::vector<std::int64_t> readShape(Reader& reader, std::uint64_t end) {
    std::vector<std::int64_t> dims;
    walk(reader, end, kShapeDim, [&](std::uint64_t dimEnd) {
        std::int64_t dim = -1;
        std::uint64_t field = 0, wire = 0;
        while (reader.next(dimEnd, field, wire)) {
            if (field == kDimValue && wire == varint)
                dim = static_cast<std::int64_t>(reader.readVarint(dimEnd));
            else if (field == kDimParam) {
                // A named dimension has no number. If a message held both forms, the later one
                // would win.
                dim = -1;
                reader.skip(wire, dimEnd);
            } else
                reader.skip(wire, dimEnd);
        }
        // Runs even for an empty dimension message, so the positions in the list match the model's
        // axes.
        dims.push_back(dim);
    });
    return dims;
}

// Descends from output to type, tensor and shape, one walk for each level. An output without a
// tensor shape leaves the result empty.
std::vector<std::int64_t> readFirstOutputShape(Reader& reader, std::uint64_t graphEnd) {
    std::vector<std::int64_t> shape;
    bool seen = false;
    walk(reader, graphEnd, kGraphOutput, [&](std::uint64_t valueInfoEnd) {
        // Later outputs are passed over, even when the first had no shape, so the result cannot
        // come from a different output.
        if (seen) return;
        seen = true;
        walk(reader, valueInfoEnd, kValueInfoType, [&](std::uint64_t typeEnd) {
            walk(reader, typeEnd, kTypeTensor, [&](std::uint64_t tensorEnd) {
                walk(reader, tensorEnd, kTensorShape,
                     [&](std::uint64_t shapeEnd) { shape = readShape(reader, shapeEnd); });
            });
        });
    });
    return shape;
}

}  // namespace

OnnxModelInfo OnnxModelInfo::read(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) throw OnnxModelError("is missing");
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw OnnxModelError("cannot be read");
    // Without this check an empty file would decode as a message with no fields and be reported as
    // having no graph.
    if (size == 0) throw OnnxModelError("is empty");

    Reader reader(file, size);
    OnnxModelInfo info;
    bool hasGraph = false;
    std::uint64_t field = 0, wire = 0;
    while (reader.next(size, field, wire)) {
        if (wire == lengthDelimited && field == kModelMetadataProps) {
            const std::uint64_t end = reader.lengthEnd(size);
            readMetadataEntry(reader, end, info.metadata);
            reader.seekTo(end);
        } else if (wire == lengthDelimited && field == kModelGraph) {
            const std::uint64_t end = reader.lengthEnd(size);
            hasGraph = true;
            info.firstOutputShape = readFirstOutputShape(reader, end);
            reader.seekTo(end);
        } else {
            reader.skip(wire, size);
        }
    }
    // Unrelated data can happen to decode as valid fields, so the presence of a graph is what
    // marks a model.
    if (!hasGraph) throw OnnxModelError("is not an ONNX model (no graph)");
    return info;
}

// Accepts a value only if the whole text is a decimal integer: "16000" gives 16000, while "16k", "
// 16", "+16" and the empty string give none.
std::optional<std::int64_t> OnnxModelInfo::integer(const std::string& key) const {
    const auto it = metadata.find(key);
    if (it == metadata.end()) return std::nullopt;
    const std::string& text = it->second;
    std::int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // `end` stops at the first character that is not part of the number, so comparing it with
    // `last` catches trailing text. Numbers beyond int64 set `error`.
    if (error != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

}  // namespace tessarine
