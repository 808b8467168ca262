/*
 * Turns a MenuBarState snapshot into the header, items and tooltip of the tray menu. menu() is the
 * entry point: it takes the header from header() and the model list from modelSubmenu(), and
 * builds the remaining entries in display order. Each item carries an action, and a model item
 * also an argument, which the controller receives back on a click. The results depend on the
 * snapshot alone, so two menus can be compared to see whether anything shown has changed.
 */
#include "app/MenuBarMenuModel.h"

#include <string_view>

namespace tessarine {

namespace {

// Callers pass 0 as the key and an empty symbol for an item that has neither.
MenuBarItem actionItem(std::string title, MenuBarAction action, char key, std::string symbol) {
    MenuBarItem item;
    item.title = std::move(title);
    item.action = action;
    item.key = key;
    item.symbol = std::move(symbol);
    return item;
}

std::string menuText(std::string_view view) { return std::string(view); }

}  // namespace

MenuBarHeader MenuBarMenuModel::header(const MenuBarState& state) {
    MenuBarHeader header;
    header.isCapturing = state.isCapturing;
    header.mascot = state.isCapturing ? kListeningMascot : kIdleMascot;
    // The pause is looked at only during a capture, so an idle state with isPaused set still shows
    // the program's name.
    header.title = !state.isCapturing ? "Tessarine AI" : state.isPaused ? "En pause" : "En écoute";
    header.detail = menuText(flag(state.targetLanguage)) + " " + displayName(state.targetLanguage) + " · " +
                    menuText(shortName(state.selectedModel));
    return header;
}

// The check mark goes to the model equal to selectedModel. If that model is not among the
// available ones, no item is checked. With no available model, only the separator and the
// management entry remain.
std::vector<MenuBarItem> MenuBarMenuModel::modelSubmenu(const MenuBarState& state) {
    std::vector<MenuBarItem> items;
    for (const ASRModel model : state.availableModels) {
        MenuBarItem item = actionItem(menuText(shortName(model)), MenuBarAction::selectModel, 0, {});
        // The raw value identifies the model when the item is chosen:
        // MenuBarController::selectModel() parses it back, so the displayed short name can change
        // freely.
        item.argument = menuText(rawValue(model));
        item.checkable = true;
        item.checked = model == state.selectedModel;
        items.push_back(std::move(item));
    }
    items.push_back(MenuBarItem::separator());
    items.push_back(actionItem("Gérer les modèles…", MenuBarAction::openSettings, 0, {}));
    return items;
}

MenuBarMenu MenuBarMenuModel::menu(const MenuBarState& state) {
    MenuBarMenu menu;
    menu.header = header(state);
    // No subtitle window counts as hidden, so the entry then offers to show the subtitles.
    const bool subtitlesShown = state.subtitlesVisible.value_or(false);
    auto& items = menu.items;
    items.push_back(MenuBarItem::separator());
    // While paused it resumes: stopping there would end the listening the
    // learner meant to take up again.
    const bool pauses = state.isCapturing && !state.isPaused;
    // The label has three cases but the action is the same in each: toggleCapture() decides
    // between resuming and toggling from its own flags. The icon has two, since starting and
    // resuming share the play symbol.
    const char* capture = !state.isCapturing ? "Démarrer les sous-titres"
                          : state.isPaused   ? "Reprendre les sous-titres"
                                             : "Mettre en pause les sous-titres";
    items.push_back(actionItem(capture, MenuBarAction::toggleCapture, 'a', pauses ? "pause.fill" : "play.fill"));
    items.push_back(actionItem(subtitlesShown ? "Masquer les sous-titres" : "Afficher les sous-titres",
                               MenuBarAction::toggleSubtitles, 'h', subtitlesShown ? "eye.slash" : "eye"));
    items.push_back(MenuBarItem::separator());
    // This entry only opens its submenu, hence the action none, which perform() ignores. Its title
    // names the selected model even when the submenu does not list it.
    MenuBarItem model =
        actionItem("IA : " + menuText(shortName(state.selectedModel)), MenuBarAction::none, 0, "waveform");
    model.submenu = modelSubmenu(state);
    items.push_back(std::move(model));
    items.push_back(MenuBarItem::separator());
    items.push_back(actionItem("Mon vocabulaire", MenuBarAction::openVocabulary, 0, "book"));
    items.push_back(actionItem("Réglages…", MenuBarAction::openSettings, ',', "gearshape"));
    items.push_back(actionItem(state.isPlayerInstalled ? "Ouvrir Tessarine Player" : "Télécharger Tessarine Player",
                               MenuBarAction::openPlayer, 0, "play.rectangle"));
    items.push_back(MenuBarItem::separator());
    items.push_back(actionItem("Quitter Tessarine AI", MenuBarAction::quit, 'q', "power"));
    return menu;
}

std::string MenuBarMenuModel::toolTip(Language targetLanguage, bool isCapturing, bool isPaused) {
    std::string tip = "Tessarine AI · " + displayName(targetLanguage);
    // isPaused has no effect unless isCapturing is set, as in header().
    if (isCapturing) tip += isPaused ? " · en pause" : " · en écoute";
    return tip;
}

}  // namespace tessarine
