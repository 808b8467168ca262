#include "learner/SessionFileDecoder.h"

#include <simdjson.h>

#include <string>

namespace tessarine {

namespace {

namespace sdom = simdjson::dom;

bool sessionText(sdom::element value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.assign(text);
    return true;
}

// Any JSON number, as the thorough decoding reads a double.
bool sessionNumber(sdom::element value, double& out) {
    if (value.is_double()) return !value.get_double().get(out);
    std::int64_t integer = 0;
    if (value.is_int64() && !value.get_int64().get(integer)) {
        out = static_cast<double>(integer);
        return true;
    }
    std::uint64_t unsignedInteger = 0;
    if (value.is_uint64() && !value.get_uint64().get(unsignedInteger)) {
        out = static_cast<double>(unsignedInteger);
        return true;
    }
    return false;
}

bool sessionUuid(sdom::element value, Uuid& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    const auto uuid = Uuid::parse(text);
    if (!uuid) return false;
    out = *uuid;
    return true;
}

// Whole seconds only, as the store writes them.
bool sessionDate(sdom::element value, Date& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    if (text.size() >= 20 && text[19] == '.') return false;
    const auto date = Date::parseIso8601(text);
    if (!date) return false;
    out = *date;
    return true;
}

bool sessionSegment(sdom::element value, TranscriptionSegment& segment) {
    sdom::object object;
    if (value.get_object().get(object)) return false;
    bool id = false, start = false, end = false, text = false, confidence = false, language = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        const sdom::element v = field.value;
        bool ok = true;
        if (key == "id") {
            ok = id = sessionUuid(v, segment.id);
        } else if (key == "startTime") {
            ok = start = sessionNumber(v, segment.startTime);
        } else if (key == "endTime") {
            ok = end = sessionNumber(v, segment.endTime);
        } else if (key == "text") {
            ok = text = sessionText(v, segment.text);
        } else if (key == "translatedText") {
            if (v.is_null()) {
                segment.translatedText.reset();
            } else {
                std::string translated;
                ok = sessionText(v, translated);
                segment.translatedText = std::move(translated);
            }
        } else if (key == "confidence") {
            double number = 0;
            ok = confidence = sessionNumber(v, number);
            segment.confidence = static_cast<float>(number);
        } else if (key == "language") {
            ok = language = sessionText(v, segment.language);
        }
        if (!ok) return false;
    }
    return id && start && end && text && confidence && language;
}

bool sessionRecord(sdom::element value, TranscriptionSession& session) {
    sdom::object object;
    if (value.get_object().get(object)) return false;
    bool id = false, title = false, source = false, language = false, created = false, updated = false,
         duration = false, segments = false, favorite = false, tags = false;
    for (const auto field : object) {
        const std::string_view key = field.key;
        const sdom::element v = field.value;
        bool ok = true;
        if (key == "id") {
            ok = id = sessionUuid(v, session.id);
        } else if (key == "title") {
            ok = title = sessionText(v, session.title);
        } else if (key == "source") {
            std::string_view text;
            ok = !v.get_string().get(text);
            const auto parsed = ok ? fromRawValue<TranscriptionSource>(text) : std::nullopt;
            ok = source = parsed.has_value();
            if (parsed) session.source = *parsed;
        } else if (key == "language") {
            ok = language = sessionText(v, session.language);
        } else if (key == "createdAt") {
            ok = created = sessionDate(v, session.createdAt);
        } else if (key == "updatedAt") {
            ok = updated = sessionDate(v, session.updatedAt);
        } else if (key == "duration") {
            ok = duration = sessionNumber(v, session.duration);
        } else if (key == "segments") {
            sdom::array array;
            ok = segments = !v.get_array().get(array);
            session.segments.clear();
            if (ok) session.segments.reserve(array.size());
            for (const sdom::element element : array) {
                if (!ok) break;
                TranscriptionSegment segment;
                ok = sessionSegment(element, segment);
                session.segments.push_back(std::move(segment));
            }
        } else if (key == "isFavorite") {
            ok = favorite = !v.get_bool().get(session.isFavorite);
        } else if (key == "tags") {
            sdom::array array;
            ok = tags = !v.get_array().get(array);
            session.tags.clear();
            for (const sdom::element element : array) {
                if (!ok) break;
                std::string tag;
                ok = sessionText(element, tag);
                session.tags.push_back(std::move(tag));
            }
        } else if (key == "notes") {
            if (v.is_null()) {
                session.notes.reset();
            } else {
                std::string notes;
                ok = sessionText(v, notes);
                session.notes = std::move(notes);
            }
        }
        if (!ok) return false;
    }
    return id && title && source && language && created && updated && duration && segments && favorite && tags;
}

}  // namespace

std::optional<std::vector<TranscriptionSession>> decodeSessionsQuickly(std::string_view json) {
    sdom::parser parser;
    sdom::element root;
    if (parser.parse(json.data(), json.size(), true).get(root)) return std::nullopt;
    sdom::array array;
    if (root.get_array().get(array)) return std::nullopt;
    std::vector<TranscriptionSession> sessions;
    sessions.reserve(array.size());
    for (const sdom::element element : array) {
        TranscriptionSession session;
        if (!sessionRecord(element, session)) return std::nullopt;
        sessions.push_back(std::move(session));
    }
    return sessions;
}

}  // namespace tessarine
