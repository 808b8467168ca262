/*
 * Rates how well each speech engine handles a language, from fixed tables of error rates, and
 * words the result in French. scoreTable() is the source for everything else: make() turns an
 * entry into a tier and ranks the other runnable engines, and bestEngine() compares the results of
 * make() to choose one engine. The text functions only read a finished info. A language missing
 * from a table is unsupported, whereas one listed without benchmarks is supported with an unknown
 * rate, and the code keeps these two cases apart throughout.
 */
#include "model/ASRLanguageInfo.h"

#include "platform/NumberFormat.h"

#include <algorithm>
#include <limits>

namespace tessarine {

namespace {

// The order counts: on equal rates the stable sort in make() and the strict comparison in
// bestEngine() both favour the earlier engine. An engine left out of this list is never proposed
// as an alternative or as the best one.
constexpr std::array kOnDeviceEngines{ASRModel::parakeetV3, ASRModel::qwen3ASR, ASRModel::nbWhisperMedium,
                                      ASRModel::kbWhisperMedium, ASRModel::kotobaWhisper};

// Stands for an unpublished rate when ranking alternatives and engines.
constexpr double kUnpublishedRank = 1000;

// Called without benchmarks, this makes a score for a language that the engine knows but that has
// no rate; such an entry must stay in the table, or the language would count as unsupported.
LanguageScore wer(std::vector<Benchmark> benchmarks = {}) { return {ErrorMetric::wer, std::move(benchmarks)}; }
LanguageScore cer(std::vector<Benchmark> benchmarks = {}) { return {ErrorMetric::cer, std::move(benchmarks)}; }

ASRScoreTable parakeetTable() {
    ASRScoreTable t;
    // Puts the FLEURS value ahead of the other benchmarks, so "de" becomes FLEURS 5.04, then
    // CoVoST 4.84. sourceText() lists them in that order. emplace() keeps the first entry for a
    // code, so a second line for the same language would have no effect.
    auto fleurs = [&](const char* code, double value, std::vector<Benchmark> more = {}) {
        std::vector<Benchmark> all{{"FLEURS", value}};
        all.insert(all.end(), more.begin(), more.end());
        t.emplace(code, wer(std::move(all)));
    };
    fleurs("bg", 12.64);
    fleurs("cs", 11.01);
    fleurs("da", 18.41);
    fleurs("de", 5.04, {{"CoVoST", 4.84}});
    fleurs("el", 20.7);
    fleurs("en", 4.85, {{"CoVoST", 6.8}});
    fleurs("es", 3.45, {{"MLS", 4.39}, {"CoVoST", 3.41}});
    fleurs("et", 17.73, {{"CoVoST", 22.04}});
    fleurs("fi", 13.21);
    fleurs("fr", 5.15, {{"MLS", 4.97}, {"CoVoST", 6.05}});
    fleurs("hr", 12.46);
    fleurs("hu", 15.72);
    fleurs("it", 3.0, {{"MLS", 10.08}, {"CoVoST", 3.69}});
    fleurs("lt", 20.35);
    fleurs("lv", 22.84, {{"CoVoST", 38.36}});
    fleurs("mt", 20.46);
    fleurs("nl", 7.48, {{"MLS", 12.78}, {"CoVoST", 6.5}});
    fleurs("pl", 7.31, {{"MLS", 7.28}});
    fleurs("pt", 4.76, {{"MLS", 7.5}, {"CoVoST", 3.96}});
    fleurs("ro", 12.44);
    fleurs("ru", 5.51, {{"CoVoST", 3.0}});
    fleurs("sk", 8.82);
    fleurs("sl", 24.03, {{"CoVoST", 31.8}});
    fleurs("sv", 15.08, {{"CoVoST", 20.16}});
    fleurs("uk", 6.79, {{"CoVoST", 5.1}});
    return t;
}

ASRScoreTable qwenTable() {
    ASRScoreTable t;
    t.emplace("en", wer({{"FLEURS", 4.39}, {"LibriSpeech clean", 2.11}, {"GigaSpeech", 8.88}}));
    t.emplace("zh", cer({{"FLEURS", 2.88}, {"SpeechIO", 3.44}}));
    t.emplace("yue", cer({{"FLEURS", 5.79}}));
    // The metric is recorded even without a figure, because rateLabel() names it and make()
    // compares it with that of other engines.
    t.emplace("ja", cer());
    t.emplace("th", cer());
    for (const char* code : {"de", "fr", "es", "it", "ko", "ru", "pt", "ar", "sv",  "da", "fi", "nl", "pl",
                             "cs", "el", "hu", "mk", "ro", "id", "vi", "ms", "fil", "hi", "tr", "fa"}) {
        t.emplace(code, wer());
    }
    return t;
}

double rankRate(const LanguageScore& score) { return score.representativeRate().value_or(kUnpublishedRank); }

// An engine that knows at most one language.
bool knowsOneLanguage(ASRModel engine) { return ASRLanguageInfo::scoreTable(engine).size() <= 1; }

// Gives an empty string when there is no rate, so callers have to deal with that case first if the
// text around it needs a number.
std::string rateText(const LanguageScore& score) {
    auto rate = score.representativeRate();
    return rate ? formatRate(*rate, 2) : std::string();
}

}  // namespace

// Uses the French decimal comma and a no-break space, which keeps the number and its sign on one
// line: 5.04 with two digits gives "5,04 %".
std::string formatRate(double value, int fractionDigits) {
    return formatDecimal(value, fractionDigits, "fr_FR") + "\u00A0%";
}

const ASRScoreTable& ASRLanguageInfo::scoreTable(ASRModel engine) {
    // Function-local statics are built once, on the first call, and initialised thread-safely.
    // They live until the program ends, which is why a reference can be returned.
    static const ASRScoreTable parakeet = parakeetTable();
    static const ASRScoreTable qwen = qwenTable();
    static const ASRScoreTable nb{{"no", wer()}};
    static const ASRScoreTable kb{{"sv", wer({{"FLEURS", 6.6}, {"CommonVoice", 5.4}, {"NST", 5.8}})}};
    static const ASRScoreTable kotoba{{"ja", cer({{"ReazonSpeech", 11.6}, {"CommonVoice 8", 9.2}, {"JSUT", 8.4}})}};
    static const ASRScoreTable none;
    switch (engine) {
        case ASRModel::parakeetV3: return parakeet;
        case ASRModel::qwen3ASR: return qwen;
        case ASRModel::nbWhisperMedium: return nb;
        case ASRModel::kbWhisperMedium: return kb;
        case ASRModel::kotobaWhisper: return kotoba;
        case ASRModel::openAILiveTranscribe: return none;
    }
    return none;
}

// sourceText() falls back on this sentence when a score lists no benchmark, as for "no" with
// nbWhisperMedium.
std::string_view ASRLanguageInfo::sourceSentence(ASRModel engine) {
    switch (engine) {
        case ASRModel::parakeetV3: return "WER publiés par NVIDIA pour Parakeet TDT 0.6B v3 (benchmark FLEURS).";
        case ASRModel::qwen3ASR:
            return "Chiffres officiels de Qwen3-ASR 0.6B, avant quantification 8 bits. Pour la plupart des "
                   "langues, aucun chiffre n'est publié.";
        case ASRModel::nbWhisperMedium: return "NbAiLab ne publie pas de WER pour NB-Whisper Medium.";
        case ASRModel::kbWhisperMedium:
            return "WER publiés par KBLab pour kb-whisper-medium (FLEURS, CommonVoice, NST).";
        case ASRModel::kotobaWhisper:
            return "CER publiés par Kotoba Technologies pour kotoba-whisper-v2.0, dont la v2.2 reprend les poids.";
        case ASRModel::openAILiveTranscribe: return "OpenAI ne publie pas de taux d'erreur par langue.";
    }
    return {};
}

const std::string& ASRLanguageInfo::recommendationNote() {
    // The limit is formatted from recommendedThreshold, the same constant make() tests against, so
    // the advice and the tiers cannot disagree.
    static const std::string note = "Nous recommandons un WER de " + formatRate(recommendedThreshold, 0) + " maximum.";
    return note;
}

ASREngineAvailability ASREngineAvailability::everyEngine() {
    ASREngineAvailability availability;
    // Each engine owns the bit at the position of its enumerator value: value 2 sets the bit worth
    // 4. The values must therefore stay below the number of bits in an unsigned int.
    for (ASRModel model : EnumTraits<ASRModel>::cases) availability.runnable_ |= 1u << static_cast<unsigned>(model);
    return availability;
}

ASREngineAvailability ASREngineAvailability::only(std::initializer_list<ASRModel> models) {
    ASREngineAvailability availability;
    for (ASRModel model : models) availability.runnable_ |= 1u << static_cast<unsigned>(model);
    return availability;
}

ASREngineAvailability ASREngineAvailability::with(ASRModel model) const {
    // Works on a copy, so the set it is called on keeps its engines unchanged.
    ASREngineAvailability availability = *this;
    availability.runnable_ |= 1u << static_cast<unsigned>(model);
    return availability;
}

bool ASREngineAvailability::canRun(ASRModel model) const {
    return (runnable_ & (1u << static_cast<unsigned>(model))) != 0;
}

std::optional<ASRLanguageInfo> ASRLanguageInfo::make(Language language, ASRModel engine) {
    return make(language, engine, ASREngineAvailability::everyEngine());
}

std::optional<ASRLanguageInfo> ASRLanguageInfo::make(Language language, ASRModel engine,
                                                     const ASREngineAvailability& availability) {
    // No info exists for this engine, so callers must test the result before using it.
    if (engine == ASRModel::openAILiveTranscribe) return std::nullopt;
    const std::string_view code = rawValue(language);

    // Starts as unsupported without a score, and stays so when the language is not in the engine's
    // table.
    ASRLanguageInfo info{engine, language, ASRLanguageTier::unsupported, std::nullopt, std::nullopt, {}};
    const auto& table = scoreTable(engine);
    if (auto it = table.find(code); it != table.end()) {
        info.score = it->second;
        auto rate = it->second.representativeRate();
        // Without a rate the threshold cannot be applied, so the tier is unknown. A rate exactly
        // at the threshold still counts as recommended.
        if (!rate)
            info.tier = ASRLanguageTier::unknown;
        else
            info.tier = *rate <= recommendedThreshold ? ASRLanguageTier::recommended : ASRLanguageTier::aboveThreshold;
    }

    std::vector<Alternative> others;
    for (ASRModel other : kOnDeviceEngines) {
        // Availability limits only the alternatives; the engine asked about is described even when
        // it cannot run.
        if (other == engine || !availability.canRun(other)) continue;
        const auto& t = scoreTable(other);
        if (auto it = t.find(code); it != t.end()) others.push_back({other, it->second});
    }
    // An engine without a rate goes behind one that has a rate, and ties keep the order of
    // kOnDeviceEngines. For Finnish, parakeetV3 has a figure and qwen3ASR has none, so parakeetV3
    // comes first.
    std::stable_sort(others.begin(), others.end(),
                     [](const Alternative& a, const Alternative& b) { return rankRate(a.score) < rankRate(b.score); });
    for (const auto& a : others) info.alternatives.push_back(a.engine);

    // Both of these tiers are set only when a table entry was found, so info.score holds a value
    // and can be dereferenced below.
    if ((info.tier == ASRLanguageTier::aboveThreshold || info.tier == ASRLanguageTier::unknown) && !others.empty()) {
        const Alternative& first = others.front();
        const auto g = first.score.representativeRate();
        // An unpublished rate counts as infinite, so a known rate within the threshold is an
        // improvement on it.
        const double own = info.score->representativeRate().value_or(std::numeric_limits<double>::infinity());
        // Word and character error rates measure different things, so a lower number proves
        // nothing unless the metrics match. Only the first-ranked alternative is considered; if it
        // fails this test, the next one is not tried.
        if (g && *g <= recommendedThreshold && first.score.metric == info.score->metric && *g < own) {
            info.betterAlternative = first;
        }
    }
    return info;
}

std::optional<ASRModel> ASRLanguageInfo::bestEngine(Language language) {
    return bestEngine(language, ASREngineAvailability::everyEngine());
}

std::optional<ASRModel> ASRLanguageInfo::bestEngine(Language language, const ASREngineAvailability& availability) {
    // When this engine can run and is recommended for the language it is chosen outright, even if
    // another engine has a lower rate. Otherwise it competes with the rest below.
    if (availability.canRun(ASRModel::parakeetV3)) {
        auto parakeet = make(language, ASRModel::parakeetV3);
        if (parakeet && parakeet->tier == ASRLanguageTier::recommended) return ASRModel::parakeetV3;
    }

    std::optional<ASRLanguageInfo> best;
    for (ASRModel engine : kOnDeviceEngines) {
        if (!availability.canRun(engine)) continue;
        // Only the tier and score are used here, so the alternatives that make() also lists need
        // no filtering by availability.
        auto candidate = make(language, engine);
        // Skipping unsupported languages also guarantees that each remaining candidate has a
        // score, which the rate comparison below dereferences.
        if (!candidate || candidate->tier == ASRLanguageTier::unsupported) continue;
        if (!best) {
            best = std::move(candidate);
            continue;
        }
        bool replace = false;
        // A smaller enumerator counts as the better tier, so reordering ASRLanguageTier would
        // change which engine is chosen.
        if (candidate->tier < best->tier) {
            replace = true;
        } else if (candidate->tier == best->tier) {
            // At the same tier an engine made for this one language beats a
            // multilingual one; between two of a kind the lower rate wins.
            const bool candidateKnowsOne = knowsOneLanguage(candidate->engine);
            if (candidateKnowsOne != knowsOneLanguage(best->engine))
                replace = candidateKnowsOne;
            else
                replace = rankRate(*candidate->score) < rankRate(*best->score);
        }
        if (replace) best = std::move(candidate);
    }
    // No runnable engine knows the language, for example Japanese when only parakeetV3 is
    // available.
    if (!best) return std::nullopt;
    return best->engine;
}

std::string ASRLanguageInfo::qualityLabel() const {
    const auto rate = score ? score->representativeRate() : std::nullopt;
    switch (tier) {
        case ASRLanguageTier::recommended:
            // The bounds are inclusive and tested from the strictest up: 5 still earns the first
            // label, while 5.04 falls to the second.
            if (rate && *rate <= 5) return "Excellente qualité";
            if (rate && *rate <= 10) return "Très bonne qualité";
            return "Bonne qualité";
        case ASRLanguageTier::aboveThreshold:
            // A rate of exactly 25 still gets the middle label; a higher or missing one gets the
            // lowest.
            if (rate && *rate <= 25) return "Qualité moyenne";
            return "Qualité faible";
        case ASRLanguageTier::unknown: return "Qualité non mesurée";
        case ASRLanguageTier::unsupported: return "Ne comprend pas cette langue";
    }
    return {};
}

std::string ASRLanguageInfo::rateLabel() const {
    if (!score) return "Non supporté";
    const std::string metric(rawValue(score->metric));
    // Checked before rateText(), which would otherwise leave the metric followed by nothing.
    if (score->benchmarks.empty()) return metric + " inconnu";
    return metric + " " + rateText(*score);
}

std::string ASRLanguageInfo::alternativesText() const {
    // A general phrase keeps the sentence in summary() complete when no other runnable engine
    // knows the language.
    if (alternatives.empty()) return "un autre modèle ASR";
    std::string text(modelName(alternatives[0]));
    // At most two engines are named; as make() sorted the list, they are the two best ranked.
    if (alternatives.size() > 1) text += " ou " + std::string(modelName(alternatives[1]));
    return text;
}

std::string ASRLanguageInfo::summary() const {
    const std::string name(modelName(engine));
    // Returns early because the sentences below need a score, which an unsupported language lacks.
    if (tier == ASRLanguageTier::unsupported)
        return "Non supporté par " + name + " : essayer " + alternativesText() + ".";

    std::string text;
    if (tier == ASRLanguageTier::unknown) {
        text = name + " reconnaît cette langue, mais son taux d'erreur n'est pas publié.";
    } else {
        // make() supplies a score with both tiers that reach this branch; the fallbacks keep an
        // info filled in some other way from dereferencing an empty optional.
        const std::string metric(score ? rawValue(score->metric) : std::string_view("WER"));
        text = metric + " " + name + " : " + (score ? rateText(*score) : std::string()) + ", " +
               (tier == ASRLanguageTier::recommended ? "dans la limite des" : "au-dessus des") + " " +
               formatRate(recommendedThreshold, 0) + " recommandés.";
    }
    // Follows either sentence above, since a better engine can exist for a rate over the threshold
    // and for an unpublished one.
    if (betterAlternative && !betterAlternative->score.benchmarks.empty()) {
        text += " " + std::string(modelName(betterAlternative->engine)) +
                " fait mieux : " + std::string(rawValue(betterAlternative->score.metric)) + " " +
                rateText(betterAlternative->score) + ".";
    }
    return text;
}

std::string ASRLanguageInfo::sourceText() const {
    // Without a score there are no sources to cite, so the summary's explanation is shown instead.
    if (!score) return summary();
    if (score->benchmarks.empty()) return std::string(sourceSentence(engine));
    std::string text;
    for (const auto& b : score->benchmarks) {
        // The separator goes in front of each benchmark but the first, so German with parakeetV3
        // reads "FLEURS 5,04 % · CoVoST 4,84 %".
        if (!text.empty()) text += " \u00B7 ";
        text += b.dataset + " " + formatRate(b.value, 2);
    }
    return text;
}

}  // namespace tessarine
