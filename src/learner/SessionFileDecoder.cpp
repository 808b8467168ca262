/*
 * Parses the whole text into one document, then fills sessions from it top down: the root array,
 * each session's fields, each segment's fields. The readers pass failure upwards as false, so one
 * unacceptable value anywhere discards the entire result rather than dropping a single session.
 * Key order does not matter.
 */
#include "learner/SessionFileDecoder.h"

#include "learner/QuickJsonReading.h"

#include <string>

namespace tessarine {

namespace {

using namespace quickjson;

// A key's flag is set by a successful read, so a required key that is absent fails the segment
// after the loop. A repeated key overwrites the earlier value.
bool readSegment(dom::element value, TranscriptionSegment& segment) {
    bool id = false, start = false, end = false, text = false, confidence = false, language = false;
    const bool fields = readFields(value, [&](std::string_view key, dom::element v) {
        if (key == "id") return (id = readUuid(v, segment.id));
        if (key == "startTime") return (start = readNumber(v, segment.startTime));
        if (key == "endTime") return (end = readNumber(v, segment.endTime));
        if (key == "text") return (text = readText(v, segment.text));
        // No flag: the key may be absent or null.
        if (key == "translatedText") return readOptionalText(v, segment.translatedText);
        if (key == "confidence") {
            // Read as a double, then narrowed to the field's float precision.
            double number = 0;
            confidence = readNumber(v, number);
            segment.confidence = static_cast<float>(number);
            return confidence;
        }
        if (key == "language") return (language = readText(v, segment.language));
        // Unknown keys are skipped without failing.
        return true;
    });
    return fields && id && start && end && text && confidence && language;
}

bool readSession(dom::element value, TranscriptionSession& session) {
    bool id = false, title = false, source = false, language = false, created = false, updated = false,
         duration = false, segments = false, favorite = false, tags = false;
    const bool fields = readFields(value, [&](std::string_view key, dom::element v) {
        if (key == "id") return (id = readUuid(v, session.id));
        if (key == "title") return (title = readText(v, session.title));
        if (key == "source") return (source = readEnum(v, session.source));
        if (key == "language") return (language = readText(v, session.language));
        // In "2025-03-14T09:26:53.5Z" the character at index 19 is '.', so the date is refused and
        // decoding stops.
        if (key == "createdAt") return (created = readWholeSecondDate(v, session.createdAt));
        if (key == "updatedAt") return (updated = readWholeSecondDate(v, session.updatedAt));
        if (key == "duration") return (duration = readNumber(v, session.duration));
        // The key must be present, but an empty array is enough.
        if (key == "segments") return (segments = readArray(v, session.segments, readSegment));
        if (key == "isFavorite") return (favorite = readBool(v, session.isFavorite));
        if (key == "tags") return (tags = readArray(v, session.tags, readText));
        if (key == "notes") return readOptionalText(v, session.notes);
        return true;
    });
    return fields && id && title && source && language && created && updated && duration && segments && favorite &&
           tags;
}

}  // namespace

std::optional<std::vector<TranscriptionSession>> decodeSessionsQuickly(std::string_view json) {
    // Must outlive `root`, which points into its memory; the sessions hold copies of their texts.
    dom::parser parser;
    dom::element root;
    std::vector<TranscriptionSession> sessions;
    // "[]" yields an empty vector, distinct from none.
    if (!parse(parser, json, root) || !readArray(root, sessions, readSession)) return std::nullopt;
    return sessions;
}

}  // namespace tessarine
