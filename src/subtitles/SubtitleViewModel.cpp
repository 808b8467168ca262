/*
 * Turns the player's state, the display settings and the heights measured by the view into what
 * the subtitle overlay shows. Static functions hold most of the rules and take their values as
 * arguments; the members of the same name feed them the current inputs. Layout is a loop: the view
 * draws the optional lines chosen here, reports the heights it got, and the next choice is
 * computed from them. What the learner does goes out through callbacks, each tested before it is
 * called, so an unset one does nothing.
 */
#include "subtitles/SubtitleViewModel.h"

#include "model/LocalizedStatusTexts.h"
#include "model/StreamingPlatform.h"
#include "model/TimedWord.h"
#include "model/TokenAnalyzer.h"
#include "platform/UserDefaults.h"
#include "subtitles/BreakLexicon.h"
#include "subtitles/LineBalancer.h"

#include <algorithm>
#include <cmath>

namespace tessarine {
namespace {

// Stands in when no player is set. Being static, it outlives the reference that player() returns.
const PlayerViewModel::State& emptyPlayerState() {
    static const PlayerViewModel::State state;
    return state;
}

// Length as shown, with one space between words: two words of 2 and 3 characters give 6. This must
// agree with the character limit it is subtracted from.
int lineLength(const std::vector<ClickableToken>& line) {
    if (line.empty()) return 0;
    int length = static_cast<int>(line.size()) - 1;
    for (const ClickableToken& token : line) length += LineBalancer::characterCount(token.text);
    return length;
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------

SubtitleDisplaySettings SubtitleDisplaySettings::read(const UserDefaults& defaults) {
    // A key without a stored value leaves its field at the default. Values are taken as stored;
    // range checks happen where they are used.
    SubtitleDisplaySettings s;
    if (auto v = defaults.stringValue(kCueLineWidthKey)) s.cueLineWidth = *v;
    if (auto v = defaults.intValue(kCueMaxLinesKey)) s.cueMaxLines = *v;
    if (auto v = defaults.doubleValue(kWindowOpacityKey)) s.windowOpacity = *v;
    if (auto v = defaults.stringValue(kWindowBackgroundColorKey)) s.windowBackgroundColor = *v;
    if (auto v = defaults.stringValue(kStreamingPlatformKey)) s.streamingPlatform = *v;
    if (auto v = defaults.intValue(kMaxSubtitleLinesKey)) s.maxSubtitleLines = *v;
    if (auto v = defaults.doubleValue(kSubtitleFontSizeKey)) s.subtitleFontSize = *v;
    if (auto v = defaults.doubleValue(kTranslationFontSizeKey)) s.translationFontSize = *v;
    if (auto v = defaults.intValue(kWordsPerLineKey)) s.wordsPerLine = *v;
    if (auto v = defaults.boolValue(kTranslationOnPauseKey)) s.translationOnPause = *v;
    if (auto v = defaults.boolValue(kShowTranslationKey)) s.showTranslation = *v;
    if (auto v = defaults.boolValue(kChillModeEnabledKey)) s.chillModeEnabled = *v;
    return s;
}

const std::vector<std::string>& SubtitleDisplaySettings::keys() {
    // The same twelve keys that read() asks for. A setting added there belongs here too, or code
    // relying on this list will miss it.
    static const std::vector<std::string> all{kCueLineWidthKey,          kCueMaxLinesKey,         kWindowOpacityKey,
                                              kWindowBackgroundColorKey, kStreamingPlatformKey,   kMaxSubtitleLinesKey,
                                              kSubtitleFontSizeKey,      kTranslationFontSizeKey, kWordsPerLineKey,
                                              kTranslationOnPauseKey,    kShowTranslationKey,     kChillModeEnabledKey};
    return all;
}

std::string SubtitleViewModel::ReadyLine::plainText() const {
    std::string text = readyText;
    if (preposition && platformName) text += " " + *preposition + " " + *platformName;
    return text;
}

// ---- Inputs -------------------------------------------------------------------------

SubtitleViewModel::SubtitleViewModel(Actions actions, double availableWidth, double availableHeight)
    : actions_(std::move(actions)), availableWidth_(availableWidth), availableHeight_(availableHeight) {}

void SubtitleViewModel::setInputs(Inputs inputs) {
    mainThread_.check();
    inputs_ = std::move(inputs);
    // Runs after the inputs are replaced, as it reads the target language from them.
    followTargetLanguage();
}

void SubtitleViewModel::setAvailableSize(double width, double height) {
    mainThread_.check();
    availableWidth_ = width;
    availableHeight_ = height;
}

void SubtitleViewModel::followTargetLanguage() {
    mainThread_.check();
    const Language language = inputs_.profile.targetLanguage;
    if (difficultyLanguage_ == language) return;
    // Remembered before the request, so that repeated inputs with the same language ask for its
    // difficulty data once.
    difficultyLanguage_ = language;
    if (actions_.ensureDifficultyLoaded) actions_.ensureDifficultyLoaded(language);
}

const PlayerViewModel::State& SubtitleViewModel::player() const {
    mainThread_.check();
    // The reference is to the player's own state, not a copy: it is good only while that state
    // lives and the inputs still point to it.
    return inputs_.player ? *inputs_.player : emptyPlayerState();
}

// ---- The state -----------------------------------------------------------------------

SubtitleOverlayState SubtitleViewModel::chooseState(const AppStatus& appStatus, const PlayerViewModel::State& player) {
    if (appStatus.isTransitioning) return SubtitleOverlayState::transition;
    // A capture that ended by itself, or one that failed, is told over the
    // last line shown: under it, nobody would see why nothing comes.
    using Kind = PlayerViewModel::CaptureStatus::Kind;
    const Kind kind = player.captureStatus.kind();
    if (kind == Kind::captureLost || kind == Kind::error) return SubtitleOverlayState::status;
    // A segment on screen hides the remaining status messages, which show only when there is no
    // line to read.
    if (player.currentSegment) return SubtitleOverlayState::segment;
    if (player.captureStatus.statusMessage()) return SubtitleOverlayState::status;
    return SubtitleOverlayState::idle;
}

SubtitleOverlayState SubtitleViewModel::overlayState() const {
    mainThread_.check();
    return chooseState(inputs_.appStatus, player());
}

OverlayMascot SubtitleViewModel::transitionExpression(const AppStatus& appStatus) {
    return appStatus.statusIcon == "power" ? OverlayMascot::wink : OverlayMascot::cruise;
}

OverlayMascot SubtitleViewModel::idleExpression() const {
    mainThread_.check();
    // The same test as in idleText(), so that the mascot and the text agree on whether the session
    // has shown anything yet.
    return player().segmentHistory.empty() ? OverlayMascot::stoked : OverlayMascot::cruise;
}

std::string SubtitleViewModel::idleText() const {
    mainThread_.check();
    const Language language = inputs_.profile.appLanguage;
    return player().segmentHistory.empty() ? localizedStartHint(language) : localizedPausedText(language);
}

SubtitleViewModel::ReadyLine SubtitleViewModel::readyLine(const std::string& streamingPlatform,
                                                          Language interfaceLanguage) {
    ReadyLine line;
    line.readyText = localizedReadyText(interfaceLanguage);
    line.platformColor = Color{std::vector<double>{1, 1, 1, 1}};
    const auto platform = fromRawValue<StreamingPlatform>(streamingPlatform);
    // The early returns leave a line with the ready text alone in white. Preposition and platform
    // name are set together further down, after the accent and the preposition are both known to
    // exist.
    if (!platform) return line;
    const auto accent = accentColorHex(*platform);
    auto preposition = localizedOnPreposition(interfaceLanguage);
    if (!accent || !preposition) return line;
    line.preposition = std::move(preposition);
    line.platformName = std::string(displayName(*platform));
    // An accent that cannot be parsed keeps the white set above.
    if (auto color = Color::fromHex(*accent)) line.platformColor = *color;
    return line;
}

SubtitleViewModel::ReadyLine SubtitleViewModel::readyLine() const {
    return readyLine(settings_.streamingPlatform, inputs_.profile.appLanguage);
}

Color SubtitleViewModel::backdropColor(const SubtitleDisplaySettings& settings) {
    // An unreadable colour becomes opaque black. The alpha is then overwritten by the opacity
    // setting, whatever the colour text held, which needs a colour with four components.
    Color color = Color::fromHex(settings.windowBackgroundColor).value_or(Color{std::vector<double>{0, 0, 0, 1}});
    (*color.components)[3] = backdropOpacity(settings.windowOpacity);
    return color;
}

Color SubtitleViewModel::backdropColor() const { return backdropColor(settings_); }

// ---- Cue lines ------------------------------------------------------------------------

int SubtitleViewModel::lineCharacterLimit(const std::string& cueLineWidth, double availableWidth,
                                          double subtitleFontSize) {
    // Any text other than "wide" counts as standard, including an unknown one.
    if (cueLineWidth != "wide") return kStandardCharacterLimit;
    if (!std::isfinite(availableWidth)) return kStandardCharacterLimit;
    // Takes 32 off the width and counts 0.6 of the font size per character: a width of 800 at size
    // 20 gives 768 / 12 = 64, before the bounds below.
    const double q = (availableWidth - 32) / (subtitleFontSize * 0.6);
    // A font size of 0 makes the quotient infinite or not a number, which must not reach the
    // integer cast.
    if (!std::isfinite(q)) return kStandardCharacterLimit;
    const double truncated = std::trunc(q);
    // Bounded while still a double, so the cast at the end only sees values an int can hold.
    if (truncated < kStandardCharacterLimit) return kStandardCharacterLimit;
    if (truncated > kWideCharacterLimitMax) return kWideCharacterLimitMax;
    return static_cast<int>(truncated);
}

int SubtitleViewModel::lineCharacterLimit() const {
    return lineCharacterLimit(settings_.cueLineWidth, availableWidth_, settings_.subtitleFontSize);
}

SubtitleViewModel::LineSplit SubtitleViewModel::splitLines(const Segment& segment, bool wide, int characterLimit) {
    LineSplit split;
    // Wide lines are split afresh, because the segment's own break does not take the wide limit
    // into account. Standard width, or a single token, keeps the segment's break.
    if (wide && segment.tokens.size() > 1) {
        std::vector<TimedWord> words;
        words.reserve(segment.tokens.size());
        for (const ClickableToken& token : segment.tokens) {
            TimedWord word;
            word.text = token.text;
            word.confidence = 1;
            word.normalized = TokenAnalyzer::normalize(token.text);
            words.push_back(std::move(word));
        }
        const auto k = LineBalancer::bestBreak(words, LineBalancer::Metrics{characterLimit, characterLimit},
                                               BreakLexicon::forLanguage(segment.language));
        const int count = static_cast<int>(segment.tokens.size());
        // A break is used only if it leaves a word on both lines: 7 tokens broken at 4 give lines
        // of 4 and 3. Otherwise everything stays on the first line and the second is empty.
        if (!k || *k < 1 || *k >= count) {
            split.first = segment.tokens;
        } else {
            split.first.assign(segment.tokens.begin(), segment.tokens.begin() + *k);
            split.second.assign(segment.tokens.begin() + *k, segment.tokens.end());
        }
        return split;
    }
    const auto first = segment.firstLineTokens();
    const auto second = segment.secondLineTokens();
    split.first.assign(first.begin(), first.end());
    split.second.assign(second.begin(), second.end());
    return split;
}

SubtitleViewModel::LineSplit SubtitleViewModel::splitLines(const Segment& segment) const {
    return splitLines(segment, settings_.cueLineWidth == "wide", lineCharacterLimit());
}

SubtitleViewModel::UpcomingFit SubtitleViewModel::fitUpcomingWords(const std::vector<ClickableToken>& lastLine,
                                                                   const std::vector<std::string>& upcomingWords,
                                                                   bool inHistoryMode, int characterLimit) {
    UpcomingFit result;
    // In the history both lists stay empty, so live words do not appear beside an old entry.
    if (inHistoryMode || upcomingWords.empty()) return result;
    const int length = lineLength(lastLine);
    // Room left on the line, converted to characters at the scale of the upcoming words, less one.
    // A line already at or past the limit gives a negative budget, and every word goes to the
    // rest.
    int budget = static_cast<int>(std::trunc((characterLimit - length) / kUpcomingScale)) - 1;
    std::size_t i = 0;
    for (; i < upcomingWords.size(); ++i) {
        const int cost = LineBalancer::characterCount(upcomingWords[i]) + 1;
        // Stops at the first word that does not fit, so a shorter one behind it cannot jump ahead.
        // With a budget of 10, words of 4, 3 and 2 characters cost 5, 4 and 3: two fit, leaving 1,
        // and the third goes to the rest.
        if (budget < cost) break;
        budget -= cost;
        result.fit.push_back(upcomingWords[i]);
    }
    result.rest.assign(upcomingWords.begin() + static_cast<std::ptrdiff_t>(i), upcomingWords.end());
    return result;
}

SubtitleViewModel::UpcomingFit SubtitleViewModel::fitUpcomingWords(const std::vector<ClickableToken>& lastLine) const {
    return fitUpcomingWords(lastLine, player().upcomingWords, player().isInHistoryMode, lineCharacterLimit());
}

double SubtitleViewModel::overflowLineHeightOrEstimate(const SubtitleMeasurements& measurements,
                                                       double subtitleFontSize) {
    // A measured height wins; until there is one, the line is estimated from the font size.
    if (measurements.overflowLineHeight > 0) return measurements.overflowLineHeight;
    return std::round(subtitleFontSize * kUpcomingScale * 1.2);
}

double SubtitleViewModel::overflowLineHeightOrEstimate() const {
    return overflowLineHeightOrEstimate(measurements_, settings_.subtitleFontSize);
}

SubtitleViewModel::OptionalLines SubtitleViewModel::optionalLineFit(bool usesTimedPipeline, bool hasPrevious,
                                                                    double availableHeight,
                                                                    const SubtitleMeasurements& m,
                                                                    std::int64_t cueMaxLines, double subtitleFontSize) {
    if (!usesTimedPipeline) return {false, true};
    // Without both measured heights, or with unbounded room, there is nothing to compare, so the
    // optional lines are allowed.
    if (m.contentHeight <= 0 || m.cueLineHeight <= 0 || !std::isfinite(availableHeight)) return {hasPrevious, true};
    const double budget = availableHeight - kRoomBelowBlock;
    // The heights of the optional lines, each with its gap: 4 for the previous line, 2 for the
    // overflow line.
    const double p = m.cueLineHeight + 4;
    const double v = m.overflowLineHeight + 2;
    const double estimate = overflowLineHeightOrEstimate(m, subtitleFontSize);
    // The block's height without its optional lines. Those present when it was measured are taken
    // out again; otherwise they would be counted twice, and a line could be dropped merely because
    // it was showing.
    double base = m.contentHeight;
    if (m.measuredWithPrevious) base -= p;
    if (m.measuredWithOverflow) base -= cueMaxLines < 3 ? v : estimate + 2;
    // With three lines or more the overflow line has first claim on the room. With a budget of
    // 200, a base of 140, p at 44 and an estimate of 20, the overflow line needs 162 and shows;
    // adding the previous line needs 206, so that one gives way.
    if (cueMaxLines > 2) {
        const bool showOverflow = budget >= base + estimate + 2;
        if (!hasPrevious) return {false, showOverflow};
        const bool showPrevious = budget >= p + base + (showOverflow ? estimate + 2 : 0);
        return {showPrevious, showOverflow};
    }
    // Here the previous line comes first. With the same budget, base and p, and v at 22, it needs
    // 184 and shows; the overflow line would then need 206 and is left out.
    const bool showPrevious = hasPrevious && budget >= p + base;
    const bool showOverflow = budget >= v + base + (showPrevious ? p : 0);
    return {showPrevious, showOverflow};
}

SubtitleViewModel::OptionalLines SubtitleViewModel::optionalLineFit() const {
    return optionalLineFit(inputs_.usesTimedPipeline, player().previousSegment.has_value(), availableHeight_,
                           measurements_, settings_.cueMaxLines, settings_.subtitleFontSize);
}

bool SubtitleViewModel::reservesOverflowLine() const {
    mainThread_.check();
    // Must match the tests in optionalLineFit() and recordMeasurement(), which treat the overflow
    // line as part of the block under the same condition.
    return inputs_.usesTimedPipeline && settings_.cueMaxLines >= 3;
}

bool SubtitleViewModel::recordMeasurement(bool showPrevious, bool showOverflow, const Segment& segment, double height) {
    mainThread_.check();
    bool withOverflow = false;
    if (showOverflow) {
        // A reserved line takes up height even when it has no words. Otherwise the line counts
        // only if some upcoming words did not fit, since an allowed line without words adds no
        // height.
        if (inputs_.usesTimedPipeline && settings_.cueMaxLines > 2) {
            withOverflow = true;
        } else {
            const LineSplit split = splitLines(segment);
            withOverflow = !fitUpcomingWords(split.last()).rest.empty();
        }
    }
    // Tells the view whether anything changed, so that an identical measurement need not cause
    // another layout. The comparison is exact: the slightest difference in height counts as a
    // change.
    const bool changed = measurements_.contentHeight != height || measurements_.measuredWithPrevious != showPrevious ||
                         measurements_.measuredWithOverflow != withOverflow;
    // The height and the two flags describe one measurement and must be stored together, as
    // optionalLineFit() uses the flags to decide what to subtract from the height.
    measurements_.contentHeight = height;
    measurements_.measuredWithPrevious = showPrevious;
    measurements_.measuredWithOverflow = withOverflow;
    return changed;
}

bool SubtitleViewModel::recordCueLineHeight(double height) {
    mainThread_.check();
    if (measurements_.cueLineHeight == height) return false;
    measurements_.cueLineHeight = height;
    return true;
}

bool SubtitleViewModel::recordOverflowLineHeight(double height) {
    mainThread_.check();
    // A recorded height of 0 or less leaves the estimate from the font size in use.
    if (measurements_.overflowLineHeight == height) return false;
    measurements_.overflowLineHeight = height;
    return true;
}

// ---- The segment block ------------------------------------------------------------------

bool SubtitleViewModel::pausedOrHistory() const {
    mainThread_.check();
    return player().isCapturePaused || player().isInHistoryMode;
}

std::optional<std::vector<ClickableToken>> SubtitleViewModel::previousLine(bool showPrevious) const {
    mainThread_.check();
    if (!inputs_.usesTimedPipeline || !showPrevious || !player().previousSegment) return std::nullopt;
    LineSplit split = splitLines(*player().previousSegment);
    // Only the later line of the previous cue is kept, the one that comes just before the current
    // text; a cue on one line gives that line.
    return split.second.empty() ? std::move(split.first) : std::move(split.second);
}

std::optional<std::string> SubtitleViewModel::cueHeader() const {
    mainThread_.check();
    // Tested first, so this header shows on both pipelines. Without it, the timed pipeline has no
    // header.
    if (settings_.chillModeEnabled) return std::string("🌍 CHILL MODE");
    if (!inputs_.usesTimedPipeline) {
        std::string name(englishName(inputs_.profile.targetLanguage));
        // Works byte by byte, which suits plain ASCII names. The unsigned parameter matters,
        // because toupper is undefined for negative values other than EOF.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return "🎧 " + name;
    }
    return std::nullopt;
}

std::vector<ClickableToken> SubtitleViewModel::visibleTokens(const Segment& segment) const {
    mainThread_.check();
    // Falls back to 8 below 1, the same rule as the history's word windows.
    const std::int64_t perLine = settings_.wordsPerLine < 1 ? 8 : settings_.wordsPerLine;
    if (showFullText_ || static_cast<std::int64_t>(segment.tokens.size()) <= perLine) return segment.tokens;
    // The latest words: 12 tokens at 8 per line show the fifth to the twelfth. The size test above
    // keeps the iterator from moving before the first token.
    return {segment.tokens.end() - perLine, segment.tokens.end()};
}

SubtitleViewModel::TranslationLine SubtitleViewModel::translationLine(const Segment& segment) const {
    mainThread_.check();
    TranslationLine line;
    const auto& prefs = inputs_.profile.displayPreferences;
    // Both the display setting and the profile's preference must allow a translation.
    if (!settings_.showTranslation || !prefs.showTranslation) return line;
    if (prefs.showTranslationOnlyOnPause && player().isPlaying) return line;
    // Paused or browsing, the line comes from the segment itself; otherwise from the live
    // translation further down.
    if (pausedOrHistory()) {
        const bool hasAligned = segment.alignedTranslations && !segment.alignedTranslations->empty();
        // On the timed pipeline, a history entry may show its full sentence translation without
        // word alignment. In every other paused case aligned words are required.
        const bool historyFull = inputs_.usesTimedPipeline && player().isInHistoryMode &&
                                 segment.hasFullSentenceTranslation && segment.translatedText &&
                                 !segment.translatedText->empty();
        if (!(hasAligned || historyFull)) return line;
        if (!segment.translatedText || segment.translatedText->empty()) return line;
        line.shown = true;
        // Text that starts with a brace is not displayed, yet the line still counts as shown, with
        // empty text.
        line.text = segment.translatedText->front() == '{' ? std::string() : *segment.translatedText;
        return line;
    }
    const std::string& live = player().liveTranslation;
    // Stays visible while a translation is running, even before any text has come; the spinner
    // covers just that stretch and goes once there is text.
    if (live.empty() && !player().isLiveTranslating) return line;
    line.shown = true;
    line.text = live;
    line.spinner = player().isLiveTranslating && live.empty();
    return line;
}

std::optional<std::string> SubtitleViewModel::idiomBadge(const Segment& segment) const {
    mainThread_.check();
    if (segment.idioms.empty()) return std::nullopt;
    std::string text =
        actions_.localizedString ? actions_.localizedString(kIdiomBadgeKey) : std::string(kIdiomBadgeKey);
    const std::string count = std::to_string(segment.idioms.size());
    constexpr std::string_view placeholder = "%lld";
    // Puts the number of idioms in place of the first placeholder. A localized text without one is
    // returned unchanged, and without a localization callback the key itself serves as the text.
    if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), count);
    return text;
}

bool SubtitleViewModel::showsManualTranslateButton() const {
    mainThread_.check();
    return ManualPauseTranslateButton::isShown(player().isCapturePaused, settings_.translationOnPause);
}

// ---- Word chips ---------------------------------------------------------------------------

bool SubtitleViewModel::shouldDeemphasize(const ClickableToken& token) const {
    mainThread_.check();
    const auto& p = player();
    // Dimming applies to live playback only. Paused, in the history or with the full text open,
    // the learner is reading, and all words keep the same weight.
    if (showFullText_ || !p.isCapturing || p.isCapturePaused || p.isInHistoryMode) return false;
    const UserProfile& profile = inputs_.profile;
    // Below this level no word is dimmed. From there on, words that are not difficult for the
    // learner's level are.
    if (profile.proficiencyLevel < kDimmingProficiencyFloor) return false;
    if (!actions_.isDifficult) return false;
    return !actions_.isDifficult(token.text, profile.targetLanguage, profile.proficiencyLevel);
}

bool SubtitleViewModel::isDefinitionShown(const ClickableToken& token) const {
    mainThread_.check();
    // Compares ids rather than texts, so the same word elsewhere does not open a definition too.
    return player().showDefinitionFor && player().showDefinitionFor->id == token.id;
}

std::optional<SubtitleViewModel::DefinitionContext> SubtitleViewModel::definitionContext(
    const ClickableToken& token) const {
    mainThread_.check();
    if (!actions_.segmentContainingToken) return std::nullopt;
    const auto segment = actions_.segmentContainingToken(token);
    if (!segment) return std::nullopt;
    DefinitionContext context{segment->originalText, std::nullopt};
    const auto* translations = inputs_.historyTranslations;
    if (translations) {
        // A stored translation wins over the live one, as it belongs to this very segment.
        if (auto found = translations->find(segment->id); found != translations->end()) {
            context.translation = found->second;
            return context;
        }
    }
    const auto& p = player();
    // The live translation belongs to the segment now playing, so it is used only for a token of
    // that segment and outside the history. It may still be empty; for other segments the context
    // has no translation.
    if (p.currentSegment && p.currentSegment->id == segment->id && !p.isInHistoryMode)
        context.translation = p.liveTranslation;
    return context;
}

bool SubtitleViewModel::hover(const ClickableToken& token, bool entered) {
    mainThread_.check();
    const std::optional<Uuid> before = hoveredTokenId_;
    if (entered) {
        hoveredTokenId_ = token.id;
    } else if (hoveredTokenId_ == token.id) {
        // Leaving clears the hover only if this token still holds it. When the pointer moves from
        // A to B and B's entry arrives first, A's late exit must not clear B.
        hoveredTokenId_.reset();
    }
    return before != hoveredTokenId_;
}

void SubtitleViewModel::tap(const ClickableToken& token) {
    mainThread_.check();
    if (actions_.showDefinitionFor) actions_.showDefinitionFor(token);
}

void SubtitleViewModel::dismissDefinition() {
    mainThread_.check();
    // The callback that opens a definition also closes it, when given no token.
    if (actions_.showDefinitionFor) actions_.showDefinitionFor(std::nullopt);
}

void SubtitleViewModel::addTokenToVocabulary(const ClickableToken& token) {
    mainThread_.check();
    // A local copy, so the pointer passed below is good only during the call; a callback that
    // needs the segment later must copy it.
    std::optional<Segment> segment;
    if (actions_.segmentContainingToken) segment = actions_.segmentContainingToken(token);
    // A token whose segment is not found is added with the current segment as its context, or with
    // a null one when nothing is shown.
    if (!segment) segment = player().currentSegment;
    if (actions_.addToVocabulary) actions_.addToVocabulary(token, segment ? &*segment : nullptr);
}

void SubtitleViewModel::translateDisplayedText() {
    mainThread_.check();
    if (actions_.translateOnPause) actions_.translateOnPause();
}

}  // namespace tessarine
