/*
 * Reads a WAV file into interleaved float samples and writes such samples back out. Reading loads
 * the whole file, walks its chunks to pick up the format fields and the place of the sample data,
 * and only then decodes, so the order of the two chunks does not matter. Writing builds a 44-byte
 * header and the samples in one string, then saves it in one go. Header fields pass through the
 * little-endian helpers byte by byte, whatever the host's byte order.
 */
#include "platform/testing/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tessarine::testing {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

}  // namespace

std::optional<WavAudio> readWavFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    std::uint16_t formatTag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    std::size_t pos = 12;
    // The bound leaves room for a chunk's 8-byte header, so the body never starts past the end and
    // the subtraction below cannot wrap.
    while (pos + 8 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + pos;
        std::size_t size = le32(chunk + 4);
        const std::size_t body = pos + 8;
        // Streaming writers (espeak-ng to a pipe, for one) may leave sizes unset.
        if (size > bytes.size() - body) size = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            formatTag = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (formatTag == 0xFFFE && size >= 40) formatTag = le16(chunk + 8 + 24);  // extensible: sub-format
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            dataSize = size;
        }
        // An odd-sized chunk is followed by a pad byte: a body of 5 bytes at 20 puts the next
        // chunk at 26.
        pos = body + size + (size & 1);
    }
    if (!data || channels == 0 || rate == 0) return std::nullopt;

    WavAudio audio;
    audio.format = AudioFormat{static_cast<double>(rate), channels};
    const std::size_t width = bits / 8;
    if (width == 0) return std::nullopt;
    const std::size_t count = dataSize / width;
    audio.samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = data + i * width;
        float value = 0.0f;
        if (formatTag == 3 && bits == 32) {
            std::memcpy(&value, p, 4);
        } else if (formatTag == 1 && bits == 8) {
            // 8-bit samples are unsigned with 128 as silence: 0 gives -1, 255 gives about 0.992.
            value = (static_cast<int>(p[0]) - 128) / 128.0f;
        } else if (formatTag == 1 && bits == 16) {
            value = static_cast<std::int16_t>(le16(p)) / 32768.0f;
        } else if (formatTag == 1 && bits == 24) {
            std::int32_t v = std::int32_t(p[0]) | (std::int32_t(p[1]) << 8) | (std::int32_t(p[2]) << 16);
            // Carries the sign of the 24-bit value to 32 bits: bytes FF FF FF make 0xFFFFFF, less
            // 0x1000000 is -1.
            if (v & 0x800000) v -= 0x1000000;
            value = v / 8388608.0f;
        } else if (formatTag == 1 && bits == 32) {
            // Divided as a double, so that the value is rounded to float just once.
            value = static_cast<float>(static_cast<std::int32_t>(le32(p)) / 2147483648.0);
        } else {
            return std::nullopt;
        }
        audio.samples.push_back(value);
    }
    // A last partial frame is cut: 7 samples in 2 channels become 6.
    audio.samples.resize(audio.samples.size() - audio.samples.size() % channels);
    return audio;
}

void writeWavFile(const std::filesystem::path& path, const WavAudio& audio, WavEncoding encoding) {
    const std::uint16_t channels = static_cast<std::uint16_t>(audio.format.channelCount);
    const std::uint32_t rate = static_cast<std::uint32_t>(audio.format.sampleRate);
    const std::uint16_t bits = encoding == WavEncoding::pcm16 ? 16 : 32;
    const std::uint32_t dataSize = static_cast<std::uint32_t>(audio.samples.size() * (bits / 8));

    std::string out;
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    put32(out, 36 + dataSize);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, encoding == WavEncoding::pcm16 ? 1 : 3);
    put16(out, channels);
    put32(out, rate);
    put32(out, rate * channels * (bits / 8));
    put16(out, static_cast<std::uint16_t>(channels * (bits / 8)));
    put16(out, bits);
    out += "data";
    put32(out, dataSize);
    for (float sample : audio.samples) {
        if (encoding == WavEncoding::pcm16) {
            // Without the clamp a sample of 1.5 would overflow 16 bits. Full scale is 32767 both
            // ways, so -1 is written as -32767.
            const float clamped = std::clamp(sample, -1.0f, 1.0f);
            put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(clamped * 32767.0f))));
        } else {
            std::uint32_t word;
            std::memcpy(&word, &sample, 4);
            put32(out, word);
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // A failed open shows here too, since the stream stays in its failed state.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tessarine::testing
