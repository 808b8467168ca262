/*
 * Builds a fixed set of English lines in memory, with French translations, word glosses, idioms
 * and timings. The first accessor called constructs the one DemoData object, and later calls
 * return references into it. Two helpers stamp each token and segment with a random id, so ids
 * differ from one run of the program to the next. The word lists and idioms must be filled before
 * the segments, which take copies of them, ids included.
 */
#include "subtitles/DemoSegments.h"

#include <optional>
#include <string>

namespace tessarine {

namespace {

// Each call draws a new id, so the same word in two lines gets two ids, while a copy of a token
// keeps its id.
ClickableToken token(std::string text, std::string lemma, PartOfSpeech partOfSpeech, CEFRLevel level, bool isIdiomPart,
                     std::string translation) {
    ClickableToken t;
    t.id = Uuid::random();
    t.text = std::move(text);
    t.lemma = std::move(lemma);
    t.partOfSpeech = partOfSpeech;
    t.cefrLevel = level;
    t.isIdiomPart = isIdiomPart;
    t.translation = std::move(translation);
    return t;
}

// confidence and difficulty are neighbouring floats, so swapping them at a call still compiles.
// The calls below keep confidence under 1, while difficulty reaches 5.2. The language set is that
// of the original text, not of the translation.
Segment segment(double start, double end, std::string original, std::string translated, float confidence,
                float difficulty, std::vector<ClickableToken> tokens, std::vector<Idiom> idioms) {
    Segment s;
    s.id = Uuid::random();
    s.start = start;
    s.end = end;
    s.originalText = std::move(original);
    s.translatedText = std::move(translated);
    s.confidence = confidence;
    s.tokens = std::move(tokens);
    s.difficulty = difficulty;
    s.idioms = std::move(idioms);
    s.language = "en";
    return s;
}

struct DemoData {
    std::vector<ClickableToken> beginner;
    std::vector<ClickableToken> advanced;
    std::vector<Idiom> idioms;
    std::vector<Segment> segments;

    DemoData() {
        using P = PartOfSpeech;
        using L = CEFRLevel;
        beginner = {token("I", "I", P::pronoun, L::a1, false, "Je"),
                    token("want", "want", P::verb, L::a1, false, "veux"),
                    token("to", "to", P::preposition, L::a1, false, "à"),
                    token("learn", "learn", P::verb, L::a2, false, "apprendre"),
                    token("English", "English", P::noun, L::a1, false, "anglais")};
        advanced = {token("The", "the", P::article, L::a1, false, "Le"),
                    token("quintessential", "quintessential", P::adjective, L::c2, false, "quintessentiel"),
                    token("manifestation", "manifestation", P::noun, L::c1, false, "manifestation"),
                    token("of", "of", P::preposition, L::a1, false, "de"),
                    token("perseverance", "perseverance", P::noun, L::b2, false, "persévérance")};
        // The order matters: the segments below pick idioms[0] and idioms[1] by index, so an entry
        // inserted in front would attach the wrong idiom to a line. The third idiom belongs to no
        // segment.
        idioms = {
            Idiom{Uuid::random(), "break the ice", "To make people feel more comfortable in a social situation",
                  "He told a funny joke to break the ice at the meeting.", L::b1},
            Idiom{Uuid::random(), "piece of cake", "Something very easy to do", "The exam was a piece of cake!", L::b1},
            Idiom{Uuid::random(), "hit the nail on the head", "To be exactly right about something",
                  "You hit the nail on the head with that analysis.", L::b2}};
        // isIdiomPart marks just the words of the idiom, here "piece", "of" and "cake" but not the
        // article before them. The exclamation mark has no token and stands only in the segment's
        // text.
        std::vector<ClickableToken> cake{token("This", "this", P::pronoun, L::a1, false, "Ceci"),
                                         token("is", "be", P::verb, L::a1, false, "est"),
                                         token("a", "a", P::article, L::a1, false, "un"),
                                         token("piece", "piece", P::noun, L::a2, true, "morceau"),
                                         token("of", "of", P::preposition, L::a1, true, "de"),
                                         token("cake", "cake", P::noun, L::a2, true, "gâteau")};
        std::vector<ClickableToken> ice{token("Let's", "let", P::verb, L::a2, false, "Allons"),
                                        token("break", "break", P::verb, L::a2, true, "briser"),
                                        token("the", "the", P::article, L::a1, true, "la"),
                                        token("ice", "ice", P::noun, L::a2, true, "glace"),
                                        token("with", "with", P::preposition, L::a1, false, "avec"),
                                        token("some", "some", P::adjective, L::a1, false, "quelques"),
                                        token("introductions", "introduction", P::noun, L::b1, false, "présentations")};
        // Each start equals the previous end, so the lines cover 0 to 12 seconds without a gap.
        // beginner and advanced are copied because the accessors still return them; cake and ice
        // are moved because nothing reads them afterwards.
        segments = {
            segment(0.0, 2.5, "I want to learn English.", "Je veux apprendre l'anglais.", 0.95f, 1.5f, beginner, {}),
            segment(2.5, 5.8, "This is a piece of cake!", "C'est du gâteau !", 0.92f, 2.8f, std::move(cake),
                    {idioms[1]}),
            segment(5.8, 9.2, "The quintessential manifestation of perseverance.",
                    "La manifestation quintessentielle de la persévérance.", 0.88f, 5.2f, advanced, {}),
            segment(9.2, 12.0, "Let's break the ice with some introductions.",
                    "Brisons la glace avec quelques présentations.", 0.93f, 3.0f, std::move(ice), {idioms[0]})};
    }
};

// C++ runs the initialization of a local static once, even when several threads arrive together.
const DemoData& demoData() {
    static const DemoData data;
    return data;
}

}  // namespace

const std::vector<Segment>& demoSegments() { return demoData().segments; }
const std::vector<ClickableToken>& demoTokensBeginner() { return demoData().beginner; }
const std::vector<ClickableToken>& demoTokensAdvanced() { return demoData().advanced; }
const std::vector<Idiom>& demoIdioms() { return demoData().idioms; }

}  // namespace tessarine
