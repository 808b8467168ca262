#pragma once
// One stored transcription session as a list row: the source's symbol in a
// tinted circle, the title (one line) with a star for a favourite, the
// duration, segment count and creation date, and a context menu to mark or
// unmark it as favourite and to delete it. It keeps no state: its creator
// gives it a new session with setSession().

#include "learner/TranscriptionSession.h"

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;

namespace tessarine::ui {

class SymbolView;

class SessionRowView final : public QWidget {
public:
    SessionRowView(TranscriptionSession session, std::function<void()> onDelete, std::function<void()> onToggleFavorite,
                   QWidget* parent = nullptr);
    void setSession(TranscriptionSession session);

    // The context menu as it stands (built anew for each opening).
    QMenu* makeContextMenu(QWidget* parent);
    static std::string_view sourceSymbol(TranscriptionSource source);
    QLabel* titleLabel() const { return title_; }
    bool showsStar() const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    TranscriptionSession session_;
    std::function<void()> onDelete_;
    std::function<void()> onToggleFavorite_;
    SymbolView* icon_;
    QLabel* title_;
    SymbolView* star_;
    QLabel* info_;
};

}  // namespace tessarine::ui
