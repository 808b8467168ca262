#pragma once
// The learner's vocabulary window: the title, "Close" and four summary
// cards; a toolbar with the search field, the language, level and sort
// menus and the export menu; the list of words (a list view over the view
// model's filtered list, drawn by a row delegate), or the empty state.
// Each row offers "Review" (while due), "Details" (the detail sheet, the row
// tinted blue while it is open) and "Delete" (at once, without asking).

#include "learner/VocabularyExporter.h"
#include "learner/VocabularyViewModel.h"
#include "ui/foundation/Alert.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <tuple>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace tessarine::ui {

// The rows of the list: one per filtered item, read from the view model's
// list, which tells this model about each change as it makes it (a row
// added, removed or changed, or the whole list anew).
class VocabularyListModel final : public QAbstractListModel, private VocabularyViewModel::ListObserver {
public:
    explicit VocabularyListModel(VocabularyViewModel& viewModel, QObject* parent = nullptr);
    ~VocabularyListModel() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Takes the view model's current list anew.
    void reload();
    const VocabularyItem& item(int row) const {
        return viewModel_.state().filteredItems[static_cast<std::size_t>(row)];
    }
    VocabularyViewModel& viewModel() const { return viewModel_; }
    // The row whose detail sheet is open, if any.
    std::optional<Uuid> detailShown;

private:
    void rowsWillReset() override { beginResetModel(); }
    void rowsReset() override { endResetModel(); }
    void rowWillBeInserted(std::size_t row) override;
    void rowInserted() override { endInsertRows(); }
    void rowWillBeRemoved(std::size_t row) override;
    void rowRemoved() override { endRemoveRows(); }
    void rowChanged(std::size_t row) override;

    VocabularyViewModel& viewModel_;
};

class VocabularyRowDelegate final : public QStyledItemDelegate {
public:
    enum class Button { review, details, remove };
    using ButtonHandler = std::function<void(const VocabularyItem&, Button)>;

    VocabularyRowDelegate(VocabularyListModel& model, ButtonHandler onButton, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the row's buttons are drawn, right to left: delete, details, review.
    static std::vector<std::pair<Button, QRect>> buttonRects(const QRect& row, bool due);

private:
    // The drawn symbol of a button: made once for each colour and pixel
    // ratio, since every row draws two or three of them at every paint.
    const QPixmap& buttonPixmap(Button button, const QColor& tint, qreal devicePixelRatio) const;

    VocabularyListModel& model_;
    ButtonHandler onButton_;
    mutable std::map<std::tuple<Button, QRgb, qreal>, QPixmap> buttonPixmaps_;
};

class VocabularyListView final : public QWidget {
public:
    VocabularyListView(VocabularyViewModel& viewModel, VocabularyExporter& exporter, QWidget* parent = nullptr);

    // Called by "Close"; the window closes itself when none is set.
    void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

    QListView* list() const { return list_; }
    VocabularyListModel* listModel() const { return model_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* languageMenu() const { return language_; }
    QComboBox* filterMenu() const { return filter_; }
    QComboBox* sortMenu() const { return sort_; }
    bool showsEmptyState() const;
    // Opens the detail sheet of `item` (as "Details" does); returns when it
    // has been closed unless `modal` is false.
    void showDetail(const VocabularyItem& item, bool modal = true);
    // Open while a removal or review made here waits to be written.
    const Alert& unwrittenChangeAlert() const { return unwrittenAlert_; }
    static constexpr const char* kUnwrittenChangeTitle = "The change could not be saved";

private:
    void render(const VocabularyViewModel::State& state);

    VocabularyViewModel& viewModel_;
    VocabularyExporter& exporter_;
    std::function<void()> dismiss_;
    VocabularyListModel* model_;
    QListView* list_;
    QStackedWidget* content_;
    QLineEdit* search_;
    QComboBox* language_;
    QComboBox* filter_;
    QComboBox* sort_;
    QLabel* cardValues_[4] = {};
    Subscription stateSubscription_;
    Subscription alertSubscription_;
    Alert alert_;
    // A removal or review that could not be written to the vocabulary folder.
    Subscription unwrittenSubscription_;
    Alert unwrittenAlert_;
};

}  // namespace tessarine::ui
