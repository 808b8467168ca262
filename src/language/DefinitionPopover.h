#pragma once
// The card that opens on a clicked subtitle word: the word as written
// (spaces and punctuation trimmed), its pronunciation key, a button that
// speaks it, its translations from the dictionaries, a detail line (part of
// speech, level, how common the word is), the sentence it came from with the
// word highlighted and that sentence's translation, and a button that adds
// the word to the vocabulary ("Dans ton vocabulaire" once it is there).
// All texts are French.
//
// The word is looked up once when the card opens (the dictionary loader,
// from the learner language into the native language); until the answer
// comes the token's own translation shows. Speaking runs the espeak-ng
// program with the learner language's voice at 0.8 of its default rate; the
// speaking flag stays on for 1.5 s after each press.
//
// Main thread only; the lookup answers there and the flag's reset runs on
// the main queue. Nothing reaches a card once it is gone.

#include "platform/ThreadChecker.h"
#include "language/LexiconEntry.h"
#include "learner/VocabularyItem.h"
#include "model/ClickableToken.h"
#include "model/Language.h"
#include "model/PartOfSpeech.h"
#include "platform/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine {

class DictionaryLoader;
class DifficultyScorer;
class MainQueue;
class ProcessRunner;

class DefinitionPopover {
public:
    static constexpr const char* kSpeakTooltip = "Écouter la prononciation";
    static constexpr const char* kNoTranslation = "Pas de traduction dans le dictionnaire";
    static constexpr const char* kAlsoPrefix = "aussi : ";
    static constexpr const char* kJoiner = " · ";
    static constexpr const char* kInVocabularyTitle = "Dans ton vocabulaire";
    static constexpr const char* kAddTitle = "Ajouter au vocabulaire";
    static constexpr const char* kSpeakingSymbol = "speaker.wave.3.fill";
    static constexpr const char* kSpeakSymbol = "speaker.wave.2.fill";
    static constexpr const char* kAddSymbol = "star.fill";
    static constexpr double kWidth = 320;
    static constexpr Duration kSpeakingFlagDuration = seconds(1.5);
    // espeak-ng's default rate (175 words a minute) times 0.8.
    static constexpr int kSpeechRate = 140;

    struct Context {
        std::string sentence;
        std::optional<std::string> translation;
    };

    struct Dependencies {
        MainQueue& mainQueue;
        ProcessRunner& processes;
        // Asks for espeak-ng's own voice names ("en-us", "fr-fr", "cmn", …)
        // at the first press of the speak button; the answer comes on the
        // main queue, and the presses made meanwhile speak then.
        std::function<void(std::function<void(const std::vector<std::string>&)>)> espeakVoices;
    };

    DefinitionPopover(ClickableToken token, std::optional<Context> context, std::function<void()> onAddToVocabulary,
                      Dependencies dependencies);
    ~DefinitionPopover();
    DefinitionPopover(const DefinitionPopover&) = delete;
    DefinitionPopover& operator=(const DefinitionPopover&) = delete;

    // Runs after each change of the card's own state (entry, speaking flag).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    const ClickableToken& token() const { return token_; }
    const std::optional<Context>& context() const { return context_; }
    const std::optional<LexiconEntry>& entry() const { return entry_; }
    bool isPlayingAudio() const { return isPlayingAudio_; }

    // Asks the loader for the trimmed word; the answer replaces the entry.
    void loadEntry(DictionaryLoader& loader, Language learner, Language native);
    void setEntry(std::optional<LexiconEntry> entry);
    // The speak button.
    void speak(Language learner);
    // The add button (the host adds the word).
    void addToVocabulary();

    // ---- What the card shows ------------------------------------------------------------
    std::string trimmedWord() const { return trimmedWord(token_.text); }
    // Spaces, tabs and punctuation removed at both ends (not line breaks).
    static std::string trimmedWord(std::string_view text);
    // The entry's glosses; else the token's own translation when not empty;
    // else none.
    std::vector<std::string> translations() const;
    // "aussi : " and the translations after the first, joined by " · ".
    std::optional<std::string> alsoLine() const;
    // The entry's romanization when present and not empty.
    std::optional<std::string> romanization() const;
    static bool isInVocabulary(const ClickableToken& token, const std::vector<VocabularyItem>& items, Language learner);
    static std::optional<std::string_view> partOfSpeechLabel(PartOfSpeech partOfSpeech);
    // "très courant" (< 101), "courant" (< 501), "fréquent" (< 2001),
    // "peu courant" (< 5001), "rare".
    static std::string_view frequencyLabel(std::int64_t rank);
    // The label of the lemma's rank in the scorer's cached table of the
    // learner language; none without a table or a rank.
    std::optional<std::string> frequencyLabel(const DifficultyScorer& scorer, Language learner) const;
    // Part of speech (with an entry), "niveau B1", frequency; at most three.
    std::vector<std::string> detailLabels(const DifficultyScorer* scorer, Language learner) const;
    // The byte range of the first occurrence of `word` in `sentence`,
    // letter case aside (no locale), word boundaries not respected.
    static std::optional<std::pair<std::size_t, std::size_t>> highlightRange(std::string_view sentence,
                                                                             std::string_view word);

    // The voice for a language: its speech tag lower-cased ("en-us"), else
    // its language part ("nb"); Chinese is "cmn"; none when espeak-ng has
    // neither (its default voice speaks then).
    static std::optional<std::string> espeakVoice(Language learner, const std::vector<std::string>& voices);
    // espeak-ng [-v voice] -s 140 word.
    static std::vector<std::string> speakArguments(const std::string& word, Language learner,
                                                   const std::vector<std::string>& voices);

private:
    void changed();

    ClickableToken token_;
    std::optional<Context> context_;
    std::function<void()> onAddToVocabulary_;
    Dependencies dependencies_;
    std::function<void()> onChange_;
    std::optional<LexiconEntry> entry_;
    bool isPlayingAudio_ = false;
    std::optional<std::vector<std::string>> voices_;
    bool askedVoices_ = false;
    // The presses made before the voices were known.
    std::vector<std::pair<std::string, Language>> unspoken_;
    // The lookup under way; destroying it cancels it.
    struct Lookup;
    std::unique_ptr<Lookup> lookup_;
    std::shared_ptr<DefinitionPopover*> self_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
