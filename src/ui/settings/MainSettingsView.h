#pragma once
// The settings window's content, 700 × 640: a bar of six tab buttons, a
// divider and the selected tab's content, built anew by that tab's factory
// each time the tab is shown. A tab without a factory shows a placeholder.
//
// Main (GUI) thread only.

#include "settings/MainSettingsViewModel.h"
#include "ui/foundation/ViewModelView.h"

#include <QAbstractButton>

#include <array>
#include <functional>

class QVBoxLayout;

namespace tessarine::ui {

// Builds a tab's content; the content owns what it needs (its view model).
using SettingsTabFactory = std::function<QWidget*()>;

struct SettingsTabFactories {
    SettingsTabFactory account;
    SettingsTabFactory engines;
    SettingsTabFactory display;
    SettingsTabFactory languages;
    SettingsTabFactory statistics;
    SettingsTabFactory troubleshooting;

    const SettingsTabFactory& of(SettingsTab tab) const;
};

// One button of the tab bar: symbol over title, 84 wide, the selected one
// in the accent colour on a tint of it. The whole rectangle takes clicks.
class SettingsTabButton : public QAbstractButton {
public:
    explicit SettingsTabButton(QWidget* parent = nullptr);
    void setTab(const MainSettingsViewModel::TabButton& tab);
    const MainSettingsViewModel::TabButton& tab() const { return tab_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MainSettingsViewModel::TabButton tab_;
};

class MainSettingsView final : public ViewModelView<MainSettingsViewModel> {
public:
    MainSettingsView(MainSettingsViewModel& viewModel, SettingsTabFactories factories, QWidget* parent = nullptr);

    SettingsTabButton* tabButton(SettingsTab tab) const { return buttons_[static_cast<std::size_t>(tab)]; }
    QWidget* content() const { return content_; }

protected:
    void render(const State& state) override;

private:
    void showContent(SettingsTab tab);

    SettingsTabFactories factories_;
    std::array<SettingsTabButton*, 6> buttons_{};
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    int shownGeneration_ = -1;
};

}  // namespace tessarine::ui
