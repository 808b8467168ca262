/*
 * Builds the player window's content, a subtitle area above a control bar with a banner floating
 * over the top, and keeps it in step with the view model. Button clicks and menu entries only call
 * the view model; what is on screen changes when render receives a new state and applies it. The
 * sheets and popovers follow the same path: syncSheet and syncPopover compare a flag of the state
 * with a slot that holds the open window, then open or close it. The bar's fade is one number,
 * reveal_, which drives its opacity, its visibility and the backdrop painted behind the panel.
 * While the view is shown, the view model also holds a callback that reads the pointer's place, so
 * hiding or destroying the view has to stop that first.
 */
#include "ui/player/MainPlayerWindowView.h"

#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/player/PlayerWindowFrames.h"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessarine::ui {

namespace {

using PlayerSheet = MainPlayerWindowViewModel::Sheet;
using PlayerPopoverKind = MainPlayerWindowViewModel::Popover;

// The alpha goes out as a fraction of one, not as 0 to 255: a white with alpha 36 gives
// "rgba(255,255,255,0.141…)", since 36 / 255 is about 0.141.
QString playerPanelRgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// The rules name the button types, so labels placed inside a button don't take on its fill. The
// menu indicator is emptied because the options button carries a menu and would otherwise draw an
// arrow beside its icon.
QString playerPanelFill(const QColor& fill, int radius) {
    return QStringLiteral(
               "QPushButton, QToolButton { background: %1; border: none; border-radius: %2px; color: white; }"
               "QPushButton:disabled { color: rgba(255,255,255,0.5); }"
               "QToolButton::menu-indicator { image: none; width: 0; }")
        .arg(playerPanelRgba(fill))
        .arg(radius);
}

// The 30 × 30 icon button of the control bar.
QPushButton* makePlayerControlIcon(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFixedSize(30, 30);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(playerPanelFill(QColor(255, 255, 255, 36), 7));
    return button;
}

// The tint is baked into the pixmap from the button's enabled state at this moment, so call
// setEnabled first and call this again after any change. A disabled button keeps its hue and drops
// to alpha 110.
void setPlayerControlIcon(QPushButton* button, std::string_view symbol, bool active) {
    const QColor tint = active ? color(NamedColor::accent) : QColor(Qt::white);
    const QColor shown = button->isEnabled() ? tint : QColor(tint.red(), tint.green(), tint.blue(), 110);
    button->setIcon(QIcon(symbolPixmap(symbol, 12, shown, button->devicePixelRatioF())));
    button->setIconSize(QSize(12, 12));
}

const QColor kControlBarFill(0, 0, 0, 140);

// The enumerator's value is the index into sheets_, and likewise for popovers_ below, so the
// values must stay within the bounds of those arrays.
int playerSheetIndex(PlayerSheet which) { return static_cast<int>(which); }
int playerPopoverIndex(PlayerPopoverKind which) { return static_cast<int>(which); }

}  // namespace

// The outline is rounded to whole pixels, as a region holds no partial ones. An empty size gives
// an empty region, which as a widget mask means no mask at all.
QRegion playerPanelRegion(const QSize& size) {
    if (size.isEmpty()) return QRegion();
    QPainterPath path;
    const double radius = MainPlayerWindowView::kCornerRadius;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// Width and height are capped separately, without keeping the proportions: 900 × 1200 on an
// available 1366 × 728 becomes 900 × 728. With no known screen area the size passes through
// unchanged.
QSize sheetSize(const QSize& size, const QRect& available) {
    if (available.isEmpty()) return size;
    return size.boundedTo(available.size());
}

MainPlayerWindowView::MainPlayerWindowView(MainPlayerWindowViewModel& model, MainPlayerWindowParts parts,
                                           QWidget* parent)
    : ViewModelView(model, parent), parts_(std::move(parts)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    // Only the width is held here: a minimum height set on the view would
    // stand for its own in every layout around it (the shell's host
    // included), and hide what the subtitles need (minimumSizeHint).
    setMinimumWidth(kPlayerWindowMinimumWidth);
    setMaximumHeight(kPlayerWindowMaximumHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(6);

    subtitleArea_ = new QWidget(this);
    auto* area = new QVBoxLayout(subtitleArea_);
    area->setContentsMargins(20, 8, 20, 0);
    area->setAlignment(Qt::AlignBottom);
    // Both the factory and the widget it returns may be missing; the area then simply stays empty.
    if (parts_.subtitles) {
        if (QWidget* subtitles = parts_.subtitles(subtitleArea_)) area->addWidget(subtitles);
    }
    column->addWidget(subtitleArea_, 1);

    auto* barRow = new QHBoxLayout();
    barRow->setContentsMargins(12, 0, 12, 0);
    controlBar_ = new ShapeBox(10, this);
    controlBar_->setColors(kControlBarFill);
    controlBar_->setFixedHeight(40);
    // applyReveal hides the bar once it has faded out. Keeping its size in the layout stops the
    // subtitle area from growing into the freed 40 pixels and the subtitles from jumping at each
    // fade.
    QSizePolicy keep = controlBar_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    controlBar_->setSizePolicy(keep);
    auto* bar = new QHBoxLayout(controlBar_);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(8);
    barRow->addWidget(controlBar_);
    column->addLayout(barRow);

    // Listen.
    listen_ = new QPushButton(controlBar_);
    listen_->setFlat(true);
    listen_->setFixedHeight(30);
    listen_->setCursor(Qt::PointingHandCursor);
    listen_->setStyleSheet(playerPanelFill(color(NamedColor::blue, 0.85), 7));
    auto* listenRow = new QHBoxLayout(listen_);
    listenRow->setContentsMargins(12, 0, 12, 0);
    listenRow->setSpacing(5);
    listenIcon_ = new QLabel(listen_);
    listenTitle_ = new QLabel(listen_);
    listenTitle_->setFont(sizedFont(12, QFont::DemiBold));
    listenTitle_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    listenSpinner_ = new Spinner(10, listen_);
    listenRow->addWidget(listenSpinner_);
    listenRow->addWidget(listenIcon_);
    listenRow->addWidget(listenTitle_);
    connect(listen_, &QPushButton::clicked, this, [this] { viewModel().pressListen(); });
    bar->addWidget(listen_);

    // History.
    auto* history = new QHBoxLayout();
    history->setSpacing(4);
    back_ = makePlayerControlIcon(controlBar_);
    back_->setToolTip(QStringLiteral("Précédent"));
    connect(back_, &QPushButton::clicked, this, [this] { viewModel().historyBack(); });
    live_ = new QPushButton(controlBar_);
    live_->setFlat(true);
    live_->setFixedHeight(30);
    live_->setToolTip(QStringLiteral("Revenir au direct"));
    live_->setStyleSheet(playerPanelFill(color(NamedColor::red, 0.85), 7));
    auto* liveRow = new QHBoxLayout(live_);
    liveRow->setContentsMargins(10, 0, 10, 0);
    liveRow->setSpacing(4);
    auto* dot = new QLabel(live_);
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(QStringLiteral("background: white; border-radius: 3px;"));
    auto* liveText = new QLabel(QStringLiteral("LIVE"), live_);
    liveText->setFont(sizedFont(11, QFont::Bold));
    liveText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    liveRow->addWidget(dot);
    liveRow->addWidget(liveText);
    connect(live_, &QPushButton::clicked, this, [this] { viewModel().returnToLive(); });
    forward_ = makePlayerControlIcon(controlBar_);
    forward_->setToolTip(QStringLiteral("Suivant"));
    connect(forward_, &QPushButton::clicked, this, [this] { viewModel().historyForward(); });
    history->addWidget(back_);
    history->addWidget(live_);
    history->addWidget(forward_);
    bar->addLayout(history);

    bar->addStretch(1);

    translation_ = makePlayerControlIcon(controlBar_);
    connect(translation_, &QPushButton::clicked, this, [this] { viewModel().toggleTranslation(); });
    bar->addWidget(translation_);

    language_ = makePlayerControlIcon(controlBar_);
    language_->setFont(sizedFont(16));
    connect(language_, &QPushButton::clicked, this, [this] { viewModel().toggleLanguagePopover(); });
    bar->addWidget(language_);

    options_ = new QToolButton(controlBar_);
    options_->setFixedSize(30, 30);
    options_->setAutoRaise(true);
    options_->setPopupMode(QToolButton::InstantPopup);
    options_->setToolTip(QStringLiteral("Plus d'options"));
    options_->setStyleSheet(playerPanelFill(QColor(255, 255, 255, 36), 7));
    options_->setIcon(QIcon(symbolPixmap("ellipsis", 13, Qt::white, devicePixelRatioF())));
    options_->setIconSize(QSize(13, 13));
    menu_ = new QMenu(options_);
    options_->setMenu(menu_);
    // The entries are made afresh at each opening, so checks and enabled states come from the
    // state of that moment and render need not touch the menu.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildOptionsMenu(); });
    bar->addWidget(options_);

    // The banner floats over the top edge.
    bannerSlot_ = new QWidget(this);
    bannerLayout_ = new QVBoxLayout(bannerSlot_);
    bannerLayout_->setContentsMargins(0, 6, 0, 0);
    bannerSlot_->hide();

    fade_.setDuration(kFadeMilliseconds);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyReveal(value.toDouble()); });

    // render uses the widgets, layouts and menu button created above, so binding to the view model
    // has to come after them.
    bind();
    rebuildOptionsMenu();
    // The window's menus, popovers, sheets and dialogs closing.
    qApp->installEventFilter(this);
}

// Takes a value from 0 (hidden) to 1 (whole) and is called for each step of the fade, or directly
// when no fade is wanted. The closing update() is needed because paintEvent scales the backdrop by
// the same value.
void MainPlayerWindowView::applyReveal(double reveal) {
    reveal_ = reveal;
    // The effect only while fading: the bar draws itself whole otherwise.
    if (reveal <= 0 || reveal >= 1) {
        controlBar_->setGraphicsEffect(nullptr);
    } else {
        // The effect made at the first step is reused for the following ones. The widget owns it,
        // and setting a null effect at either end of the fade deletes it.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(controlBar_->graphicsEffect());
        if (effect == nullptr) {
            effect = new QGraphicsOpacityEffect(controlBar_);
            controlBar_->setGraphicsEffect(effect);
        }
        effect->setOpacity(reveal);
    }
    controlBar_->setVisible(reveal > 0);
    update();
}

void MainPlayerWindowView::finishTransitions() {
    if (fade_.state() == QAbstractAnimation::Running) fade_.stop();
    // Stopping an animation leaves it at its current value, so the target is applied by hand; a
    // fade cut at 0.4 on its way to 1 would otherwise leave the bar half drawn.
    applyReveal(revealTarget_);
}

// The ties that lead back here are cut before anything is deleted: the application's event filter,
// the pointer callback that captures this view, and the binding. The application object may
// already be gone, hence the test.
MainPlayerWindowView::~MainPlayerWindowView() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
    viewModel().stopFollowingPointer();
    unbind();
    for (auto& popover : popovers_) {
        // Without this, closing the popover during its deletion could still report to the view
        // model through the callback.
        if (popover) popover->onClosed = nullptr;
        delete popover.data();
    }
    // Sheets are children of window(), not necessarily of this view, so they are not sure to go
    // with it. If the window has already deleted one, its QPointer is null and the delete does
    // nothing.
    for (auto& sheet : sheets_) delete sheet.data();
}

// The layout's need is raised to the window's minimum, then its height is cut to the maximum, so
// that tall subtitles can't ask for more than the maximum height set in the constructor.
QSize MainPlayerWindowView::minimumSizeHint() const {
    QSize needed =
        layout()->totalMinimumSize().expandedTo(QSize(kPlayerWindowMinimumWidth, kPlayerWindowMinimumHeight));
    needed.setHeight(std::min(needed.height(), kPlayerWindowMaximumHeight));
    return needed;
}

QWidget* MainPlayerWindowView::controlBar() const { return controlBar_; }
// Null while that sheet is not open; the same holds for popover below.
QDialog* MainPlayerWindowView::sheet(PlayerSheet which) const { return sheets_[playerSheetIndex(which)].data(); }
Popover* MainPlayerWindowView::popover(PlayerPopoverKind which) const {
    return popovers_[playerPopoverIndex(which)].data();
}

// Applies the whole state each time, so it can be called again with an unchanged one. The costly
// or visible transitions (fade, banner, sheets, popovers) are each guarded by a comparison with
// what is already shown.
void MainPlayerWindowView::render(const MainPlayerWindowViewModel::State& state) {
    subtitleArea_->setVisible(state.showsSubtitleArea);
    const double target = state.controlsVisible ? 1.0 : 0.0;
    // The comparison is with the target, not with reveal_, so a render arriving in the middle of a
    // fade for some other change doesn't restart it.
    if (target != revealTarget_) {
        revealTarget_ = target;
        fade_.stop();
        if (isVisible()) {
            // Starting from the present value lets a fade turn round smoothly: if the bar is at
            // 0.4 when the controls should hide, it goes from 0.4 to 0 rather than jumping to 1
            // first.
            fade_.setStartValue(reveal_);
            fade_.setEndValue(target);
            fade_.start();
        } else {
            applyReveal(target);
        }
    }

    const auto& listen = state.listen;
    listen_->setEnabled(listen.enabled);
    listen_->setToolTip(qstr(listen.tooltip));
    listenSpinner_->setVisible(listen.busy);
    listenIcon_->setVisible(!listen.busy);
    listenTitle_->setVisible(!listen.busy);
    listenIcon_->setPixmap(symbolPixmap(listen.symbol, 11, Qt::white, devicePixelRatioF()));
    listenTitle_->setText(qstr(listen.title));
    // A push button sizes itself from its own text and icon, which are unset here, and takes no
    // account of the layout inside it. The width is therefore taken from that layout, after the
    // title and the spinner have been updated.
    listen_->setMinimumWidth(listen_->layout()->sizeHint().width());

    // The enabled states come before the icons, because setPlayerControlIcon reads them to choose
    // the tint.
    back_->setEnabled(state.history.backEnabled);
    forward_->setEnabled(state.history.forwardEnabled);
    setPlayerControlIcon(back_, "backward.fill", state.history.active);
    setPlayerControlIcon(forward_, "forward.fill", state.history.active);
    live_->setVisible(state.history.showsLive);
    live_->setMinimumWidth(live_->layout()->sizeHint().width());

    setPlayerControlIcon(translation_, "character.bubble", state.translationActive);
    translation_->setToolTip(qstr(state.translationTooltip));

    // The flag is drawn from a picture made once: as text, its font's
    // bitmap would be decoded at every paint.
    const QString flag = qstr(state.language.label);
    language_->setIcon(QIcon(textPicture(flag, language_->font(), Qt::white, language_->size(), devicePixelRatioF())));
    language_->setIconSize(language_->size());
    language_->setAccessibleName(flag);
    language_->setToolTip(qstr(state.language.tooltip));
    // The fill is the only mark of the highlight: alpha 77 is about 30 % white, against about 14 %
    // for 36 as on the other icon buttons.
    language_->setStyleSheet(playerPanelFill(QColor(255, 255, 255, state.language.highlighted ? 77 : 36), 7));

    // The banner widget is rebuilt only when its value changes, so other state changes leave the
    // present one alone. With no banner, no factory or a null widget, the slot is hidden.
    if (state.banner != shownBanner_) {
        clearLayout(bannerLayout_);
        shownBanner_ = state.banner;
        QWidget* banner = state.banner && parts_.banner ? parts_.banner(*state.banner, bannerSlot_) : nullptr;
        if (banner != nullptr) bannerLayout_->addWidget(banner);
        bannerSlot_->setVisible(banner != nullptr);
        if (banner != nullptr) {
            placeBanner();
            bannerSlot_->raise();
        }
    }

    // Each call is safe to repeat, as it does nothing when the slot already matches the flag.
    // Appearance and audio output hang from the options button because its menu is where they are
    // opened.
    syncPopover(PlayerPopoverKind::language, state.showLanguagePopover, language_);
    syncPopover(PlayerPopoverKind::appearance, state.showAppearancePopover, options_);
    syncPopover(PlayerPopoverKind::audioOutput, state.showAudioOutputPopover, options_);
    syncSheet(PlayerSheet::vocabulary, state.showVocabularyList);
    syncSheet(PlayerSheet::settings, state.showSettings);
    syncSheet(PlayerSheet::statistics, state.showLanguageStatistics);
    syncSheet(PlayerSheet::onboarding, state.showOnboarding);
    update();
}

// Fills the menu from the current state. Entries that open something only set a flag in the view
// model; the sheet or popover appears when render next syncs that flag.
void MainPlayerWindowView::rebuildOptionsMenu() {
    const auto& state = viewModel().state();
    menu_->clear();

    QMenu* platforms = menu_->addMenu(QStringLiteral("Plateforme"));
    auto* platformGroup = new QActionGroup(platforms);
    for (const auto& choice : state.menu.platforms) {
        QAction* action = platforms->addAction(qstr(choice.title));
        action->setCheckable(true);
        action->setChecked(choice.checked);
        // An action group is exclusive by default, so one platform is checked at a time. The
        // connection below is to triggered, which setChecked doesn't emit, so building the menu
        // never chooses a platform.
        action->setActionGroup(platformGroup);
        // The value is copied into the handler, because the state's list may have been replaced by
        // the time the entry is picked.
        const std::string value = choice.value;
        connect(action, &QAction::triggered, this, [this, value] { viewModel().choosePlatform(value); });
    }

    QMenu* layouts = menu_->addMenu(QStringLiteral("Affichage de la vidéo"));
    layouts->menuAction()->setEnabled(state.menu.layoutEnabled);
    auto* layoutGroup = new QActionGroup(layouts);
    for (const auto& choice : state.menu.layouts) {
        QAction* action = layouts->addAction(qstr(choice.title));
        action->setCheckable(true);
        action->setChecked(choice.checked);
        action->setActionGroup(layoutGroup);
        const std::string value = choice.value;
        connect(action, &QAction::triggered, this, [this, value] { viewModel().chooseLayout(value); });
    }

    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Vocabulaire")), &QAction::triggered, this,
            [this] { viewModel().setSheet(PlayerSheet::vocabulary, true); });
    connect(menu_->addAction(QStringLiteral("Statistiques")), &QAction::triggered, this,
            [this] { viewModel().setSheet(PlayerSheet::statistics, true); });
    QAction* web = menu_->addAction(QStringLiteral("Ouvrir la réplique dans Google Translate"));
    web->setEnabled(state.menu.webTranslatorEnabled);
    connect(web, &QAction::triggered, this, [this] { viewModel().openCurrentLineInWebTranslator(); });
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Transparence et couleurs…")), &QAction::triggered, this,
            [this] { viewModel().setPopover(PlayerPopoverKind::appearance, true); });
    connect(menu_->addAction(QStringLiteral("Sortie audio…")), &QAction::triggered, this,
            [this] { viewModel().setPopover(PlayerPopoverKind::audioOutput, true); });
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Réglages…")), &QAction::triggered, this,
            [this] { viewModel().setSheet(PlayerSheet::settings, true); });
    connect(menu_->addAction(QStringLiteral("Quitter Tessarine")), &QAction::triggered, this,
            [this] { viewModel().quit(); });
}

// Brings one sheet in line with its flag. When the user closes a sheet, finished calls
// setSheet(which, false), and the state that follows comes back here with shown false to dispose
// of the dialog.
void MainPlayerWindowView::syncSheet(PlayerSheet which, bool shown) {
    QPointer<QDialog>& slot = sheets_[playerSheetIndex(which)];
    if (!shown) {
        if (QDialog* dialog = slot.data()) {
            // The slot is emptied and the signals are cut before hiding, so that the closing isn't
            // reported a second time. Deletion is deferred because this can run inside the
            // dialog's own finished signal.
            slot = nullptr;
            dialog->disconnect(this);
            dialog->hide();
            dialog->deleteLater();
        }
        return;
    }
    if (slot) return;
    const MainPlayerWindowParts::SheetFactory* factory = nullptr;
    QSize size;
    QString title;
    switch (which) {
        case PlayerSheet::vocabulary:
            factory = &parts_.vocabularySheet;
            size = kVocabularySheetSize;
            title = "Vocabulaire";
            break;
        // Settings and onboarding leave size unset. A default QSize is invalid, which later makes
        // the content's own size hint decide.
        case PlayerSheet::settings:
            factory = &parts_.settingsSheet;
            title = "Réglages";
            break;
        case PlayerSheet::statistics:
            factory = &parts_.statisticsSheet;
            size = kStatisticsSheetSize;
            title = "Statistiques";
            break;
        case PlayerSheet::onboarding:
            factory = &parts_.onboardingSheet;
            title = "Tessarine AI";
            break;
    }
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The content receives a callback to close its sheet, which goes through the view model like
    // any other closing and doesn't touch the dialog directly.
    QWidget* content = *factory ? (*factory)([this, which] { viewModel().setSheet(which, false); }) : nullptr;
    if (content != nullptr) layout->addWidget(content);
    if (!size.isValid())
        size = content != nullptr ? content->sizeHint().expandedTo(content->minimumSize()) : QSize(400, 300);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    const QSize bounded = sheetSize(size, available);
    dialog->setMinimumSize(QSize(0, 0));
    // The content's minimum is capped too, or the layout would force the dialog back above the
    // screen's size: a minimum of 800 × 900 with 800 × 700 available becomes 800 × 700.
    if (content != nullptr) content->setMinimumSize(content->minimumSize().boundedTo(bounded));
    dialog->resize(bounded);
    if (!available.isEmpty()) {
        QRect frame(QPoint(0, 0), bounded);
        frame.moveCenter(available.center());
        dialog->move(frame.topLeft());
    }
    connect(dialog, &QDialog::finished, this, [this, which] { viewModel().setSheet(which, false); });
    // The slot is filled before show(), so a render set off while the dialog appears finds it
    // there and doesn't open a second one.
    slot = dialog;
    dialog->show();
}

// The counterpart of syncSheet for popovers, with the onClosed callback in place of the finished
// signal. It is cleared before hide() so that a closing asked for by the state isn't reported back
// to the view model.
void MainPlayerWindowView::syncPopover(PlayerPopoverKind which, bool shown, QWidget* anchor) {
    QPointer<Popover>& slot = popovers_[playerPopoverIndex(which)];
    if (!shown) {
        if (Popover* popover = slot.data()) {
            slot = nullptr;
            popover->onClosed = nullptr;
            popover->hide();
            popover->deleteLater();
        }
        return;
    }
    if (slot) return;
    const MainPlayerWindowParts::Factory* factory = nullptr;
    switch (which) {
        case PlayerPopoverKind::language: factory = &parts_.languagePopover; break;
        case PlayerPopoverKind::appearance: factory = &parts_.appearancePopover; break;
        case PlayerPopoverKind::audioOutput: factory = &parts_.audioOutputPopover; break;
    }
    QWidget* content = *factory ? (*factory)(nullptr) : nullptr;
    // The popover is given an empty widget when the factory is missing or returns null, so it
    // never receives null content.
    if (content == nullptr) content = new QWidget();
    auto* popover = new Popover(content, this);
    popover->onClosed = [this, which] { viewModel().setPopover(which, false); };
    slot = popover;
    popover->showAt(anchor);
}

// Switching it off makes the bar's fill transparent, stops paintEvent from drawing the backdrop
// and empties dragAreas. The search through the subtitles covers all depths, but reaches only the
// widgets that exist at the time of the call.
void MainPlayerWindowView::setTranslucencyShown(bool shown) {
    if (shown == translucencyShown_) return;
    translucencyShown_ = shown;
    controlBar_->setColors(shown ? kControlBarFill : QColor(Qt::transparent));
    // The subtitles draw their own way for it too.
    for (QWidget* part : subtitleArea_->findChildren<QWidget*>())
        if (auto* content = dynamic_cast<FloatingContent*>(part)) content->setTranslucencyShown(shown);
    update();
}

// The parts of the bar not covered by a button, in this view's coordinates. For a bar at (12, 100)
// of 376 × 40 with one 30 × 30 button at (20, 105), four rectangles remain: full-width strips 5
// high above and below, and between them pieces 8 and 338 wide. Direct children suffice, as the
// labels lie inside their buttons.
std::vector<QRect> MainPlayerWindowView::dragAreas() const {
    if (translucencyShown_ || !controlBar_->isVisible()) return {};
    QRegion free(QRect(controlBar_->mapTo(this, QPoint(0, 0)), controlBar_->size()));
    for (const QWidget* button : controlBar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (button->isVisible()) free -= QRect(button->mapTo(this, QPoint(0, 0)), button->size());
    }
    return std::vector<QRect>(free.begin(), free.end());
}

void MainPlayerWindowView::setWindowMoving(bool moving) { viewModel().setWindowMoving(moving); }

void MainPlayerWindowView::setPointerSeenOnlyOverOwnWindows(bool only) {
    if (only == pointerSeenOnlyOverOwnWindows_) return;
    pointerSeenOnlyOverOwnWindows_ = only;
    // A hidden view needs nothing here, since showEvent starts the following with the new setting.
    if (isVisible()) followPointer();
}

// Unlike dragAreas, this is the bar's whole rectangle, buttons included, and it is returned even
// while the bar is hidden.
std::vector<QRect> MainPlayerWindowView::hoverAreas() const {
    return {QRect(controlBar_->mapTo(this, QPoint(0, 0)), controlBar_->size())};
}

// The callback captures this view, so each start must be matched by stopFollowingPointer before
// the view goes away; hideEvent and the destructor both do it.
void MainPlayerWindowView::followPointer() {
    viewModel().followPointer(
        std::function<MainPlayerWindowViewModel::PointerReading()>([this] { return pointerReading(); }),
        pointerSeenOnlyOverOwnWindows_ ? MainPlayerWindowViewModel::PointerSight::ownWindowsOnly
                                       : MainPlayerWindowViewModel::PointerSight::everywhere);
}

MainPlayerWindowViewModel::PointerReading MainPlayerWindowView::pointerReading() const {
    const QPoint place = QCursor::pos();
    const QPoint local = mapFromGlobal(place);
    const int band = MainPlayerWindowViewModel::kPanelEdgeBand;
    const bool over = isVisible() && rect().contains(local);
    // The fourth value is true on the panel's border only: inside the rectangle, but outside the
    // same rectangle shrunk by the band on each side. The test uses the plain rectangle, so the
    // rounded-off corners count as over the panel.
    return {place.x(), place.y(), over, over && !rect().adjusted(band, band, -band, -band).contains(local),
            over && QRect(controlBar_->mapTo(this, QPoint(0, 0)), controlBar_->size()).contains(local)};
}

void MainPlayerWindowView::paintEvent(QPaintEvent*) {
    if (!translucencyShown_) return;
    // The backdrop fades with the bar: at a reveal of 0.5 its opacity is 0.14, and at 0 nothing is
    // painted.
    const double backdrop = 0.28 * reveal_;
    if (backdrop <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, QColor::fromRgbF(0, 0, 0, static_cast<float>(backdrop)));
}

void MainPlayerWindowView::clipToPanel() {
    // A mask clips the panel's painting and lets the corners' clicks through
    // to the window, on X11 and offscreen alike; the banner, which runs along
    // the top edge, is cut with the same shape.
    const QRegion panel = playerPanelRegion(size());
    setMask(panel);
    // A mask is expressed in its widget's own coordinates, so the panel's shape is shifted by the
    // slot's position, then limited to the slot's rectangle.
    bannerSlot_->setMask(panel.translated(-bannerSlot_->pos()) & QRegion(bannerSlot_->rect()));
}

// The slot belongs to no layout, so its width and height must be set by hand whenever the view or
// the banner changes. The clipping comes last because the slot's mask depends on its geometry.
void MainPlayerWindowView::placeBanner() {
    bannerSlot_->setGeometry(0, 0, width(), bannerSlot_->sizeHint().height());
    clipToPanel();
}

// Entering or leaving the drawn parts says little (the clear parts count
// too): the pointer's place is read instead.
void MainPlayerWindowView::enterEvent(QEnterEvent* event) {
    ObservingView::enterEvent(event);
    viewModel().pointerEntered();
}

void MainPlayerWindowView::leaveEvent(QEvent* event) {
    ObservingView::leaveEvent(event);
    // Onto the bar's drag area (a window of its own laid over this one):
    // still on the panel, and the bar must stay for the press that comes.
    const QPoint here = mapFromGlobal(QCursor::pos());
    // dragAreas is empty when the bar is hidden or translucency is off, so in those cases leaving
    // is always reported.
    for (const QRect& area : dragAreas())
        if (area.contains(here)) return;
    viewModel().pointerLeft();
}

// Installed on the application, so it sees the events of all its widgets and tests the cheap event
// type first. A window that hides counts if its parent lies in this view's window, as with the
// options menu, whose parent is its button, or a sheet, whose parent is the window. The pointer is
// then read again, as it may now be over the panel or off it.
bool MainPlayerWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        auto* closed = static_cast<QWidget*>(watched);
        QWidget* owner = closed->isWindow() ? closed->parentWidget() : nullptr;
        if (owner != nullptr && closed != window() && owner->window() == window()) viewModel().readPointer();
    }
    return ObservingView::eventFilter(watched, event);
}

// The masks are cut for one size, so they are made again at each resize; a visible banner also
// needs the new width.
void MainPlayerWindowView::resizeEvent(QResizeEvent* event) {
    ObservingView::resizeEvent(event);
    clipToPanel();
    if (bannerSlot_->isVisible()) placeBanner();
}

void MainPlayerWindowView::hideEvent(QHideEvent* event) {
    ObservingView::hideEvent(event);
    viewModel().stopFollowingPointer();
}

// Runs at each showing and restarts the following that hideEvent stopped, while appeared_ lets
// appear() through only the first time. The banner is placed again because its slot may have been
// filled while the view was hidden.
void MainPlayerWindowView::showEvent(QShowEvent* event) {
    ObservingView::showEvent(event);
    followPointer();
    if (bannerSlot_->isVisible()) placeBanner();
    if (appeared_) return;
    appeared_ = true;
    viewModel().appear();
}

}  // namespace tessarine::ui
