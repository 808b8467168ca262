#pragma once
// The engine language catalog: for each on-device speech engine and each
// language, whether the engine understands it and how well, by the error
// rates its makers published; the verdict for one engine and one language
// (ASRLanguageInfo), the best engine for a language, and the French labels
// and sentences the views show. The remote engine has no table and gets no
// verdict.
//
// Pure functions over fixed tables built once on first use; thread-safe.

#include "model/ASRModel.h"
#include "model/Language.h"
#include "model/RawValueEnum.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

enum class ErrorMetric { wer, cer };

template <>
struct EnumTraits<ErrorMetric> {
    static constexpr std::string_view typeName = "ErrorMetric";
    static constexpr std::array cases{ErrorMetric::wer, ErrorMetric::cer};
};

// "WER" or "CER", also the text shown.
constexpr std::string_view rawValue(ErrorMetric metric) { return metric == ErrorMetric::wer ? "WER" : "CER"; }

struct Benchmark {
    std::string dataset;  // name of the test set
    double value = 0;     // error rate in percent

    bool operator==(const Benchmark&) const = default;
};

struct LanguageScore {
    ErrorMetric metric = ErrorMetric::wer;
    // The first is the language's representative rate; none published means
    // the engine understands the language but no rate is known.
    std::vector<Benchmark> benchmarks;

    std::optional<double> representativeRate() const {
        if (benchmarks.empty()) return std::nullopt;
        return benchmarks.front().value;
    }
    bool operator==(const LanguageScore&) const = default;
};

// Best first.
enum class ASRLanguageTier { recommended, aboveThreshold, unknown, unsupported };

// Which on-device engines can run on this system. A GPU engine needs a text
// generator, which not every system has; an engine that cannot run is never
// recommended or named as an alternative to try. A value, thread-safe.
class ASREngineAvailability {
public:
    // Every engine: the catalog's view regardless of the system.
    static ASREngineAvailability everyEngine();
    // Only these engines.
    static ASREngineAvailability only(std::initializer_list<ASRModel> models);

    // The same with `model` able to run.
    ASREngineAvailability with(ASRModel model) const;

    bool canRun(ASRModel model) const;
    bool operator==(const ASREngineAvailability&) const = default;

private:
    unsigned runnable_ = 0;  // one bit per ASRModel case
};

// Language code -> score of one engine.
using ASRScoreTable = std::map<std::string, LanguageScore, std::less<>>;

struct ASRLanguageInfo {
    struct Alternative {
        ASRModel engine;
        LanguageScore score;
        bool operator==(const Alternative&) const = default;
    };

    // A representative rate up to this (percent) is recommended.
    static constexpr double recommendedThreshold = 15;

    ASRModel engine;
    Language language;
    ASRLanguageTier tier;
    std::optional<LanguageScore> score;  // none when unsupported
    std::optional<Alternative> betterAlternative;
    std::vector<ASRModel> alternatives;  // other on-device engines knowing the language, best first

    // The verdict of one engine for one language; none for the remote engine.
    static std::optional<ASRLanguageInfo> make(Language language, ASRModel engine);
    // The same, with alternatives (and the better one) only among the
    // engines that can run.
    static std::optional<ASRLanguageInfo> make(Language language, ASRModel engine,
                                               const ASREngineAvailability& availability);
    // The recommended on-device engine for a language; none when no on-device
    // engine understands it. Never the remote engine.
    static std::optional<ASRModel> bestEngine(Language language);
    // The same among the engines that can run; none when none of them
    // understands the language.
    static std::optional<ASRModel> bestEngine(Language language, const ASREngineAvailability& availability);
    // The engine's table; empty for the remote engine.
    static const ASRScoreTable& scoreTable(ASRModel engine);
    // Where an engine's figures come from, in French.
    static std::string_view sourceSentence(ASRModel engine);
    // "Nous recommandons un WER de 15 % maximum." (no-break space before %).
    static const std::string& recommendationNote();

    // "Excellente qualité", "Qualité moyenne", ...
    std::string qualityLabel() const;
    // "WER 4,85 %", "WER inconnu" or "Non supporté".
    std::string rateLabel() const;
    // One French sentence on the verdict, naming a better alternative.
    std::string summary() const;
    // The first two alternatives' model names joined by " ou ", or
    // "un autre modèle ASR".
    std::string alternativesText() const;
    // The benchmarks ("FLEURS 4,85 % · CoVoST 6,80 %"), the engine's source
    // sentence when none is published, or the summary when unsupported.
    std::string sourceText() const;
};

// The value with exactly `fractionDigits` fraction digits in French
// conventions, then a no-break space and "%": 4.85 with 2 gives "4,85 %".
std::string formatRate(double value, int fractionDigits);

}  // namespace tessarine
