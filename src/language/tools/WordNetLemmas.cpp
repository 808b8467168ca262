/*
 * Builds the tab-separated table of English word forms and their lemmas from the text of WordNet's
 * index and exception files. Irregular forms are copied from the exception lists, while
 * regularForms makes the regular ones from the nouns, verbs and adjectives of the index. Both
 * kinds gather in ordered sets of rows, so duplicates vanish and the same input gives the same
 * output order. The set of known lemmas and the sense counts of all four parts of speech must be
 * complete before the first regular form is made, because each made form is checked against them.
 */
#include "language/tools/WordNetLemmas.h"
#include "language/tools/TextLines.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace tessarine::dictionaries {

namespace {

bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// Digits, capitals, dots and the underscores that join WordNet's multi-word entries all fail here;
// an apostrophe or hyphen inside the word passes. A true result also means the word is not empty,
// which regularForms relies on when it calls back() and size() - 1.
bool isPlainWord(std::string_view w) {
    if (w.empty() || w.front() == '-' || w.back() == '-' || w.front() == '\'') return false;
    return std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-' || c == '\''; });
}

bool endsWith(std::string_view w, std::string_view s) { return w.size() >= s.size() && w.ends_with(s); }

bool endsInSibilant(std::string_view w) {
    return endsWith(w, "s") || endsWith(w, "x") || endsWith(w, "z") || endsWith(w, "ch") || endsWith(w, "sh");
}

// "try" qualifies and "boy" does not. The length test comes first because size() - 2 would wrap
// around for a lone "y".
bool endsInConsonantY(std::string_view w) { return w.size() >= 2 && w.back() == 'y' && !isVowel(w[w.size() - 2]); }

std::string_view tagOf(PartOfSpeech pos) {
    switch (pos) {
        case PartOfSpeech::noun: return "n";
        case PartOfSpeech::verb: return "v";
        case PartOfSpeech::adjective: return "adj";
        case PartOfSpeech::adverb: return "adv";
        default: return "";
    }
}

// The first word of every lemma line of an index file (header lines start
// with spaces).
std::vector<std::string> indexLemmas(std::string_view text) {
    std::vector<std::string> out;
    // The empty test has to come before front(). A line without a space is taken whole, since find
    // then gives npos.
    for (const std::string_view line : textLines(text))
        if (!line.empty() && line.front() != ' ') out.emplace_back(line.substr(0, line.find(' ')));
    return out;
}

// The number of senses of each lemma tagged in WordNet's corpus (how
// common the word is as that part of speech).
std::unordered_map<std::string, int> taggedSenses(std::string_view text) {
    std::unordered_map<std::string, int> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == ' ') continue;
        std::istringstream fields(line);
        std::string lemma, tag, symbol;
        int synsets = 0, pointers = 0, senses = 0, tagged = 0;
        fields >> lemma >> tag >> synsets >> pointers;
        // The number of pointer symbols differs from line to line, so they are read away one by
        // one to reach the two counts behind them: with pointers at 2, two symbols are skipped
        // before senses and tagged. A line that breaks off early leaves tagged at 0.
        for (int i = 0; i < pointers; ++i) fields >> symbol;
        fields >> senses >> tagged;
        out[lemma] = tagged;
    }
    return out;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // An empty file gives an empty string: inserting an empty buffer only sets the fail bit of
    // out, which str() does not look at.
    out << in.rdbuf();
    return out.str();
}

using Row = std::tuple<std::string, std::string, std::string>;  // form, tag, lemma

void addExceptions(std::string_view text, PartOfSpeech pos, std::set<Row>& rows) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::istringstream words{std::string(text.substr(start, end - start))};
        // Moved on before the tests below, so that their continue cannot repeat the same line for
        // ever.
        start = end + 1;
        std::string form, lemma;
        if (!(words >> form) || !isPlainWord(form)) continue;
        // A line may name several lemmas for one form, and each gives a row of its own. A form
        // listed as its own lemma adds nothing and is skipped.
        while (words >> lemma)
            if (isPlainWord(lemma) && lemma != form) rows.emplace(form, std::string(tagOf(pos)), lemma);
    }
}

}  // namespace

std::vector<std::string> regularForms(std::string_view lemma, PartOfSpeech pos) {
    std::vector<std::string> forms;
    if (!isPlainWord(lemma)) return forms;
    const std::string w(lemma);
    const std::string stem = w.substr(0, w.size() - 1);
    switch (pos) {
        case PartOfSpeech::noun:  // s, ses/xes/zes/ches/shes, ies, men
            // "box" gives "boxes", "city" gives "cities" and "boy" gives "boys".
            if (endsInSibilant(w))
                forms.push_back(w + "es");
            else if (endsInConsonantY(w))
                forms.push_back(stem + "ies");
            else
                forms.push_back(w + "s");
            // Added beside the -s form, not in its place: "wolfman" gives both "wolfmans" and
            // "wolfmen".
            if (endsWith(w, "man")) forms.push_back(w.substr(0, w.size() - 3) + "men");
            break;
        case PartOfSpeech::verb:  // s, ies, es; ed; ing
            if (endsInSibilant(w) || w.back() == 'o')
                forms.push_back(w + "es");
            else if (endsInConsonantY(w))
                forms.push_back(stem + "ies");
            else
                forms.push_back(w + "s");
            // A verb in a consonant and y gets no past form here: "try" makes "tries" and "trying"
            // only, so a past form of it can reach the table only through the exception lists.
            if (w.back() == 'e')
                forms.push_back(w + "d");
            else if (!endsInConsonantY(w))
                forms.push_back(w + "ed");
            // "make" drops its e for "making", while "see" and "dye" keep theirs. A verb in -ie,
            // such as "die", gets no -ing form at all.
            if (w.back() == 'e' && !endsWith(w, "ee") && !endsWith(w, "ie") && !endsWith(w, "ye") && !endsWith(w, "oe"))
                forms.push_back(stem + "ing");
            else if (!endsWith(w, "ie"))
                forms.push_back(w + "ing");
            break;
        case PartOfSpeech::adjective:  // er, est
            // "large" gives "larger" and "largest", "cold" gives "colder" and "coldest"; an
            // adjective in a consonant and y, such as "happy", gives nothing.
            if (w.back() == 'e') {
                forms.push_back(w + "r");
                forms.push_back(w + "st");
            } else if (!endsInConsonantY(w)) {
                forms.push_back(w + "er");
                forms.push_back(w + "est");
            }
            break;
        default: break;
    }
    return forms;
}

WordNetSource WordNetSource::read(const std::filesystem::path& folder) {
    WordNetSource s;
    s.indexNoun = readFile(folder / "index.noun");
    s.indexVerb = readFile(folder / "index.verb");
    s.indexAdj = readFile(folder / "index.adj");
    s.indexAdv = readFile(folder / "index.adv");
    s.excNoun = readFile(folder / "noun.exc");
    s.excVerb = readFile(folder / "verb.exc");
    s.excAdj = readFile(folder / "adj.exc");
    s.excAdv = readFile(folder / "adv.exc");
    return s;
}

std::string makeLemmaTable(const WordNetSource& source) {
    std::set<Row> exceptions;
    addExceptions(source.excNoun, PartOfSpeech::noun, exceptions);
    addExceptions(source.excVerb, PartOfSpeech::verb, exceptions);
    addExceptions(source.excAdj, PartOfSpeech::adjective, exceptions);
    addExceptions(source.excAdv, PartOfSpeech::adverb, exceptions);

    const std::vector<std::string> nouns = indexLemmas(source.indexNoun);
    const std::vector<std::string> verbs = indexLemmas(source.indexVerb);
    const std::vector<std::string> adjectives = indexLemmas(source.indexAdj);
    std::unordered_set<std::string> lemmas(nouns.begin(), nouns.end());
    lemmas.insert(verbs.begin(), verbs.end());
    lemmas.insert(adjectives.begin(), adjectives.end());
    for (std::string& adverb : indexLemmas(source.indexAdv)) lemmas.insert(std::move(adverb));

    // How common each lemma is, as each part of speech and at most.
    const auto nounCounts = taggedSenses(source.indexNoun);
    const auto verbCounts = taggedSenses(source.indexVerb);
    const auto adjectiveCounts = taggedSenses(source.indexAdj);
    const auto adverbCounts = taggedSenses(source.indexAdv);
    // A lemma missing from a count map weighs the same as one that was never tagged, namely 0.
    auto countOf = [](const std::unordered_map<std::string, int>& counts, const std::string& w) {
        const auto found = counts.find(w);
        return found == counts.end() ? 0 : found->second;
    };
    auto mostTagged = [&](const std::string& w) {
        return std::max(
            {countOf(nounCounts, w), countOf(verbCounts, w), countOf(adjectiveCounts, w), countOf(adverbCounts, w)});
    };

    std::set<Row> regular;
    auto addRegular = [&](const std::vector<std::string>& list, PartOfSpeech pos,
                          const std::unordered_map<std::string, int>& counts) {
        for (const std::string& lemma : list) {
            // Two-letter nouns and adjectives are mostly letters and symbols
            // ("hi", "us"), whose made forms are other words; verbs ("go",
            // "do") are real.
            if (lemma.size() < (pos == PartOfSpeech::verb ? 2u : 3u)) continue;
            // The lemma is weighed by its count as this part of speech, the made form by its
            // highest count as any of the four. A tie drops the form, so it goes when both are
            // untagged (0 <= 0) and stays at 3 against 1.
            for (std::string& form : regularForms(lemma, pos)) {
                // A made form that is a lemma of its own is kept only when
                // its lemma is the more common word ("hours", "used",
                // "going" are forms; "pants" is not "pant").
                if (lemmas.count(form) && countOf(counts, lemma) <= mostTagged(form)) continue;
                // The form is moved from only here, after the test above has read it.
                regular.emplace(std::move(form), std::string(tagOf(pos)), lemma);
            }
        }
    };
    addRegular(nouns, PartOfSpeech::noun, nounCounts);
    addRegular(verbs, PartOfSpeech::verb, verbCounts);
    addRegular(adjectives, PartOfSpeech::adjective, adjectiveCounts);

    std::string out = "# English forms and their lemmas, made from WordNet 3.0 (Princeton University)\n";
    for (const std::set<Row>* rows : {&exceptions, &regular})
        for (const auto& [form, tag, lemma] : *rows) {
            // Only a row equal in form, tag and lemma is skipped; a regular form whose exception
            // row names another lemma keeps its own line.
            if (rows == &regular && exceptions.count({form, tag, lemma})) continue;
            out += form;
            out += '\t';
            out += tag;
            out += '\t';
            out += lemma;
            out += '\n';
        }
    return out;
}

}  // namespace tessarine::dictionaries
