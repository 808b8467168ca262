/*
 * Looks items up by action in the nested menu and formats their key equivalents.
 */
#include "model/MenuBarMenu.h"

#include <cctype>

namespace tessarine {

namespace {

// The result points into the given vector, so it dangles once the items are changed or destroyed.
const MenuBarItem* findIn(const std::vector<MenuBarItem>& items, MenuBarAction action) {
    for (const MenuBarItem& item : items) {
        // Separators carry the default action none, so without this test a search for none could
        // return one.
        if (!item.isSeparator() && item.action == action) return &item;
    }
    for (const MenuBarItem& item : items) {
        if (const MenuBarItem* inner = findIn(item.submenu, action)) return inner;
    }
    return nullptr;
}

}  // namespace

const MenuBarItem* MenuBarMenu::find(MenuBarAction action) const { return findIn(items, action); }

std::string keySequenceText(char key) {
    if (key == 0) return {};
    return std::string("Ctrl+") + static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
}

}  // namespace tessarine
