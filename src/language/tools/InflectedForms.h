#pragma once
// Inflected forms of a learner language and their lemmas, for the lexicons
// of the languages whose source is not English (the loader looks a
// non-English word up as it is, so "tiene" needs a headword of its own):
// - the words of a text, one a line, to analyse;
// - Apertium's analyses of them (`lt-proc -a <pair>.automorf.bin`:
//   "^tiene/tener<vblex><pri><p3><sg>$"), with the part of speech of each;
// - hunspell's stems (`hunspell -s`: "bringt bringen" lines);
// - aspell's expansions of its word list (`aspell expand`: "dom domy domoch"
//   lines, a root and its forms);
// - the lemmas of an analyser that gives real lemmas ("taloissa talo" lines,
//   Voikko's for Finnish);
// - the IPA dictionary's source lines for Japanese (MeCab's ipadic CSV, in
//   UTF-8: "食べ,622,622,7387,動詞,自立,*,*,一段,連用形,食べる,タベ,タベ"),
//   every conjugated form with its base form.
// The result is "form TAB lemma TAB tag" lines, every lemma of a form in
// the order given (the converter takes the first that is a headword).

#include <string>
#include <string_view>

namespace tessarine::dictionaries {

// The distinct words of a text (letters, inner apostrophes and hyphens), in
// lower case as the loader looks them up, one a line.
std::string wordsOfText(std::string_view text);

std::string formsFromApertium(std::string_view analyses);
std::string formsFromHunspell(std::string_view stems);
std::string formsFromAspell(std::string_view expanded);
// The lines of aspell's word list ("namas/D" lines: a root and its affix
// flags) whose root, in the loader's key form, is a headword of a dictd
// index ("headword TAB offset TAB length" lines): only those roots' forms can
// point at an entry.
std::string rootsOfHeadwords(std::string_view roots, std::string_view dictdIndex);
// "form lemma" lines; with `inflectionsOnly`, a pair whose form does not keep
// the lemma's start and about its length is left out (a derivation or a
// compound, which is another word), as for hunspell's and aspell's stems.
std::string formsFromLemmas(std::string_view pairs, bool inflectionsOnly);
// Japanese: the forms of the verbs, adjectives and auxiliary verbs (動詞,
// 形容詞, 助動詞), with the past, te-form and negative of the verbs and
// adjectives as one word ("した", "行って", "高かった", "しない"), each with
// its base form; and the kana spellings of conjunctions and adverbs with the
// kanji spellings the dictionary gives them with the same reading, commonest
// first ("および" to 及び). A conjugated kana form keeps its kana base ("でき"
// to "できる"): that reaches an entry only when the lexicon writes the word
// in kana (the words usually written so), while a kana run of a word written
// in kanji is as often a piece of another word ("わか" of "わからない" is not
// 若い). Each line's word cost (its fourth field; lower is commoner) decides:
// - of a form's analyses, only those within a margin of its commonest one
//   count ("ます" is the polite auxiliary, not the verb 増す), and none when
//   the commonest is a noun, a particle or a rare form ("ため" is not the
//   verb ためる);
// - a form written in kana only counts when it has two characters or more
//   and is not rare: the word breaker leaves rare kana runs that are pieces
//   of other words ("さい" of "ください" read as 咲く);
// - a kana word is given its kanji spellings only when every commonest
//   analysis has some.
// The dictionary's rare forms (classical, and its special connective forms)
// are left out.
std::string formsFromIpadic(std::string_view csv);

// The words the subtitles may join a Japanese line's word-break pieces into,
// one a line, sorted: the headwords of the lexicon ("dict-ja-en.tsv", which
// holds the conjugated forms of its words) written in kana and kanji only,
// of two characters or more. Only words with an entry: a joined piece
// reaches a card.
std::string japaneseWordList(std::string_view lexicon);

}  // namespace tessarine::dictionaries

namespace tessarine::dictionaries {

// A lexicon of a learner language from one of Apertium's pairs into
// English (Spanish through apertium-eng-spa), for the words the FreeDict
// dictionary lacks:
// - the lemmas of analysed words ("^dice/decir<vblex><pri><p3><sg>$") are
//   turned into requests for Apertium's generator (every form of a verb's
//   common tenses, a noun's singular and plural, an adjective's four forms)
//   and for its bilingual dictionary (the lemma's translations), one a line;
// - the generator's and the bilingual dictionary's answers, line for line,
//   give "form TAB tag TAB translations" lexicon lines.
struct ApertiumRequests {
    std::string generation;  // "^decir<vblex><pri><p1><sg>$" lines
    std::string bilingual;   // "^decir<vblex><inf>$" lines, one per generation line
};
ApertiumRequests apertiumRequests(std::string_view analyses);
// Lexicon lines (without pronunciation or flags), headwords in request order.
std::string apertiumLexicon(std::string_view generated, std::string_view translated);

}  // namespace tessarine::dictionaries

namespace tessarine::dictionaries {

// A lexicon from English through Apertium's bilingual dictionaries, for the
// English words FreeDict lacks (English to French through Spanish:
// apertium-eng-spa, then apertium-fr-es). English inflections go through the
// lemma table, so only lemmas are written.
// - bilingualRequests: one "^lemma<tags>$" line per lemma and part of
//   speech of the analysed words;
// - pivotRequests: from the first leg's answers, one request per
//   translation of each line, and beside it the line it came from;
// - pivotLexicon: the second leg's answers, grouped by the first line's
//   lemma, as "lemma TAB tag TAB translations" lexicon lines.
struct BilingualRequests {
    std::string requests;  // "^characterise<vblex><inf>$" lines
    std::string surfaces;  // "characterize<vblex>" lines, the analysed word, one per request
};
BilingualRequests bilingualRequests(std::string_view analyses);
struct PivotRequests {
    std::string requests;  // "^creativo<adj>$" lines
    std::string owners;    // "creative<adj>" lines, one per request
};
PivotRequests pivotRequests(std::string_view firstLeg, std::string_view surfaces);
std::string pivotLexicon(std::string_view owners, std::string_view secondLeg);

}  // namespace tessarine::dictionaries

namespace tessarine::dictionaries {

// A common-word table between two languages other than English from one of
// Apertium's pairs (Spanish ↔ French with apertium-fr-es): each listed word's
// first analysis, its first translation in the bilingual dictionary, and
// that translation's form as the pair's generator writes it.
// - wordRequests: one "^el<det><def><f><sg>$" line per analysed word, and
//   beside it the word;
// - generationRequests: from the bilingual answers, one "^le<det><def><f><sg>$"
//   line each (empty when there is no translation);
// - wordTable: the table, {"la": "la", "es": "est", …}, with the
//   hand-checked corrections ("word TAB translation", empty to drop) applied.
BilingualRequests wordRequests(std::string_view analyses);
std::string generationRequests(std::string_view translated);
std::string wordTable(std::string_view surfaces, std::string_view translated, std::string_view generated,
                      std::string_view corrections);

}  // namespace tessarine::dictionaries
