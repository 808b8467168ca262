#pragma once
// Joins the pieces a word breaker cut a Japanese line into back into the
// words of a word list. The dictionary word breaker knows few conjugated
// forms and cuts a verb written with a kanji stem into characters
// ("食 | べ | ま | した", "見 | て | くだ | さい"); from each piece on, the
// longest run of pieces that spells a listed word becomes one piece
// ("食べ | ました", "見て | ください"). A run is made of kana and kanji only;
// punctuation glued to its last piece stays glued to the word, while a piece
// with punctuation inside the run ends it.
//
// The list is the build's "words-ja.txt" (the Japanese lexicon's headwords,
// its conjugated forms among them, one a line), read once, on the first join.
//
// Threading: join() may be called from any thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessarine {

class WordJoiner {
public:
    // The words of `list`, read on the first join; an unreadable file joins nothing.
    explicit WordJoiner(std::filesystem::path list);
    // These words.
    explicit WordJoiner(const std::vector<std::string>& words);
    ~WordJoiner();
    WordJoiner(const WordJoiner&) = delete;
    WordJoiner& operator=(const WordJoiner&) = delete;

    std::vector<std::string> join(std::vector<std::string> pieces) const;

    // Most pieces one word is joined from.
    static constexpr std::size_t kLongestRun = 8;

private:
    struct Words;
    const Words& words() const;

    std::filesystem::path list_;
    std::unique_ptr<Words> words_;
};

}  // namespace tessarine
