/*
 * Converts the text output of morphological tools into "form, lemma, tag" lines, and prepares and
 * reads the Apertium runs from which lexicons and word tables are made. The functions take text
 * and return text, and keep nothing between calls. The Apertium steps form three chains:
 * apertiumRequests to apertiumLexicon; bilingualRequests by way of pivotRequests to pivotLexicon;
 * wordRequests by way of generationRequests to wordTable. Within a chain the texts are matched by
 * line number, so the tool run between two steps must answer each request line with exactly one
 * line.
 */
#include "language/tools/InflectedForms.h"
#include "language/tools/TextLines.h"

#include "language/NormalizeWord.h"
#include "platform/Unicode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <sstream>
#include <unordered_set>
#include <vector>

namespace tessarine::dictionaries {

namespace {

// Apertium's first tag to a lexicon tag; empty for tags left out (proper
// nouns, punctuation, numbers).
std::string_view tagOfApertium(std::string_view tag) {
    // An empty result stands both for "num" and for a tag not listed. formsFromApertium skips such
    // a reading, while the lexicon writers still write the line with an empty tag column.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTags{{
        {"n", "n"},
        {"vblex", "v"},
        {"vbser", "v"},
        {"vbhaver", "v"},
        {"vbmod", "v"},
        {"vaux", "v"},
        {"adj", "adj"},
        {"adv", "adv"},
        {"preadv", "adv"},
        {"prn", "pron"},
        {"pr", "prep"},
        {"cnjcoo", "conj"},
        {"cnjsub", "conj"},
        {"cnjadv", "conj"},
        {"ij", "intj"},
        {"det", "det"},
        {"num", ""},
    }};
    for (const auto& [from, to] : kTags)
        if (from == tag) return to;
    return {};
}

// Bytes from 0x80 up count as letters, which keeps accented and non-Latin words whole without
// decoding them; ASCII digits do not count.
bool isWordByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }

// One "^surface/reading/reading$" unit of Apertium's stream: its surface and
// the readings of a single known lemma with tags ("tener<vblex><pri>…");
// unknown words ("*xyz"), joined words ("del" = de + el) and multiword lemmas
// ("look# for") are left out.
struct ApertiumUnit {
    // The views point into the stream given to apertiumUnits, so that text must outlive the units.
    std::string_view surface;
    std::vector<std::string_view> readings;
};

std::vector<ApertiumUnit> apertiumUnits(std::string_view stream) {
    std::vector<ApertiumUnit> units;
    std::size_t at = 0;
    while ((at = stream.find('^', at)) != std::string_view::npos) {
        const std::size_t end = stream.find('$', at);
        // A unit without its closing "$" ends the scan and is dropped.
        if (end == std::string_view::npos) break;
        const std::string_view unit = stream.substr(at + 1, end - at - 1);
        at = end + 1;
        const std::size_t slash = unit.find('/');
        if (slash == std::string_view::npos) continue;
        ApertiumUnit found{unit.substr(0, slash), {}};
        std::size_t start = slash + 1;
        // The end itself is still a valid start, for an empty reading after a last slash; start
        // then moves one past the end, which stops the loop.
        while (start <= unit.size()) {
            std::size_t next = unit.find('/', start);
            if (next == std::string_view::npos) next = unit.size();
            const std::string_view reading = unit.substr(start, next - start);
            start = next + 1;
            if (reading.empty() || reading.front() == '*' || reading.find_first_of("+#") != std::string_view::npos)
                continue;
            const std::size_t open = reading.find('<');
            // Readings without a tag or without a lemma are left out, so callers can cut at "<"
            // without testing for it again.
            if (open == std::string_view::npos || open == 0) continue;
            found.readings.push_back(reading);
        }
        // A unit is kept even when none of its readings was.
        units.push_back(std::move(found));
    }
    return units;
}

}  // namespace

// The length of a punctuation character at `i` (General Punctuation
// "„“—…", Latin-1's "«»¡¿"), 0 when there is none.
std::size_t punctuationLength(std::string_view text, std::size_t i) {
    // Positions past the end read as 0, so a sequence cut off at the end of the text is no match.
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    // These two lead bytes cover U+2000 to U+203F, three bytes each.
    if (byte(i) == 0xE2 && byte(i + 1) == 0x80) return 3;
    // This is U+00A0 to U+00BF. The accented Latin letters from U+00C0 on begin with byte 0xC3 and
    // stay letters.
    if (byte(i) == 0xC2 && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF) return 2;
    return 0;
}

std::string wordsOfText(std::string_view text) {
    // The set gives each word once and the output in byte order.
    std::set<std::string> words;
    auto isLetterAt = [&](std::size_t k) {
        return k < text.size() && isWordByte(static_cast<unsigned char>(text[k])) && punctuationLength(text, k) == 0;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isLetterAt(i)) {
            // At least one byte is skipped, or a digit or a space, whose punctuation length is 0,
            // would hold the loop in place.
            i += std::max<std::size_t>(1, punctuationLength(text, i));
            continue;
        }
        // An apostrophe or hyphen belongs to the word only when a letter follows: "don't" stays
        // whole, while "dogs'" ends before its apostrophe. Stepping by single bytes works because
        // the later bytes of a UTF-8 letter are 0x80 to 0xBF, which count as letters and cannot be
        // taken for the start of punctuation.
        std::size_t j = i;
        while (j < text.size() && (isLetterAt(j) || ((text[j] == '\'' || text[j] == '-') && isLetterAt(j + 1)))) ++j;
        std::string w = normalizeWord(text.substr(i, j - i));
        if (!w.empty()) words.insert(std::move(w));
        i = j;
    }
    std::string out;
    for (const auto& w : words) out += w + "\n";
    return out;
}

std::string formsFromApertium(std::string_view analyses) {
    std::string out;
    for (const ApertiumUnit& unit : apertiumUnits(analyses)) {
        const std::string form = normalizeWord(unit.surface);
        // Readings that differ only in their later tags, such as two tenses of "tener", collapse
        // into one line. The set is new for each unit, so a surface that stands twice in the
        // stream is written twice.
        std::unordered_set<std::string> seen;
        for (const std::string_view analysis : unit.readings) {
            const std::size_t open = analysis.find('<');
            const std::size_t close = analysis.find('>', open);
            if (close == std::string_view::npos) continue;
            const std::string_view tag = tagOfApertium(analysis.substr(open + 1, close - open - 1));
            if (tag.empty()) continue;
            const std::string lemma = normalizeWord(analysis.substr(0, open));
            // A form that is its own lemma needs no line. "^tiene/tener<vblex><pri><p3><sg>$"
            // gives "tiene", "tener" and "v", separated by tabs.
            if (lemma.empty() || lemma == form || !seen.insert(lemma + "\t" + std::string(tag)).second) continue;
            out += form + "\t" + lemma + "\t" + std::string(tag) + "\n";
        }
    }
    return out;
}

std::string formsFromLemmas(std::string_view pairs, bool inflectionsOnly) {
    std::string out;
    std::istringstream lines{std::string(pairs)};
    std::string line;
    std::unordered_set<std::string> seen;
    while (std::getline(lines, line)) {
        // The first space separates form from stem; a stem that still holds a space is refused
        // below.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string form = normalizeWord(line.substr(0, space));
        const std::string stem = normalizeWord(line.substr(space + 1));
        if (form.empty() || stem.empty() || stem == form || stem.find(' ') != std::string::npos) continue;
        if (inflectionsOnly) {
            // An inflection keeps its stem's start and about its length;
            // hunspell also strips prefixes, derivations and compounds
            // ("comemorar" to "memorar", "comunemente" to "comune",
            // "winkelcentrum" to "winkel"), which are other words.
            std::size_t common = 0;
            while (common < form.size() && common < stem.size() && form[common] == stem[common]) ++common;
            const std::size_t shorter = std::min(form.size(), stem.size());
            const std::size_t difference =
                form.size() > stem.size() ? form.size() - stem.size() : stem.size() - form.size();
            // Lengths are in bytes. "running" to "run" stays: 3 bytes in common and a difference
            // of 4. "comunemente" to "comune" goes, with a difference of 5, and "comemorar" to
            // "memorar" goes because nothing is common at the start. For a shorter word of at most
            // 3 bytes the first test cannot fail, so there only the difference in length decides.
            if (common + 3 < shorter || difference > 4) continue;
        }
        if (!seen.insert(form + "\t" + stem).second) continue;
        // The pairs carry no part of speech, so the tag column stays empty.
        out += form + "\t" + stem + "\t\n";
    }
    return out;
}

std::string formsFromHunspell(std::string_view stems) { return formsFromLemmas(stems, true); }

// Keeps the lines of a "root/flags" list whose root is a headword of the dictd index, comparing
// both in normalized form. The line is copied whole, flags included, so that its affixes can still
// be expanded afterwards.
std::string rootsOfHeadwords(std::string_view roots, std::string_view dictdIndex) {
    std::unordered_set<std::string> headwords;
    for (const std::string_view line : textLines(dictdIndex))
        headwords.insert(normalizeWord(line.substr(0, line.find('\t'))));
    std::string out;
    for (const std::string_view line : textLines(roots))
        if (headwords.count(normalizeWord(line.substr(0, line.find('/'))))) (out += line) += '\n';
    return out;
}

// Each line is a root followed by its expanded forms. The pairs are turned round to "form root",
// the order formsFromLemmas reads, which also drops the root where it is listed as its own form
// and applies the inflection test.
std::string formsFromAspell(std::string_view expanded) {
    std::string pairs;
    for (const std::string_view line : textLines(expanded)) {
        std::istringstream words{std::string(line)};
        std::string root, form;
        if (!(words >> root)) continue;
        while (words >> form) pairs += form + " " + root + "\n";
    }
    return formsFromLemmas(pairs, true);
}

namespace {

// One line of the IPA dictionary's source.
struct IpadicLine {
    std::string surface;
    // A lower cost means a commoner word; the sorting and the limits below rest on this.
    int cost = 0;
    std::string partOfSpeech;  // 動詞, 形容詞, …
    std::string conjugation;   // 一段, 五段・ラ行, …; "*" for none
    std::string form;          // 連用形, 基本形, …; "*" for none
    std::string base;
    std::string reading;  // katakana
};

std::optional<IpadicLine> ipadicLine(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Fields after the thirteenth are not read. The last one needed is the reading, at index 11,
    // hence the minimum of 12 fields.
    while (fields.size() < 13) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 12 || fields[0].empty()) return std::nullopt;
    IpadicLine out;
    out.surface = normalizeWord(fields[0]);
    // A cost that is no number, or does not fit an int, drops this line and lets the import go on.
    try {
        out.cost = std::stoi(std::string(fields[3]));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    out.partOfSpeech = fields[4];
    out.conjugation = fields[8];
    out.form = fields[9];
    // An asterisk means that no base is given, and the word then counts as its own base.
    out.base = fields[10] == "*" ? out.surface : normalizeWord(fields[10]);
    out.reading = fields[11];
    if (out.surface.empty() || out.base.empty()) return std::nullopt;
    return out;
}

std::string_view tagOfIpadic(std::string_view partOfSpeech) {
    if (partOfSpeech == "動詞") return "v";
    if (partOfSpeech == "形容詞") return "adj";
    if (partOfSpeech == "副詞") return "adv";
    if (partOfSpeech == "接続詞") return "conj";
    // An empty tag is still written out, unlike "-", which the caller takes as the sign to leave
    // the word out. The two must stay distinct.
    if (partOfSpeech == "助動詞") return "";
    return "-";  // left out
}

bool conjugates(std::string_view partOfSpeech) {
    return partOfSpeech == "動詞" || partOfSpeech == "形容詞" || partOfSpeech == "助動詞";
}

// Hiragana, katakana and the prolonged sound mark.
bool isKanaSpelling(std::string_view word) {
    // One kanji is enough for false, so 食べる is no kana spelling; an empty word is none either.
    const std::u32string chars = unicode::decode(word);
    return !chars.empty() &&
           std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x3041 && c <= 0x30FF; });
}

constexpr int kAnalysisMargin = 1000;  // within this of a form's commonest analysis
constexpr int kRareKana = 9500;        // a kana form costing more is left out

}  // namespace

// Works in four steps: it reads the lines, collects the kanji spellings of the base forms, builds
// joined forms such as past and polite ones, and then weighs the analyses of each surface against
// each other by cost before it writes the lemmas. Lines that are not written themselves still take
// part in the weighing.
std::string formsFromIpadic(std::string_view csv) {
    std::vector<IpadicLine> lines;
    for (const std::string_view text : textLines(csv))
        if (auto line = ipadicLine(text)) lines.push_back(std::move(*line));
    // Written out: the forms of a mapped part of speech but the rare ones
    // (which still count as analyses of their surface).
    auto written = [](const IpadicLine& l) {
        return tagOfIpadic(l.partOfSpeech) != "-" && l.form != "体言接続特殊" && l.form != "体言接続特殊２" &&
               l.form != "未然特殊" && l.form != "文語基本形";
    };

    // The kanji spellings of each base, by reading, part of speech and
    // conjugation, commonest first.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::pair<int, std::string>>> spellings;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> baseReadings;
    for (const IpadicLine& l : lines) {
        if (l.surface != l.base || !written(l)) continue;
        // "基本形" is the base form of a word that conjugates, and "*" stands for one that does not.
        const bool plain = l.form == "基本形" || l.form == "*";
        if (!plain) continue;
        // When a base has several lines with the same part of speech and conjugation, the reading
        // of the first one stands.
        baseReadings.try_emplace({l.base, l.partOfSpeech, l.conjugation}, l.reading);
        // Kana bases are not entered here; they are what is later looked up in this map by their
        // reading.
        if (!isKanaSpelling(l.base)) spellings[{l.reading, l.partOfSpeech, l.conjugation}].emplace_back(l.cost, l.base);
    }
    for (auto& [key, list] : spellings) std::sort(list.begin(), list.end());

    // The past, the te-form and the negative as one word ("した", "行って",
    // "高かった", "しない"): the word breaker often leaves them whole; and the
    // polite and progressive forms the subtitles join its pieces into.
    std::deque<IpadicLine> joined;
    for (const IpadicLine& l : lines) {
        if (!written(l) || (l.partOfSpeech != "動詞" && l.partOfSpeech != "形容詞")) continue;
        const bool verb = l.partOfSpeech == "動詞";
        // Godan verbs and adjectives have a form of their own before た (行っ, 高かっ). Other verbs use
        // the plain 連用形 (食べ). Letting godan verbs in with that form as well would make "行きた".
        const bool past = l.form == "連用タ接続" || (verb && l.form == "連用形" && !l.conjugation.starts_with("五段"));
        if (past) {
            // After these rows the ending is voiced: 読ん gives 読んだ and 読んで, where 行っ gives 行った and
            // 行って.
            const bool voiced = l.conjugation.starts_with("五段・ガ行") || l.conjugation.starts_with("五段・ナ行") ||
                                l.conjugation.starts_with("五段・バ行") || l.conjugation.starts_with("五段・マ行");
            for (const char* suffix : {voiced ? "だ" : "た", voiced ? "で" : "て"}) {
                // The copy keeps the base, the tag and the cost of the piece it is built on; only
                // the surface grows. 食べた therefore leads to 食べる and competes at the cost of 食べ.
                joined.push_back(l);
                joined.back().surface += suffix;
            }
            // The te-form with いる ("している", "してい" before ます).
            if (verb)
                for (const char* suffix : {"い", "いる", "います", "いました", "いません", "いない", "いた"}) {
                    joined.push_back(l);
                    joined.back().surface += voiced ? "で" : "て";
                    joined.back().surface += suffix;
                }
        }
        // The polite forms ("食べました", "できません").
        if (verb && l.form == "連用形")
            for (const char* suffix : {"ます", "ました", "ません", "ませんでした", "ましょう"}) {
                // Godan verbs take these endings too: 行き gives 行きます, although its past is built on
                // 行っ.
                joined.push_back(l);
                joined.back().surface += suffix;
            }
        if (verb && l.form == "未然形") {
            // The negative follows the 未然形 for godan and other verbs alike: 行か gives 行かない, 食べ
            // gives 食べない.
            joined.push_back(l);
            joined.back().surface += "ない";
        }
    }

    // The pointers lead into lines and joined, so neither container may be changed or destroyed
    // while this map is in use.
    std::map<std::string, std::vector<const IpadicLine*>> analyses;
    // Surfaces are written in the order they were first met, not in the order of the map.
    std::vector<std::string> order;
    auto addAnalysis = [&](const IpadicLine& l) {
        // A word that does not conjugate and is written with kanji needs no form line. In kana it
        // is let in whatever its part of speech, because a common noun or particle must be able to
        // outweigh a verb of the same spelling.
        if (!conjugates(l.partOfSpeech) && !isKanaSpelling(l.surface)) return;
        auto [it, inserted] = analyses.try_emplace(l.surface);
        if (inserted) order.push_back(l.surface);
        it->second.push_back(&l);
    };
    for (const IpadicLine& l : lines) addAnalysis(l);
    for (const IpadicLine& l : joined) addAnalysis(l);

    std::string out;
    for (const std::string& surface : order) {
        auto& found = analyses[surface];
        // Analyses of equal cost keep their order, with the dictionary's own lines before the
        // joined forms.
        std::stable_sort(found.begin(), found.end(),
                         [](const IpadicLine* a, const IpadicLine* b) { return a->cost < b->cost; });
        // A word that is mostly a noun, a particle or a rare form is not
        // sent to a verb.
        if (!written(*found.front())) continue;
        const int best = found.front()->cost;
        // A single kana is left out at any cost, and a longer kana form from 9501 up. Surfaces
        // with kanji have no such limit.
        if (isKanaSpelling(surface) && (unicode::decode(surface).size() < 2 || best > kRareKana)) continue;
        // With a best cost of 5000, analyses up to 6000 are kept. The list stays sorted, so the
        // commonest comes first.
        std::vector<const IpadicLine*> kept;
        for (const IpadicLine* l : found)
            if (l->cost <= best + kAnalysisMargin && written(*l)) kept.push_back(l);
        // Kanji spellings of a kana base, only when every analysis tied
        // for the commonest has some.
        auto spellingsOf = [&](const IpadicLine& l) -> const std::vector<std::pair<int, std::string>>* {
            // Together with the test for written lines this leaves adverbs and conjunctions.
            // Verbs, adjectives and auxiliaries in kana go to their kana base alone.
            if (!isKanaSpelling(l.base) || conjugates(l.partOfSpeech)) return nullptr;
            // The path runs over the reading: たぶん has the reading タブン, under which 多分 is found if
            // the dictionary lists it with the same part of speech and conjugation.
            const auto reading = baseReadings.find({l.base, l.partOfSpeech, l.conjugation});
            if (reading == baseReadings.end()) return nullptr;
            const auto list = spellings.find({reading->second, l.partOfSpeech, l.conjugation});
            return list == spellings.end() ? nullptr : &list->second;
        };
        bool spell = true;
        for (const IpadicLine* l : kept)
            if (l->cost == best && !spellingsOf(*l)) spell = false;
        // The bases in the order of their analyses, then the kanji
        // spellings of all of them, commonest first.
        std::set<std::string> seen;
        // Both passes share the set, so a lemma already written as a base does not return as a
        // spelling, and the tag it was first added with stays.
        auto add = [&](const std::string& lemma, std::string_view tag) {
            if (lemma == surface || !seen.insert(lemma).second) return;
            out += surface + "\t" + lemma + "\t" + std::string(tag) + "\n";
        };
        // The spellings of the different analyses are pooled first, so that cost orders them
        // across analyses and not within each one.
        std::vector<std::tuple<int, std::string, std::string_view>> spelt;
        for (const IpadicLine* l : kept) {
            const std::string_view tag = tagOfIpadic(l->partOfSpeech);
            add(l->base, tag);
            if (!spell) continue;
            if (const auto* list = spellingsOf(*l))
                for (const auto& [cost, spelling] : *list) spelt.emplace_back(cost, spelling, tag);
        }
        std::stable_sort(spelt.begin(), spelt.end(),
                         [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        for (const auto& [cost, spelling, tag] : spelt) add(spelling, tag);
    }
    return out;
}

namespace {

std::vector<std::string> splitLines(std::string_view text) {
    const auto lines = textLines(text);
    return {lines.begin(), lines.end()};
}

// The cells generated for a lemma's part of speech, as tag strings.
std::vector<std::string> cells(std::string_view pos, std::string_view gender) {
    // A verb gets 50 cells: 6 impersonal ones, 7 tenses by 3 persons by 2 numbers, and 2
    // imperatives. A noun gets 2, an adjective 6, and an uninflected word one empty cell, which
    // asks for the word itself. Any other part of speech gets none, and so no request.
    std::vector<std::string> out;
    if (pos == "vblex") {
        for (const char* t : {"<inf>", "<ger>", "<pp><m><sg>", "<pp><f><sg>", "<pp><m><pl>", "<pp><f><pl>"})
            out.emplace_back(t);
        for (const char* tense : {"<pri>", "<pii>", "<ifi>", "<fti>", "<cni>", "<prs>", "<pis>"})
            for (const char* person : {"<p1>", "<p2>", "<p3>"})
                for (const char* number : {"<sg>", "<pl>"}) out.push_back(std::string(tense) + person + number);
        out.emplace_back("<imp><p2><sg>");
        out.emplace_back("<imp><p2><pl>");
    } else if (pos == "n") {
        for (const char* number : {"<sg>", "<pl>"}) out.push_back(std::string(gender) + number);
    } else if (pos == "adj") {
        for (const char* g : {"<m>", "<f>", "<mf>"})
            for (const char* number : {"<sg>", "<pl>"}) out.push_back(std::string(g) + number);
    } else if (pos == "adv" || pos == "pr" || pos == "cnjcoo" || pos == "cnjsub" || pos == "cnjadv" || pos == "ij") {
        out.emplace_back("");
    }
    return out;
}

// The readings of one "^surface/reading/reading$" unit of a line.
std::vector<std::string> readingsOf(std::string_view line) {
    std::vector<std::string> out;
    const std::size_t open = line.find('^');
    // The search for "$" runs from the end, so the line is taken as one unit, from its first "^"
    // to its last "$".
    const std::size_t close = line.rfind('$');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
    const std::string_view unit = line.substr(open + 1, close - open - 1);
    std::size_t start = unit.find('/');
    if (start == std::string_view::npos) return out;
    ++start;
    while (start <= unit.size()) {
        std::size_t next = unit.find('/', start);
        if (next == std::string_view::npos) next = unit.size();
        // Readings come back unfiltered, empty and marked ones included; the callers sort them
        // out.
        out.emplace_back(unit.substr(start, next - start));
        start = next + 1;
    }
    return out;
}

// The English translations of a bilingual answer, "^x<n><sg>/problem<n><pl>/…$".
std::vector<std::string> translations(std::string_view answer) {
    std::vector<std::string> out;
    for (const std::string& reading : readingsOf(answer)) {
        // "@" marks a word the bilingual dictionary lacks, and "*" one the analyser does not know.
        if (reading.empty() || reading.front() == '@' || reading.front() == '*') continue;
        std::string text;
        for (std::size_t i = 0; i < reading.size(); ++i) {
            if (reading[i] == '<') {
                const std::size_t end = reading.find('>', i);
                if (end == std::string_view::npos) break;
                i = end;
                continue;
            }
            // The mark becomes a space, and the space that follows it is then skipped, so "look#
            // for<vblex>" gives "look for" with a single space.
            if (reading[i] == '#') {
                if (!text.empty() && text.back() != ' ') text += ' ';
                continue;
            }
            if (reading[i] == ' ' && !text.empty() && text.back() == ' ') continue;
            text += reading[i];
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Readings that differ only in their tags give the same text, which is kept once, in the
        // place where it first came.
        if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    return out;
}

}  // namespace

ApertiumRequests apertiumRequests(std::string_view analyses) {
    ApertiumRequests out;
    // The many forms of one lemma in a text lead to one key here, and so to one set of cells.
    std::set<std::string> lemmas;  // "lemma<pos><gender>"
    for (const ApertiumUnit& unit : apertiumUnits(analyses)) {
        for (const std::string_view reading : unit.readings) {
            const std::size_t open = reading.find('<');
            const std::size_t close = reading.find('>', open);
            const std::string lemma(reading.substr(0, open));
            const std::string pos(reading.substr(open + 1, close - open - 1));
            std::string gender;
            if (pos == "n") {
                const std::size_t g = reading.find('<', close);
                if (g != std::string_view::npos) gender = std::string(reading.substr(g, reading.find('>', g) - g + 1));
                // The gender is the second tag of a noun. A noun without one of these three is
                // skipped, since its cells are built from the gender.
                if (gender != "<m>" && gender != "<f>" && gender != "<mf>") continue;
            }
            lemmas.insert(lemma + "<" + pos + ">" + gender);
        }
    }
    for (const std::string& key : lemmas) {
        const std::size_t open = key.find('<');
        const std::string lemma = key.substr(0, open);
        const std::size_t close = key.find('>', open);
        const std::string pos = key.substr(open + 1, close - open - 1);
        const std::string gender = key.substr(close + 1);
        // The bilingual question uses the base form and is repeated for each cell, which keeps
        // both texts at the same number of lines. "gato<n><m>" gives the generation lines
        // "^gato<n><m><sg>$" and "^gato<n><m><pl>$", with "^gato<n><m><sg>$" twice beside them.
        const std::string bilingual = "^" + lemma + "<" + pos + ">" +
                                      (pos == "vblex" ? "<inf>"
                                       : pos == "n"   ? gender + "<sg>"
                                       : pos == "adj" ? "<m><sg>"
                                                      : "") +
                                      "$\n";
        for (const std::string& cell : cells(pos, gender)) {
            out.generation += "^" + lemma + "<" + pos + ">" + cell + "$\n";
            out.bilingual += bilingual;
        }
    }
    return out;
}

std::string apertiumLexicon(std::string_view generated, std::string_view translated) {
    const auto forms = splitLines(generated);
    const auto answers = splitLines(translated);
    std::string out;
    std::set<std::string> written;
    // Line i of both texts belongs to the same cell; lines beyond the shorter text are ignored.
    for (std::size_t i = 0; i < forms.size() && i < answers.size(); ++i) {
        std::string_view generatedForm = forms[i];
        while (!generatedForm.empty() && generatedForm.front() == '~') generatedForm.remove_prefix(1);
        const std::string form = normalizeWord(generatedForm);
        // A form that still holds a mark or a tag was not generated properly, and one with a space
        // is no single word.
        if (form.empty() || form.find_first_of("#@*^$/<> ") != std::string::npos) continue;
        const auto english = translations(answers[i]);
        if (english.empty()) continue;
        // The first tag of the answer is that of the source word, which stands before the first
        // slash.
        const std::string_view answer = answers[i];
        const std::size_t open = answer.find('<');
        const std::size_t close = answer.find('>', open);
        if (open == std::string_view::npos || close == std::string_view::npos) continue;
        const std::string_view tag = tagOfApertium(answer.substr(open + 1, close - open - 1));
        std::string line = form + "\t" + std::string(tag) + "\t";
        // At most five glosses are written. With the request for "gatos" answered by "cat", the
        // line holds "gatos", "n" and "cat", and the tabs after them leave the remaining columns
        // empty.
        for (std::size_t k = 0; k < english.size() && k < 5; ++k) line += (k ? "|" : "") + english[k];
        line += "\t\t\t";
        // Different cells often share a form, as the first and third person of a Spanish imperfect
        // do; the same line is then written once.
        if (written.insert(line).second) out += line + "\n";
    }
    return out;
}

namespace {

std::string firstTagOf(std::string_view reading) {
    const std::size_t open = reading.find('<');
    const std::size_t close = reading.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return std::string(reading.substr(open + 1, close - open - 1));
}

// A lemma written as words: "a_menos_que", "look# for" to "a menos que", "look for".
std::string lemmaText(std::string_view reading) {
    std::string text;
    for (std::size_t i = 0; i < reading.size(); ++i) {
        const char c = reading[i];
        if (c == '<') {
            const std::size_t end = reading.find('>', i);
            if (end == std::string_view::npos) break;
            i = end;
            continue;
        }
        if (c == '~') continue;  // the generator's mark for the post-generator
        const char out = (c == '_' || c == '#') ? ' ' : c;
        // Leading and doubled spaces are dropped, because a "#" is often followed by a space of
        // its own.
        if (out == ' ' && (text.empty() || text.back() == ' ')) continue;
        text += out;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

BilingualRequests bilingualRequests(std::string_view analyses) {
    std::set<std::string> requests;
    BilingualRequests out;
    for (const std::string& line : splitLines(analyses)) {
        const std::size_t open = line.find('^');
        const std::size_t slash = line.find('/', open);
        if (open == std::string::npos || slash == std::string::npos) continue;
        // The surface is kept as it stands; pivotLexicon normalizes it at the end of the chain.
        const std::string surface = line.substr(open + 1, slash - open - 1);
        for (const std::string& reading : readingsOf(line)) {
            if (reading.empty() || reading.front() == '*' || reading.find_first_of("+#") != std::string::npos) continue;
            const std::size_t tagStart = reading.find('<');
            if (tagStart == std::string::npos || tagStart == 0) continue;
            const std::string tag = firstTagOf(reading);
            const std::string lemma = reading.substr(0, tagStart);
            // Nouns and verbs are asked for in their base form, whatever form was analysed:
            // "dog<n><pl>" becomes "dog<n><sg>". Adjectives keep all their tags, uninflected words
            // only the first. Other classes, such as pronouns and proper nouns, are left out.
            std::string request;
            if (tag == "n")
                request = lemma + "<n><sg>";
            else if (tag == "vblex")
                request = lemma + "<vblex><inf>";
            else if (tag == "adj")
                request = reading;
            else if (tag == "adv" || tag == "pr" || tag == "cnjsub" || tag == "cnjcoo" || tag == "cnjadv" ||
                     tag == "ij")
                request = reading.substr(0, reading.find('>') + 1);
            else
                continue;
            // Each word as WordNet spells it ("favorable", whose lemma is "favourable").
            if (!requests.insert(surface + "\t" + request).second) continue;
            out.requests += "^" + request + "$\n";
            // The owner carries its tag, as in "favorable<adj>", so that a noun and a verb of the
            // same spelling stay apart and pivotLexicon can read the part of speech back.
            out.surfaces += surface + "<" + tag + ">\n";
        }
    }
    return out;
}

PivotRequests pivotRequests(std::string_view firstLeg, std::string_view surfaces) {
    PivotRequests out;
    const auto lines = splitLines(firstLeg);
    const auto owners = splitLines(surfaces);
    for (std::size_t i = 0; i < lines.size() && i < owners.size(); ++i) {
        const std::string& line = lines[i];
        const std::string& owner = owners[i];
        for (const std::string& reading : readingsOf(line)) {
            if (reading.empty() || reading.front() == '@' || reading.front() == '*') continue;
            // Spanish adjectives are listed with their gender and number.
            const bool bareAdjective = reading.ends_with("<adj>");
            // Each reading becomes a request of its own with its owner repeated:
            // "^dog<n><sg>/perro<n><m><sg>/can<n><m><sg>$" gives two requests and two lines
            // "dog<n>".
            out.requests += "^" + reading + (bareAdjective ? "<m><sg>" : "") + "$\n";
            out.owners += owner + "\n";
        }
    }
    return out;
}

std::string pivotLexicon(std::string_view owners, std::string_view secondLeg) {
    const auto who = splitLines(owners);
    const auto answers = splitLines(secondLeg);
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> translationsOf;
    for (std::size_t i = 0; i < who.size() && i < answers.size(); ++i) {
        // Answers for one owner are gathered over all its lines, and the separate list keeps the
        // owners in the order of their first line.
        auto [it, inserted] = translationsOf.try_emplace(who[i]);
        if (inserted) order.push_back(who[i]);
        for (const std::string& reading : readingsOf(answers[i])) {
            if (reading.empty() || reading.front() == '@' || reading.front() == '*') continue;
            const std::string text = lemmaText(reading);
            if (!text.empty() && std::find(it->second.begin(), it->second.end(), text) == it->second.end())
                it->second.push_back(text);
        }
    }
    std::string out;
    for (const std::string& owner : order) {
        const auto& translations = translationsOf[owner];
        if (translations.empty()) continue;
        // The tag is stripped from the owner here. An owner of several words, its underscores
        // turned into spaces, is left out.
        const std::string lemma = normalizeWord(lemmaText(owner));
        if (lemma.empty() || lemma.find(' ') != std::string::npos) continue;
        std::string line = lemma + "\t" + std::string(tagOfApertium(firstTagOf(owner))) + "\t";
        for (std::size_t k = 0; k < translations.size() && k < 5; ++k) line += (k ? "|" : "") + translations[k];
        out += line + "\t\t\t\n";
    }
    return out;
}

BilingualRequests wordRequests(std::string_view analyses) {
    BilingualRequests out;
    std::set<std::string> seen;
    for (const std::string& line : splitLines(analyses)) {
        const std::size_t open = line.find('^');
        const std::size_t slash = line.find('/', open);
        if (open == std::string::npos || slash == std::string::npos) continue;
        const std::string surface = normalizeWord(line.substr(open + 1, slash - open - 1));
        const auto readings = readingsOf(line);
        // The surface counts as seen before its reading is tested, so the first line of a surface
        // decides, even if that line then gives no request.
        if (surface.empty() || readings.empty() || !seen.insert(surface).second) continue;
        const std::string& first = readings.front();
        if (first.empty() || first.front() == '*' || first.find_first_of("+#") != std::string::npos) continue;
        const std::string tag = firstTagOf(first);
        // Pronouns, determiners and auxiliary verbs pass here, unlike in bilingualRequests; what
        // is left out are proper nouns, numbers and sentence marks.
        if (tag.empty() || tag == "np" || tag == "num" || tag == "sent") continue;
        // The first reading is sent with its full tags, so that the translation can later be
        // generated in the matching inflected form.
        out.requests += "^" + first + "$\n";
        out.surfaces += surface + "\n";
    }
    return out;
}

std::string generationRequests(std::string_view translated) {
    std::string out;
    for (const std::string& line : splitLines(translated)) {
        std::string request;
        for (const std::string& reading : readingsOf(line))
            if (!reading.empty() && reading.front() != '@' && reading.front() != '*') {
                request = "^" + reading + "$";
                break;
            }
        // A line without a usable translation still writes an empty line. Without it the generated
        // forms would move up and wordTable would pair them with the wrong words.
        out += request + "\n";
    }
    return out;
}

std::string wordTable(std::string_view surfaces, std::string_view translated, std::string_view generated,
                      std::string_view corrections) {
    std::map<std::string, std::string> corrected;
    for (const std::string& line : splitLines(corrections)) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string::npos) continue;
        corrected[normalizeWord(line.substr(0, tab))] = line.substr(tab + 1);
    }
    const auto words = splitLines(surfaces);
    const auto answers = splitLines(translated);
    const auto forms = splitLines(generated);
    nlohmann::ordered_json table = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < words.size() && i < answers.size(); ++i) {
        std::string lemma;
        for (const std::string& reading : readingsOf(answers[i]))
            if (!reading.empty() && reading.front() != '@' && reading.front() != '*') {
                lemma = lemmaText(reading);
                break;
            }
        // Without a usable translation the word gets no entry, whatever stands in the generated
        // text.
        if (lemma.empty()) continue;
        // When the generated text is shorter than the others, the missing forms count as empty and
        // the lemma is used.
        std::string form = i < forms.size() ? forms[i] : std::string();
        std::erase(form, '~');
        while (!form.empty() && form.front() == ' ') form.erase(0, 1);
        while (!form.empty() && form.back() == ' ') form.pop_back();
        // A form the generator could not make ("#le") gives way to the lemma.
        const bool made = !form.empty() && form.find_first_of("#@*^$/<>") == std::string::npos;
        table[words[i]] = made ? form : lemma;
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Corrections replace or remove words that are in the table; a corrected word that is not
    // there is not added, unlike in frequentWordTable.
    for (const auto& [word, translation] : table.items()) {
        const auto fix = corrected.find(word);
        if (fix == corrected.end())
            out[word] = translation;
        else if (!fix->second.empty())
            out[word] = fix->second;
    }
    return out.dump(1) + "\n";
}

}  // namespace tessarine::dictionaries

namespace tessarine::dictionaries {

namespace {

bool isKanaOrKanji(char32_t c) {
    // U+3005 is 々, which lies outside the kanji blocks and needs its own test for words such as
    // 人々.
    return (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || c == 0x3005;
}

}  // namespace

std::string japaneseWordList(std::string_view lexicon) {
    std::set<std::string> words;
    for (const std::string_view line : textLines(lexicon)) {
        if (line.empty() || line.front() == '#') continue;
        const std::string_view word = line.substr(0, line.find('\t'));
        const std::u32string letters = unicode::decode(word);
        // Single characters are left out, and so is a word with even one Latin letter or digit.
        // The length is counted in characters after decoding, not in bytes.
        if (letters.size() >= 2 && std::all_of(letters.begin(), letters.end(), isKanaOrKanji)) words.emplace(word);
    }
    std::string out;
    for (const std::string& word : words) out += word + "\n";
    return out;
}

}  // namespace tessarine::dictionaries
