/*
 * Checks that safetensors files survive writing and reading, that malformed ones are refused with
 * an error naming the file, and that conversion between float and half precision is exact to the
 * bit. The malformed cases need no files on disk: header() builds the raw text of a file and
 * parseText() hands it to the parser as bytes. The round trip goes through a temporary folder
 * instead.
 */
#include "platform/safetensors/SafetensorsFile.h"

#include "platform/safetensors/Float16.h"
#include "speech/GPUModelFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace tessarine {

namespace {

// A file is an 8-byte little-endian length, the JSON, then the data, here all zeros. For "{}" the
// length bytes are 2 and seven zeros, and the result is 10 bytes long.
std::string header(std::string json, std::size_t dataBytes = 0) {
    std::string out;
    const std::uint64_t n = json.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return out + json + std::string(dataBytes, '\0');
}

// The name passed here is the one the malformed cases expect at the start of the error's detail.
SafetensorsFile parseText(const std::string& text) {
    auto contents = std::make_shared<std::vector<std::byte>>(text.size());
    std::memcpy(contents->data(), text.data(), text.size());
    return SafetensorsFile::parse(contents, "weights.safetensors");
}

TEST(SafetensorsFile, WrittenTensorsReadBackWithTypesShapesBytesAndMetadata) {
    testsupport::TempDir dir;
    const ParameterMap tensors = testsupport::smallParameters();
    SafetensorsFile::write(dir / "w.safetensors", tensors, {{"format", "mlx"}});

    const SafetensorsFile read = SafetensorsFile::read(dir / "w.safetensors");
    EXPECT_EQ(read.metadata, (std::map<std::string, std::string>{{"format", "mlx"}}));
    ASSERT_EQ(read.tensors.size(), tensors.size());
    for (const auto& [name, tensor] : tensors) {
        const Tensor& got = read.tensors.at(name);
        EXPECT_EQ(got.type, tensor.type) << name;
        EXPECT_EQ(got.shape, tensor.shape) << name;
        // ASSERT rather than EXPECT, since memcmp below would read past the shorter tensor if the
        // sizes differed.
        ASSERT_EQ(got.byteCount, tensor.byteCount) << name;
        EXPECT_EQ(std::memcmp(got.bytes().data(), tensor.bytes().data(), got.byteCount), 0) << name;
    }
    // The data starts on an 8-byte boundary.
    const std::string encoded = SafetensorsFile::encode(tensors);
    std::uint64_t length = 0;
    // Reads the length from its highest byte down. The cast to unsigned char keeps bytes of 0x80
    // and above from being sign-extended into the upper bits.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(encoded[i]);
    EXPECT_EQ((8 + length) % 8, 0u);
}

TEST(SafetensorsFile, MalformedFilesAreRefusedWithTheFileName) {
    // Most rows break a single rule in an otherwise plausible file. Three F32 values need 12
    // bytes, not the 8 of the range. The ranges 0 to 8 and 4 to 12 each fit their shape but share
    // four bytes. 4294967296 squared is 2^64, which wraps to 0 in 64 bits, so the product itself
    // has to be checked.
    const std::vector<std::pair<const char*, std::string>> rows{
        {"shorter than the length", "abc"},
        {"header beyond the file", header("{}").substr(0, 8) + std::string(1, '{')},
        {"header not JSON", header("{not json")},
        {"header not an object", header("[1,2]")},
        {"unknown element type", header(R"({"a":{"dtype":"F48","shape":[1],"data_offsets":[0,6]}})", 6)},
        {"range outside the data", header(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4)},
        {"range not the shape's size", header(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8)},
        {"ranges overlapping",
         header(
             R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
             12)},
        {"negative dimension", header(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4)},
        {"begin after end", header(R"({"a":{"dtype":"U8","shape":[0],"data_offsets":[4,0]}})", 4)},
        {"shape overflowing",
         header(R"({"a":{"dtype":"F64","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", 8)},
        {"missing offsets", header(R"({"a":{"dtype":"F32","shape":[1]}})", 4)},
        {"metadata not text", header(R"({"__metadata__":{"n":1}})")},
    };
    for (const auto& [what, text] : rows) {
        try {
            parseText(text);
            ADD_FAILURE() << what << ": accepted";
        } catch (const ModelLibraryError& error) {
            EXPECT_EQ(error.errorCase(), ModelLibraryError::Case::invalidFile) << what;
            EXPECT_EQ(error.detail().rfind("weights.safetensors (", 0), 0u) << what << ": " << error.detail();
        }
    }
    // A header length far past the limit is refused before anything is read.
    std::string huge(8, '\xff');
    // Eight 0xff bytes give a length of 2^64 - 1. Adding the 8 bytes of the length field would
    // wrap to 7, so a bound checked by that sum would let it through.
    EXPECT_THROW(parseText(huge + "{}"), ModelLibraryError);
}

TEST(SafetensorsFile, AnEmptyTensorAndAnEmptyFileOfTensorsAreFine) {
    // A shape of 0 by 3 has no elements, so the empty range 0 to 0 is its exact size.
    const SafetensorsFile f = parseText(header(R"({"e":{"dtype":"F16","shape":[0,3],"data_offsets":[0,0]}})"));
    EXPECT_EQ(f.tensors.at("e").byteCount, 0u);
    EXPECT_TRUE(parseText(header("{}")).tensors.empty());
}

TEST(Float16, RoundsToNearestEvenAndKeepsSpecialValues) {
    const float inf = std::numeric_limits<float>::infinity();
    // Near 65504, the largest finite half, the step is 32: 65519 rounds down, while 65520 lies
    // half-way and goes to infinity. 1 + 2^-11 is half-way between 0x3c00 and 0x3c01 and takes the
    // even 0x3c00; 1 + 3 * 2^-11 is half-way between 0x3c01 and 0x3c02 and goes up.
    const std::vector<std::pair<float, std::uint16_t>> rows{
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.1f, 0x2e66},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},  // rounds up past the largest half
        {1.0e6f, 0x7c00},
        {-1.0e6f, 0xfc00},
        {inf, 0x7c00},
        {std::ldexp(1.0f, -24), 0x0001},         // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},         // half-way: to even (0)
        {std::ldexp(3.0f, -25), 0x0002},         // half-way: to even (2)
        {std::ldexp(1.0f, -14), 0x0400},         // smallest normal
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},  // half-way: to even
        {1.0f + std::ldexp(3.0f, -11), 0x3c02},  // half-way: to even
    };
    for (const auto& [value, bits] : rows) EXPECT_EQ(float16::fromFloat(value), bits) << value;
    EXPECT_EQ(float16::fromFloat(std::numeric_limits<float>::quiet_NaN()) & 0x7c00, 0x7c00);
    // A NaN needs a nonzero fraction; with all of these bits clear it would have become infinity.
    EXPECT_NE(float16::fromFloat(std::numeric_limits<float>::quiet_NaN()) & 0x03ff, 0);
}

TEST(Float16, EveryHalfSurvivesTheRoundTrip) {
    // The counter is wider than 16 bits because a uint16_t could not exceed 0xffff and the loop
    // would not end.
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        const auto half = static_cast<std::uint16_t>(h);
        const bool nan = (half & 0x7c00) == 0x7c00 && (half & 0x03ff) != 0;
        // A NaN has to remain a NaN, but its exact bits are not compared.
        if (nan) {
            EXPECT_TRUE(std::isnan(float16::toFloat(half)));
            continue;
        }
        ASSERT_EQ(float16::fromFloat(float16::toFloat(half)), half) << std::hex << h;
    }
}

}  // namespace

}  // namespace tessarine
