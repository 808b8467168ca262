#include "language/tools/SpokenFrequency.h"

#include "language/NormalizeWord.h"
#include "language/tools/TextLines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tessarine::dictionaries {

namespace {

// Written with a capital and still vocabulary.
const std::unordered_set<std::string>& capitalisedWords() {
    static const std::unordered_set<std::string> words{
        "monday",   "tuesday",  "wednesday", "thursday",  "friday",   "saturday",  "sunday",     "january",
        "february", "march",    "april",     "may",       "june",     "july",      "august",     "september",
        "october",  "november", "december",  "christmas", "easter",   "halloween", "english",    "french",
        "spanish",  "german",   "italian",   "chinese",   "japanese", "russian",   "portuguese", "dutch",
        "greek",    "polish",   "swedish",   "korean",    "arabic",   "indian",    "american",   "british",
        "european", "african",  "asian",     "mexican",   "canadian", "irish",     "scottish",   "australian",
        "latin",    "jewish",   "christian", "muslim",    "catholic", "i",         "tv",         "ok",
        "mr",       "mrs",      "ms",        "dr",        "god",      "internet"};
    return words;
}

// Pieces of contractions that the subtitles' tokeniser split at the
// apostrophe: no words of their own.
const std::unordered_set<std::string>& contractionPieces() {
    static const std::unordered_set<std::string> pieces{
        "s",     "t",    "m",     "d",     "ll",    "re",     "ve",     "don",     "didn",
        "doesn", "isn",  "wasn",  "aren",  "weren", "couldn", "wouldn", "shouldn", "haven",
        "hasn",  "hadn", "mustn", "needn", "ain",   "shan",   "mightn", "ca",      "wo"};
    return pieces;
}

// What the digits of an ordinal leave when they are cut off ("5th").
bool ordinalSuffix(const std::string& key) { return key == "th" || key == "nd" || key == "rd"; }

// Spoken and variant spellings of one word, ranked with it as contractions
// are with their host: "gonna" with go, "'em" (cut to "em") with them, "OK"
// with okay, "yep" with yes, the British "mum" with the American mom.
// "email" stands with mail: the subtitles' tokeniser split every hyphenated
// word, so the counts of "e-mail" sit in "mail" (the "e" went with the
// letters), and the closed spelling alone would count a fraction of the word.
const std::map<std::string, std::string>& spokenSpellings() {
    static const std::map<std::string, std::string> spellings{
        {"ok", "okay"},   {"ya", "you"},     {"em", "them"},     {"gonna", "go"},   {"wanna", "want"},
        {"gotta", "get"}, {"outta", "out"},  {"kinda", "kind"},  {"sorta", "sort"}, {"gimme", "give"},
        {"lemme", "let"}, {"dunno", "know"}, {"cuz", "because"}, {"yep", "yes"},    {"yup", "yes"},
        {"nope", "no"},   {"nah", "no"},     {"mum", "mom"},     {"email", "mail"}};
    return spellings;
}

// Sounds of hesitation, assent and surprise that subtitles spell out ("uh",
// "um", "hmm"): no vocabulary a learner studies. They keep their count and
// a line, at the rank of the words they stand among, without taking a place
// of their own.
const std::unordered_set<std::string>& hesitationSounds() {
    static const std::unordered_set<std::string> sounds{
        "uh",  "uhh", "um",  "umm",  "hmm",  "hmmm", "hm",   "mm",   "mmm",  "mhm", "huh", "ah",
        "ahh", "aah", "ooh", "oo",   "aw",   "aww",  "ha",   "hah",  "eh",   "er",  "erm", "ugh",
        "shh", "sh",  "ssh", "psst", "whoa", "yo",   "hmph", "ahem", "whoo", "woo", "ow"};
    return sounds;
}

// The British spelling of a word whose American spelling SCOWL lists
// ("honour" honor, "centre" center, "realise" realize): empty when none.
std::string americanSpelling(const std::string& key, const std::unordered_set<std::string>& american) {
    const auto tryForm = [&](std::size_t at, std::string_view from, std::string_view to) -> std::string {
        std::string form = key;
        form.replace(at, from.size(), to);
        return american.count(form) ? form : std::string();
    };
    for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"our", "or"}, {"tre", "ter"}, {"ise", "ize"}, {"isi", "izi"}, {"isa", "iza"}, {"yse", "yze"}})
        for (std::size_t at = key.find(from); at != std::string::npos; at = key.find(from, at + 1))
            if (auto form = tryForm(at, from, to); !form.empty()) return form;
    return {};
}

bool hasDigit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The host a contraction is ranked with: "don't" do, "can't" can, "won't"
// will, "I'm" i, "it's" it.
std::string contractionHost(const std::string& key) {
    static const std::map<std::string, std::string> special{
        {"can't", "can"}, {"won't", "will"}, {"shan't", "shall"}, {"ain't", "be"}, {"let's", "let"}};
    if (auto it = special.find(key); it != special.end()) return it->second;
    const auto apostrophe = key.find('\'');
    if (apostrophe == std::string::npos || apostrophe == 0) return {};
    std::string host = key.substr(0, apostrophe);
    if (key.compare(apostrophe - 1, std::string::npos, "n't") == 0 && host.size() > 1) host.pop_back();
    return host;
}

}  // namespace

std::unordered_set<std::string> scowlCommonWords(const std::string& scowlFolder) {
    std::unordered_set<std::string> out;
    for (int size : {10, 20, 35, 40, 50})
        for (const char* list : {"english-words.", "american-words."}) {
            std::ifstream in(scowlFolder + "/" + list + std::to_string(size), std::ios::binary);
            for (std::string line; std::getline(in, line);)
                if (!line.empty() &&
                    std::all_of(line.begin(), line.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
                    out.insert(line);
        }
    return out;
}

std::unordered_set<std::string> scowlNames(const std::string& scowlFolder) {
    std::unordered_set<std::string> out;
    for (int size : {10, 35, 40, 50})
        for (const char* list :
             {"english-upper.", "english-proper-names.", "american-upper.", "american-proper-names."}) {
            std::ifstream in(scowlFolder + "/" + list + std::to_string(size), std::ios::binary);
            for (std::string line; std::getline(in, line);)
                if (!line.empty() && line.find('\'') == std::string::npos) out.insert(line);
        }
    return out;
}

std::unordered_set<std::string> scowlAmericanWords(const std::string& scowlFolder) {
    std::unordered_set<std::string> out;
    for (int size : {10, 20, 35, 40, 50})
        for (const char* list : {"english-words.", "american-words."}) {
            std::ifstream in(scowlFolder + "/" + list + std::to_string(size), std::ios::binary);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) out.insert(line);
        }
    return out;
}

std::unordered_set<std::string> scowlCommonestWords(const std::string& scowlFolder) {
    std::unordered_set<std::string> out;
    for (int size : {10, 20})
        for (const char* list : {"english-words.", "american-words."}) {
            std::ifstream in(scowlFolder + "/" + list + std::to_string(size), std::ios::binary);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) out.insert(line);
        }
    return out;
}

std::string scowlContractions(const std::string& scowlFolder) {
    std::string out;
    for (int size : {10, 35, 40}) {
        std::ifstream in(scowlFolder + "/english-contractions." + std::to_string(size), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out += line + "\n";
    }
    return out;
}

std::string spokenEnglishFrequencyList(const SpokenSources& sources) {
    const auto input = nlohmann::json::parse(sources.subtlexJson, nullptr, false);
    if (!input.is_array()) throw std::runtime_error("the SUBTLEX list is not a JSON array");

    // Lower-case key -> count, over the words kept; the corpus total over all.
    std::unordered_map<std::string, std::int64_t> counts;
    std::vector<std::string> order;  // keys in the list's order
    std::unordered_set<std::string> mostlyNames;
    std::int64_t total = 0;
    for (const auto& item : input) {
        if (!item.is_object() || !item.contains("word") || !item.contains("count")) continue;
        if (!item["word"].is_string() || !item["count"].is_number()) continue;
        const std::string word = item["word"].get<std::string>();
        const std::int64_t count = item["count"].get<std::int64_t>();
        if (count <= 0) continue;
        total += count;
        std::string key = normalizeWord(word);
        if (key.empty() || hasDigit(key) || contractionPieces().count(key) || ordinalSuffix(key)) continue;
        // One word written with and without its hyphen: "e-mail" is email.
        if (key.find('-') != std::string::npos) {
            std::string closed = key;
            closed.erase(std::remove(closed.begin(), closed.end(), '-'), closed.end());
            if (sources.commonWords && sources.commonWords->count(closed)) key = closed;
        }
        // The subtitles' character recognition read a capital I as a lower
        // l ("ls", "ln"): a lower-case word that is none of the commonest
        // words, and is one once its l is an i.
        if (sources.commonestWords && key.size() > 1 && key.front() == 'l' && word.front() == 'l' &&
            !sources.commonestWords->count(key) && sources.commonestWords->count("i" + key.substr(1)))
            key = "i" + key.substr(1);
        if (count < static_cast<std::int64_t>(sources.minimumCount)) continue;
        if (key.size() == 1 && key != "a" && key != "i") continue;  // a letter
        const bool capitalised = isUpper(word.front());
        if (capitalised && !capitalisedWords().count(key) && !hesitationSounds().count(key)) {
            const bool common = sources.commonWords && sources.commonWords->count(key);
            const bool named = sources.names && sources.names->count(word);
            const bool commonest = sources.commonestWords && sources.commonestWords->count(key);
            if (!common || (named && !commonest)) continue;  // a name
            // "Jack", "Frank", "Bill": a common word, but written as a name
            // more often than not, so its count is mostly the name's.
            if (named) mostlyNames.insert(key);
        }
        auto [it, inserted] = counts.try_emplace(key, 0);
        it->second += count;
        if (inserted) order.push_back(key);
    }
    if (total == 0) throw std::runtime_error("the SUBTLEX list has no counts");
    // Contraction pieces still count in the corpus total, and their count
    // goes to the contraction they come from ("don" to "don't").
    std::unordered_map<std::string, std::int64_t> pieceCounts;
    for (const auto& item : input)
        if (item.is_object() && item.contains("word") && item["word"].is_string() && item.contains("count") &&
            item["count"].is_number()) {
            const std::string key = normalizeWord(item["word"].get<std::string>());
            if (contractionPieces().count(key)) pieceCounts[key] += item["count"].get<std::int64_t>();
        }

    // Families: every form's count added to each of its lemmas.
    std::unordered_map<std::string, std::int64_t> family = counts;
    // A word that is itself a lemma (of "beds") does not join a lemma of one
    // or two letters that it only adds a letter to, which the reversed
    // suffix rules made it a form of ("bed" of "be"); "going", "gone" and
    // "done" stand with go and do.
    std::unordered_set<std::string> lemmaWords;
    if (sources.lemmas)
        for (const auto& [form, rows] : sources.lemmas->rows)
            for (const auto& row : rows) lemmaWords.insert(row.second);
    const auto lemmasOf = [&](const std::string& key) {
        std::vector<std::string> out;
        if (!sources.lemmas) return out;
        const bool ownLemma = lemmaWords.count(key) > 0;
        for (std::string& lemma : sources.lemmas->lemmas(key))
            if (lemma != key && !(ownLemma && lemma.size() < 3 && key.size() <= lemma.size() + 1) &&
                std::find(out.begin(), out.end(), lemma) == out.end())
                out.push_back(std::move(lemma));
        return out;
    };
    for (const std::string& key : order)
        for (const std::string& lemma : lemmasOf(key)) {
            if (lemma.find(' ') != std::string::npos || lemma.find('_') != std::string::npos) continue;
            auto [it, inserted] = family.try_emplace(lemma, 0);
            it->second += counts[key];
            if (inserted) order.push_back(lemma);  // a lemma met only through its forms
        }
    // The family a word stands in: the one that counts most among the word
    // and its lemmas.
    std::unordered_map<std::string, std::string> head;
    for (const std::string& key : order) {
        std::string best = key;
        for (const std::string& lemma : lemmasOf(key))
            if (auto it = family.find(lemma); it != family.end() && it->second > family[best]) best = lemma;
        head[key] = best;
    }
    // Through a lemma that joined a family of its own ("fightings" through
    // "fighting" to "fight"), and each family counted again over the words
    // that stand in it.
    for (auto& [key, h] : head)
        for (int step = 0; step < 8; ++step) {
            const auto next = head.find(h);
            if (next == head.end() || next->second == h) break;
            h = next->second;
        }
    // Variant spellings stand in the family of the word they spell.
    const auto joinFamily = [&](const std::string& variant, const std::string& word) {
        const auto v = head.find(variant);
        const auto w = head.find(word);
        if (v == head.end() || w == head.end() || v->second == w->second) return;
        const std::string from = v->second;
        if (from != variant) return;  // a form of a family of its own
        for (auto& [key, h] : head)
            if (h == from) h = w->second;
    };
    for (const auto& [variant, word] : spokenSpellings()) joinFamily(variant, word);
    if (sources.americanWords)
        for (const std::string& key : std::vector<std::string>(order))
            if (!sources.americanWords->count(key))
                if (const std::string american = americanSpelling(key, *sources.americanWords); !american.empty())
                    joinFamily(key, american);
    for (auto& [key, value] : family) value = 0;
    for (const std::string& key : order) family[head[key]] += counts.count(key) ? counts[key] : 0;
    // Contractions join their host's family.
    std::vector<std::string> contractions;
    std::unordered_map<std::string, std::int64_t> ownCount;
    for (const std::string& key : order) ownCount[key] = counts.count(key) ? counts[key] : 0;
    std::vector<std::string> contractionKeys;
    for (std::string_view line : textLines(sources.contractions)) contractionKeys.push_back(normalizeWord(line));
    for (const char* extra : {"it's",   "that's",  "let's", "he's",   "she's",  "what's", "there's", "here's",
                              "who's",  "where's", "how's", "i'm",    "you're", "we're",  "they're", "i've",
                              "you've", "we've",   "i'll",  "you'll", "we'll",  "i'd",    "you'd"})
        contractionKeys.emplace_back(extra);
    for (const std::string& key : contractionKeys) {
        if (key.empty() || head.count(key)) continue;
        const std::string host = contractionHost(key);
        const auto h = head.find(host);
        if (host.empty() || h == head.end()) continue;
        head[key] = h->second;
        const std::string piece = key.substr(0, key.find('\''));
        ownCount[key] = pieceCounts.count(piece) ? pieceCounts[piece] : 0;
        order.push_back(key);
    }

    // Families in order of their counts; the members of each, its head first,
    // then by their own counts.
    std::unordered_map<std::string, std::vector<std::string>> members;
    std::vector<std::string> heads;
    for (const std::string& key : order) {
        const std::string& h = head[key];
        auto [it, inserted] = members.try_emplace(h);
        if (inserted) heads.push_back(h);
        it->second.push_back(key);
    }
    std::stable_sort(heads.begin(), heads.end(), [&](const std::string& a, const std::string& b) {
        return family[a] != family[b] ? family[a] > family[b] : a < b;
    });
    nlohmann::json words = nlohmann::json::array();
    std::int64_t covered = 0;
    std::int64_t rank = 0;
    for (const std::string& h : heads) {
        // A family of sounds, or one counted mostly as a name, takes the rank
        // of the family before it and leaves its place to the next word.
        const bool sounds = std::all_of(members[h].begin(), members[h].end(),
                                        [](const std::string& key) { return hesitationSounds().count(key) > 0; });
        if ((!sounds && !mostlyNames.count(h)) || rank == 0) ++rank;
        auto& list = members[h];
        std::stable_sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
            if ((a == h) != (b == h)) return a == h;
            return ownCount[a] > ownCount[b];
        });
        for (const std::string& key : list) {
            covered += ownCount[key];
            nlohmann::json entry;
            entry["word"] = key == "i" ? std::string("I") : key;
            entry["rank"] = rank;
            entry["frequency"] =
                std::round(static_cast<double>(ownCount[key]) * 1e6 / static_cast<double>(total) * 1000) / 1000;
            entry["cumulativeCoverage"] =
                std::round(static_cast<double>(covered) / static_cast<double>(total) * 1e6) / 1e6;
            words.push_back(std::move(entry));
        }
    }
    nlohmann::json out;
    out["language"] = "en";
    out["words"] = std::move(words);
    return out.dump() + "\n";
}

}  // namespace tessarine::dictionaries
