/*
 * Turns raw dictionary lines into an ordered lexicon, with repaired glosses, likelier senses first
 * and gaps filled from other sources. Word ranks come first: parseFrequencyList makes the table,
 * addScowlRanks adds words it lacks, and EnglishWords::read draws its word sets from the result.
 * refineLexicon then uses these to repair glosses and order senses, groups the lines by headword,
 * and lays curated words, inflected forms and the supplement over the groups, in that order. Each
 * of these layers looks at what the earlier ones left, so their sequence decides which source
 * wins. Output follows a separate list of headwords, because the groups sit in unordered maps.
 */
#include "language/tools/LexiconRefinement.h"

#include "language/Lexicon.h"
#include "language/NormalizeWord.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace tessarine::dictionaries {

namespace {

// How common a gloss is: the rank of its rarest word, in four bands, so that
// only a clear difference reorders senses.
int band(const std::string& gloss, const WordRanks& ranks) {
    // One rare word is enough to make the whole gloss rare: with "to" at rank 5 and "eat" at 800,
    // "to eat" has rank 800 and falls in band 1.
    std::size_t rarest = 0;
    std::istringstream words(gloss);
    std::string word;
    bool any = false;
    while (words >> word) {
        const std::string key = normalizeWord(word);
        if (key.empty()) continue;
        any = true;
        const auto found = ranks.find(key);
        // A word without a rank counts as rarer than the last threshold, so it puts its gloss in
        // band 4.
        rarest = std::max(rarest, found == ranks.end() ? std::size_t{1000000} : found->second);
    }
    // Nothing in the gloss normalised to a word, so it sorts with the rarest ones instead of
    // looking like rank 0.
    if (!any) return 4;
    if (rarest <= 300) return 0;
    if (rarest <= 1500) return 1;
    if (rarest <= 6000) return 2;
    if (rarest <= 20000) return 3;
    return 4;
}

// Throws when the file cannot be opened, so a missing WordNet index ends EnglishWords::read with
// an exception.
std::string readWholeText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// False for an empty string, and for spaces, digits, hyphens or accented letters, so repairedGloss
// tries to split single plain words and leaves phrases alone.
bool isLowerAscii(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Two words run together: a lower-case letter straight before an upper-case one.
bool isCamelGlued(std::string_view s) {
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] >= 'a' && s[i - 1] <= 'z' && s[i] >= 'A' && s[i] <= 'Z') return true;
    return false;
}

// The pieces of `word` that are all English words (fewest pieces), empty when none.
std::vector<std::string> segmentation(const std::string& word, const EnglishWords& english) {
    // best[end] is the fewest pieces that cover the first `end` letters, with 1000 for "not
    // reachable", and from[end] is where the last of those pieces starts. For "tobe", best[2] is 1
    // ("to") and best[4] is 2 with from[4] = 2, which gives "to" and "be". Pieces have at least
    // two letters, so a stray letter cannot complete a split.
    const std::size_t n = word.size();
    std::vector<int> best(n + 1, 1000);
    std::vector<std::size_t> from(n + 1, 0);
    best[0] = 0;
    for (std::size_t end = 2; end <= n; ++end)
        for (std::size_t start = 0; start + 2 <= end; ++start) {
            if (best[start] >= 1000) continue;
            if (!english.isCommon(word.substr(start, end - start))) continue;
            // The strict comparison keeps the earliest start on a tie, which means the longest
            // last piece.
            if (best[start] + 1 < best[end]) {
                best[end] = best[start] + 1;
                from[end] = start;
            }
        }
    // One piece would be the word itself, and a split into more than four is more likely chance
    // than glued words. An unreachable end (1000) is rejected here too, so the walk back below
    // follows real links.
    if (best[n] < 2 || best[n] > 4) return {};
    std::vector<std::string> pieces;
    for (std::size_t end = n; end > 0; end = from[end])
        pieces.insert(pieces.begin(), word.substr(from[end], end - from[end]));
    return pieces;
}

void addInterleaved(std::vector<std::string>& into, const std::vector<const std::vector<std::string>*>& lists,
                    std::size_t cap) {
    // Round i takes the i-th gloss of each list, so each sense gets its first gloss in before
    // another adds its second: {a, b} and {c} give a, c, b. A gloss already present is skipped
    // without using up a place, and the loop ends at the cap or when a round finds each list
    // exhausted.
    for (std::size_t i = 0; into.size() < cap; ++i) {
        bool any = false;
        for (const auto* list : lists) {
            if (i >= list->size()) continue;
            any = true;
            const std::string& g = (*list)[i];
            if (into.size() < cap && std::find(into.begin(), into.end(), g) == into.end()) into.push_back(g);
        }
        if (!any) break;
    }
}

constexpr std::size_t kMaxMergedGlosses = 5;

}  // namespace

WordRanks parseFrequencyList(std::string_view json) {
    WordRanks ranks;
    // Parsing without exceptions: malformed JSON yields a discarded value, which is no object, so
    // the result is an empty table.
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object() || !value.contains("words")) return ranks;
    for (const auto& w : value["words"]) {
        if (!w.contains("word") || !w.contains("rank")) continue;
        // emplace keeps the first rank when two spellings normalise to the same key.
        ranks.emplace(normalizeWord(w["word"].get<std::string>()), w["rank"].get<std::size_t>());
    }
    return ranks;
}

void addScowlRanks(WordRanks& ranks, const std::string& scowlFolder) {
    // Pairs of SCOWL size class and the rank its words are given. They run from small to large
    // because the first rank stored for a word stays, so a word listed in several classes gets its
    // commonest one.
    static constexpr std::pair<int, std::size_t> kClasses[] = {{10, 2500},  {20, 6000},  {35, 12000}, {40, 18000},
                                                               {50, 30000}, {55, 40000}, {60, 60000}, {70, 100000}};
    for (const auto& [size, rank] : kClasses)
        for (const char* list : {"english-words.", "american-words."}) {
            // A list that does not exist yields no lines and is passed over silently.
            std::ifstream in(scowlFolder + "/" + list + std::to_string(size), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                std::string word;  // ISO-8859-1 to UTF-8
                for (unsigned char c : line) {
                    if (c < 0x80)
                        word += static_cast<char>(c);
                    else {
                        // Latin-1 codes equal Unicode code points, so two bytes are enough: 0xE9
                        // (é) becomes 0xC3 0xA9.
                        word += static_cast<char>(0xC0 | (c >> 6));
                        word += static_cast<char>(0x80 | (c & 0x3F));
                    }
                }
                if (word.empty() || word.find('\'') != std::string::npos) continue;
                // Ranks already in the table, such as those measured by a frequency list, are not
                // overwritten by these coarse ones.
                ranks.try_emplace(normalizeWord(word), rank);
            }
        }
}

std::string scowlLevels(const std::string& scowlFolder) {
    // Shared by all the size classes, so a word is written once, under the smallest class that
    // lists it.
    std::unordered_set<std::string> seen;
    std::string out = "# English words by SCOWL size class (10: the commonest), Kevin Atkinson's SCOWL\n";
    for (int size : {10, 20, 35, 40, 50}) {
        std::vector<std::string> words;
        for (const char* list : {"english-words.", "american-words."}) {
            std::ifstream in(scowlFolder + "/" + list + std::to_string(size), std::ios::binary);
            for (std::string line; std::getline(in, line);) {
                // Plain lower-case words: names and abbreviations have lists
                // of their own, possessives are no words.
                const bool plain = !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || c == '-';
                });
                if (plain && seen.insert(line).second) words.push_back(line);
            }
        }
        std::sort(words.begin(), words.end());
        for (const auto& w : words) out += w + "\t" + std::to_string(size) + "\n";
    }
    return out;
}

EnglishWords EnglishWords::read(const std::string& wordnetFolder, const WordRanks& ranked) {
    EnglishWords out;
    const std::pair<const char*, PartOfSpeech> files[] = {{"index.noun", PartOfSpeech::noun},
                                                          {"index.verb", PartOfSpeech::verb},
                                                          {"index.adj", PartOfSpeech::adjective},
                                                          {"index.adv", PartOfSpeech::adverb}};
    for (const auto& [file, pos] : files) {
        std::istringstream lines(readWholeText(wordnetFolder + "/" + file));
        std::string line;
        while (std::getline(lines, line)) {
            // WordNet's index files open with licence lines that start with a space.
            if (line.empty() || line.front() == ' ') continue;
            std::istringstream fields(line);
            std::string lemma, tag;
            int synsets = 0, pointers = 0;
            fields >> lemma >> tag >> synsets >> pointers;
            std::string symbol;
            // The number of pointer symbols varies by line, so they must be read past to reach the
            // two sense counts behind them.
            for (int i = 0; i < pointers; ++i) fields >> symbol;
            int senses = 0, tagged = 0;
            fields >> senses >> tagged;
            if (lemma.find('_') != std::string::npos) continue;
            out.known.insert(lemma);
            // The weight puts tagged senses first and uses the synset count, capped at 99, to
            // break ties: 3 tagged with 5 synsets gives 305, which beats 2 tagged with 120 synsets
            // at 299.
            out.partsOfSpeech[lemma].emplace_back(pos, tagged * 100 + std::min(synsets, 99));
        }
    }
    for (const auto& [word, rank] : ranked) {
        // `common` is the strict set and `known` the wide one. The limits are inclusive, so they
        // take in SCOWL class 20 (rank 6000) and class 70 (rank 100000) as addScowlRanks numbers
        // them.
        if (rank <= 6000) out.common.insert(word);
        if (rank <= 100000) out.known.insert(word);
    }
    // Words of one or two letters that glued glosses are made of.
    for (const char* w : {"a",  "i",  "to", "be", "of", "in", "on", "at", "up", "do", "go",      "so", "no", "by",
                          "as", "it", "is", "an", "or", "me", "my", "we", "he", "us", "oneself", "sb", "sth"})
        out.common.insert(w), out.known.insert(w);
    return out;
}

std::optional<PartOfSpeech> EnglishWords::commonestPartOfSpeech(const std::string& word) const {
    const auto found = partsOfSpeech.find(word);
    if (found == partsOfSpeech.end() || found->second.empty()) return std::nullopt;
    // On equal weights the first entry wins, which is the order in which read() goes through the
    // files: noun, verb, adjective, adverb.
    const auto best = std::max_element(found->second.begin(), found->second.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return best->first;
}

std::optional<std::string> repairedGloss(const std::string& gloss, const EnglishWords* english) {
    std::string g = gloss;
    // A pronunciation after the gloss ("departure dep. /dˈeːp/") or alone.
    if (const auto slash = g.find(" /"); slash != std::string::npos && g.back() == '/') g.resize(slash);
    // Nothing is left to show when the whole gloss is a pronunciation; nullopt tells refineLexicon
    // to drop the gloss.
    if (g.size() >= 2 && g.front() == '/' && g.back() == '/') return std::nullopt;
    while (!g.empty() && g.back() == ' ') g.pop_back();
    if (g.empty()) return std::nullopt;
    if (isCamelGlued(g)) return std::nullopt;
    // Splitting is for unknown words of six letters or more, since short ones split too easily by
    // chance. With "away" among the common words, "goaway" becomes "go away"; a word with no split
    // is returned as it is.
    if (english && g.size() >= 6 && isLowerAscii(g) && !english->isWord(g)) {
        const auto pieces = segmentation(g, *english);
        if (!pieces.empty()) {
            std::string joined;
            for (const auto& p : pieces) joined += (joined.empty() ? "" : " ") + p;
            return joined;
        }
    }
    return g;
}

std::vector<InflectedForm> parseInflectedForms(std::string_view text) {
    std::vector<InflectedForm> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') continue;
        const auto a = line.find('\t');
        const auto b = a == std::string::npos ? a : line.find('\t', a + 1);
        // Lines with fewer than two tabs are skipped; whatever follows the second tab is the tag.
        if (b == std::string::npos) continue;
        InflectedForm f{normalizeWord(line.substr(0, a)), normalizeWord(line.substr(a + 1, b - a - 1)),
                        partOfSpeech(line.substr(b + 1))};
        // The comparison comes after normalising, so a pair that differs by what normalizeWord
        // removes is also dropped: a form equal to its lemma adds no headword.
        if (!f.form.empty() && !f.lemma.empty() && f.form != f.lemma) out.push_back(std::move(f));
    }
    return out;
}

std::vector<LexiconLine> refineLexicon(std::vector<LexiconLine> lines, const RefinementSources& sources) {
    // Glosses repaired, parts of speech added.
    for (auto& line : lines) {
        // Duplicates are checked on the repaired text, because two different glosses can become
        // equal once a pronunciation is cut off.
        std::vector<std::string> kept;
        for (const auto& g : line.entry.glosses)
            if (auto repaired = repairedGloss(g, sources.targetIsEnglish ? sources.english : nullptr))
                if (std::find(kept.begin(), kept.end(), *repaired) == kept.end()) kept.push_back(std::move(*repaired));
        line.entry.glosses = std::move(kept);
        if (line.entry.partOfSpeech != PartOfSpeech::unknown || !sources.english || line.entry.glosses.empty())
            continue;
        if (sources.sourceIsEnglish) {
            if (auto pos = sources.english->commonestPartOfSpeech(line.headword)) line.entry.partOfSpeech = *pos;
        } else if (sources.targetIsEnglish) {
            // With an English target the first gloss stands in for the headword: "to eat" makes a
            // verb, and a single word takes its commonest part of speech. A longer phrase, such as
            // "to give up", leaves it unknown.
            std::string first = line.entry.glosses.front();
            bool verb = false;
            if (first.starts_with("to ")) {
                first = first.substr(3);
                verb = true;
            }
            if (first.find(' ') == std::string::npos) {
                if (verb)
                    line.entry.partOfSpeech = PartOfSpeech::verb;
                else if (auto pos = sources.english->commonestPartOfSpeech(normalizeWord(first)))
                    line.entry.partOfSpeech = *pos;
            }
        }
    }
    // The sense ordering below reads the front gloss of each line, so lines without glosses must
    // be gone by then.
    std::erase_if(lines, [](const LexiconLine& l) { return l.entry.glosses.empty(); });

    // The headwords that are only the kana spelling of other headwords.
    std::unordered_set<std::string> spellingsOnly, written;
    for (const auto& line : lines) (line.kanaSpelling ? spellingsOnly : written).insert(line.headword);
    // A headword that also has a line of its own is not just a spelling, so it is treated below
    // like other headwords.
    for (const auto& headword : written) spellingsOnly.erase(headword);

    // Grouped by headword, in the order headwords first appear.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<LexiconEntry>> groups;
    std::unordered_map<std::string, std::vector<LexiconLine>> articles;
    for (auto& line : lines) {
        auto [it, inserted] = articles.try_emplace(line.headword);
        // The headword must be recorded before the line is moved from on the next line.
        if (inserted) order.push_back(line.headword);
        it->second.push_back(std::move(line));
    }

    for (auto& [headword, group] : articles) {
        // Glosses are sorted before the lines are, because a line's key uses the band of its front
        // gloss. The sort is stable, so glosses of the same band keep the dictionary's order.
        if (sources.targetRanks)
            for (auto& l : group)
                std::stable_sort(l.entry.glosses.begin(), l.entry.glosses.end(),
                                 [&](const std::string& a, const std::string& b) {
                                     return band(a, *sources.targetRanks) < band(b, *sources.targetRanks);
                                 });
        // Unlabelled senses first, then the documented ones, then the
        // common glosses; file order otherwise. (Not JMdict's priority tags:
        // the auxiliaries and particles have none, so "ます" would be a trout.)
        auto key = [&](const LexiconLine& l) {
            const int documented = l.richness >= 4 ? 0 : l.richness >= 1 ? 1 : 2;
            const int common = sources.targetRanks ? band(l.entry.glosses.front(), *sources.targetRanks) : 0;
            // Compared left to right: an unmarked line with richness 0 still comes before a marked
            // one with richness 5, and gloss bands matter when the first two are equal.
            return std::tuple(l.marked ? 1 : 0, documented, common);
        };
        std::stable_sort(group.begin(), group.end(),
                         [&](const LexiconLine& a, const LexiconLine& b) { return key(a) < key(b); });
        // One entry per part of speech, in the order of their first entries.
        std::vector<LexiconEntry> merged;
        // parts[i] lists the gloss lists that go into merged[i]. The pointers lead into `group`,
        // which must not be sorted or resized from here on.
        std::vector<std::vector<const std::vector<std::string>*>> parts;
        for (const auto& l : group) {
            const LexiconEntry& e = l.entry;
            auto same = std::find_if(merged.begin(), merged.end(),
                                     [&](const LexiconEntry& m) { return m.partOfSpeech == e.partOfSpeech; });
            if (same == merged.end()) {
                // The first entry of a part of speech supplies the flags, romanization and other
                // fields; later ones add just their glosses.
                merged.push_back(e);
                parts.push_back({&e.glosses});
            } else {
                parts[static_cast<std::size_t>(same - merged.begin())].push_back(&e.glosses);
            }
        }
        for (std::size_t i = 0; i < merged.size(); ++i) {
            // Clears the copy in `merged`; the glosses are read again from `group` through the
            // pointers.
            merged[i].glosses.clear();
            addInterleaved(merged[i].glosses, parts[i], kMaxMergedGlosses);
        }
        groups[headword] = std::move(merged);
    }

    // The hand-checked words first.
    for (auto it = sources.curated.rbegin(); it != sources.curated.rend(); ++it) {
        // Walking backwards while inserting at the front keeps the curated list's own order: A and
        // B for one headword end up as A, B, then the dictionary's entries.
        auto [group, inserted] = groups.try_emplace(it->headword);
        if (inserted) order.push_back(it->headword);
        LexiconEntry curated = it->entry;
        curated.flags.insert(LexiconFlags::curated);
        if (!group->second.empty() && !curated.romanization) curated.romanization = group->second.front().romanization;
        group->second.insert(group->second.begin(), std::move(curated));
    }

    // Inflected forms the dictionary lacks, with their lemma's entry; and
    // before the entries of a kana spelling, the form it is first read as
    // ("あり" is ある's before it is 蟻's).
    std::unordered_set<std::string> spelt;
    for (const auto& form : sources.forms) {
        const bool spelling = spellingsOnly.count(form.form) != 0;
        // The first usable line for a form wins. An ordinary form is skipped once it has a group,
        // its own or one added here, while a kana spelling has a group already and is tracked in
        // `spelt` instead.
        if (spelling ? spelt.count(form.form) != 0 : groups.count(form.form) != 0) continue;
        const auto lemma = groups.find(form.lemma);
        if (lemma == groups.end() || lemma->second.empty()) continue;
        // The lemma's front entry is the fallback when the form's part of speech is unknown or
        // matches none of its entries.
        const LexiconEntry* chosen = &lemma->second.front();
        if (form.partOfSpeech != PartOfSpeech::unknown)
            for (const auto& e : lemma->second)
                if (e.partOfSpeech == form.partOfSpeech) {
                    chosen = &e;
                    break;
                }
        LexiconEntry copy = *chosen;
        // The copy speaks for another word: the form itself was not hand-checked, and the
        // romanization is the lemma's.
        copy.flags.remove(LexiconFlags::curated);
        copy.romanization.reset();
        if (copy.partOfSpeech == PartOfSpeech::unknown) copy.partOfSpeech = form.partOfSpeech;
        if (spelling) {
            spelt.insert(form.form);
            // This headword came from the dictionary lines and is in `order` already, so it is not
            // added again.
            auto& entries = groups[form.form];
            entries.insert(entries.begin(), std::move(copy));
            continue;
        }
        groups[form.form].push_back(std::move(copy));
        order.push_back(form.form);
    }

    // The other source's words.
    std::unordered_map<std::string, PartOfSpeech> supplementPartOfSpeech;
    // A snapshot taken before the supplement adds words. It is not updated in the loop, so a new
    // headword with several supplement lines collects all of them.
    std::unordered_set<std::string> present(order.begin(), order.end());
    for (const auto& line : sources.supplement) {
        // The first supplement line for a headword decides, even when its part of speech is
        // unknown.
        supplementPartOfSpeech.try_emplace(line.headword, line.entry.partOfSpeech);
        if (present.count(line.headword)) continue;
        auto& entries = groups[line.headword];
        if (entries.empty()) order.push_back(line.headword);
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const LexiconEntry& e) { return e.partOfSpeech == line.entry.partOfSpeech; });
        if (same == entries.end()) {
            entries.push_back(line.entry);
        } else {
            for (const auto& g : line.entry.glosses)
                if (same->glosses.size() < kMaxMergedGlosses &&
                    std::find(same->glosses.begin(), same->glosses.end(), g) == same->glosses.end())
                    same->glosses.push_back(g);
        }
    }
    // Headwords the lexicon already had take no glosses from the supplement, just its part of
    // speech where theirs is unknown.
    for (const auto& headword : present) {
        const auto pos = supplementPartOfSpeech.find(headword);
        if (pos == supplementPartOfSpeech.end() || pos->second == PartOfSpeech::unknown) continue;
        for (auto& e : groups[headword])
            if (e.partOfSpeech == PartOfSpeech::unknown) e.partOfSpeech = pos->second;
    }

    std::vector<LexiconLine> out;
    out.reserve(lines.size());
    for (const auto& headword : order)
        for (auto& entry : groups[headword]) out.push_back({headword, std::move(entry)});
    return out;
}

}  // namespace tessarine::dictionaries
