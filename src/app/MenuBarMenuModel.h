#pragma once
// The tray item's texts and menu, made from a snapshot of the state they
// show: the listening state (paused included: the header says so and the
// first item resumes), the floating window, the learner language, the
// speech model and the usable models, whether the companion is installed.
// Plain values (model/MenuBarMenu.h); no state of its own.

#include "model/ASRModel.h"
#include "model/Language.h"
#include "model/MenuBarMenu.h"

#include <optional>
#include <string>
#include <vector>

namespace tessarine {

struct MenuBarState {
    bool isCapturing = false;
    // Capturing, and paused by the learner.
    bool isPaused = false;
    // Whether the floating subtitle window is visible; none without one.
    std::optional<bool> subtitlesVisible;
    Language targetLanguage = Language::english;
    ASRModel selectedModel = ASRModel::parakeetV3;
    // The models usable for the target language, in the models' order.
    std::vector<ASRModel> availableModels;
    bool isPlayerInstalled = false;
};

class MenuBarMenuModel {
public:
    // The item's title where it has no icon.
    static constexpr const char* kItemTitle = "Tessarine";
    static constexpr const char* kListeningMascot = "VovirIradar";
    static constexpr const char* kIdleMascot = "ZeridOredev";

    static MenuBarMenu menu(const MenuBarState& state);
    static MenuBarHeader header(const MenuBarState& state);
    // One checkable item per usable model, a separator, "Gérer les modèles…".
    static std::vector<MenuBarItem> modelSubmenu(const MenuBarState& state);
    // "Tessarine AI · <language>", then " · en écoute" while listening
    // (" · en pause" while paused).
    static std::string toolTip(Language targetLanguage, bool isCapturing, bool isPaused = false);
};

}  // namespace tessarine
