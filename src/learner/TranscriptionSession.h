#pragma once
// The records of the transcription session store: one stored transcript of a
// live capture (TranscriptionSession) with its lines (TranscriptionSegment),
// the kind of source it came from, and the question-and-answer messages that
// may be attached to a session (TranscriptionQAMessage). Plain values.
//
// JSON form: every record is an object keyed by its field names. Identifiers
// are upper-case UUID text (either case reads); dates are ISO-8601 text in
// UTC with whole seconds ("2025-03-14T09:26:53Z"), a finer part of a second
// is dropped on writing and text with one does not read; optional fields are
// left out when absent and read as absent when missing or null; every other
// key is required. A number that is not finite is written as 0, so that one
// bad value cannot make the whole file unreadable.

#include "model/RawValueEnum.h"
#include "platform/Date.h"
#include "platform/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

enum class TranscriptionSource { liveCapture, srtImport, webSubtitle, audioFile };

template <>
struct EnumTraits<TranscriptionSource> {
    static constexpr std::string_view typeName = "TranscriptionSource";
    static constexpr std::array cases{TranscriptionSource::liveCapture, TranscriptionSource::srtImport,
                                      TranscriptionSource::webSubtitle, TranscriptionSource::audioFile};
};

// "live_capture", "srt_import", "web_subtitle", "audio_file".
std::string_view rawValue(TranscriptionSource source);

enum class MessageRole { user, assistant };

template <>
struct EnumTraits<MessageRole> {
    static constexpr std::string_view typeName = "MessageRole";
    static constexpr std::array cases{MessageRole::user, MessageRole::assistant};
};

std::string_view rawValue(MessageRole role);

// One line of a transcript.
struct TranscriptionSegment {
    Uuid id;
    // Span on the capture's time line, in seconds.
    double startTime = 0;
    double endTime = 0;
    std::string text;
    std::optional<std::string> translatedText;
    float confidence = 0;
    // Language code of the line, as the caller gave it.
    std::string language;

    // Throws DecodingError (model/JsonCoding.h).
    static TranscriptionSegment fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

// One stored transcript. Sessions are the same session when their ids are
// equal, whatever their other fields hold.
struct TranscriptionSession {
    Uuid id;
    std::string title;
    TranscriptionSource source = TranscriptionSource::liveCapture;
    // ISO 639-1 code of the transcript's language.
    std::string language;
    Date createdAt;
    Date updatedAt;
    // The greatest end time of the segments appended so far, in seconds.
    double duration = 0;
    std::vector<TranscriptionSegment> segments;
    bool isFavorite = false;
    std::vector<std::string> tags;
    std::optional<std::string> notes;

    // The duration cut to whole seconds: "1h 05m" from an hour on, "12m 07s"
    // from a minute on, else "42s". A duration that is not a finite number
    // shows as "0s"; hours are not capped.
    std::string formattedDuration() const;
    // The segments' texts joined with one space.
    std::string fullText() const;
    // The non-empty pieces of fullText() between U+0020 spaces.
    std::int64_t wordCount() const;

    bool operator==(const TranscriptionSession& other) const { return id == other.id; }

    // Throws DecodingError (model/JsonCoding.h).
    static TranscriptionSession fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

// One message of a question-and-answer exchange about a session.
struct TranscriptionQAMessage {
    Uuid id;
    Uuid sessionId;
    MessageRole role = MessageRole::user;
    std::string content;
    Date timestamp;
    std::optional<std::vector<Uuid>> referencedSegmentIds;

    // Throws DecodingError (model/JsonCoding.h).
    static TranscriptionQAMessage fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

}  // namespace tessarine

template <>
struct std::hash<tessarine::TranscriptionSession> {
    std::size_t operator()(const tessarine::TranscriptionSession& session) const noexcept {
        return std::hash<tessarine::Uuid>{}(session.id);
    }
};
