#pragma once
// The tray menu's stand-in on a desktop without a tray: a small regular
// window "Tessarine AI" with the menu's header and its items as buttons
// (the model item opens its submenu), each with its symbol, its Ctrl key
// equivalent and its check mark. As in a menu, each item's button is its
// whole row: a click anywhere on it, beside the title or on the key
// equivalent, chooses the item. Above the header it shows the program's
// icon, or the title "Tessarine" when there is none. Its size is fixed to
// its menu's, and it never gets narrower than a menu it has shown, so that
// its items stay in place.
//
// Main (GUI) thread only.

#include "model/MenuBarMenu.h"

#include <QIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <string>

class QAbstractButton;
class QLabel;

namespace tessarine::ui {

class MenuBarHeaderView;

class MenuBarWindow final : public QWidget {
public:
    static constexpr const char* kTitle = "Tessarine AI";
    using Triggered = std::function<void(MenuBarAction, const std::string&)>;

    // `icon` null: the title "Tessarine" in its place.
    MenuBarWindow(QIcon icon, Triggered triggered, QWidget* parent = nullptr);

    void setMenu(const MenuBarMenu& menu);
    const MenuBarMenu& menu() const { return menu_; }
    MenuBarHeaderView* headerView() const { return header_; }
    // The button of the first item with this action (the model item: none).
    QAbstractButton* button(MenuBarAction action) const;
    // The button that opens the model submenu.
    QAbstractButton* modelButton() const { return modelButton_; }
    QLabel* itemTitle() const { return itemTitle_; }

private:
    QIcon icon_;
    Triggered triggered_;
    MenuBarMenu menu_;
    QVBoxLayout* layout_;
    QLabel* itemTitle_;
    QWidget* body_ = nullptr;
    MenuBarHeaderView* header_ = nullptr;
    QAbstractButton* modelButton_ = nullptr;
    int widest_ = 0;
};

}  // namespace tessarine::ui
