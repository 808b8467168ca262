#pragma once
// What the subtitle overlay's model is given in the tests: a coordinator
// state, history translations, the application status, the profile and the
// display settings that the test writes, published to the model in one call;
// and the words and cues the tests draw, one token a word.

#include "subtitles/SubtitleViewModel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace tessarine::testsupport {

inline ClickableToken subtitleToken(std::string text, std::optional<CEFRLevel> level = std::nullopt,
                                    bool idiom = false) {
    ClickableToken t;
    t.id = Uuid::random();
    t.lemma = text;
    t.text = std::move(text);
    t.cefrLevel = level;
    t.isIdiomPart = idiom;
    return t;
}

// A cue of `words` (split at spaces) in `language`.
inline Segment subtitleSegment(const std::string& words, const std::string& language = "fr",
                               std::optional<std::int64_t> lineBreak = std::nullopt) {
    Segment s;
    s.id = Uuid::random();
    s.originalText = words;
    s.language = language;
    std::istringstream in(words);
    for (std::string w; in >> w;) s.tokens.push_back(subtitleToken(w));
    s.lineBreakIndex = lineBreak;
    return s;
}

struct SubtitleModelInputs {
    PlayerViewModel::State state;
    bool timed = true;
    std::map<Uuid, std::string> historyTranslations;
    AppStatus appStatus;
    UserProfile profile;
    SubtitleDisplaySettings settings;

    void publishTo(SubtitleViewModel& model) const {
        SubtitleViewModel::Inputs inputs;
        inputs.player = &state;
        inputs.usesTimedPipeline = timed;
        inputs.historyTranslations = &historyTranslations;
        inputs.appStatus = appStatus;
        inputs.profile = profile;
        model.setInputs(inputs);
        model.setSettings(settings);
    }
};

}  // namespace tessarine::testsupport
