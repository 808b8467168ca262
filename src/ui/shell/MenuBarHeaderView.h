#pragma once
// The tray menu's header, 260 × 48: the mascot (listening or idle) in a
// 37 × 32 frame at (12, 8), the state ("En écoute" / "Tessarine AI", 13 px
// semibold) at (58, 24) and the language and model line (11 px, secondary
// colour) at (58, 7).
//
// Main (GUI) thread only.

#include "model/MenuBarMenu.h"

#include <QLabel>
#include <QWidget>

namespace tessarine::ui {

class MenuBarHeaderView final : public QWidget {
public:
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 48;

    explicit MenuBarHeaderView(const MenuBarHeader& header, QWidget* parent = nullptr);

    const MenuBarHeader& header() const { return header_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    // The resource path of a mascot picture (":/mascot/<name>.svg").
    static QString mascotPath(const std::string& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MenuBarHeader header_;
    QLabel* title_;
    QLabel* detail_;
};

}  // namespace tessarine::ui
