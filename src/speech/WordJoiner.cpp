/*
 * Rebuilds listed words from neighbouring pieces by a greedy search from left to right. join()
 * gets the word set through words(), which fills it at most once behind a once_flag, then uses
 * cut() to set each piece's letters apart from its trailing characters. Runs are looked up by
 * letters alone, while the output is put together from the pieces themselves, so no character is
 * dropped.
 */
#include "speech/WordJoiner.h"

#include "platform/Files.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace tessarine {

namespace {

bool isKanaOrKanji(char32_t c) {
    return (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3005;
}

// A piece cut into its kana and kanji and what follows them (the
// punctuation glued to it); `letters` is empty when the piece does not
// begin with kana or kanji or has other characters before its end.
struct Cut {
    std::string letters;
    std::string rest;
};

// "した。" gives the letters "した" and the rest "。", while "A見" and "見、て" give no letters and keep the
// whole piece in `rest`, which bars them from any run.
Cut cut(const std::string& piece) {
    const std::u32string chars = unicode::decode(piece);
    const auto end = std::find_if_not(chars.begin(), chars.end(), isKanaOrKanji);
    if (end == chars.begin()) return {{}, piece};
    const std::u32string rest(end, chars.end());
    if (std::any_of(rest.begin(), rest.end(), isKanaOrKanji)) return {{}, piece};
    return {unicode::encode(std::u32string_view(chars.data(), static_cast<std::size_t>(end - chars.begin()))),
            unicode::encode(rest)};
}

}  // namespace

struct WordJoiner::Words {
    std::once_flag read;
    std::unordered_set<std::string> set;

    void add(std::string_view text) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view word = text.substr(start, end - start);
            // Without this, the words of a list with CRLF line ends would keep the '\r' and match
            // no run.
            if (!word.empty() && word.back() == '\r') word.remove_suffix(1);
            if (!word.empty()) set.emplace(word);
            start = end + 1;
        }
    }
};

WordJoiner::WordJoiner(std::filesystem::path list) : list_(std::move(list)), words_(std::make_unique<Words>()) {}

WordJoiner::WordJoiner(const std::vector<std::string>& words) : words_(std::make_unique<Words>()) {
    // Using up the flag here keeps words() from later trying to read the empty list_ path.
    std::call_once(words_->read, [&] {
        for (const std::string& word : words) words_->set.insert(word);
    });
}

WordJoiner::~WordJoiner() = default;

const WordJoiner::Words& WordJoiner::words() const {
    // Concurrent first callers wait here until the set is filled; after that it is only read, so
    // join() needs no lock. A failed read also uses up the flag and is not tried again.
    std::call_once(words_->read, [this] {
        if (const std::optional<std::string> text = readFile(list_)) words_->add(*text);
    });
    return *words_;
}

std::vector<std::string> WordJoiner::join(std::vector<std::string> pieces) const {
    const std::unordered_set<std::string>& set = words().set;
    if (set.empty() || pieces.size() < 2) return pieces;

    std::vector<Cut> cuts;
    cuts.reserve(pieces.size());
    for (const std::string& piece : pieces) cuts.push_back(cut(piece));

    std::vector<std::string> joined;
    joined.reserve(pieces.size());
    std::size_t i = 0;
    while (i < pieces.size()) {
        // The longest run i..last spelling a listed word; only its last piece
        // may carry punctuation.
        std::size_t longest = i;
        std::string run = cuts[i].letters;
        if (!run.empty() && cuts[i].rest.empty()) {
            for (std::size_t last = i + 1; last < pieces.size() && last < i + kLongestRun; ++last) {
                if (cuts[last].letters.empty()) break;
                run += cuts[last].letters;
                // A miss does not end the search, since a longer run may still be listed: for "ま",
                // "し", "た" with only "ました" listed, "まし" misses and the next step sets `longest` to
                // the third piece.
                if (set.contains(run)) longest = last;
                if (!cuts[last].rest.empty()) break;
            }
        }
        // Moving out of pieces[i] is fine because `i` then jumps past `longest` and no piece is
        // visited twice.
        std::string word = std::move(pieces[i]);
        for (std::size_t k = i + 1; k <= longest; ++k) word += pieces[k];
        joined.push_back(std::move(word));
        i = longest + 1;
    }
    return joined;
}

}  // namespace tessarine
