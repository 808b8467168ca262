/*
 * Checks the verdict given for a language and speech engine pair, along with the French texts
 * built from it. The verdict's tier comes from the engine's published error rate: up to 15 % is
 * recommended, more is above the threshold, a supported language without a rate is unknown, and a
 * language outside the engine's table is unsupported. The tier then shapes the labels, the summary
 * and whether a better engine is named. The expected rates are those held in the score tables, so
 * changing a table entry means changing the texts here.
 */
#include "model/ASRLanguageInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

// The texts put a no-break space before "%"; the expectations below are
// written with a plain one and converted here.
std::string nbsp(std::string text) {
    // The no-break space takes two bytes in UTF-8, so stepping three bytes passes it and the "%".
    // In "4,85 %" the match is at 4, and the search resumes at 7. Other spaces, such as those
    // before colons, stay plain.
    for (std::size_t at = 0; (at = text.find(" %", at)) != std::string::npos; at += 3) text.replace(at, 1, "\u00A0");
    return text;
}

// Records a failure when there is no verdict, then returns an unsupported one so the calling test
// can go on without reading an empty optional.
ASRLanguageInfo verdict(Language language, ASRModel engine) {
    auto info = ASRLanguageInfo::make(language, engine);
    EXPECT_TRUE(info.has_value());
    return info.value_or(ASRLanguageInfo{engine, language, ASRLanguageTier::unsupported, {}, {}, {}});
}

TEST(ASRLanguageInfo, EnglishOnParakeetIsRecommended) {
    auto info = verdict(Language::english, ASRModel::parakeetV3);
    EXPECT_EQ(info.tier, ASRLanguageTier::recommended);
    EXPECT_EQ(info.rateLabel(), nbsp("WER 4,85 %"));
    EXPECT_EQ(info.qualityLabel(), "Excellente qualité");
    EXPECT_EQ(info.summary(), nbsp("WER Parakeet v3 : 4,85 %, dans la limite des 15 % recommandés."));
    // The headline rate, 4,85, is the first of the two benchmarks and not their average.
    EXPECT_EQ(info.sourceText(), nbsp("FLEURS 4,85 % · CoVoST 6,80 %"));
    // Qwen3 has a lower rate, but a recommended verdict names no better engine.
    EXPECT_FALSE(info.betterAlternative.has_value());
    EXPECT_EQ(info.alternatives, std::vector<ASRModel>{ASRModel::qwen3ASR});
    EXPECT_EQ(info.alternativesText(), "Qwen3-ASR 0.6B");
}

TEST(ASRLanguageInfo, SwedishOnParakeetIsJustAboveTheThreshold) {
    // The rate is 15.08, only 0.08 over the limit.
    auto info = verdict(Language::swedish, ASRModel::parakeetV3);
    EXPECT_EQ(info.tier, ASRLanguageTier::aboveThreshold);
    // The engine being judged is left out. KB-Whisper comes first with 6.60, and Qwen3, with no
    // rate for Swedish, comes last.
    EXPECT_EQ(info.alternatives, (std::vector<ASRModel>{ASRModel::kbWhisperMedium, ASRModel::qwen3ASR}));
    ASSERT_TRUE(info.betterAlternative.has_value());
    EXPECT_EQ(info.betterAlternative->engine, ASRModel::kbWhisperMedium);
    EXPECT_EQ(info.summary(), nbsp("WER Parakeet v3 : 15,08 %, au-dessus des 15 % recommandés. "
                                   "KB-Whisper Medium fait mieux : WER 6,60 %."));
    EXPECT_EQ(info.qualityLabel(), "Qualité moyenne");
    EXPECT_EQ(info.alternativesText(), "KB-Whisper Medium ou Qwen3-ASR 0.6B");
}

TEST(ASRLanguageInfo, GermanOnQwenHasNoPublishedRate) {
    auto info = verdict(Language::german, ASRModel::qwen3ASR);
    // Unknown differs from unsupported: the engine handles German but has no figure for it. The
    // alternative can still be called better because its own 5.04 is within the limit.
    EXPECT_EQ(info.tier, ASRLanguageTier::unknown);
    EXPECT_EQ(info.rateLabel(), "WER inconnu");
    EXPECT_EQ(info.qualityLabel(), "Qualité non mesurée");
    EXPECT_EQ(info.summary(), nbsp("Qwen3-ASR 0.6B reconnaît cette langue, mais son taux d'erreur n'est pas publié. "
                                   "Parakeet v3 fait mieux : WER 5,04 %."));
    EXPECT_EQ(info.sourceText(),
              "Chiffres officiels de Qwen3-ASR 0.6B, avant quantification 8 bits. Pour la plupart "
              "des langues, aucun chiffre n'est publié.");
}

TEST(ASRLanguageInfo, JapaneseOnParakeetIsUnsupported) {
    auto info = verdict(Language::japanese, ASRModel::parakeetV3);
    EXPECT_EQ(info.tier, ASRLanguageTier::unsupported);
    EXPECT_FALSE(info.score.has_value());
    EXPECT_EQ(info.rateLabel(), "Non supporté");
    EXPECT_EQ(info.qualityLabel(), "Ne comprend pas cette langue");
    // Kotoba's 11.6 sorts before Qwen3's unpublished rate.
    EXPECT_EQ(info.alternatives, (std::vector<ASRModel>{ASRModel::kotobaWhisper, ASRModel::qwen3ASR}));
    EXPECT_EQ(info.summary(), "Non supporté par Parakeet v3 : essayer Kotoba-Whisper v2.2 ou Qwen3-ASR 0.6B.");
    // With no benchmarks to list, the source text falls back to the summary.
    EXPECT_EQ(info.sourceText(), info.summary());
    // The summary already tells the user which engines to try, so no single one is singled out.
    EXPECT_FALSE(info.betterAlternative.has_value());
}

TEST(ASRLanguageInfo, JapaneseOnQwenPointsToKotobaWithTheSameMetric) {
    auto info = verdict(Language::japanese, ASRModel::qwen3ASR);
    EXPECT_EQ(info.tier, ASRLanguageTier::unknown);
    ASSERT_TRUE(info.betterAlternative.has_value());
    EXPECT_EQ(info.betterAlternative->engine, ASRModel::kotobaWhisper);
    // The metric's name comes from the suggested engine's score, so it reads CER here and not WER.
    EXPECT_EQ(info.summary(), nbsp("Qwen3-ASR 0.6B reconnaît cette langue, mais son taux d'erreur n'est pas publié. "
                                   "Kotoba-Whisper v2.2 fait mieux : CER 11,60 %."));
    // The 8 belongs to the benchmark's name, "CommonVoice 8"; its rate is 9,20.
    EXPECT_EQ(verdict(Language::japanese, ASRModel::kotobaWhisper).sourceText(),
              nbsp("ReazonSpeech 11,60 % · CommonVoice 8 9,20 % · JSUT 8,40 %"));
}

TEST(ASRLanguageInfo, NoBetterAlternativeAboveTheThresholdOrWhenTheFirstFails) {
    // Danish: Parakeet 18.41, its only alternative (Qwen3) publishes nothing.
    auto danish = verdict(Language::danish, ASRModel::parakeetV3);
    EXPECT_EQ(danish.tier, ASRLanguageTier::aboveThreshold);
    EXPECT_FALSE(danish.betterAlternative.has_value());
    EXPECT_EQ(danish.summary(), nbsp("WER Parakeet v3 : 18,41 %, au-dessus des 15 % recommandés."));
    // Swedish on Qwen3: KB-Whisper comes first and qualifies.
    EXPECT_EQ(verdict(Language::swedish, ASRModel::qwen3ASR).betterAlternative->engine, ASRModel::kbWhisperMedium);
    // The middle label covers a wide range: 24.03 gets the same one as Swedish at 15.08.
    EXPECT_EQ(verdict(Language::slovenian, ASRModel::parakeetV3).qualityLabel(), "Qualité moyenne");  // 24.03
    // Norwegian on NB-Whisper: no rate and no other engine.
    auto norwegian = verdict(Language::norwegian, ASRModel::nbWhisperMedium);
    EXPECT_EQ(norwegian.tier, ASRLanguageTier::unknown);
    EXPECT_TRUE(norwegian.alternatives.empty());
    // With no alternative to name, a general phrase stands in so that a sentence using it still
    // reads properly.
    EXPECT_EQ(norwegian.alternativesText(), "un autre modèle ASR");
    EXPECT_EQ(norwegian.sourceText(), "NbAiLab ne publie pas de WER pour NB-Whisper Medium.");
    // A single alternative is written without "ou".
    EXPECT_EQ(verdict(Language::norwegian, ASRModel::parakeetV3).summary(),
              "Non supporté par Parakeet v3 : essayer NB-Whisper Medium.");
}

TEST(ASRLanguageInfo, AlternativesAreOrderedByRateBeforeEngineOrder) {
    auto info = verdict(Language::english, ASRModel::kbWhisperMedium);
    EXPECT_EQ(info.tier, ASRLanguageTier::unsupported);
    EXPECT_EQ(info.alternatives, (std::vector<ASRModel>{ASRModel::qwen3ASR, ASRModel::parakeetV3}));  // 4.39, 4.85
    EXPECT_EQ(info.summary(), "Non supporté par KB-Whisper Medium : essayer Qwen3-ASR 0.6B ou Parakeet v3.");
}

TEST(ASRLanguageInfo, QualityBandsOfRecommendedRates) {
    // These samples bracket the label boundaries: with English at 4.85, the first lies between
    // 4.85 and 5.15, the next between 8.82 and 11.01. Hungarian, at 15.72, falls outside the
    // recommended tier.
    EXPECT_EQ(verdict(Language::italian, ASRModel::parakeetV3).qualityLabel(), "Excellente qualité");     // 3.0
    EXPECT_EQ(verdict(Language::french, ASRModel::parakeetV3).qualityLabel(), "Très bonne qualité");      // 5.15
    EXPECT_EQ(verdict(Language::slovak, ASRModel::parakeetV3).qualityLabel(), "Très bonne qualité");      // 8.82
    EXPECT_EQ(verdict(Language::czech, ASRModel::parakeetV3).qualityLabel(), "Bonne qualité");            // 11.01
    EXPECT_EQ(verdict(Language::hungarian, ASRModel::parakeetV3).tier, ASRLanguageTier::aboveThreshold);  // 15.72
}

TEST(ASRLanguageInfo, RemoteEngineGetsNoVerdict) {
    // The absence of a verdict must not depend on the language, so every one is tried.
    for (Language language : allLanguages()) {
        EXPECT_FALSE(ASRLanguageInfo::make(language, ASRModel::openAILiveTranscribe).has_value());
    }
    EXPECT_TRUE(ASRLanguageInfo::scoreTable(ASRModel::openAILiveTranscribe).empty());
}

TEST(ASRLanguageInfo, TablesHoldThePublishedLanguages) {
    EXPECT_EQ(ASRLanguageInfo::scoreTable(ASRModel::parakeetV3).size(), 25u);
    EXPECT_EQ(ASRLanguageInfo::scoreTable(ASRModel::qwen3ASR).size(), 30u);
    EXPECT_EQ(ASRLanguageInfo::scoreTable(ASRModel::nbWhisperMedium).size(), 1u);
    const auto& es = ASRLanguageInfo::scoreTable(ASRModel::parakeetV3).at("es");
    EXPECT_EQ(es.benchmarks, (std::vector<Benchmark>{{"FLEURS", 3.45}, {"MLS", 4.39}, {"CoVoST", 3.41}}));
    // Chinese is scored with a different metric from the WER used for most languages here, so the
    // table stores the metric with each entry.
    EXPECT_EQ(ASRLanguageInfo::scoreTable(ASRModel::qwen3ASR).at("zh").metric, ErrorMetric::cer);
}

TEST(ASRLanguageInfo, BestEnginePerLanguage) {
    // Lists only the exceptions; any other language must give Parakeet, so a new language needs an
    // entry here if another engine suits it better. The choice is not simply the lowest rate: for
    // English, Qwen3 has 4.39 against Parakeet's 4.85, and Parakeet is still expected.
    const std::map<Language, ASRModel> expected{
        {Language::swedish, ASRModel::kbWhisperMedium}, {Language::norwegian, ASRModel::nbWhisperMedium},
        {Language::japanese, ASRModel::kotobaWhisper},  {Language::chinese, ASRModel::qwen3ASR},
        {Language::korean, ASRModel::qwen3ASR},         {Language::hindi, ASRModel::qwen3ASR},
    };
    for (Language language : allLanguages()) {
        auto it = expected.find(language);
        const ASRModel want = it == expected.end() ? ASRModel::parakeetV3 : it->second;
        EXPECT_EQ(ASRLanguageInfo::bestEngine(language), want) << rawValue(language);
    }
}

TEST(ASRLanguageInfo, FormatsRatesTheFrenchWay) {
    // Whole numbers are padded to the requested decimals, and with zero decimals the comma
    // disappears.
    EXPECT_EQ(formatRate(3, 2), "3,00\u00A0%");
    EXPECT_EQ(formatRate(15, 0), "15\u00A0%");
    EXPECT_EQ(formatRate(4.85, 2), "4,85\u00A0%");
    EXPECT_EQ(ASRLanguageInfo::recommendationNote(), "Nous recommandons un WER de 15\u00A0% maximum.");
}

}  // namespace
}  // namespace tessarine
