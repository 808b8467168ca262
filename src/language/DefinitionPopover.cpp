/*
 * Holds the state behind a word card and works out the texts and ranges it shows. A card starts
 * from a clicked token; loadEntry() or setEntry() supplies a dictionary entry, and the text
 * getters read that entry first, falling back to the token where it can stand in. State changes
 * end in changed(), which tells the host to read the getters again. Work that finishes later
 * reaches the card through a weak pointer to self_, so an answer that comes after the card's
 * destruction is dropped. The static helpers use only their arguments.
 */
#include "language/DefinitionPopover.h"

#include "language/DictionaryLoader.h"
#include "language/DifficultyScorer.h"
#include "model/CEFRLevel.h"
#include "platform/Async.h"
#include "platform/MainQueue.h"
#include "platform/ProcessRunner.h"
#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace tessarine {
namespace {

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Line breaks are kept out of the trimmed set, so one at the end of a text also shields what
// stands before it: "mot.\n" keeps its full stop.
bool isTrimmed(char32_t c) { return (unicode::isWhitespace(c) && !isLineBreak(c)) || unicode::isPunctuation(c); }

// One code point's case-folded form, for comparisons without a locale.
std::u32string folded(char32_t c) { return unicode::decode(unicode::toLower(unicode::encode(c))); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

// The coroutine takes the word by value because it must survive the suspension; the loader is held
// by reference and has to outlive the lookup. If the lookup throws, done is not called.
Async<void> lookUp(DictionaryLoader& loader, std::string word, Language learner, Language native,
                   std::function<void(std::optional<LexiconEntry>)> done) {
    auto entry = co_await loader.lookup(std::move(word), learner, native, std::nullopt);
    done(std::move(entry));
}

}  // namespace

// Wraps the coroutine so that the header can do with a forward declaration. The unique_ptr to it
// needs the complete type when it is destroyed, which is why the card's destructor is defined
// below this point.
struct DefinitionPopover::Lookup {
    Async<void> body;
};

DefinitionPopover::DefinitionPopover(ClickableToken token, std::optional<Context> context,
                                     std::function<void()> onAddToVocabulary, Dependencies dependencies)
    : token_(std::move(token)),
      context_(std::move(context)),
      onAddToVocabulary_(std::move(onAddToVocabulary)),
      dependencies_(std::move(dependencies)),
      self_(std::make_shared<DefinitionPopover*>(this)) {}

// Clears the shared pointer before the members go, so a callback that still manages to lock it
// finds null and stops.
DefinitionPopover::~DefinitionPopover() { *self_ = nullptr; }

void DefinitionPopover::changed() {
    mainThread_.check();
    if (onChange_) onChange_();
}

// An earlier entry stays visible until the answer comes. An answer without an entry is stored too,
// and the card then shows the token's own translation.
void DefinitionPopover::loadEntry(DictionaryLoader& loader, Language learner, Language native) {
    mainThread_.check();
    // Replacing the previous lookup cancels it, so an older answer cannot overwrite a newer one.
    lookup_ = std::make_unique<Lookup>();
    std::weak_ptr<DefinitionPopover*> weak = self_;
    lookup_->body = lookUp(loader, trimmedWord(), learner, native, [weak](std::optional<LexiconEntry> entry) {
        const auto self = weak.lock();
        if (!self || !*self) return;
        (*self)->entry_ = std::move(entry);
        (*self)->changed();
    });
    // Started only once lookup_ owns the coroutine, which keeps it alive while it waits.
    lookup_->body.start([] {});
}

void DefinitionPopover::setEntry(std::optional<LexiconEntry> entry) {
    mainThread_.check();
    entry_ = std::move(entry);
    changed();
}

void DefinitionPopover::speak(Language learner) {
    mainThread_.check();
    isPlayingAudio_ = true;
    // With no way to ask for voices, an empty list counts as the answer: espeakVoice() then finds
    // nothing and the program runs without "-v".
    if (!voices_ && !dependencies_.espeakVoices) voices_.emplace();
    const std::string word = trimmedWord();
    std::weak_ptr<DefinitionPopover*> weak = self_;
    // A token made only of punctuation trims to nothing; no program is run, but the flag still
    // goes on and off.
    if (!word.empty()) {
        if (voices_) {
            dependencies_.processes.launch(speakArguments(word, learner, *voices_));
        } else {
            // Queued before the voices are asked for, so this press is included even if the answer
            // comes at once. The language is kept with the word because presses may differ in it.
            unspoken_.emplace_back(word, learner);
            // The exchange returns the old value, so only the first press asks; later ones just
            // join the queue.
            if (!std::exchange(askedVoices_, true)) {
                dependencies_.espeakVoices([weak](const std::vector<std::string>& voices) {
                    const auto self = weak.lock();
                    if (!self || !*self) return;
                    DefinitionPopover& card = **self;
                    // Once set, further presses launch directly instead of queuing.
                    card.voices_ = voices;
                    // Takes the queue out of the card, leaving it empty, and launches the words in
                    // the order of the presses.
                    for (const auto& [text, language] : std::exchange(card.unspoken_, {}))
                        card.dependencies_.processes.launch(speakArguments(text, language, voices));
                });
            }
        }
    }
    // The flag follows this timer, not the end of the speech program.
    dependencies_.mainQueue.postAfter(kSpeakingFlagDuration, [weak] {
        const auto self = weak.lock();
        if (!self || !*self) return;
        (*self)->isPlayingAudio_ = false;
        (*self)->changed();
    });
    changed();
}

void DefinitionPopover::addToVocabulary() {
    mainThread_.check();
    if (onAddToVocabulary_) onAddToVocabulary_();
}

// Works on code points, not bytes, so that a multi-byte mark is tested whole. Marks inside the
// word stay: "l'eau," becomes "l'eau".
std::string DefinitionPopover::trimmedWord(std::string_view text) {
    const std::u32string codePoints = unicode::decode(text);
    return unicode::encode(text::trimmedIf(std::u32string_view(codePoints), isTrimmed));
}

std::vector<std::string> DefinitionPopover::translations() const {
    mainThread_.check();
    if (entry_ && !entry_->glosses.empty()) return entry_->glosses;
    if (token_.translation && !token_.translation->empty()) return {*token_.translation};
    return {};
}

// The first translation is left out because it is not an "also": "chat", "minou", "matou" give
// "aussi : minou · matou", and a single translation gives none.
std::optional<std::string> DefinitionPopover::alsoLine() const {
    mainThread_.check();
    const auto all = translations();
    if (all.size() < 2) return std::nullopt;
    return kAlsoPrefix + joined({all.begin() + 1, all.end()}, kJoiner);
}

std::optional<std::string> DefinitionPopover::romanization() const {
    mainThread_.check();
    if (entry_ && entry_->romanization && !entry_->romanization->empty()) return entry_->romanization;
    return std::nullopt;
}

// Lemmas are compared exactly, letter case included, and the same spelling saved for another
// language does not count.
bool DefinitionPopover::isInVocabulary(const ClickableToken& token, const std::vector<VocabularyItem>& items,
                                       Language learner) {
    return std::any_of(items.begin(), items.end(), [&](const VocabularyItem& item) {
        return item.lemma == token.lemma && item.language == learner;
    });
}

std::optional<std::string_view> DefinitionPopover::partOfSpeechLabel(PartOfSpeech partOfSpeech) {
    switch (partOfSpeech) {
        case PartOfSpeech::noun: return "Nom";
        case PartOfSpeech::verb: return "Verbe";
        case PartOfSpeech::adjective: return "Adjectif";
        case PartOfSpeech::adverb: return "Adverbe";
        case PartOfSpeech::pronoun: return "Pronom";
        case PartOfSpeech::preposition: return "Préposition";
        case PartOfSpeech::conjunction: return "Conjonction";
        case PartOfSpeech::interjection: return "Interjection";
        case PartOfSpeech::article: return "Article";
        case PartOfSpeech::unknown: break;
    }
    return std::nullopt;
}

// The limits are tested in rising order, so each one needs only an upper bound: rank 100 is "très
// courant", 101 is "courant", 5001 is "rare".
std::string_view DefinitionPopover::frequencyLabel(std::int64_t rank) {
    if (rank < 101) return "très courant";
    if (rank < 501) return "courant";
    if (rank < 2001) return "fréquent";
    if (rank < 5001) return "peu courant";
    return "rare";
}

// The lemma is lower-cased before the search, so a capitalized one is looked up in its lower-case
// form.
std::optional<std::string> DefinitionPopover::frequencyLabel(const DifficultyScorer& scorer, Language learner) const {
    const auto* found = scorer.find(unicode::toLower(token_.lemma), learner);
    if (!found) return std::nullopt;
    return std::string(frequencyLabel(found->rank));
}

// The order of the labels is fixed, and a missing part is skipped rather than left as an empty
// string. A null scorer drops the frequency only.
std::vector<std::string> DefinitionPopover::detailLabels(const DifficultyScorer* scorer, Language learner) const {
    mainThread_.check();
    std::vector<std::string> labels;
    if (entry_) {
        if (auto label = partOfSpeechLabel(entry_->partOfSpeech)) labels.emplace_back(*label);
    }
    if (token_.cefrLevel) labels.push_back("niveau " + std::string(rawValue(*token_.cefrLevel)));
    if (scorer) {
        if (auto label = frequencyLabel(*scorer, learner)) labels.push_back(std::move(*label));
    }
    return labels;
}

// Compares case-folded code points but reports bytes of the sentence as given, since folding can
// change a text's length. For "Été chaud" and "été" the code points start at bytes 0, 2, 3, 5 and
// so on; three of them match, giving start 0 and length 5.
std::optional<std::pair<std::size_t, std::size_t>> DefinitionPopover::highlightRange(std::string_view sentence,
                                                                                     std::string_view word) {
    if (word.empty()) return std::nullopt;
    std::u32string needle;
    for (char32_t c : unicode::decode(word)) needle += folded(c);
    // Each code point of the sentence with its byte offset.
    const std::u32string haystack = unicode::decode(sentence);
    std::vector<std::size_t> offsets;
    offsets.reserve(haystack.size() + 1);
    std::size_t offset = 0;
    for (char32_t c : haystack) {
        offsets.push_back(offset);
        offset += unicode::encode(c).size();
    }
    // The end offset closes the table, so a match that reaches the last code point can still read
    // offsets[i].
    offsets.push_back(offset);
    for (std::size_t start = 0; start < haystack.size(); ++start) {
        std::size_t matched = 0;
        std::size_t i = start;
        while (i < haystack.size() && matched < needle.size()) {
            const std::u32string f = folded(haystack[i]);
            // A code point may fold to several. They must match as a whole: when the needle has
            // fewer left, the compared piece is shorter and the match fails.
            if (needle.compare(matched, f.size(), f) != 0) break;
            matched += f.size();
            ++i;
        }
        if (matched == needle.size()) return std::make_pair(offsets[start], offsets[i] - offsets[start]);
    }
    return std::nullopt;
}

std::optional<std::string> DefinitionPopover::espeakVoice(Language learner, const std::vector<std::string>& voices) {
    const auto has = [&](const std::string& name) {
        return std::find(voices.begin(), voices.end(), name) != voices.end();
    };
    if (learner == Language::chinese) {
        if (has("cmn")) return std::string("cmn");
        return std::nullopt;
    }
    const std::string tag = unicode::toLower(speechLocaleIdentifier(learner));
    if (has(tag)) return tag;
    // Without a hyphen find() returns npos and substr() keeps the whole tag, so the second test
    // just repeats the first.
    const std::string language = tag.substr(0, tag.find('-'));
    if (has(language)) return language;
    return std::nullopt;
}

std::vector<std::string> DefinitionPopover::speakArguments(const std::string& word, Language learner,
                                                           const std::vector<std::string>& voices) {
    std::vector<std::string> argv{"espeak-ng"};
    if (auto voice = espeakVoice(learner, voices)) {
        argv.push_back("-v");
        argv.push_back(*voice);
    }
    argv.push_back("-s");
    argv.push_back(std::to_string(kSpeechRate));
    argv.push_back(word);
    return argv;
}

}  // namespace tessarine
