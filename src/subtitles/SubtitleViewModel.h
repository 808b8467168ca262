#pragma once
// The subtitle overlay's decisions, made again on every redraw from the
// coordinator's published state, the application status, the learner's
// profile and the display settings: which of the four states is drawn
// (start-up or shutdown transition, the current segment, a capture status,
// the idle line), how a timed cue is cut into lines, which grey upcoming
// words fit after its last line and which go to an extra line, whether the
// previous cue's last line and that extra line have room (from the heights
// the view measured), the ready line, the translation line, which easy words
// are dimmed, and what a word's definition card gets as its context.
//
// The Qt view (ui::SubtitleView) draws what this answers, reports its
// measured heights and forwards the pointer and clicks; the binding to the
// live services hands in the inputs and the actions.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "model/AppStateService.h"
#include "model/ClickableToken.h"
#include "model/Color.h"
#include "model/Segment.h"
#include "model/UserProfile.h"
#include "platform/Uuid.h"
#include "subtitles/PlayerViewModel.h"
#include "subtitles/SubtitleLayout.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine {

class UserDefaults;

// The stored display settings the overlay reads, with their defaults.
struct SubtitleDisplaySettings {
    static constexpr const char* kCueLineWidthKey = "cueLineWidth";
    static constexpr const char* kCueMaxLinesKey = "cueMaxLines";
    static constexpr const char* kWindowOpacityKey = "windowOpacity";
    static constexpr const char* kWindowBackgroundColorKey = "windowBackgroundColor";
    static constexpr const char* kStreamingPlatformKey = "streamingPlatform";
    static constexpr const char* kMaxSubtitleLinesKey = "maxSubtitleLines";
    static constexpr const char* kSubtitleFontSizeKey = "subtitleFontSize";
    static constexpr const char* kTranslationFontSizeKey = "translationFontSize";
    static constexpr const char* kWordsPerLineKey = "wordsPerLine";
    static constexpr const char* kTranslationOnPauseKey = "translationOnPause";
    static constexpr const char* kShowTranslationKey = "showTranslation";
    static constexpr const char* kChillModeEnabledKey = "chillModeEnabled";

    std::string cueLineWidth = "wide";
    std::int64_t cueMaxLines = 2;
    // A transparency: the backdrop is drawn at 1 - value.
    double windowOpacity = 0.45;
    std::string windowBackgroundColor = "#1C1C1E";
    std::string streamingPlatform = "autoDetect";
    std::int64_t maxSubtitleLines = 1;
    double subtitleFontSize = 23;
    double translationFontSize = 18;
    std::int64_t wordsPerLine = 8;
    bool translationOnPause = true;
    bool showTranslation = true;
    bool chillModeEnabled = false;

    // The stored values; a key that is absent or of another type keeps its
    // default.
    static SubtitleDisplaySettings read(const UserDefaults& defaults);
    // Every key above.
    static const std::vector<std::string>& keys();
};

// The heights the view measured last (logical pixels); never reset.
struct SubtitleMeasurements {
    double contentHeight = 0;
    bool measuredWithPrevious = false;
    double cueLineHeight = 0;
    bool measuredWithOverflow = false;
    double overflowLineHeight = 0;
};

// The mascot's expressions the overlay shows (the view draws them with
// the player window's mascot picture of the same name).
enum class OverlayMascot { stoked, cruise, wink };

// What the overlay draws now; the first that holds wins.
enum class SubtitleOverlayState { transition, segment, status, idle };

class SubtitleViewModel {
public:
    // The constants of the cue layout.
    static constexpr int kStandardCharacterLimit = 44;
    static constexpr int kWideCharacterLimitMax = 100;
    static constexpr double kUpcomingScale = 0.86;
    static constexpr double kPreviousLineScale = 0.82;
    static constexpr double kRoomBelowBlock = 16;
    static constexpr double kDimmingProficiencyFloor = 0.2;
    static constexpr double kChipSpacing = 3;
    static constexpr double kCueLineSpacing = 2;
    static constexpr double kRollingRowHeight = 32;

    // What the view reads besides the settings. The pointers belong to the
    // binding and stay valid while this model is drawn.
    struct Inputs {
        const PlayerViewModel::State* player = nullptr;
        // A timed engine feeds the cue pipeline (else the rolling line).
        bool usesTimedPipeline = false;
        // History entries' translations, by segment id.
        const std::map<Uuid, std::string>* historyTranslations = nullptr;
        AppStatus appStatus;
        UserProfile profile;
    };

    // What the overlay asks of the services.
    struct Actions {
        // The word whose card is open; none closes it.
        std::function<void(std::optional<ClickableToken>)> showDefinitionFor;
        // The segment holding the token (the coordinator's search).
        std::function<std::optional<Segment>(const ClickableToken&)> segmentContainingToken;
        // Adds the word with the line it came from (or none).
        std::function<void(const ClickableToken&, const Segment*)> addToVocabulary;
        // The manual translate button.
        std::function<void()> translateOnPause;
        // The difficulty scorer's verdict for a word.
        std::function<bool(const std::string& word, Language language, double threshold)> isDifficult;
        // Frequency ranks for the learner language.
        std::function<void(Language)> ensureDifficultyLoaded;
        // The interface language's text for a key (the key itself when the
        // table has none).
        std::function<std::string(std::string_view key)> localizedString;
    };

    struct LineSplit {
        std::vector<ClickableToken> first;
        std::vector<ClickableToken> second;
        const std::vector<ClickableToken>& last() const { return second.empty() ? first : second; }
    };

    struct UpcomingFit {
        std::vector<std::string> fit;
        std::vector<std::string> rest;
    };

    struct OptionalLines {
        bool showPrevious = false;
        bool showOverflow = false;
        bool operator==(const OptionalLines&) const = default;
    };

    // The listening pill's text: the ready text, then, for a named platform
    // with a colour and a language with a preposition, the preposition and
    // the platform's name in bold in its colour.
    struct ReadyLine {
        std::string readyText;
        std::optional<std::string> preposition;
        std::optional<std::string> platformName;
        Color platformColor;
        // The line as plain text, single spaces between its parts.
        std::string plainText() const;
    };

    struct TranslationLine {
        bool shown = false;
        std::string text;
        // The small spinner before the text (live, still empty).
        bool spinner = false;
    };

    SubtitleViewModel(Actions actions, double availableWidth, double availableHeight);

    // ---- Inputs -------------------------------------------------------------------
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }
    void setSettings(SubtitleDisplaySettings settings) { settings_ = std::move(settings); }
    const SubtitleDisplaySettings& settings() const { return settings_; }
    void setAvailableSize(double width, double height);
    double availableWidth() const { return availableWidth_; }
    double availableHeight() const { return availableHeight_; }
    const SubtitleMeasurements& measurements() const { return measurements_; }
    const std::optional<Uuid>& hoveredTokenId() const { return hoveredTokenId_; }
    bool showFullText() const { return showFullText_; }

    // ---- The state and its views --------------------------------------------------
    SubtitleOverlayState overlayState() const;
    static SubtitleOverlayState chooseState(const AppStatus& appStatus, const PlayerViewModel::State& player);
    // Transition: `wink` while shutting down ("power"), `cruise` otherwise.
    static OverlayMascot transitionExpression(const AppStatus& appStatus);
    // Idle, not capturing: `cruise` after a session with history, else
    // `stoked`; the text under it.
    OverlayMascot idleExpression() const;
    std::string idleText() const;
    ReadyLine readyLine() const;
    static ReadyLine readyLine(const std::string& streamingPlatform, Language interfaceLanguage);
    // Backdrop (segment block and listening pill): the stored colour, black
    // when unreadable, at opacity 1 - "windowOpacity".
    Color backdropColor() const;
    static Color backdropColor(const SubtitleDisplaySettings& settings);
    static double backdropOpacity(double windowOpacity) { return 1.0 - windowOpacity; }

    // ---- The segment block ------------------------------------------------------------
    int lineCharacterLimit() const;
    static int lineCharacterLimit(const std::string& cueLineWidth, double availableWidth, double subtitleFontSize);
    LineSplit splitLines(const Segment& segment) const;
    static LineSplit splitLines(const Segment& segment, bool wide, int characterLimit);
    UpcomingFit fitUpcomingWords(const std::vector<ClickableToken>& lastLine) const;
    static UpcomingFit fitUpcomingWords(const std::vector<ClickableToken>& lastLine,
                                        const std::vector<std::string>& upcomingWords, bool inHistoryMode,
                                        int characterLimit);
    double overflowLineHeightOrEstimate() const;
    static double overflowLineHeightOrEstimate(const SubtitleMeasurements& measurements, double subtitleFontSize);
    OptionalLines optionalLineFit() const;
    static OptionalLines optionalLineFit(bool usesTimedPipeline, bool hasPrevious, double availableHeight,
                                         const SubtitleMeasurements& measurements, std::int64_t cueMaxLines,
                                         double subtitleFontSize);
    // Stores the drawn block's height with the flags it was drawn with;
    // true when anything changed (the view redraws then).
    bool recordMeasurement(bool showPrevious, bool showOverflow, const Segment& segment, double height);
    // The measured height of the first cue line and of the extra line.
    bool recordCueLineHeight(double height);
    bool recordOverflowLineHeight(double height);
    // With a timed engine and "cueMaxLines" 3 or more, an empty extra line
    // keeps its room.
    bool reservesOverflowLine() const;

    bool pausedOrHistory() const;
    // The last line of the previous segment, when it is drawn.
    std::optional<std::vector<ClickableToken>> previousLine(bool showPrevious) const;
    double previousLineOpacity() const { return pausedOrHistory() ? 0.35 : 0.45; }
    bool reviewedCueFrameActive() const { return pausedOrHistory() && inputs_.usesTimedPipeline; }
    // "🌍 CHILL MODE", "🎧 FRENCH" (rolling line) or none.
    std::optional<std::string> cueHeader() const;
    // The rolling line's tokens: all with the full text or few enough, else
    // the last "wordsPerLine" (below 1 counts as 8).
    std::vector<ClickableToken> visibleTokens(const Segment& segment) const;
    TranslationLine translationLine(const Segment& segment) const;
    // The badge's text from the string tables under kIdiomBadgeKey, with
    // the count in place of "%lld" ("2 idiom(s) detected" without an
    // entry); none without idioms.
    static constexpr const char* kIdiomBadgeKey = "%lld idiom(s) detected";
    std::optional<std::string> idiomBadge(const Segment& segment) const;
    bool showsManualTranslateButton() const;

    // ---- Word chips ------------------------------------------------------------------------
    double chipFontSize(std::optional<double> size = std::nullopt) const {
        return size.value_or(settings_.subtitleFontSize);
    }
    bool isHovered(const ClickableToken& token) const { return hoveredTokenId_ == token.id; }
    bool shouldDeemphasize(const ClickableToken& token) const;
    // The card opens for the token whose id `showDefinitionFor` has.
    bool isDefinitionShown(const ClickableToken& token) const;
    struct DefinitionContext {
        std::string sentence;
        std::optional<std::string> translation;
    };
    std::optional<DefinitionContext> definitionContext(const ClickableToken& token) const;

    // ---- What the view forwards ---------------------------------------------------------
    // True when the hovered token changed.
    bool hover(const ClickableToken& token, bool entered);
    void tap(const ClickableToken& token);
    void dismissDefinition();
    void toggleFullText() { showFullText_ = !showFullText_; }
    void addTokenToVocabulary(const ClickableToken& token);
    void translateDisplayedText();

private:
    const PlayerViewModel::State& player() const;
    // Re-asks for frequency ranks when the learner language changed.
    void followTargetLanguage();

    Actions actions_;
    Inputs inputs_;
    SubtitleDisplaySettings settings_;
    double availableWidth_;
    double availableHeight_;
    SubtitleMeasurements measurements_;
    std::optional<Uuid> hoveredTokenId_;
    bool showFullText_ = false;
    std::optional<Language> difficultyLanguage_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
