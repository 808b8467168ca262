// What the converter does once every article is converted: the order of a
// word's senses, merged entries, repaired glosses, parts of speech, the
// hand-checked words first, inflected forms and Apertium's words; and the
// readers of Apertium's and hunspell's answers it takes them from.
#include "language/Lexicon.h"
#include "language/tools/CommonWordList.h"
#include "language/tools/InflectedForms.h"
#include "language/tools/LexiconRefinement.h"

#include <gtest/gtest.h>

namespace tessarine::dictionaries {
namespace {

LexiconLine line(std::string headword, PartOfSpeech pos, std::vector<std::string> glosses, int richness = 0,
                 bool marked = false) {
    LexiconLine l;
    l.headword = std::move(headword);
    l.entry.partOfSpeech = pos;
    l.entry.glosses = std::move(glosses);
    l.richness = richness;
    l.marked = marked;
    return l;
}

std::vector<std::string> formatted(const std::vector<LexiconLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(formatLexiconLine(l));
    return out;
}

// A small English word list: WordNet's part-of-speech counts stand in.
EnglishWords english() {
    EnglishWords w;
    for (const char* word : {"be", "able", "to", "that", "much", "pass", "away", "feared", "fear", "people", "the",
                             "antiqueness", "wrench", "wrenches", "shadow", "tail", "bad", "evil"})
        w.known.insert(word);
    for (const char* word : {"be", "able", "to", "that", "much", "pass", "away", "fear", "people", "the"})
        w.common.insert(word);
    w.partsOfSpeech["shadow"] = {{PartOfSpeech::noun, 900}, {PartOfSpeech::verb, 100}};
    w.partsOfSpeech["bad"] = {{PartOfSpeech::noun, 5}, {PartOfSpeech::adjective, 3000}};
    return w;
}

TEST(LexiconRefinementTest, GlossesGluedUpstreamAreSplitCutOnesDroppedRealWordsKept) {
    const auto words = english();
    struct Case {
        std::string gloss;
        std::optional<std::string> repaired;
    };
    const std::vector<Case> cases{
        {"beableto", "be able to"}, {"thatmuch", "that much"},
        {"passaway", "pass away"},  {"LaHaya", std::nullopt},
        {"feared", "feared"},       {"antiqueness", "antiqueness"},
        {"wrenches", "wrenches"},   {"departure dep. /dˈeːp/", "departure dep."},
        {"/ɡˈeːn/", std::nullopt},  {"New York", "New York"},
    };
    for (const auto& c : cases) EXPECT_EQ(repairedGloss(c.gloss, &words), c.repaired) << c.gloss;
    // Without an English word list (a target that is not English) nothing is split.
    EXPECT_EQ(repairedGloss("beableto", nullptr), "beableto");
}

TEST(LexiconRefinementTest, AWordsCommonSenseComesFirstAndEntriesOfOnePartOfSpeechMerge) {
    const WordRanks ranks{{"the", 1}, {"shadow", 900}, {"tail", 5000}, {"bad", 400}, {"evil", 3000}};
    const auto words = english();
    RefinementSources sources;
    sources.targetRanks = &ranks;
    sources.english = &words;
    sources.targetIsEnglish = true;
    const auto out = refineLexicon(
        {
            line("der", PartOfSpeech::pronoun, {"yours"}), line("der", PartOfSpeech::article, {"the"}, 1),
            line("der", PartOfSpeech::pronoun, {"who"}),
            line("schatten", PartOfSpeech::noun, {"tail"}, 0, true),  // [slang]
            line("schatten", PartOfSpeech::noun, {"shadow", "shade"}, 4),
            line("schlecht", PartOfSpeech::adjective, {"evil"}),
            line("schlecht", PartOfSpeech::adjective, {"bad", "poor"}, 6),
            line("dunkel", PartOfSpeech::unknown, {"shadow"}),  // takes WordNet's commonest part of speech
        },
        sources);
    EXPECT_EQ(formatted(out), (std::vector<std::string>{
                                  "der\tdet\tthe\t\t\t",
                                  "der\tpron\tyours|who\t\t\t",
                                  "schatten\tn\tshadow|tail|shade\t\t\t",
                                  "schlecht\tadj\tbad|evil|poor\t\t\t",
                                  "dunkel\tn\tshadow\t\t\t",
                              }));
}

TEST(LexiconRefinementTest, HandCheckedWordsGoFirstFormsAndOtherSourcesFillTheGaps) {
    RefinementSources sources;
    sources.curated = parseCommonWordList(
        "# comment\nes\tv\tis|be\nes\tn\tignored: a word keeps its first line\nhola\tintj\thello|hi\n");
    sources.forms = parseInflectedForms("tiene\ttener\tv\nperros\tperra\tn\nperros\tperro\tn\ncasa\tcasar\tv\n");
    for (const std::string text : {"problema\tn\tproblem\t\t\t", "perro\tadj\tlazy\t\t\t", "tiene\tv\tholds\t\t\t"}) {
        const auto parsed = parseLexiconLine(text);
        ASSERT_TRUE(parsed);
        sources.supplement.push_back({parsed->first, parsed->second});
    }
    const auto out = refineLexicon(
        {
            line("es", PartOfSpeech::unknown, {"it is"}),
            line("tener", PartOfSpeech::verb, {"have", "hold"}),
            line("perro", PartOfSpeech::unknown, {"dog"}),
            line("casa", PartOfSpeech::noun, {"house"}),
        },
        sources);
    EXPECT_EQ(formatted(out), (std::vector<std::string>{
                                  "es\tv\tis|be\t\tcurated\t",
                                  "es\t\tit is\t\t\t",
                                  "tener\tv\thave|hold\t\t\t",
                                  "perro\tadj\tdog\t\t\t",  // the other source's part of speech
                                  "casa\tn\thouse\t\t\t",   // a headword of its own: not made a form
                                  "hola\tintj\thello|hi\t\tcurated\t",
                                  "tiene\tv\thave|hold\t\t\t",  // its lemma's entry, not the other source's
                                  "perros\tn\tdog\t\t\t",       // the first lemma that is a headword
                                  "problema\tn\tproblem\t\t\t",
                              }));
    EXPECT_EQ(commonWordTable(sources.curated), "{\n \"es\": \"is\",\n \"hola\": \"hello\"\n}\n");
}

TEST(LexiconRefinementTest, AJapaneseFormGoesBeforeTheKanaSpellingOfAnotherWordButNotBeforeAHeadword) {
    auto spelling = [](std::string kana, LexiconLine of) {
        of.entry.alternateScript = of.headword;
        of.headword = std::move(kana);
        of.kanaSpelling = true;
        return of;
    };
    RefinementSources sources;
    sources.forms = parseInflectedForms("あり\tある\tv\nかも\tかむ\tv\n");
    const auto out = refineLexicon(
        {
            line("在る", PartOfSpeech::verb, {"to be"}),
            line("蟻", PartOfSpeech::noun, {"ant"}),
            line("かも", PartOfSpeech::noun, {"duck"}),
            line("噛む", PartOfSpeech::verb, {"to bite"}),
            spelling("ある", line("在る", PartOfSpeech::verb, {"to be"})),
            spelling("あり", line("蟻", PartOfSpeech::noun, {"ant"})),
            spelling("かむ", line("噛む", PartOfSpeech::verb, {"to bite"})),
        },
        sources);
    EXPECT_EQ(formatted(out), (std::vector<std::string>{
                                  "在る\tv\tto be\t\t\t",
                                  "蟻\tn\tant\t\t\t",
                                  "かも\tn\tduck\t\t\t",  // the dictionary's own headword stays first
                                  "噛む\tv\tto bite\t\t\t",
                                  "ある\tv\tto be\t\t\t在る",
                                  "あり\tv\tto be\t\t\t在る",  // ある's, then 蟻's
                                  "あり\tn\tant\t\t\t蟻",
                                  "かむ\tv\tto bite\t\t\t噛む",
                              }));
}

TEST(InflectedFormsTest, ApertiumAnalysesGiveFormsWithTheirLemmasAndPartsOfSpeech) {
    EXPECT_EQ(formsFromApertium("^tiene/tener<vblex><pri><p3><sg>$\n"
                                "^del/de<pr>+el<det><def><m><sg>$\n"
                                "^como/como<cnjadv>/comer<vblex><pri><p1><sg>$\n"
                                "^xyz/*xyz$\n^Madrid/Madrid<np><loc>$\n"),
              "tiene\ttener\tv\ncomo\tcomer\tv\n");
    EXPECT_EQ(formsFromHunspell("bringt bringen\n\nKatzen katzen\nKatzen Katz\nist ist\n"
                                "comemorar memorar\ncomunemente comune\nwinkelcentrum winkel\n"),
              "bringt\tbringen\t\nkatzen\tkatz\t\n");  // no prefix, derivation or compound
    EXPECT_EQ(formsFromAspell("dom domy domoch\n\nabaka abakami abaka\nsamotný nesamotný\n"),
              "domy\tdom\t\ndomoch\tdom\t\nabakami\tabaka\t\n");  // a root, then its forms; no prefix
    EXPECT_EQ(rootsOfHeadwords("Namas/D\nnamai\nlaukas/X\n", "00databaseinfo\tc\tms\nnamas\tB\tC\nnamai\tD\tE\n"),
              "Namas/D\nnamai\n");
    // An analyser's lemmas are taken as they are; a stemmer's must look like an inflection.
    EXPECT_EQ(formsFromLemmas("talossammekin talo\nolemme olla\nolla olla\n", false),
              "talossammekin\ttalo\t\nolemme\tolla\t\n");
    EXPECT_EQ(formsFromLemmas("talossammekin talo\nolemme olla\n", true), "olemme\tolla\t\n");
    EXPECT_EQ(wordsOfText("Die Zeit ist — der beste „Lehrer“; don't re-read 42 Zeit."),
              "beste\nder\ndie\ndon't\nist\nlehrer\nre-read\nzeit\n");
}

TEST(InflectedFormsTest, IpadicFormsGoToTheirBaseAsTheDictionarysWordCostsDecide) {
    // Lines of mecab-ipadic's source files (Verb.csv, Adj.csv, Auxil.csv,
    // Noun.csv, Conjunction.csv), in UTF-8.
    const std::string csv =
        "食べ,622,622,7387,動詞,自立,*,*,一段,連用形,食べる,タベ,タベ\n"
        "食べる,616,616,7387,動詞,自立,*,*,一段,基本形,食べる,タベル,タベル\n"
        "読ん,703,703,7000,動詞,自立,*,*,五段・マ行,連用タ接続,読む,ヨン,ヨン\n"
        "高かっ,33,33,4048,形容詞,自立,*,*,形容詞・アウオ段,連用タ接続,高い,タカカッ,タカカッ\n"
        "でき,625,625,5822,動詞,自立,*,*,一段,連用形,できる,デキ,デキ\n"
        "出来る,616,616,6105,動詞,自立,*,*,一段,基本形,出来る,デキル,デキル\n"
        "ます,478,478,5537,助動詞,*,*,*,特殊・マス,基本形,ます,マス,マス\n"
        "ます,772,772,8965,動詞,自立,*,*,五段・サ行,基本形,ます,マス,マス\n"
        "まし,501,501,6320,助動詞,*,*,*,特殊・マス,連用形,ます,マシ,マシ\n"
        "まし,1287,1287,6661,名詞,形容動詞語幹,*,*,*,*,まし,マシ,マシ\n"
        "ため,1310,1310,4891,名詞,非自立,*,*,*,*,ため,タメ,タメ\n"
        "ため,625,625,8961,動詞,自立,*,*,一段,連用形,ためる,タメ,タメ\n"
        "さい,712,712,10018,動詞,自立,*,*,五段・カ行イ音便,連用タ接続,さく,サイ,サイ\n"
        "せん,620,620,10568,動詞,自立,*,*,一段,体言接続特殊,せる,セン,セン\n"
        "および,555,555,5199,接続詞,*,*,*,*,*,および,オヨビ,オヨビ\n"
        "及び,555,555,3764,接続詞,*,*,*,*,*,及び,オヨビ,オヨビ\n"
        "し,609,609,8718,動詞,自立,*,*,サ変・スル,未然形,する,シ,シ\n"
        "し,610,610,8718,動詞,自立,*,*,サ変・スル,連用形,する,シ,シ\n"
        "なし,46,46,3074,形容詞,自立,*,*,形容詞・アウオ段,文語基本形,ない,ナシ,ナシ\n"
        "なし,752,752,7890,動詞,自立,*,*,五段・サ行,連用形,なす,ナシ,ナシ\n";
    // The te-form with いる, and the polite forms of a verb's 連用形.
    auto progressive = [](const std::string& te, const std::string& base) {
        std::string lines;
        for (const char* suffix : {"い", "いる", "います", "いました", "いません", "いない", "いた"})
            lines += te + suffix + "\t" + base + "\tv\n";
        return lines;
    };
    auto polite = [](const std::string& stem, const std::string& base) {
        std::string lines;
        for (const char* suffix : {"ます", "ました", "ません", "ませんでした", "ましょう"})
            lines += stem + suffix + "\t" + base + "\tv\n";
        return lines;
    };
    EXPECT_EQ(formsFromIpadic(csv),
              "食べ\t食べる\tv\n"
              "読ん\t読む\tv\n"
              "高かっ\t高い\tadj\n"
              "でき\tできる\tv\n"     // a verb's kana form keeps its kana base, not 出来る
              "まし\tます\t\n"        // the polite auxiliary, not the noun
              "および\t及び\tconj\n"  // a conjunction in kana, to its kanji spelling
              // The past, te-form and negative as one word.
              "食べた\t食べる\tv\n食べて\t食べる\tv\n" +
                  progressive("食べて", "食べる") + polite("食べ", "食べる") + "読んだ\t読む\tv\n読んで\t読む\tv\n" +
                  progressive("読んで", "読む") +
                  "高かった\t高い\tadj\n高かって\t高い\tadj\n"  // no progressive: an adjective
                  "できた\tできる\tv\nできて\tできる\tv\n" +
                  progressive("できて", "できる") + polite("でき", "できる") +
                  "ためた\tためる\tv\nためて\tためる\tv\n" +  // "ため" alone is the noun
                  progressive("ためて", "ためる") + polite("ため", "ためる") +
                  "しない\tする\tv\nした\tする\tv\nして\tする\tv\n" + progressive("して", "する") +
                  polite("し", "する") + polite("なし", "なす"));
    // Left out: "ます" (its commonest reading is itself, the verb 増す is far
    // rarer), "ため" (mostly a noun), "さい" (a rare kana run), "せん" (only a
    // special connective form), "し" (one kana), "なし" (mostly the classical
    // form of ない, not the verb なす; "なします" is only the verb's).
}

TEST(InflectedFormsTest, ApertiumsGeneratorAndBilingualDictionaryGiveLexiconLines) {
    const auto requests = apertiumRequests("^chistes/chiste<n><m><pl>$\n^leal/leal<adj><mf><sg>$\n");
    EXPECT_EQ(requests.generation,
              "^chiste<n><m><sg>$\n^chiste<n><m><pl>$\n"
              "^leal<adj><m><sg>$\n^leal<adj><m><pl>$\n^leal<adj><f><sg>$\n^leal<adj><f><pl>$\n"
              "^leal<adj><mf><sg>$\n^leal<adj><mf><pl>$\n");
    EXPECT_EQ(requests.bilingual, "^chiste<n><m><sg>$\n^chiste<n><m><sg>$\n" +
                                      std::string("^leal<adj><m><sg>$\n^leal<adj><m><sg>$\n^leal<adj><m><sg>$\n"
                                                  "^leal<adj><m><sg>$\n^leal<adj><m><sg>$\n^leal<adj><m><sg>$\n"));
    // What the generator and the bilingual dictionary answer, line for line.
    EXPECT_EQ(apertiumLexicon("chiste\nchistes\n#leal\n~leales\n",
                              "^chiste<n><m><sg>/joke<n><sg>$\n^chiste<n><m><sg>/joke<n><sg>$\n"
                              "^leal<adj>/loyal<adj>$\n^leal<adj>/loyal<adj>/look# for<vblex>$\n"),
              "chiste\tn\tjoke\t\t\t\nchistes\tn\tjoke\t\t\t\nleales\tadj\tloyal|look for\t\t\t\n");

    // English to French through Spanish, keyed by the word as analysed.
    const auto english =
        bilingualRequests("^favorable/favourable<adj>$\n^avert/avert<vblex><inf>/avert<vblex><pres>$\n");
    EXPECT_EQ(english.requests, "^favourable<adj>$\n^avert<vblex><inf>$\n");
    EXPECT_EQ(english.surfaces, "favorable<adj>\navert<vblex>\n");
    const auto pivot =
        pivotRequests("^favourable<adj>/favorable<adj>$\n^avert<vblex><inf>/evitar<vblex><inf>/@apartar<vblex><inf>$\n",
                      english.surfaces);
    EXPECT_EQ(pivot.requests, "^favorable<adj><m><sg>$\n^evitar<vblex><inf>$\n");
    EXPECT_EQ(pivotLexicon(pivot.owners,
                           "^favorable<adj><m><sg>/favorable<adj><mf><sg>$\n"
                           "^evitar<vblex><inf>/éviter<vblex><inf>/a_menos_que<cnjsub>$\n"),
              "favorable\tadj\tfavorable\t\t\t\navert\tv\téviter|a menos que\t\t\t\n");
}

TEST(InflectedFormsTest, ATableBetweenTwoOtherLanguagesFromApertiumWithItsCorrections) {
    const auto requests = wordRequests(
        "^la/el<det><def><f><sg>/lo<prn><pro><p3><f><sg>$\n^es/ser<vbser><pri><p3><sg>$\n"
        "^Madrid/Madrid<np><loc>$\n^xyz/*xyz$\n^como/como<cnjadv>$\n^la/el<det><def><f><sg>$\n");
    EXPECT_EQ(requests.requests, "^el<det><def><f><sg>$\n^ser<vbser><pri><p3><sg>$\n^como<cnjadv>$\n");
    EXPECT_EQ(requests.surfaces, "la\nes\ncomo\n");
    const std::string translated =
        "^el<det><def><f><sg>/le<det><def><f><sg>$\n"
        "^ser<vbser><pri><p3><sg>/être<vbser><pri><p3><sg>$\n"
        "^como<cnjadv>/aussi_bien_~que<cnjadv>$\n";
    EXPECT_EQ(generationRequests(translated + "^x<n>/@x<n>$\n"),
              "^le<det><def><f><sg>$\n^être<vbser><pri><p3><sg>$\n^aussi_bien_~que<cnjadv>$\n\n");
    // The generator's forms, a failed one giving way to the lemma; then the corrections.
    EXPECT_EQ(
        wordTable(requests.surfaces, translated, "la\n~est\n#aussi bien que\n", "# fixes\nes\test\ncomo\tcomme\n"),
        "{\n \"la\": \"la\",\n \"es\": \"est\",\n \"como\": \"comme\"\n}\n");
    EXPECT_EQ(wordTable("la\nes\n", translated, "la\nest\n", "es\t\n"), "{\n \"la\": \"la\"\n}\n");  // dropped
}

}  // namespace
}  // namespace tessarine::dictionaries
