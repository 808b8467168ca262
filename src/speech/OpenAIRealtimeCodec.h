#pragma once
// The remote realtime engine's wire format without a socket: the messages
// the engine sends (session configuration in the current and the legacy
// schema, audio appends, commits) and the service's events it reads, decoded
// into plain values. Every text an event carries is bounded here, so nothing
// larger than kMaxEventTextBytes reaches the transcript, the listener or the
// console, whatever the service sends; the WebSocket client bounds the frame
// itself (kMaxIncomingMessageBytes).
//
// Pure functions; any thread.

#include "model/OpenAILiveDelay.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessarine {

// A piece of an item's text as the service transcribes it.
struct RealtimeDelta {
    std::string itemId;
    std::string delta;
    std::size_t cutFromBytes = 0;  // the piece's size before it was cut; 0 when whole
};

// An item's whole text.
struct RealtimeCompleted {
    std::string transcript;
    std::optional<std::string> itemId;
    std::size_t cutFromBytes = 0;
};

// An "error" event.
struct RealtimeError {
    std::string message;  // "unknown error" when the event names none; not redacted
    // The service refused the session configuration's schema (its code, its
    // parameter or its message names the session), so the legacy schema is
    // worth a try.
    bool rejectsSessionSchema = false;
};

// "session.created", "session.updated" and their legacy twins.
struct RealtimeSessionEvent {
    std::string type;
};

// A frame that is not an event of interest (not JSON, not an object, no
// type, a type the engine ignores, or a delta or transcript without text).
struct RealtimeIgnored {};

using RealtimeEvent =
    std::variant<RealtimeIgnored, RealtimeDelta, RealtimeCompleted, RealtimeError, RealtimeSessionEvent>;

class OpenAIRealtimeCodec {
public:
    // The most bytes of text an event hands on (a delta's piece, a
    // transcript, an error's message); longer texts are cut there, at a
    // character boundary. A real item covers at most a few seconds of
    // speech, some hundred bytes.
    static constexpr std::size_t kMaxEventTextBytes = 4096;
    // The bound the engine asks of the WebSocket client for one incoming
    // frame and one incoming message; larger ones end the connection.
    static constexpr std::int64_t kMaxIncomingMessageBytes = 8 * 1024 * 1024;

    static RealtimeEvent decode(std::string_view frame);
    // A binary frame's bytes as text, when they are valid UTF-8.
    static std::optional<std::string> textOfBinaryFrame(const std::vector<std::uint8_t>& data);

    // "session.update" (current schema) or "transcription_session.update"
    // (legacy) for the model, the language code, the prompt and the delay;
    // none when a text in it is not UTF-8.
    static std::optional<std::string> sessionUpdate(std::string_view model, std::string_view languageCode,
                                                    std::string_view prompt, OpenAILiveDelay delay, bool legacy);
    static std::string audioAppend(std::span<const std::uint8_t> pcm16);
    static std::string commit();

    static bool isRefusingCloseCode(int closeCode);
    static bool isValidUtf8(std::string_view text);
    // At most `limit` bytes of `text`, cut before a character that would
    // not fit whole.
    static std::string_view utf8Prefix(std::string_view text, std::size_t limit);

    // Words: pieces between U+0020 characters, empty pieces dropped; joined
    // back with single spaces.
    static std::vector<std::string> splitAtSpaces(std::string_view text);
    static std::string joinWords(std::span<const std::string> words);
};

}  // namespace tessarine
