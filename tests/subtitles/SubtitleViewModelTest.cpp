// The overlay's decisions as tables: the state it draws, the backdrop, the
// ready line, the cue's line limit and split, the upcoming words that fit,
// the optional lines from measured heights, the dimming of easy words and
// the definition card's context.

#include "subtitles/SubtitleViewModel.h"

#include "model/StreamingPlatform.h"
#include "support/SubtitleModelInputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace tessarine {
namespace {

// Each call makes a token that belongs to no segment, which the tests use for words the model
// can't trace back to a line.
ClickableToken token(std::string text, std::optional<CEFRLevel> level = std::nullopt) {
    return testsupport::subtitleToken(std::move(text), level);
}

// Splits the text into tokens of a French segment. The optional line break is a token index: 2
// puts the first two tokens on the first line.
Segment segmentOf(const std::string& words, std::optional<std::int64_t> lineBreak = std::nullopt) {
    return testsupport::subtitleSegment(words, "fr", lineBreak);
}

std::vector<std::string> texts(const std::vector<ClickableToken>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) out.push_back(t.text);
    return out;
}

// Holds the inputs the model draws from and records what the model asks for. A test changes state,
// settings, profile or appStatus, calls publish() to hand them over, and then reads the model's
// answer; without the publish, such a change isn't passed on.
class SubtitleViewModelTest : public ::testing::Test, protected testsupport::SubtitleModelInputs {
protected:
    // The first publish runs here, once all members exist, because it already triggers callbacks
    // that write to them.
    SubtitleViewModelTest() : model(makeActions(), 800, 260) { publish(); }

    // The callbacks capture this and act on the fixture's own fields, so they must not outlive the
    // fixture.
    SubtitleViewModel::Actions makeActions() {
        SubtitleViewModel::Actions actions;
        actions.showDefinitionFor = [this](std::optional<ClickableToken> t) { state.showDefinitionFor = t; };
        actions.segmentContainingToken = [this](const ClickableToken& t) -> std::optional<Segment> {
            // Search order is the current line, the previous one, then the history from newest to
            // oldest. The pointers refer to segments inside state and are used during this call
            // only; the caller gets a copy.
            std::vector<const Segment*> candidates;
            if (state.currentSegment) candidates.push_back(&*state.currentSegment);
            if (state.previousSegment) candidates.push_back(&*state.previousSegment);
            for (auto it = state.segmentHistory.rbegin(); it != state.segmentHistory.rend(); ++it)
                candidates.push_back(&*it);
            // Tokens match by id, not by text, so a word that occurs in two lines still leads to
            // the right one.
            for (const Segment* s : candidates)
                for (const auto& held : s->tokens)
                    if (held.id == t.id) return *s;
            return std::nullopt;
        };
        // The segment may be null, which is recorded as nullopt. Keeping its id rather than the
        // pointer means the record doesn't depend on how long the segment lives.
        actions.addToVocabulary = [this](const ClickableToken& t, const Segment* s) {
            added.emplace_back(t.text, s ? std::optional<Uuid>(s->id) : std::nullopt);
        };
        // Language and proficiency are ignored: a word is difficult exactly when the test put it
        // in the set.
        actions.isDifficult = [this](const std::string& word, Language, double) { return difficult.count(word) > 0; };
        // Logs each request, repeats included, so a test can tell one load from several.
        actions.ensureDifficultyLoaded = [this](Language language) { loaded.push_back(language); };
        return actions;
    }
    void publish() { publishTo(model); }

    std::set<std::string> difficult;
    std::vector<Language> loaded;
    std::vector<std::pair<std::string, std::optional<Uuid>>> added;
    // Declared last so that it is built after the containers its callbacks fill and destroyed
    // before them.
    SubtitleViewModel model;
};

// The rows run in order of precedence: a transition beats everything, an error or lost capture
// beats the line, the line beats the steps of a start, and idle is what remains.
TEST_F(SubtitleViewModelTest, ChoosesTheFirstStateThatHolds) {
    struct Case {
        bool transitioning;
        bool segment;
        PlayerViewModel::CaptureStatus status;
        SubtitleOverlayState expected;
    };
    using Status = PlayerViewModel::CaptureStatus;
    const Case cases[] = {
        {true, true, Status::error("x"), SubtitleOverlayState::transition},
        // An error and a lost capture are told over the last line; the
        // steps of a start leave the line shown.
        {false, true, Status::error("x"), SubtitleOverlayState::status},
        {false, true, Status::captureLost(), SubtitleOverlayState::status},
        {false, true, Status::loadingEngine(), SubtitleOverlayState::segment},
        {false, false, Status::loadingEngine(), SubtitleOverlayState::status},
        {false, false, Status::permissionDenied(), SubtitleOverlayState::status},
        {false, false, Status::capturing(), SubtitleOverlayState::idle},
        {false, false, Status::idle(), SubtitleOverlayState::idle},
    };
    // Each pass sets all three inputs, so nothing carries over from the case before it on the
    // shared model.
    for (const Case& c : cases) {
        appStatus.isTransitioning = c.transitioning;
        state.currentSegment = c.segment ? std::optional<Segment>(segmentOf("bonjour")) : std::nullopt;
        state.captureStatus = c.status;
        publish();
        EXPECT_EQ(model.overlayState(), c.expected);
    }
}

TEST_F(SubtitleViewModelTest, MascotWinksAtShutdownAndFollowsTheHistoryWhenIdle) {
    appStatus.statusIcon = "power";
    // This choice depends on the icon name alone and is static, so it needs no publish.
    EXPECT_EQ(SubtitleViewModel::transitionExpression(appStatus), OverlayMascot::wink);
    appStatus.statusIcon = "gear";
    EXPECT_EQ(SubtitleViewModel::transitionExpression(appStatus), OverlayMascot::cruise);

    profile.appLanguage = Language::french;
    publish();
    EXPECT_EQ(model.idleExpression(), OverlayMascot::stoked);
    EXPECT_EQ(model.idleText(), "Cliquez sur Démarrer pour commencer");
    // One past line is enough to change both the face and the text from an invitation to start
    // into a pause notice.
    state.segmentHistory.push_back(segmentOf("salut"));
    publish();
    EXPECT_EQ(model.idleExpression(), OverlayMascot::cruise);
    EXPECT_EQ(model.idleText(), "⏸️ En pause");
}

// The windowOpacity setting holds a transparency, so the drawn alpha is its complement: 0.45 gives
// 1 - 0.45 = 0.55.
TEST_F(SubtitleViewModelTest, BackdropIsTheStoredColourAtOneMinusTheTransparency) {
    const struct {
        double transparency;
        double opacity;
    } cases[] = {{0, 1}, {1, 0}, {0.45, 0.55}};
    for (const auto& c : cases) {
        settings.windowOpacity = c.transparency;
        const Color color = SubtitleViewModel::backdropColor(settings);
        // Component 3 is the alpha. The tolerance allows for rounding in the subtraction, and the
        // hex string below stays the same because it leaves alpha out.
        EXPECT_NEAR((*color.components)[3], c.opacity, 1e-12);
        EXPECT_EQ(color.hexString(), "#1C1C1E");
    }
    // Surrounding whitespace, lower case and a missing # are all accepted; text that isn't a
    // colour falls back to black.
    settings.windowBackgroundColor = " 1c1c1e\n";
    EXPECT_EQ(SubtitleViewModel::backdropColor(settings).hexString(), "#1C1C1E");
    settings.windowBackgroundColor = "zz";
    EXPECT_EQ(SubtitleViewModel::backdropColor(settings).hexString(), "#000000");
}

TEST_F(SubtitleViewModelTest, ReadyLineNamesAColouredPlatformWhenTheLanguageHasAPreposition) {
    const auto youtube = SubtitleViewModel::readyLine("youtube", Language::french);
    EXPECT_EQ(youtube.preposition, "sur");
    EXPECT_EQ(youtube.platformName, "YouTube");
    EXPECT_EQ(youtube.platformColor.hexString(),
              std::optional<std::string>(*accentColorHex(StreamingPlatform::youtube)));
    EXPECT_EQ(youtube.plainText(), youtube.readyText + " sur YouTube");

    // For these values no platform name is filled in, and the plain text is the ready text with
    // nothing appended.
    for (const char* platform : {"autoDetect", "standard", "tiktok"}) {
        const auto line = SubtitleViewModel::readyLine(platform, Language::french);
        EXPECT_FALSE(line.platformName) << platform;
        EXPECT_EQ(line.plainText(), line.readyText) << platform;
    }
    // Here the platform is known but the language has no preposition for it, so the name is
    // dropped too instead of being joined on without one.
    const auto japanese = SubtitleViewModel::readyLine("youtube", Language::japanese);
    EXPECT_FALSE(japanese.platformName);
    EXPECT_EQ(japanese.plainText(), japanese.readyText);
}

// The limit stays between 44 and 100: a width of 300 is raised to 44 and 3000 is cut to 100. A
// width that isn't finite or a font size of zero can't give a usable ratio and falls back to 44,
// as does the unknown spelling "Wide".
TEST(SubtitleViewModelLineLimit, GrowsWithTheWidthOnlyWhenWide) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* width;
        double available;
        double fontSize;
        int limit;
    } cases[] = {
        {"standard", 2000, 23, 44}, {"wide", 800, 23, 55}, {"wide", 300, 23, 44}, {"wide", 3000, 23, 100},
        {"wide", nan, 23, 44},      {"wide", inf, 23, 44}, {"wide", 800, 0, 44},  {"Wide", 3000, 23, 44},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubtitleViewModel::lineCharacterLimit(c.width, c.available, c.fontSize), c.limit)
            << c.width << " " << c.available;
}

TEST_F(SubtitleViewModelTest, SplitsWideCuesByTheBalancerAndOthersByTheirOwnBreak) {
    // One token of 75 characters exceeds the limit of 44, but lines break only between tokens, so
    // it stays whole on the first line and the second is empty.
    const Segment single = segmentOf("anticonstitutionnellementanticonstitutionnellementanticonstitutionnellement");
    EXPECT_EQ(SubtitleViewModel::splitLines(single, true, 44).first.size(), 1u);
    EXPECT_TRUE(SubtitleViewModel::splitLines(single, true, 44).second.empty());

    const Segment long_ =
        segmentOf("je pense que nous devrions partir maintenant parce que la nuit tombe très vite ici", 2);
    const auto wide = SubtitleViewModel::splitLines(long_, true, 44);
    EXPECT_FALSE(wide.second.empty());
    EXPECT_NE(wide.first.size(), 2u) << "the segment's own break is ignored when wide";
    // The split must neither lose nor repeat a token.
    EXPECT_EQ(wide.first.size() + wide.second.size(), long_.tokens.size());

    const auto standard = SubtitleViewModel::splitLines(long_, false, 44);
    EXPECT_EQ(texts(standard.first), (std::vector<std::string>{"je", "pense"}));
    // last() returns a reference to one of the two lines, so addresses are compared: the second
    // line when it has tokens, otherwise the first.
    EXPECT_EQ(&standard.last(), &standard.second);

    // 14 characters fit within 44, so even a wide cue is left on one line.
    const Segment shortCue = segmentOf("bonjour à tous");
    const auto oneLine = SubtitleViewModel::splitLines(shortCue, true, 44);
    EXPECT_EQ(oneLine.first.size(), 3u);
    EXPECT_EQ(&oneLine.last(), &oneLine.first);
}

TEST(SubtitleViewModelUpcoming, FitsWhatTheBudgetAllowsAndSendsTheRestToTheExtraLine) {
    const auto line = segmentOf("les uns").tokens;  // 7 characters
    const std::vector<std::string> words{"abc", "de", "fgh", "ijk"};
    // Each word costs its length plus one for the space before it: 4 + 3 + 4 + 4 = 15, well under
    // 42.
    const auto all = SubtitleViewModel::fitUpcomingWords(line, words, false, 44);
    EXPECT_EQ(all.fit, words);  // budget trunc(37 / 0.86) - 1 = 42
    EXPECT_TRUE(all.rest.empty());

    // This line has 54 characters, already over 44, so the budget is negative and all the words go
    // to the extra line in their order.
    const auto full = segmentOf("aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee").tokens;
    const auto none = SubtitleViewModel::fitUpcomingWords(full, words, false, 44);
    EXPECT_TRUE(none.fit.empty());
    EXPECT_EQ(none.rest, words);

    // In history mode upcoming words are dropped, not moved: the rest is empty as well, so the
    // extra line gets nothing.
    const auto history = SubtitleViewModel::fitUpcomingWords(line, words, true, 44);
    EXPECT_TRUE(history.fit.empty());
    EXPECT_TRUE(history.rest.empty());

    // 44 - 40 = 4 → trunc(4.65) - 1 = 3: "de" (3) fits, then "fgh" (4) does not.
    const auto partial = SubtitleViewModel::fitUpcomingWords(
        segmentOf("aaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb").tokens, {"de", "fgh", "i"}, false, 44);
    // The first word that doesn't fit ends the line, and everything from there on moves down
    // together, which keeps the spoken order.
    EXPECT_EQ(partial.fit, (std::vector<std::string>{"de"}));
    EXPECT_EQ(partial.rest, (std::vector<std::string>{"fgh", "i"}));
}

// The number of lines a cue may have sets the priority: with 2 the previous line is placed first,
// with 3 the extra line is. The other one is added only if room remains.
TEST(SubtitleViewModelOptionalLines, TheSettingDecidesWhichLineHasTheFirstClaim) {
    SubtitleMeasurements m;
    // Before any measurement: the previous line when there is one, the extra line allowed.
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, true, 107, m, 2, 23),
              (SubtitleViewModel::OptionalLines{true, true}));
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, false, 107, m, 3, 23),
              (SubtitleViewModel::OptionalLines{false, true}));
    // The rolling line never shows the previous line.
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(false, true, 107, m, 2, 23),
              (SubtitleViewModel::OptionalLines{false, true}));

    // The previous line costs 31, its height of 27 plus 4, and the extra line costs 26, its height
    // of 24 plus 2. Together with the base of 60 they need 117.
    m.contentHeight = 60;
    m.cueLineHeight = 27;
    m.overflowLineHeight = 24;
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, true, std::numeric_limits<double>::infinity(), m, 2, 23),
              (SubtitleViewModel::OptionalLines{true, true}));
    // Budget 91: base 60 + previous 31 fits; either line with the other does not.
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, true, 107, m, 2, 23),
              (SubtitleViewModel::OptionalLines{true, false}));
    // With three lines the extra line goes first: 60 + 26 = 86 fits in 91, and adding 31 for the
    // previous line would make 117.
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, true, 107, m, 3, 23),
              (SubtitleViewModel::OptionalLines{false, true}));
    // Plenty of room: both; no room: neither.
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, true, 200, m, 3, 23),
              (SubtitleViewModel::OptionalLines{true, true}));
    // 70 leaves a budget of 54, less than the base alone, so neither line is allowed.
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, true, 70, m, 2, 23),
              (SubtitleViewModel::OptionalLines{false, false}));

    // A measurement that held both lines is taken back to its base first.
    m.contentHeight = 60 + 31 + 26;
    // These flags say which lines the 117 already includes: 117 - 31 - 26 = 60, and the answer
    // matches the one above. Without that step the lines would count twice, and showing them would
    // be the reason to hide them.
    m.measuredWithPrevious = true;
    m.measuredWithOverflow = true;
    EXPECT_EQ(SubtitleViewModel::optionalLineFit(true, true, 107, m, 2, 23),
              (SubtitleViewModel::OptionalLines{true, false}));
}

TEST_F(SubtitleViewModelTest, ExtraLineHeightIsEstimatedUntilMeasuredAndReservedUnderThreeLines) {
    // 24 stands in until a height is recorded; a recorded height replaces it at once, with no
    // publish.
    EXPECT_EQ(model.overflowLineHeightOrEstimate(), 24);
    EXPECT_FALSE(model.reservesOverflowLine());
    settings.cueMaxLines = 3;
    publish();
    EXPECT_TRUE(model.reservesOverflowLine());
    model.recordOverflowLineHeight(21);
    EXPECT_EQ(model.overflowLineHeightOrEstimate(), 21);
    // The reserve needs timed cues as well as three lines; losing either one ends it.
    timed = false;
    publish();
    EXPECT_FALSE(model.reservesOverflowLine());
}

TEST_F(SubtitleViewModelTest, MeasurementCountsTheExtraLineOnlyWhenItHeldWords) {
    const Segment cue = segmentOf("les uns");
    state.currentSegment = cue;
    state.upcomingWords = {"abc"};
    publish();
    // The arguments say whether the previous line and the extra line were allowed, not whether the
    // extra line had words. The model works that out from the cue and the upcoming words, so it
    // must be given the cue that was measured.
    model.recordMeasurement(true, true, cue, 80);
    EXPECT_EQ(model.measurements().contentHeight, 80);
    EXPECT_TRUE(model.measurements().measuredWithPrevious);
    EXPECT_FALSE(model.measurements().measuredWithOverflow) << "every upcoming word fitted after the line";

    // Thirty words of cost 4 need 120 characters. Even at the highest limit of 100 the budget
    // after "les uns" is trunc(93 / 0.86) - 1 = 107, so some must overflow.
    state.upcomingWords.assign(30, "mot");
    publish();
    model.recordMeasurement(false, true, cue, 90);
    EXPECT_TRUE(model.measurements().measuredWithOverflow);

    state.upcomingWords.clear();
    settings.cueMaxLines = 3;
    publish();
    model.recordMeasurement(false, true, cue, 90);
    EXPECT_TRUE(model.measurements().measuredWithOverflow) << "the reserved line counts under three lines";
    // When the extra line wasn't allowed, the reserve for three lines doesn't count either.
    model.recordMeasurement(false, false, cue, 70);
    EXPECT_FALSE(model.measurements().measuredWithOverflow);
}

TEST_F(SubtitleViewModelTest, DimsEasyWordsOnlyWhileListeningLive) {
    const ClickableToken easy = token("le");
    const ClickableToken hard = token("néanmoins");
    difficult = {"néanmoins"};
    // The baseline in which easy words are dimmed: capturing, not paused, not in history and
    // proficiency well above 0.15. Each case below breaks one of these conditions or turns on the
    // full text.
    state.isCapturing = true;
    profile.proficiencyLevel = 0.5;
    publish();
    EXPECT_TRUE(model.shouldDeemphasize(easy));
    EXPECT_FALSE(model.shouldDeemphasize(hard));

    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"paused", [&] { state.isCapturePaused = true; }},
        {"history", [&] { state.isInHistoryMode = true; }},
        {"not capturing", [&] { state.isCapturing = false; }},
        {"proficiency 0.15", [&] { profile.proficiencyLevel = 0.15; }},
        {"full text", [&] { model.toggleFullText(); }},
    };
    // The cases share one model, so the baseline is restored first. Full text can only be flipped,
    // hence the check before toggling it back.
    for (const auto& c : cases) {
        state.isCapturing = true;
        state.isCapturePaused = false;
        state.isInHistoryMode = false;
        profile.proficiencyLevel = 0.5;
        if (model.showFullText()) model.toggleFullText();
        c.change();
        publish();
        EXPECT_FALSE(model.shouldDeemphasize(easy)) << c.what;
    }
}

TEST_F(SubtitleViewModelTest, AsksForFrequencyRanksOnceForEachLearnerLanguage) {
    publish();
    profile.targetLanguage = Language::spanish;
    publish();
    publish();
    // English comes from the publish in the fixture's constructor. Four publishes in all give two
    // requests, since an unchanged language isn't asked for again.
    EXPECT_EQ(loaded, (std::vector<Language>{Language::english, Language::spanish}));
}

TEST_F(SubtitleViewModelTest, DefinitionContextTakesTheHistoryTranslationElseTheLiveOne) {
    Segment previous = segmentOf("il pleut");
    Segment current = segmentOf("prends ton parapluie");
    state.previousSegment = previous;
    state.currentSegment = current;
    state.liveTranslation = "take your umbrella";
    publish();

    // The token has to come from a segment held in state, because its line is looked up by token
    // id.
    auto context = model.definitionContext(previous.tokens[1]);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->sentence, "il pleut");
    EXPECT_FALSE(context->translation) << "no history translation for the previous line yet";

    // This entry is seen without another publish, as translations are looked up when the context
    // is built.
    historyTranslations[previous.id] = "it is raining";
    EXPECT_EQ(model.definitionContext(previous.tokens[1])->translation, "it is raining");
    EXPECT_EQ(model.definitionContext(current.tokens[0])->translation, "take your umbrella");
    // The live translation belongs to what is being heard, so in history mode it is no longer
    // used, even for the current line.
    state.isInHistoryMode = true;
    publish();
    EXPECT_FALSE(model.definitionContext(current.tokens[0])->translation);
    // A token found in no segment has no sentence to show, so there is no context at all.
    EXPECT_FALSE(model.definitionContext(token("ailleurs")));
}

TEST_F(SubtitleViewModelTest, OneCardAtATimeAndWordsAddedWithTheirLine) {
    Segment current = segmentOf("prends ton parapluie");
    state.currentSegment = current;
    publish();
    model.tap(current.tokens[0]);
    EXPECT_TRUE(model.isDefinitionShown(current.tokens[0]));
    // Tapping a second word moves the card to it; the first needs no dismissal of its own.
    model.tap(current.tokens[2]);
    EXPECT_FALSE(model.isDefinitionShown(current.tokens[0]));
    EXPECT_TRUE(model.isDefinitionShown(current.tokens[2]));
    model.dismissDefinition();
    EXPECT_FALSE(model.isDefinitionShown(current.tokens[2]));

    model.addTokenToVocabulary(current.tokens[2]);
    model.addTokenToVocabulary(token("orphelin"));
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].second, current.id);
    EXPECT_EQ(added[1].second, current.id) << "a token without its segment goes with the current one";

    EXPECT_TRUE(model.hover(current.tokens[1], true));
    EXPECT_TRUE(model.isHovered(current.tokens[1]));
    // Leaving a word that isn't the hovered one returns false and changes nothing, so a late exit
    // event from a neighbour can't clear the current hover.
    EXPECT_FALSE(model.hover(current.tokens[0], false));
    EXPECT_TRUE(model.hover(current.tokens[1], false));
    EXPECT_FALSE(model.hoveredTokenId());
}

TEST_F(SubtitleViewModelTest, RollingLineShowsTheLastWordsUntilTheLearnerTaps) {
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "w" + std::to_string(i) + " ";
    const Segment line = segmentOf(twenty);
    // Of w0 to w19 the last eight remain, so the first one visible is w12.
    EXPECT_EQ(model.visibleTokens(line).size(), 8u);
    EXPECT_EQ(model.visibleTokens(line).front().text, "w12");
    model.toggleFullText();
    EXPECT_EQ(model.visibleTokens(line).size(), 20u);
    model.toggleFullText();
    EXPECT_EQ(model.visibleTokens(line).size(), 8u);
    // Zero words per line would blank the line; the model still shows eight.
    settings.wordsPerLine = 0;
    publish();
    EXPECT_EQ(model.visibleTokens(line).size(), 8u);

    // The header appears for untimed cues only, and there chill mode replaces the language name.
    timed = false;
    profile.targetLanguage = Language::french;
    publish();
    EXPECT_EQ(model.cueHeader(), "🎧 FRENCH");
    settings.chillModeEnabled = true;
    publish();
    EXPECT_EQ(model.cueHeader(), "🌍 CHILL MODE");
    timed = true;
    settings.chillModeEnabled = false;
    publish();
    EXPECT_FALSE(model.cueHeader());
}

// The cue is passed in directly, so edits to it count at once, while changes to state or settings
// need a publish.
TEST_F(SubtitleViewModelTest, TranslationLineWhilePausedNeedsAlignedOrFullHistoryTranslations) {
    Segment cue = segmentOf("bonjour");
    cue.translatedText = "hello";
    state.isCapturePaused = true;
    publish();
    EXPECT_FALSE(model.translationLine(cue).shown);

    cue.alignedTranslations = std::vector<std::string>{"hello"};
    EXPECT_TRUE(model.translationLine(cue).shown);
    EXPECT_EQ(model.translationLine(cue).text, "hello");
    // Text that looks like JSON isn't shown to the learner: the line keeps its place but is blank.
    cue.translatedText = "{\"json\": 1}";
    EXPECT_TRUE(model.translationLine(cue).shown);
    EXPECT_EQ(model.translationLine(cue).text, "");

    Segment history = segmentOf("salut");
    history.translatedText = "hi";
    history.hasFullSentenceTranslation = true;
    state.isCapturePaused = false;
    state.isInHistoryMode = true;
    publish();
    EXPECT_TRUE(model.translationLine(history).shown);

    // Back in live listening, the segment's stored translation no longer counts. The line waits
    // for the live one, with a spinner while translating until text arrives.
    state.isInHistoryMode = false;
    publish();
    EXPECT_FALSE(model.translationLine(history).shown);
    state.isLiveTranslating = true;
    publish();
    EXPECT_TRUE(model.translationLine(history).spinner);
    state.liveTranslation = "hi there";
    publish();
    EXPECT_FALSE(model.translationLine(history).spinner);
    EXPECT_EQ(model.translationLine(history).text, "hi there");
    settings.showTranslation = false;
    publish();
    EXPECT_FALSE(model.translationLine(history).shown);
}

TEST_F(SubtitleViewModelTest, BadgeAndManualButton) {
    Segment cue = segmentOf("coûter les yeux de la tête");
    // Only the number of idioms matters to the badge, so two default ones are enough; with none
    // there is no badge.
    cue.idioms.resize(2);
    EXPECT_EQ(model.idiomBadge(cue), "2 idiom(s) detected") << "no table: the key, with the count";
    EXPECT_FALSE(model.idiomBadge(segmentOf("rien")));

    // From the interface language's table, the count in place of "%lld".
    SubtitleViewModel::Actions actions = makeActions();
    // Declared before the model whose callback fills it by reference, so it outlives that model.
    std::vector<std::string> asked;
    actions.localizedString = [&asked](std::string_view key) {
        asked.emplace_back(key);
        return std::string("%lld expression(s) idiomatique(s) détectée(s)");
    };
    SubtitleViewModel french(std::move(actions), 800, 260);
    EXPECT_EQ(french.idiomBadge(cue), "2 expression(s) idiomatique(s) détectée(s)");
    // The lookup happens once and uses the key with its placeholder intact; the count goes in
    // afterwards.
    EXPECT_EQ(asked, std::vector<std::string>{"%lld idiom(s) detected"});

    EXPECT_FALSE(model.showsManualTranslateButton());
    state.isCapturePaused = true;
    publish();
    EXPECT_FALSE(model.showsManualTranslateButton()) << "translation on pause is on";
    // The button needs both a pause and automatic translation on pause switched off, so resuming
    // capture hides it again.
    settings.translationOnPause = false;
    publish();
    EXPECT_TRUE(model.showsManualTranslateButton());
    state.isCapturePaused = false;
    publish();
    EXPECT_FALSE(model.showsManualTranslateButton());
}

}  // namespace
}  // namespace tessarine
