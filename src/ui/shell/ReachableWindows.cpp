#include "ui/shell/ReachableWindows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tessarine::ui {

namespace {

// After a change of the focus, the time for the focus to settle (moving
// between two of the program's windows passes through none).
constexpr std::chrono::milliseconds kFocusSettling{60};
// How long a shown window's frame is waited for before it is fitted with
// the margins it has.
constexpr std::chrono::milliseconds kFrameWait{1500};

bool frameIsKnown(const QWidget& window) { return window.frameGeometry() != window.geometry(); }

QMargins marginsOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

QScreen* screenFor(const QWidget& window, const QRect& frame) {
    if (QScreen* at = QGuiApplication::screenAt(frame.center())) return at;
    if (window.isVisible() && window.screen() != nullptr) return window.screen();
    return QGuiApplication::primaryScreen();
}

QWidget* widgetOf(const QWindow* native) {
    if (native == nullptr) return nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowHandle() == native) return window;
    return nullptr;
}

}  // namespace

QRect fittedFrame(const QRect& frame, const QMargins& margins, const QSize& minimum, const QRect& area) {
    if (area.isEmpty() || area.contains(frame)) return frame;
    const int minimumWidth = minimum.width() + margins.left() + margins.right();
    const int minimumHeight = minimum.height() + margins.top() + margins.bottom();
    const int width = std::max(std::min(frame.width(), area.width()), minimumWidth);
    const int height = std::max(std::min(frame.height(), area.height()), minimumHeight);
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - width));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height));
    return {x, y, width, height};
}

ReachableWindows::ReachableWindows(WindowSystem& windowSystem, QObject* parent)
    : QObject(parent), windowSystem_(windowSystem) {
    focusChange_.setSingleShot(true);
    focusChange_.setInterval(kFocusSettling);
    connect(&focusChange_, &QTimer::timeout, this, [this] { followFocus(); });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { focusChange_.start(); });
    qApp->installEventFilter(this);
}

ReachableWindows::~ReachableWindows() { qApp->removeEventFilter(this); }

bool ReachableWindows::looksAfter(const QWidget& window) {
    if (!window.isWindow()) return false;
    const Qt::WindowFlags flags = window.windowFlags();
    if (flags & (Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint))
        return false;
    switch (window.windowType()) {
        case Qt::Window:
        case Qt::Dialog:
        case Qt::Sheet:
        case Qt::Drawer: return !window.testAttribute(Qt::WA_DontShowOnScreen);
        default: return false;
    }
}

std::vector<QWidget*> ReachableWindows::keptAbove() const {
    std::vector<QWidget*> windows;
    for (const Kept& kept : kept_)
        if (kept.window) windows.push_back(kept.window.data());
    return windows;
}

bool ReachableWindows::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize)
        return QObject::eventFilter(watched, event);
    if (!watched->isWidgetType()) return QObject::eventFilter(watched, event);
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || !looksAfter(*window)) return QObject::eventFilter(watched, event);
    switch (type) {
        case QEvent::Show:
            // Sent before the native window is mapped.
            if (!event->spontaneous()) shown(*window);
            break;
        case QEvent::Hide:
            // The window manager forgets the state of a window it unmaps.
            if (!event->spontaneous()) {
                // Shown again, it belongs to the window it is opened from then.
                for (const auto& [dialog, opener] : openers_)
                    if (dialog == window && window->windowHandle() != nullptr)
                        window->windowHandle()->setTransientParent(nullptr);
                openers_.erase(
                    std::remove_if(openers_.begin(), openers_.end(),
                                   [window](const auto& opener) { return opener.first == window || !opener.first; }),
                    openers_.end());
                kept_.erase(
                    std::remove_if(kept_.begin(), kept_.end(),
                                   [window](const Kept& kept) { return kept.window == window || !kept.window; }),
                    kept_.end());
            }
            break;
        default:
            if (frameIsKnown(*window) &&
                std::find(unframed_.begin(), unframed_.end(), QPointer<QWidget>(window)) != unframed_.end()) {
                // Once the event has been handled.
                QPointer<QWidget> guarded(window);
                QMetaObject::invokeMethod(
                    this,
                    [this, guarded] {
                        if (guarded) frameKnown(*guarded);
                    },
                    Qt::QueuedConnection);
            }
            break;
    }
    return QObject::eventFilter(watched, event);
}

void ReachableWindows::fit(QWidget& window, const QMargins& margins, bool mayMove) {
    const QRect frame(window.pos(), window.size().grownBy(margins));
    QScreen* screen = screenFor(window, frame);
    if (screen == nullptr) return;
    const QRect fitted = fittedFrame(frame, margins, window.minimumSize(), screen->availableGeometry());
    if (fitted == frame) return;
    if (fitted.size() != frame.size()) window.resize(fitted.size().shrunkBy(margins));
    if (fitted.topLeft() != frame.topLeft() && mayMove) window.move(fitted.topLeft());
}

void ReachableWindows::shown(QWidget& window) {
    if (window.windowType() == Qt::Dialog && window.parentWidget() == nullptr &&
        (window.windowHandle() == nullptr || window.windowHandle()->transientParent() == nullptr)) {
        // A popup that chose it (a menu's item) may just have taken the
        // focus with it: then the window the focus was last seen in.
        // The focus may also still be in that popup: then its window.
        const auto windowOf = [](QWidget* widget) {
            for (int depth = 0; widget != nullptr && widget->windowType() == Qt::Popup && depth < 16; ++depth)
                widget = widget->parentWidget() != nullptr ? widget->parentWidget()->window() : nullptr;
            return widget;
        };
        QWidget* opener = windowOf(widgetOf(QGuiApplication::focusWindow()));
        if (opener == nullptr) opener = windowOf(focused_.data());
        if (opener != nullptr && opener != &window) {
            openers_.emplace_back(&window, opener);
            // Before it is mapped: the window manager keeps it above the
            // window it was opened from, and blocks only that one.
            if (window.windowHandle() != nullptr && opener->windowHandle() != nullptr)
                window.windowHandle()->setTransientParent(opener->windowHandle());
        }
    }
    // A window that was given no place is placed by its toolkit (a dialog
    // over its parent) or the window manager; only its size is fitted now.
    fit(window, frameIsKnown(window) ? marginsOf(window) : margins_, window.testAttribute(Qt::WA_Moved));
    const auto native = static_cast<std::uint64_t>(window.winId());
    windowSystem_.setKeptAbove(native, true);
    const QPointer<QWidget> guarded(&window);
    if (std::none_of(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.window == guarded; }))
        kept_.push_back({guarded, native});
    if (!frameIsKnown(window)) {
        unframed_.push_back(guarded);
        QTimer::singleShot(kFrameWait, this, [this, guarded] {
            if (guarded) frameKnown(*guarded);
        });
    }
    // Once it is mapped: in front of the other windows, with the focus.
    QMetaObject::invokeMethod(
        this,
        [guarded] {
            if (!guarded || !guarded->isVisible()) return;
            guarded->raise();
            guarded->activateWindow();
        },
        Qt::QueuedConnection);
}

void ReachableWindows::frameKnown(QWidget& window) {
    const auto it = std::find(unframed_.begin(), unframed_.end(), QPointer<QWidget>(&window));
    if (it == unframed_.end()) return;
    unframed_.erase(it);
    unframed_.erase(std::remove(unframed_.begin(), unframed_.end(), QPointer<QWidget>()), unframed_.end());
    if (!window.isVisible()) return;
    if (frameIsKnown(window)) margins_ = marginsOf(window);
    fit(window, frameIsKnown(window) ? margins_ : QMargins(), true);
}

QWidget* ReachableWindows::ownerOf(QWidget& window) const {
    if (window.parentWidget() != nullptr) return window.parentWidget()->window();
    if (window.windowHandle() != nullptr)
        if (QWidget* owner = widgetOf(window.windowHandle()->transientParent())) return owner;
    for (const auto& [dialog, opener] : openers_)
        if (dialog == &window) return opener.data();
    return nullptr;
}

void ReachableWindows::followFocus() {
    // The focused window and the windows it belongs to (the window of a
    // sheet, of a popup, of a dialog).
    std::vector<QWidget*> active;
    QWidget* link = widgetOf(QGuiApplication::focusWindow());
    focused_ = link;
    for (int depth = 0; link != nullptr && depth < 16; ++depth) {
        if (looksAfter(*link) && link->isVisible()) active.push_back(link);
        QWidget* owner = ownerOf(*link);
        if (owner == link) break;
        link = owner;
    }
    // Those no longer active go back among the ordinary windows.
    for (auto it = kept_.begin(); it != kept_.end();) {
        QWidget* window = it->window.data();
        if (window == nullptr) {
            it = kept_.erase(it);
        } else if (std::find(active.begin(), active.end(), window) == active.end()) {
            if (window->isVisible()) windowSystem_.setKeptAbove(it->native, false);
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
    // The active ones above the floating windows, the focused one in front.
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
        QWidget* window = *it;
        if (std::any_of(kept_.begin(), kept_.end(), [window](const Kept& kept) { return kept.window == window; }))
            continue;
        const auto native = static_cast<std::uint64_t>(window->winId());
        windowSystem_.setKeptAbove(native, true);
        kept_.push_back({QPointer<QWidget>(window), native});
        window->raise();
    }
}

}  // namespace tessarine::ui
