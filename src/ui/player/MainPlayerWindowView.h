#pragma once
// The player window's content in the floating window: a rounded, mostly
// transparent panel with the subtitle area, the control bar below it (shown
// while the learner needs it), the model suggestion banner along the top,
// the options menu, the language, appearance and audio-output popovers, and
// the four sheets (vocabulary, settings, statistics, first-launch assistant).
//
// The pieces that other views provide come in `MainPlayerWindowParts`; a
// missing one leaves its place empty.
//
// The dim backdrop behind the panel and the control bar's dark plate are
// drawn only where translucency shows (a compositing manager): without
// one they would show as opaque black, so the subtitles, the bar's buttons
// and the banner are drawn alone over the video; the bar's free part (its
// rectangle less its buttons) is then the window's drag area, which moves
// it though nothing is drawn there. The hover state follows the pointer
// over the panel's whole rectangle, drawn or clear, from where the pointer
// is (read while the panel is shown, and again when one of the window's
// menus, popovers, sheets or dialogs closes).
//
// Main (GUI) thread only.

#include "player/MainPlayerWindowViewModel.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/player/FloatingPlayerWindow.h"

#include <QDialog>
#include <QPointer>
#include <QRegion>
#include <QVariantAnimation>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tessarine::ui {

class Popover;
class ShapeBox;
class Spinner;

struct MainPlayerWindowParts {
    using Factory = std::function<QWidget*(QWidget* parent)>;
    // Content given a way to dismiss itself.
    using SheetFactory = std::function<QWidget*(std::function<void()> dismiss)>;

    // The subtitle overlay over the window's coordinator; it fills the area.
    Factory subtitles;
    std::function<QWidget*(const MainPlayerWindowViewModel::Banner&, QWidget* parent)> banner;
    Factory languagePopover;
    Factory appearancePopover;
    Factory audioOutputPopover;
    SheetFactory vocabularySheet;
    // The settings on their engines tab, made again at every opening.
    SheetFactory settingsSheet;
    SheetFactory statisticsSheet;
    SheetFactory onboardingSheet;
};

// A sheet of `size` on a screen's available area: limited to that area.
QSize sheetSize(const QSize& size, const QRect& available);

// The panel's shape at `size`: a rounded rectangle of corner radius 14. The
// view clips itself and everything in it (the banner along the top edge
// too) to it.
QRegion playerPanelRegion(const QSize& size);

class MainPlayerWindowView : public ViewModelView<MainPlayerWindowViewModel>, public FloatingContent {
public:
    static constexpr QSize kVocabularySheetSize{600, 500};
    static constexpr QSize kStatisticsSheetSize{550, 800};

    MainPlayerWindowView(MainPlayerWindowViewModel& model, MainPlayerWindowParts parts, QWidget* parent = nullptr);
    ~MainPlayerWindowView() override;

    // What the panel needs at the least: its subtitles' height at the
    // width they have (a wrapped line, its translation) and the control
    // bar, within 500 × 120 and the 600 limit. The hosts around the view
    // and the floating window follow it.
    QSize minimumSizeHint() const override;

    QWidget* controlBar() const;
    QWidget* subtitleArea() const { return subtitleArea_; }
    QPushButton* listenButton() const { return listen_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* liveButton() const { return live_; }
    QPushButton* forwardButton() const { return forward_; }
    QPushButton* translationButton() const { return translation_; }
    QPushButton* languageButton() const { return language_; }
    QToolButton* optionsButton() const { return options_; }
    QMenu* optionsMenu() const { return menu_; }
    QWidget* bannerSlot() const { return bannerSlot_; }
    // The sheet shown for a flag, while it is open.
    QDialog* sheet(MainPlayerWindowViewModel::Sheet which) const;
    Popover* popover(MainPlayerWindowViewModel::Popover which) const;

    // Fills the options menu from the current state (done before it opens).
    void rebuildOptionsMenu();
    // Jumps to the end of the control bar's fade.
    void finishTransitions();

    // FloatingContent
    void setTranslucencyShown(bool shown) override;
    // The control bar's free part, while it shows and translucency does not.
    std::vector<QRect> dragAreas() const override;
    void setWindowMoving(bool moving) override;
    void setPointerSeenOnlyOverOwnWindows(bool only) override;
    // The control bar's place, shown or not.
    std::vector<QRect> hoverAreas() const override;
    bool showsControls() const override { return revealTarget_ > 0 || reveal_ > 0; }
    bool translucencyShown() const { return translucencyShown_; }
    // Where the pointer is now, and whether on the panel's rectangle.
    MainPlayerWindowViewModel::PointerReading pointerReading() const;
    // Follows the pointer as the window system sees it.
    void followPointer();
    static constexpr int kFadeMilliseconds = 150;
    static constexpr int kCornerRadius = 14;

protected:
    void render(const MainPlayerWindowViewModel::State& state) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncSheet(MainPlayerWindowViewModel::Sheet which, bool shown);
    void syncPopover(MainPlayerWindowViewModel::Popover which, bool shown, QWidget* anchor);

    void applyReveal(double reveal);
    void clipToPanel();
    void placeBanner();

    MainPlayerWindowParts parts_;
    // 1 while the controls show, 0 while the subtitles show alone; eased
    // between the two when that changes.
    double reveal_ = 1;
    double revealTarget_ = 1;
    QVariantAnimation fade_;
    bool appeared_ = false;
    bool translucencyShown_ = true;
    bool pointerSeenOnlyOverOwnWindows_ = false;
    QWidget* bannerSlot_;
    QVBoxLayout* bannerLayout_;
    std::optional<MainPlayerWindowViewModel::Banner> shownBanner_;
    QWidget* subtitleArea_;
    ShapeBox* controlBar_;
    QPushButton* listen_;
    QLabel* listenIcon_;
    QLabel* listenTitle_;
    Spinner* listenSpinner_;
    QPushButton* back_;
    QPushButton* live_;
    QPushButton* forward_;
    QPushButton* translation_;
    QPushButton* language_;
    QToolButton* options_;
    QMenu* menu_;
    QPointer<QDialog> sheets_[4];
    QPointer<Popover> popovers_[3];
};

}  // namespace tessarine::ui
