#pragma once
// The player window around the subtitles: the control bar that shows when
// the learner needs it (listen, pause and resume, the subtitle history and
// back to live, translation on or off, the learning-language button), the
// options menu (video source and layout, vocabulary, statistics, the current
// line in a web translator, appearance and audio output, settings, quit),
// its four sheets and two popovers, the model suggestion banner, and the
// window's size and placement from the stored settings.
//
// The window's flags live here; the stored settings are read from the
// settings store each time they change (per-key observation), so every view
// that shares a key sees the same value.
//
// Main thread only. Delayed work (placement after appearing, the height
// check after the settings close) goes through the main queue and finds
// nothing to do once the view model is gone.

#include "platform/AliveToken.h"
#include "platform/ThreadChecker.h"
#include "model/ASRModel.h"
#include "model/Language.h"
#include "model/PlaybackLayout.h"
#include "model/StreamingPlatform.h"
#include "model/UserProfileHolder.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"
#include "player/PlayerSession.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace tessarine {

// The web translator's address for a line: `base` with exactly the query
// items sl, tl, text and op=translate, in this order, each value
// percent-encoded outside RFC 3986's unreserved characters. None when `base`
// is not an absolute http or https address with a host, or when it already
// carries a query or a fragment.
std::optional<std::string> webTranslatorURL(std::string_view base, std::string_view sourceCode,
                                            std::string_view targetCode, std::string_view text);

// A stored window dimension: a finite number greater than 0, else `fallback`.
double storedWindowDimension(const UserDefaults& defaults, const std::string& key, double fallback);

// The platform and layout the window is placed for: an unknown platform
// string reads as autoDetect, any layout other than "windowed" as fullscreen.
StreamingPlatform storedStreamingPlatform(const UserDefaults& defaults);
PlaybackLayout storedPlaybackLayout(const UserDefaults& defaults);

class MainPlayerWindowViewModel {
public:
    static constexpr const char* kOpacityKey = "windowOpacity";
    static constexpr const char* kColorKey = "windowBackgroundColor";
    static constexpr const char* kWidthKey = "windowWidth";
    static constexpr const char* kHeightKey = "windowHeight";
    static constexpr const char* kChillModeKey = "chillModeEnabled";
    static constexpr const char* kCueMaxLinesKey = "cueMaxLines";
    static constexpr const char* kShowTranslationKey = "showTranslation";
    static constexpr const char* kBackdropMigratedKey = "captionBackdropMigrated";
    static constexpr const char* kShowOnboardingKey = "showOnboardingOnLaunch";
    static constexpr const char* kWebTranslatorKey = "webTranslatorBaseURL";

    static constexpr double kDefaultOpacity = 0.45;
    static constexpr const char* kDefaultColorHex = "#1C1C1E";
    static constexpr double kDefaultWidth = 800;
    static constexpr double kDefaultHeight = 260;
    static constexpr std::int64_t kDefaultCueMaxLines = 2;
    static constexpr const char* kDefaultWebTranslator = "https://translate.google.com/";
    // At or below this stored height the window shows the control bar alone.
    static constexpr double kSubtitleAreaMinimumHeight = 60;
    static constexpr double kThreeLineHeight = 320;
    static constexpr Duration kPlacementDelay = seconds(0.3);
    static constexpr Duration kHeightCheckDelay = seconds(0.4);
    // How often the pointer's place is read while the window follows it.
    static constexpr Duration kPointerCheckInterval = seconds(0.04);

    // What the window reaches outside itself; every member may be empty.
    struct Shell {
        // Resizes the floating window keeping its top-left corner.
        std::function<void(double width, double height)> applyWindowSize;
        std::function<void(StreamingPlatform, PlaybackLayout)> placeOverlayWindow;
        // Grows the floating window to at least that height.
        std::function<void(double height)> ensurePlayerWindowHeight;
        // Opens an address in the default web browser.
        std::function<void(const std::string& url)> openURL;
        // Asks the application to terminate (its own sequence runs).
        std::function<void()> terminate;
        // Whether a model has a downloadable GPU engine.
        std::function<bool(ASRModel)> hasGPUEngine;
    };

    struct Dependencies {
        UserDefaults& defaults;
        MainQueue& mainQueue;
        UserProfileHolder& profile;
        // The profile's publisher (the vocabulary store's); may be empty.
        std::function<Subscription(std::function<void()>)> subscribeToProfile;
        Shell shell;
    };

    enum class Sheet { vocabulary, settings, statistics, onboarding };
    enum class Popover { language, appearance, audioOutput };

    struct ListenButton {
        bool busy = false;  // a spinner alone, and disabled
        bool enabled = true;
        std::string symbol;  // "play.fill" or "pause.fill"
        std::string title;   // "Démarrer", "Pause", "Reprendre"
        std::string tooltip;
    };
    struct HistoryControls {
        bool active = false;  // both arrows in the accent colour
        bool backEnabled = false;
        bool forwardEnabled = false;
        bool showsLive = false;
    };
    struct LanguageButton {
        std::string label;  // "🌍" in chill mode, else the learner language's flag
        std::string tooltip;
        bool highlighted = false;  // its popover is open
    };
    struct Banner {
        ASRModel model;
        Language language;
        bool isRequired = false;
        bool operator==(const Banner&) const = default;
    };
    struct MenuChoice {
        std::string value;
        std::string title;
        bool checked = false;
    };
    struct OptionsMenu {
        std::vector<MenuChoice> platforms;
        std::vector<MenuChoice> layouts;
        bool layoutEnabled = false;
        bool webTranslatorEnabled = false;
    };

    struct State {
        bool showVocabularyList = false;
        bool showSettings = false;
        bool showLanguageStatistics = false;
        bool showOnboarding = false;
        bool showLanguagePopover = false;
        bool showAppearancePopover = false;
        bool showAudioOutputPopover = false;
        bool isHoveringPlayer = false;

        double windowOpacity = kDefaultOpacity;
        std::string windowBackgroundColorHex = kDefaultColorHex;
        double windowWidth = kDefaultWidth;
        double windowHeight = kDefaultHeight;
        bool chillModeEnabled = false;
        std::int64_t cueMaxLines = kDefaultCueMaxLines;
        bool showTranslation = true;

        bool controlsVisible = true;
        double backdropOpacity = 0.28;  // 0 while the controls are hidden
        bool showsSubtitleArea = true;
        ListenButton listen;
        HistoryControls history;
        bool translationActive = true;
        std::string translationTooltip;
        LanguageButton language;
        std::optional<Banner> banner;
        std::string currentLineText;
        OptionsMenu menu;
    };

    explicit MainPlayerWindowViewModel(Dependencies dependencies, std::unique_ptr<PlayerSession> session);
    ~MainPlayerWindowViewModel();
    MainPlayerWindowViewModel(const MainPlayerWindowViewModel&) = delete;
    MainPlayerWindowViewModel& operator=(const MainPlayerWindowViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }
    PlayerSession& session() { return *session_; }

    // The window was shown: the one-time backdrop migration, the placement
    // 0.3 s later, and the assistant when "showOnboardingOnLaunch" is set
    // (the flag is cleared at once).
    void appear();

    // ---- Control bar --------------------------------------------------------
    void setHovering(bool hovering);
    // Where the pointer is as the window system sees it, on the desktop, and
    // whether that place lies on the panel's rectangle (drawn or clear),
    // within kPanelEdgeBand of its edge, or on the control bar's place.
    struct PointerReading {
        int x = 0;
        int y = 0;
        bool overPanel = false;
        bool nearEdge = false;
        bool overBar = false;
    };
    // What the window system sees of the pointer: its place everywhere
    // (X11), or only over the program's own windows (X11 under a Wayland
    // compositor), where the last place stays, without a leave, once the
    // pointer has gone onto another program's window.
    enum class PointerSight { everywhere, ownWindowsOnly };
    // Still this long near the panel's edge, the pointer has gone out
    // through it; still this long elsewhere on the panel but the control
    // bar, it has gone by a jump or rests on the subtitles: the bar goes.
    static constexpr int kPanelEdgeBand = 16;
    static constexpr Duration kStillAtEdge = seconds(0.2);
    static constexpr Duration kStillOnPanel = seconds(0.6);
    // The hover state from where the pointer really is, read at once, every
    // kPointerCheckInterval until stopFollowingPointer(), and whenever a
    // sheet or popover closes (which sends the panel no enter or leave).
    // Once the pointer has left the window's drawn parts (pointerLeft()), a
    // place still the one of the leave counts as away. Where the pointer is
    // seen over the program's own windows only, a place that stays still
    // counts as away after kStillAtEdge near the panel's edge and after
    // kStillOnPanel elsewhere but on the bar (while no sheet or popover is
    // shown); the bar stays under a pointer at rest on it.
    void followPointer(std::function<PointerReading()> reading, PointerSight sight = PointerSight::everywhere);
    void stopFollowingPointer();
    // Reads the pointer's place again (a menu or dialog of the window
    // closed); nothing while the pointer is not followed.
    void readPointer();
    // The pointer entered or left the window's drawn parts.
    void pointerEntered();
    void pointerLeft();
    // A press is moving the window (or no longer): the pointer is on the
    // panel all the while, whatever its place reads meanwhile, so the
    // control bar (and the part of it that moves the window) stays.
    void setWindowMoving(bool moving);
    void pressListen();
    void historyBack();
    void historyForward();
    void returnToLive();
    void toggleTranslation();
    void toggleLanguagePopover();

    // ---- Options menu -------------------------------------------------------
    void choosePlatform(const std::string& rawValue);
    void chooseLayout(const std::string& rawValue);
    void openCurrentLineInWebTranslator();
    void quit();
    // Opens (true) or dismisses (false) a sheet or a popover. Closing the
    // settings with three lines or more grows the window to 320 after 0.4 s.
    void setSheet(Sheet sheet, bool shown);
    void setPopover(Popover popover, bool shown);

    // The platform and layout stored now, handed to placeOverlayWindow.
    void applyStoredPlacement();

    // The suggestion the companion link publishes (none: no suggestion).
    void setModelSuggestion(std::optional<ASRModel> model, bool noModelUnderstandsLanguage);

private:
    void readSettings(State& state) const;
    void derive(State& state) const;
    void refresh();
    void update(const std::function<void(State&)>& change);
    void afterDelay(Duration delay, std::function<void()> work);
    // Where the pointer is, while it is followed; else the hover state kept.
    bool pointerHovering() const;
    // The hover state a reading gives, with what was read before.
    bool hoveringAt(const PointerReading& reading) const;

    Dependencies dependencies_;
    std::unique_ptr<PlayerSession> session_;
    std::optional<ASRModel> suggestion_;
    bool suggestionRequired_ = false;
    Observable<State> state_;
    AliveToken lifetime_;
    std::vector<Subscription> subscriptions_;
    std::function<PointerReading()> pointer_;
    bool windowMoving_ = false;
    // The pointer's place at the last leave, while it has not moved since.
    std::optional<std::pair<int, int>> leftAt_;
    PointerSight sight_ = PointerSight::everywhere;
    // The place last read, and for how many checks in a row it has stayed.
    std::optional<std::pair<int, int>> lastPlace_;
    int stillChecks_ = 0;
    Timer pointerCheck_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
