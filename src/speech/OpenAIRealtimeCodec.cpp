/*
 * Turns the service's JSON events into a variant of plain values, and builds the JSON messages
 * that go the other way. An incoming frame is parsed without exceptions, sorted by its "type", and
 * its texts are checked and cut before being copied out, so malformed input ends as
 * RealtimeIgnored rather than as a throw. Outgoing audio and commits are written as literal text,
 * while the session configuration goes through the JSON library because its strings may need
 * escaping. The UTF-8 and word helpers at the end hold no state either, so calls need no order.
 */
#include "speech/OpenAIRealtimeCodec.h"

#include "speech/OpenAILiveAudioEncoder.h"

#include <nlohmann/json.hpp>

namespace tessarine {

namespace {

using nlohmann::json;

// The member as a string; empty when the object is absent, or the member is
// missing or not a string.
std::string_view stringMember(const json* object, const char* name) {
    // The returned view points into the JSON object, so it must not outlive it; decode uses such
    // views only while its parsed event exists.
    if (!object || !object->is_object()) return {};
    const auto it = object->find(name);
    if (it == object->end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// ASCII-only case folding, independent of the locale: "Invalid SESSION field" matches. Text
// shorter than the word returns early, and the loop bound keeps i + k inside the text.
bool containsSessionIgnoringCase(std::string_view text) {
    static constexpr std::string_view word = "session";
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size()) {
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) break;
            ++k;
        }
        if (k == word.size()) return true;
    }
    return false;
}

// The text cut to the bound; `cutFrom` gets the size it had when it was cut.
std::string bounded(std::string_view text, std::size_t& cutFrom) {
    // A text that fits leaves cutFrom untouched, so a result's cutFromBytes stays at its default
    // 0, which means whole. A 5000-byte text sets it to 5000 and returns at most 4096 bytes.
    if (text.size() <= OpenAIRealtimeCodec::kMaxEventTextBytes) return std::string(text);
    cutFrom = text.size();
    return std::string(OpenAIRealtimeCodec::utf8Prefix(text, OpenAIRealtimeCodec::kMaxEventTextBytes));
}

}  // namespace

RealtimeEvent OpenAIRealtimeCodec::decode(std::string_view frame) {
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception.
    const json event = json::parse(frame, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return RealtimeIgnored{};
    const auto typeMember = event.find("type");
    if (typeMember == event.end() || !typeMember->is_string()) return RealtimeIgnored{};
    // get_ref throws on a type mismatch, so here and below is_string() has to be tested first.
    const std::string& type = typeMember->get_ref<const std::string&>();

    if (type == "conversation.item.input_audio_transcription.delta") {
        const auto item = event.find("item_id");
        if (item == event.end() || !item->is_string()) return RealtimeIgnored{};
        const auto delta = event.find("delta");
        if (delta == event.end() || !delta->is_string() || delta->get_ref<const std::string&>().empty())
            return RealtimeIgnored{};
        RealtimeDelta result;
        // The item id is bounded too, but its cut is not reported: cutFromBytes speaks of the
        // delta alone.
        std::size_t ignored = 0;
        result.itemId = bounded(item->get_ref<const std::string&>(), ignored);
        result.delta = bounded(delta->get_ref<const std::string&>(), result.cutFromBytes);
        return result;
    }
    if (type == "conversation.item.input_audio_transcription.completed") {
        const auto transcript = event.find("transcript");
        if (transcript == event.end() || !transcript->is_string() || transcript->get_ref<const std::string&>().empty())
            return RealtimeIgnored{};
        RealtimeCompleted result;
        result.transcript = bounded(transcript->get_ref<const std::string&>(), result.cutFromBytes);
        // Unlike a delta, a completed transcript is passed on even without an item id; itemId then
        // stays empty.
        if (const auto item = event.find("item_id"); item != event.end() && item->is_string()) {
            std::size_t ignored = 0;
            result.itemId = bounded(item->get_ref<const std::string&>(), ignored);
        }
        return result;
    }
    if (type == "error") {
        const json* error = nullptr;
        // Stays null when "error" is missing or not an object; the message then keeps its default
        // and the member lookups below give empty views, so the schema is not taken as rejected.
        if (const auto it = event.find("error"); it != event.end() && it->is_object()) error = &*it;
        RealtimeError result;
        result.message = "unknown error";
        if (error) {
            if (const auto m = error->find("message"); m != error->end() && m->is_string()) {
                std::size_t ignored = 0;
                result.message = bounded(m->get_ref<const std::string&>(), ignored);
            }
        }
        const std::string_view code = stringMember(error, "code");
        const std::string_view param = stringMember(error, "param");
        // One hint is enough: a code containing one of the three names, a parameter such as
        // "session.audio", or a message that mentions the session. The message is searched in its
        // uncut form, so a mention beyond the 4096-byte bound still counts.
        result.rejectsSessionSchema = code.find("unknown_parameter") != std::string_view::npos ||
                                      code.find("invalid_type") != std::string_view::npos ||
                                      code.find("unknown_type") != std::string_view::npos ||
                                      param.starts_with("session") ||
                                      containsSessionIgnoringCase(stringMember(error, "message"));
        return result;
    }
    if (type == "session.created" || type == "session.updated" || type == "transcription_session.created" ||
        type == "transcription_session.updated")
        return RealtimeSessionEvent{type};
    return RealtimeIgnored{};
}

// An empty frame gives an empty string, not nullopt; decode then ignores it as invalid JSON.
std::optional<std::string> OpenAIRealtimeCodec::textOfBinaryFrame(const std::vector<std::uint8_t>& data) {
    std::string text(data.begin(), data.end());
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> OpenAIRealtimeCodec::sessionUpdate(std::string_view model, std::string_view languageCode,
                                                              std::string_view prompt, OpenAILiveDelay delay,
                                                              bool legacy) {
    const std::string code(languageCode);
    json message;
    if (!legacy) {
        // A brace list made up of pairs that start with a string becomes a JSON object, so the
        // nesting of braces decides the message's shape. The language list is an explicit array
        // even for one code, and nullptr sends a real null, which turns the service's own turn
        // detection off: turns then end with commit().
        message = {
            {"type", "session.update"},
            {"session",
             {{"type", "transcription"},
              {"audio",
               {{"input",
                 {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
                  {"transcription",
                   {{"model", std::string(model)},
                    {"prompt", std::string(prompt)},
                    {"languages", json::array({code})},
                    {"delay", std::string(rawValue(delay))}}},
                  {"noise_reduction", {{"type", "far_field"}}},
                  {"turn_detection", nullptr}}}}}}},
        };
    } else {
        // The legacy schema takes a single language string and has no place for the delay, which
        // is dropped here.
        message = {
            {"type", "transcription_session.update"},
            {"session",
             {{"input_audio_format", "pcm16"},
              {"input_audio_transcription",
               {{"model", std::string(model)}, {"language", code}, {"prompt", std::string(prompt)}}},
              {"input_audio_noise_reduction", {{"type", "far_field"}}},
              {"turn_detection", nullptr}}},
        };
    }
    // UTF-8 is checked when the message is serialised, not when it is built, so dump() is the call
    // that can throw.
    try {
        return message.dump();
    } catch (const json::exception&) {
        return std::nullopt;  // a model name that is not UTF-8
    }
}

// The bytes must match the format announced by sessionUpdate. At 24 kHz, 50 ms are 1200 samples,
// 2400 bytes, and 3200 Base64 characters.
std::string OpenAIRealtimeCodec::audioAppend(std::span<const std::uint8_t> pcm16) {
    // Base64 needs no escaping, so the message is written out directly.
    std::string message = R"({"type":"input_audio_buffer.append","audio":")";
    message += OpenAILiveAudioEncoder::base64(pcm16);
    message += "\"}";
    return message;
}

std::string OpenAIRealtimeCodec::commit() { return R"({"type":"input_audio_buffer.commit"})"; }

// Both ends of the range count: 4000 and 4999 refuse, while 1006, an abnormal closure, does not.
bool OpenAIRealtimeCodec::isRefusingCloseCode(int closeCode) {
    return closeCode == 1008 || closeCode == 1003 || (closeCode >= 4000 && closeCode <= 4999);
}

bool OpenAIRealtimeCodec::isValidUtf8(std::string_view data) {
    std::size_t i = 0;
    while (i < data.size()) {
        const auto c = static_cast<std::uint8_t>(data[i]);
        std::size_t extra = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte must lie inside the data: for E2 82 alone, 0 + 2 >= 2 rejects
        // the truncated character before anything past the end is read.
        if (i + extra >= data.size()) return false;
        // Keeps the lead byte's payload: 5 bits for a two-byte character, 4 for three, 3 for four.
        std::uint32_t cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<std::uint8_t>(data[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range
        // and UTF-16 surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Expects valid UTF-8. text[end] is readable because the text is longer than the limit. For "aé"
// (61 C3 A9) and limit 2, text[2] is a continuation byte, so end drops to 1 and "a" remains.
std::string_view OpenAIRealtimeCodec::utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Back over continuation bytes to the start of the character cut in two.
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::vector<std::string> OpenAIRealtimeCodec::splitAtSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // start may equal the size after a trailing space; the last piece is then empty and dropped.
    // "a  b" gives "a", an empty piece that is skipped, and "b".
    while (start <= text.size()) {
        const std::size_t end = text.find(' ', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string OpenAIRealtimeCodec::joinWords(std::span<const std::string> words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

}  // namespace tessarine
