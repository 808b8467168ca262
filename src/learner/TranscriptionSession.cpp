/*
 * Turns transcripts, their segments and their question messages into JSON objects and back, and
 * derives a session's duration label, joined text and word count. Reading throws at the first key
 * that is missing or does not decode, so a caller gets a whole record or none. Dates take a
 * stricter path of their own through requiredDate and decodeDate. Writing replaces non-finite
 * numbers before they reach the JSON. Key names must stay the same in each fromJson and toJson
 * pair, or stored files stop reading. The functions share no state between calls.
 */
#include "learner/TranscriptionSession.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

namespace tessarine {

namespace {

// Whole-second ISO-8601 text only; a fraction of a second does not read.
Date decodeDate(const nlohmann::json& value) {
    const auto text = coding::decode<std::string>(value);
    std::optional<Date> date;
    // In "2025-03-14T09:26:53Z" the seconds end at index 18, so index 19 holds the "Z"; a "."
    // there starts a fraction, and the text is refused without being parsed. The size is tested
    // first so that a shorter text is not indexed past its end; it is left to the parser.
    if (text.size() < 20 || text[19] != '.') date = Date::parseIso8601(text);
    if (!date) throw DecodingError("", "\"" + text + "\" is not an ISO-8601 date with whole seconds");
    return *date;
}

Date requiredDate(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) throw DecodingError(std::string(key), "required key is missing");
    try {
        // Thrown inside the try so that the handler below adds the key; the missing-key error
        // above stays outside because it already names it.
        if (it->is_null()) throw DecodingError("", "null is not allowed here");
        return decodeDate(*it);
    } catch (const DecodingError& e) {
        throw e.insideKey(key);
    }
}

// JSON has no NaN or infinity: nlohmann::json writes them as null, which a required number does
// not accept when the file is read again.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }
float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

std::string_view rawValue(TranscriptionSource source) {
    switch (source) {
        case TranscriptionSource::liveCapture: return "live_capture";
        case TranscriptionSource::srtImport: return "srt_import";
        case TranscriptionSource::webSubtitle: return "web_subtitle";
        case TranscriptionSource::audioFile: return "audio_file";
    }
    // Reached only by a value outside the enumerators. With no default case above, compilers can
    // warn when a new enumerator is left out.
    return "live_capture";
}

std::string_view rawValue(MessageRole role) { return role == MessageRole::assistant ? "assistant" : "user"; }

// ---- TranscriptionSegment -------------------------------------------------------

TranscriptionSegment TranscriptionSegment::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    // Filled by position, so the order must follow the members in the header: startTime and
    // endTime are both double, and swapping them would still compile. Braces evaluate left to
    // right, so the first bad key in this order is the one reported.
    return TranscriptionSegment{coding::required<Uuid>(v, "id"),
                                coding::required<double>(v, "startTime"),
                                coding::required<double>(v, "endTime"),
                                coding::required<std::string>(v, "text"),
                                coding::optional<std::string>(v, "translatedText"),
                                coding::required<float>(v, "confidence"),
                                coding::required<std::string>(v, "language")};
}

nlohmann::json TranscriptionSegment::toJson() const {
    auto out = nlohmann::json::object();
    coding::put(out, "id", id);
    coding::put(out, "startTime", finiteOrZero(startTime));
    coding::put(out, "endTime", finiteOrZero(endTime));
    coding::put(out, "text", text);
    coding::putOptional(out, "translatedText", translatedText);
    coding::put(out, "confidence", finiteOrZero(confidence));
    coding::put(out, "language", language);
    return out;
}

// ---- TranscriptionSession -------------------------------------------------------

std::string TranscriptionSession::formattedDuration() const {
    // Non-finite durations show as nothing recorded; out-of-range ones are
    // held at the largest count of seconds.
    constexpr double kLimit = 9.2e18;
    const double truncated = std::isfinite(duration) ? std::trunc(duration) : 0.0;
    // Casting a double outside the range of int64 is undefined, and that range ends near 9.223e18,
    // so the value is clamped to 9.2e18 first.
    const auto t = static_cast<std::int64_t>(std::fmax(-kLimit, std::fmin(kLimit, truncated)));
    char text[64];
    // For 3900.9 seconds t is 3900: one hour, and the remaining 300 / 60 gives 5, so "1h 05m". For
    // 727 it is 12 minutes and 7 seconds, "12m 07s".
    if (t >= 3600)
        std::snprintf(text, sizeof text, "%lldh %02lldm", static_cast<long long>(t / 3600),
                      static_cast<long long>((t % 3600) / 60));
    else if (t % 3600 >= 60)
        std::snprintf(text, sizeof text, "%lldm %02llds", static_cast<long long>((t % 3600) / 60),
                      static_cast<long long>(t % 60));
    else
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(t % 60));
    return text;
}

std::string TranscriptionSession::fullText() const {
    std::string text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The separator depends on position, not on content, so an empty segment still adds its
        // space.
        if (i > 0) text += ' ';
        text += segments[i].text;
    }
    return text;
}

std::int64_t TranscriptionSession::wordCount() const {
    std::int64_t count = 0;
    bool inWord = false;
    // Counts each step from a space, or from the start, into other text, so runs of spaces add
    // nothing. A tab or line break does not end a word.
    auto countText = [&](std::string_view text) {
        for (char c : text) {
            if (c == ' ') {
                inWord = false;
            } else if (!inWord) {
                inWord = true;
                ++count;
            }
        }
    };
    // The same count as over fullText(), without building it.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Stands for the space fullText() puts between segments; without it "good day" followed by
        // "all" would count 2 words, not 3.
        if (i > 0) inWord = false;
        countText(segments[i].text);
    }
    return count;
}

TranscriptionSession TranscriptionSession::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    TranscriptionSession session;
    session.id = coding::required<Uuid>(v, "id");
    session.title = coding::required<std::string>(v, "title");
    session.source = coding::required<TranscriptionSource>(v, "source");
    session.language = coding::required<std::string>(v, "language");
    // A stored date with a fraction of a second throws here and so rejects the whole session.
    session.createdAt = requiredDate(v, "createdAt");
    session.updatedAt = requiredDate(v, "updatedAt");
    session.duration = coding::required<double>(v, "duration");
    session.segments = coding::required<std::vector<TranscriptionSegment>>(v, "segments");
    session.isFavorite = coding::required<bool>(v, "isFavorite");
    session.tags = coding::required<std::vector<std::string>>(v, "tags");
    session.notes = coding::optional<std::string>(v, "notes");
    return session;
}

nlohmann::json TranscriptionSession::toJson() const {
    auto out = nlohmann::json::object();
    coding::put(out, "id", id);
    coding::put(out, "title", title);
    coding::put(out, "source", source);
    coding::put(out, "language", language);
    out["createdAt"] = createdAt.iso8601();
    out["updatedAt"] = updatedAt.iso8601();
    coding::put(out, "duration", finiteOrZero(duration));
    coding::put(out, "segments", segments);
    coding::put(out, "isFavorite", isFavorite);
    coding::put(out, "tags", tags);
    coding::putOptional(out, "notes", notes);
    return out;
}

// ---- TranscriptionQAMessage -----------------------------------------------------

TranscriptionQAMessage TranscriptionQAMessage::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    TranscriptionQAMessage message;
    message.id = coding::required<Uuid>(v, "id");
    // Taken as stored; it is not compared here with the session id the message is filed under.
    message.sessionId = coding::required<Uuid>(v, "sessionId");
    message.role = coding::required<MessageRole>(v, "role");
    message.content = coding::required<std::string>(v, "content");
    message.timestamp = requiredDate(v, "timestamp");
    message.referencedSegmentIds = coding::optional<std::vector<Uuid>>(v, "referencedSegmentIds");
    return message;
}

nlohmann::json TranscriptionQAMessage::toJson() const {
    auto out = nlohmann::json::object();
    coding::put(out, "id", id);
    coding::put(out, "sessionId", sessionId);
    coding::put(out, "role", role);
    coding::put(out, "content", content);
    out["timestamp"] = timestamp.iso8601();
    coding::putOptional(out, "referencedSegmentIds", referencedSegmentIds);
    return out;
}

}  // namespace tessarine
