#pragma once
// The tray menu as plain values: the header (listening state, learner
// language, speech model, the mascot picture), then the items in order
// (titles, symbol names, Ctrl key equivalents, check marks, enabled flags,
// the model submenu), and what draws it (the tray item, or the small window
// that stands in for it on a desktop without a tray). The shell builds the
// values from its state (app/MenuBarMenuModel); the Qt views in ui/shell
// only draw them and report the chosen action.
//
// Main (GUI) thread only.

#include <functional>
#include <string>
#include <vector>

namespace tessarine {

enum class MenuBarAction {
    none,
    toggleCapture,
    toggleSubtitles,
    selectModel,  // the item's argument is the model's raw value
    openSettings,
    openVocabulary,
    openPlayer,
    quit,
};

struct MenuBarItem {
    enum class Kind { action, separator };

    Kind kind = Kind::action;
    std::string title;
    // A symbol name ("pause.fill"); empty for none.
    std::string symbol;
    // The key pressed with Ctrl ('a', 'h', ',', 'q'); 0 for none.
    char key = 0;
    MenuBarAction action = MenuBarAction::none;
    std::string argument;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    std::vector<MenuBarItem> submenu;

    static MenuBarItem separator() {
        MenuBarItem item;
        item.kind = Kind::separator;
        return item;
    }
    bool isSeparator() const { return kind == Kind::separator; }
    friend bool operator==(const MenuBarItem&, const MenuBarItem&) = default;
};

struct MenuBarHeader {
    bool isCapturing = false;
    // The mascot picture's name ("VovirIradar" while listening, else
    // "ZeridOredev").
    std::string mascot;
    // "En écoute" or "Tessarine AI".
    std::string title;
    // Flag, language name, " · ", model short name.
    std::string detail;
    friend bool operator==(const MenuBarHeader&, const MenuBarHeader&) = default;
};

struct MenuBarMenu {
    MenuBarHeader header;
    // After the header: a separator first.
    std::vector<MenuBarItem> items;
    friend bool operator==(const MenuBarMenu&, const MenuBarMenu&) = default;

    // The first item with this action, looked for in the menu before its
    // submenus; null when none.
    const MenuBarItem* find(MenuBarAction action) const;
};

// The key equivalent as the menus show it: "Ctrl+A", "Ctrl+,"; empty for 0.
std::string keySequenceText(char key);

// What draws the tray item and its menu.
class MenuBarPresenter {
public:
    struct Handlers {
        // The menu is about to open: hand it the current menu now.
        std::function<void()> aboutToShow;
        // An item was chosen, with its argument.
        std::function<void(MenuBarAction, const std::string& argument)> triggered;
        // Something the menu shows may have changed (the floating window
        // was shown or hidden): hand it the current menu if it differs.
        std::function<void()> stateChanged;
    };

    virtual ~MenuBarPresenter() = default;
    virtual void setHandlers(Handlers handlers) = 0;
    // Shows the item (with its icon, or its title when there is no icon).
    virtual void show() = 0;
    virtual void remove() = 0;
    virtual bool isShown() const = 0;
    virtual void setToolTip(const std::string& toolTip) = 0;
    virtual void setMenu(const MenuBarMenu& menu) = 0;
};

}  // namespace tessarine
