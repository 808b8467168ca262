/*
 * Shows the vocabulary as a searchable list with counts, menus, export and a detail sheet. The
 * list model keeps no rows: it reads the view model's filtered items and passes the view model's
 * row notices on to Qt. The delegate paints each row and turns clicks on its painted buttons into
 * calls of a handler, which the window sends to the view model or to showDetail(). User input goes
 * to the view model, and its state comes back through a subscription into render(), which sets the
 * controls without setting off their handlers.
 */
#include "ui/vocabulary/VocabularyListView.h"

#include "learner/VocabularyRepository.h"
#include "model/PartOfSpeech.h"
#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/vocabulary/VocabularyColors.h"
#include "ui/vocabulary/VocabularyDetailView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

// Painting, measuring and hit-testing of the rows share these sizes, in pixels.
constexpr int kButtonSize = 18;
constexpr int kButtonSpacing = 8;
constexpr int kPaddingH = 12;
constexpr int kPaddingV = 8;

// The constructor stores its number label in `value`, so the window can update the figure without
// knowing the card.
class StatCard final : public QFrame {
public:
    StatCard(const char* title, NamedColor tint, QLabel*& value) : tint_(tint) {
        auto* column = new QVBoxLayout(this);
        column->setSpacing(4);
        column->setContentsMargins(4, 12, 4, 12);
        value = makeText("0", TextStyle::title, tint, Qt::AlignCenter);
        value->setFont(ui::font(TextStyle::title, QFont::Bold));
        QFont f = value->font();
        f.setPixelSize(24);
        value->setFont(f);
        auto* label = makeText(title, TextStyle::caption, NamedColor::secondaryText, Qt::AlignCenter);
        label->setFont(ui::font(TextStyle::caption, QFont::Medium));
        column->addWidget(value);
        column->addWidget(label);
        // Expanding lets the cards share the width of their line.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color(tint_, 0.1));
        p.drawRoundedRect(rect(), 8, 8);
    }

private:
    NamedColor tint_;
};

QString elided(const QFont& f, const QString& text, int width) {
    return QFontMetrics(f).elidedText(text, Qt::ElideRight, width);
}

// A rounded badge; returns its width.
int drawBadge(QPainter* p, int x, int centreY, const QString& text, const QFont& f, const QColor& fill,
              const QColor& ink) {
    // The box is the text plus 6 px on the left and right and 2 px above and below, centred on
    // centreY. A text 20 wide in a font 14 high gives a box of 32 × 18 that starts 9 above
    // centreY, and 32 is returned.
    const QFontMetrics metrics(f);
    const QRect box(x, centreY - (metrics.height() + 4) / 2, metrics.horizontalAdvance(text) + 12,
                    metrics.height() + 4);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(box, 4, 4);
    p->setPen(ink);
    p->setFont(f);
    p->drawText(box, Qt::AlignCenter, text);
    return box.width();
}

}  // namespace

// ---- list model ----

VocabularyListModel::VocabularyListModel(VocabularyViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(viewModel) {
    // From here on the view model reports row changes to this object. It is held by reference and
    // must outlive the model, whose destructor calls it again.
    viewModel_.setListObserver(this);
}

// Withdraws the observer, so that the view model does not keep a pointer to a destroyed model.
VocabularyListModel::~VocabularyListModel() { viewModel_.setListObserver(nullptr); }

// A flat list: Qt also asks for the children of a row, and a valid parent has none.
int VocabularyListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(viewModel_.state().filteredItems.size());
}

// The rows are painted by the delegate straight from the item, so the lemma given here serves Qt
// itself, for example accessibility and keyboard search. Other roles get an empty value.
QVariant VocabularyListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qstr(item(index.row()).lemma);
    return {};
}

// A full reset makes the view drop what it holds about the rows, such as their positions, and read
// the list again.
void VocabularyListModel::reload() {
    beginResetModel();
    endResetModel();
}

// Must come before the item enters the list, and endInsertRows() must follow once it is in; Qt's
// views rely on that order. First and last are the same for a single row: row 3 is announced as 3
// to 3.
void VocabularyListModel::rowWillBeInserted(std::size_t row) {
    beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
}

// Here `row` is the position before the removal, while the item is still in the list;
// endRemoveRows() must follow afterwards.
void VocabularyListModel::rowWillBeRemoved(std::size_t row) {
    beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
}

void VocabularyListModel::rowChanged(std::size_t row) {
    const QModelIndex changed = index(static_cast<int>(row));
    emit dataChanged(changed, changed);
}

// ---- row delegate ----

VocabularyRowDelegate::VocabularyRowDelegate(VocabularyListModel& model, ButtonHandler onButton, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), onButton_(std::move(onButton)) {}

// Places the buttons from the right edge inwards: remove, details, then review if the word is due.
// In a row spanning 0 to 599 they cover 570–587, 544–561 and 518–535. Painting, clicks and
// tooltips all use this result, so the active areas match the picture. The list is never empty, as
// remove and details are in it in each case.
std::vector<std::pair<VocabularyRowDelegate::Button, QRect>> VocabularyRowDelegate::buttonRects(const QRect& row,
                                                                                                bool due) {
    std::vector<std::pair<Button, QRect>> rects;
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 when a left edge is
    // worked out from it below.
    int right = row.right() - kPaddingH;
    const int top = row.center().y() - kButtonSize / 2;
    for (Button b : {Button::remove, Button::details, Button::review}) {
        // Skips before `right` moves, so a missing button leaves no gap.
        if (b == Button::review && !due) continue;
        rects.emplace_back(b, QRect(right - kButtonSize + 1, top, kButtonSize, kButtonSize));
        right -= kButtonSize + kButtonSpacing;
    }
    return rects;
}

// Adds up the same line heights and gaps that paint() steps through: 60 px, or 80 with a source
// context line. A change to a line in one place needs the same change in the other, or texts run
// out of the row.
QSize VocabularyRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool context = model_.item(index.row()).sourceContext.has_value();
    return QSize(option.rect.width(), 2 * kPaddingV + 22 + 4 + 18 + (context ? 4 + 16 : 0));
}

// Works from both edges to the middle: the dot on the left, then the buttons and the review column
// on the right, and the word column gets what remains. Nothing is clipped here, so each text that
// could be too long is shortened to its width first.
void VocabularyRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const VocabularyItem& item = model_.item(index.row());
    const auto texts = model_.viewModel().rowTexts(item);
    const QRect row = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Tints the row whose detail sheet is open. It is matched by id, so the mark stays with the
    // word when rows move.
    if (model_.detailShown == item.id) {
        p->setPen(Qt::NoPen);
        p->setBrush(color(NamedColor::blue, 0.05));
        p->drawRoundedRect(row.adjusted(1, 1, -1, -1), 8, 8);
    }
    // Mastery dot.
    int x = row.left() + kPaddingH;
    p->setPen(Qt::NoPen);
    p->setBrush(color(masteryDotColor(item.masteryLevel)));
    p->drawEllipse(QRect(x, row.center().y() - 5, 10, 10));
    // Past the 10 px dot and a 12 px gap, so the text starts 34 px from the row's left edge.
    x += 10 + 12;

    // The review column and the buttons on the right.
    const auto buttons = buttonRects(row, texts.due);
    // The last rectangle is the leftmost one: the review button of a due word, otherwise details.
    // Rows that are not due thus have more room for text.
    const int buttonsLeft = buttons.back().second.left();
    QFont reviewFont = ui::font(TextStyle::caption2, QFont::Medium);
    reviewFont.setPixelSize(11);
    QFont stateFont = reviewFont;
    stateFont.setWeight(texts.due ? QFont::DemiBold : QFont::Normal);
    const QString reviews = qstr(texts.reviews);
    const QString state = qstr(texts.reviewState);
    // The two lines differ in weight, so each is measured in its own font and the wider one sets
    // the column. With buttons from 518 and a width of 70 the column runs from 436 to 506, which
    // leaves 436 - 12 - 34 = 390 px for the words.
    const int reviewWidth =
        std::max(QFontMetrics(reviewFont).horizontalAdvance(reviews), QFontMetrics(stateFont).horizontalAdvance(state));
    const int reviewRight = buttonsLeft - 12;
    const int reviewLeft = reviewRight - reviewWidth;
    p->setFont(reviewFont);
    p->setPen(color(NamedColor::secondaryText));
    p->drawText(QRect(reviewLeft, row.center().y() - 16, reviewWidth, 15), Qt::AlignRight | Qt::AlignVCenter, reviews);
    p->setFont(stateFont);
    p->setPen(color(texts.due ? NamedColor::orange : NamedColor::secondaryText));
    p->drawText(QRect(reviewLeft, row.center().y() + 1, reviewWidth, 15), Qt::AlignRight | Qt::AlignVCenter, state);
    for (const auto& [button, rect] : buttons) {
        const NamedColor tint = button == Button::review    ? NamedColor::blue
                                : button == Button::details ? NamedColor::secondaryText
                                                            : NamedColor::red;
        p->drawPixmap(rect, buttonPixmap(button, color(tint), p->device()->devicePixelRatioF()));
    }

    // The word column.
    const int textWidth = std::max(0, reviewLeft - 12 - x);
    // `y` is the top of the current text line and moves down by fixed heights, whatever the fonts
    // measure.
    int y = row.top() + kPaddingV;
    QFont lemmaFont = ui::font(TextStyle::body, QFont::DemiBold);
    lemmaFont.setPixelSize(16);
    p->setFont(lemmaFont);
    p->setPen(color(NamedColor::primaryText));
    // The lemma gets at most half of the text width, so that a long word leaves room for the
    // badges, which are drawn unshortened. Of 390 px it may use 195.
    const QString lemma = elided(lemmaFont, qstr(item.lemma), textWidth / 2);
    const int lemmaWidth = QFontMetrics(lemmaFont).horizontalAdvance(lemma);
    p->drawText(QRect(x, y, lemmaWidth + 1, 22), Qt::AlignLeft | Qt::AlignVCenter, lemma);
    // The badges follow the drawn lemma, not a fixed column. A lemma 60 wide from 34 puts the
    // first badge at 102; if that is 32 wide, the next starts at 142.
    int bx = x + lemmaWidth + 8;
    QFont badgeFont = ui::font(TextStyle::caption2, QFont::Medium);
    badgeFont.setPixelSize(11);
    bx += drawBadge(p, bx, y + 11, qstr(abbreviation(item.partOfSpeech)), badgeFont,
                    color(NamedColor::secondaryText, 0.15), color(NamedColor::secondaryText)) +
          8;
    // Last on its line, so the returned width is not needed.
    if (item.cefrLevel) {
        QFont bold = badgeFont;
        bold.setWeight(QFont::Bold);
        drawBadge(p, bx, y + 11, qstr(rawValue(*item.cefrLevel)), bold, color(cefrBadgeColor(*item.cefrLevel)),
                  color(NamedColor::white));
    }
    y += 22 + 4;
    QFont translationFont = ui::font(TextStyle::body);
    translationFont.setPixelSize(14);
    p->setFont(translationFont);
    p->setPen(color(NamedColor::secondaryText));
    p->drawText(QRect(x, y, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                elided(translationFont, qstr(item.translation), textWidth));
    y += 18 + 4;
    if (item.sourceContext) {
        QFont contextFont = ui::font(TextStyle::caption);
        contextFont.setPixelSize(12);
        contextFont.setItalic(true);
        p->setFont(contextFont);
        p->setPen(color(NamedColor::secondaryText, 0.7));
        p->drawText(QRect(x, y, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    elided(contextFont, qstr("\"" + *item.sourceContext + "\""), textWidth));
    }
    // The view paints its rows with one painter, so the pen, brush, font and hints set here must
    // not carry over to the next row.
    p->restore();
}

// Drawn once per button, colour and pixel ratio, then reused, since paint() asks for these
// pictures for each row it draws. With the colour and ratio in the key, a changed palette or a
// screen of another density gets its own picture instead of a wrong or blurred one.
const QPixmap& VocabularyRowDelegate::buttonPixmap(Button button, const QColor& tint, qreal devicePixelRatio) const {
    const auto key = std::make_tuple(button, tint.rgba(), devicePixelRatio);
    auto it = buttonPixmaps_.find(key);
    if (it == buttonPixmaps_.end()) {
        const char* symbol = button == Button::review    ? "checkmark.circle"
                             : button == Button::details ? "info.circle"
                                                         : "trash";
        it = buttonPixmaps_.emplace(key, symbolPixmap(symbol, kButtonSize, tint, devicePixelRatio)).first;
    }
    return it->second;
}

// Acts on the release of the left button over a painted button and reports the event as handled;
// anything else returns false and is left to the view. The painted buttons are not widgets, so
// this is where their clicks arrive.
bool VocabularyRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // A copy on purpose: the handler may remove the word or reorder the list, and a reference into
    // it could dangle before the handler is done.
    const VocabularyItem item = model_.item(index.row());
    // Due is asked for with isDue() here and taken from rowTexts() in paint(); the two have to
    // agree, or clicks would meet buttons that are not drawn.
    for (const auto& [button, rect] : buttonRects(option.rect, model_.viewModel().isDue(item))) {
        // Each button accepts clicks up to 3 px outside its edge. With 8 px between buttons, 2 px
        // still separate the enlarged areas, so no click fits two of them.
        if (rect.adjusted(-3, -3, 3, 3).contains(mouse->position().toPoint())) {
            onButton_(item, button);
            return true;
        }
    }
    return false;
}

// Tooltips use the exact rectangles, without the margin given to clicks. Off the buttons an open
// tip is hidden, so that it does not stay while the pointer moves on; true is returned in both
// cases to keep the default tooltip away.
bool VocabularyRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    const VocabularyItem& item = model_.item(index.row());
    for (const auto& [button, rect] : buttonRects(option.rect, model_.viewModel().isDue(item))) {
        if (rect.contains(event->pos())) {
            const char* tip = button == Button::review ? "Review" : button == Button::details ? "Details" : "Delete";
            QToolTip::showText(event->globalPos(), QString::fromUtf8(tip), view);
            return true;
        }
    }
    QToolTip::hideText();
    return true;
}

// ---- the window ----

VocabularyListView::VocabularyListView(VocabularyViewModel& viewModel, VocabularyExporter& exporter, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), exporter_(exporter) {
    setMinimumSize(600, 500);
    setAutoFillBackground(true);
    auto* root = new QVBoxLayout(this);
    root->setSpacing(0);
    root->setContentsMargins(0, 0, 0, 0);

    // Header.
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setSpacing(16);
    headerColumn->setContentsMargins(16, 16, 16, 16);
    auto* titleRow = new QHBoxLayout;
    auto* title = makeText("My Vocabulary", TextStyle::title, NamedColor::primaryText);
    QFont titleFont = ui::font(TextStyle::title, QFont::Bold);
    titleFont.setPixelSize(24);
    title->setFont(titleFont);
    title->setWordWrap(false);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    // A set dismiss_ decides how the view goes away; without one the enclosing window is closed.
    connect(close, &QPushButton::clicked, this, [this] {
        if (dismiss_)
            dismiss_();
        else
            window()->close();
    });
    titleRow->addWidget(close);
    headerColumn->addLayout(titleRow);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(20);
    // The order of the cards fixes the meaning of cardValues_, and render() fills the array in the
    // same order.
    cards->addWidget(new StatCard("Total", NamedColor::blue, cardValues_[0]));
    cards->addWidget(new StatCard("Mastered", NamedColor::green, cardValues_[1]));
    cards->addWidget(new StatCard("Learning", NamedColor::orange, cardValues_[2]));
    cards->addWidget(new StatCard("New", NamedColor::gray, cardValues_[3]));
    headerColumn->addLayout(cards);
    root->addWidget(header);
    root->addWidget(makeDivider());

    // Toolbar: the search field on a line of its own above the menus, so
    // that at the window's default 600 px it keeps a usable width (the three
    // menus and the export button alone take most of that line).
    auto* toolbar = new QWidget;
    auto* toolColumn = new QVBoxLayout(toolbar);
    toolColumn->setSpacing(8);
    toolColumn->setContentsMargins(16, 12, 16, 12);
    auto* tools = new QHBoxLayout;
    tools->setSpacing(12);
    auto* searchBox = new RoundedBox(color(NamedColor::secondaryText, 0.1), 8, 0, nullptr, 8);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->addWidget(new SymbolView("magnifyingglass", 14, color(NamedColor::secondaryText)));
    search_ = new QLineEdit;
    search_->setFrame(false);
    search_->setPlaceholderText(QStringLiteral("Search vocabulary..."));
    search_->setStyleSheet(QStringLiteral("background: transparent;"));
    searchRow->addWidget(search_, 1);
    searchBox->column()->addLayout(searchRow);
    toolColumn->addWidget(searchBox);
    toolColumn->addLayout(tools);

    language_ = new QComboBox;
    language_->setFixedWidth(150);
    language_->setToolTip(QStringLiteral("Language"));
    // This first entry shifts the languages by one: entry 1 is the first of allCases<Language>().
    // The handler and render() both allow for the shift.
    language_->addItem(QStringLiteral("All Languages"));
    for (Language l : allCases<Language>()) language_->addItem(qstr(englishName(l)));
    filter_ = new QComboBox;
    filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filter_->setToolTip(QStringLiteral("Filter"));
    // Entries follow allCases, while render() selects by the enum's numeric value. Both this menu
    // and the sort menu therefore need allCases to list the values in numeric order from 0.
    for (auto f : allCases<VocabularyFilter>()) filter_->addItem(qstr(rawValue(f)));
    sort_ = new QComboBox;
    sort_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sort_->setToolTip(QStringLiteral("Sort"));
    for (auto o : allCases<SortOption>()) sort_->addItem(qstr(rawValue(o)));
    tools->addWidget(language_);
    tools->addWidget(filter_);
    tools->addWidget(sort_);
    tools->addStretch(1);
    auto* exportButton = new QToolButton;
    exportButton->setIcon(symbolIcon("square.and.arrow.up"));
    // A click opens the menu at once, as the button has no action of its own.
    exportButton->setPopupMode(QToolButton::InstantPopup);
    exportButton->setToolTip(QStringLiteral("Export"));
    auto* menu = new QMenu(exportButton);
    menu->addAction(QStringLiteral("Export as CSV"), this, [this] { exporter_.exportCSV(); });
    menu->addAction(QStringLiteral("Export for Anki"), this, [this] { exporter_.exportAnki(); });
    exportButton->setMenu(menu);
    tools->addWidget(exportButton);
    root->addWidget(toolbar);
    root->addWidget(makeDivider());

    // Content.
    content_ = new QStackedWidget;
    model_ = new VocabularyListModel(viewModel_, this);
    list_ = new QListView;
    list_->setFrameShape(QFrame::NoFrame);
    // Rows with a source context are taller, so the view may not take the first row's height for
    // all.
    list_->setUniformItemSizes(false);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setMouseTracking(true);
    // The row delegate comes before the rows: the list measures every row
    // as soon as it has them, and the default delegate lays out each text.
    list_->setItemDelegate(new VocabularyRowDelegate(
        *model_,
        [this](const VocabularyItem& item, VocabularyRowDelegate::Button button) {
            // Review and remove go to the view model, and the rows change when it reports back.
            // Details opens without blocking, as this runs inside the list's own mouse handling.
            switch (button) {
                case VocabularyRowDelegate::Button::review: viewModel_.markReviewed(item); break;
                case VocabularyRowDelegate::Button::remove: viewModel_.remove(item); break;
                case VocabularyRowDelegate::Button::details: showDetail(item, false); break;
            }
        },
        list_));
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setModel(model_);
    content_->addWidget(list_);
    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* book = new SymbolView("book.closed", 48, color(NamedColor::secondaryText));
    emptyColumn->addWidget(book, 0, Qt::AlignHCenter);
    auto* none = makeText("No vocabulary items", TextStyle::body, NamedColor::secondaryText, Qt::AlignCenter);
    QFont noneFont = ui::font(TextStyle::body, QFont::Medium);
    noneFont.setPixelSize(16);
    none->setFont(noneFont);
    emptyColumn->addWidget(none);
    auto* hint = makeText("Click on words while watching to add them here", TextStyle::body, NamedColor::secondaryText,
                          Qt::AlignCenter);
    QFont hintFont = ui::font(TextStyle::body);
    hintFont.setPixelSize(14);
    hint->setFont(hintFont);
    emptyColumn->addWidget(hint);
    emptyColumn->addStretch(1);
    content_->addWidget(empty);
    root->addWidget(content_, 1);

    // textEdited reports typing but not setText(), so render() can write the field without
    // starting another search.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { viewModel_.setSearchQuery(text.toStdString()); });
    // Likewise, activated fires for a user's choice and not for setCurrentIndex(). Index 0 means
    // no language filter; index 3 picks element 2 of the languages.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        viewModel_.setSelectedLanguage(
            index <= 0 ? std::nullopt
                       : std::optional<Language>(allCases<Language>()[static_cast<std::size_t>(index - 1)]));
    });
    connect(filter_, &QComboBox::activated, this, [this](int index) {
        viewModel_.setSelectedFilter(allCases<VocabularyFilter>()[static_cast<std::size_t>(index)]);
    });
    connect(sort_, &QComboBox::activated, this,
            [this](int index) { viewModel_.setSortOption(allCases<SortOption>()[static_cast<std::size_t>(index)]); });

    // The subscriptions come once the widgets exist, since render() uses them unchecked. Their
    // handles are kept in members for as long as the view lives.
    stateSubscription_ = viewModel_.subscribe([this](const VocabularyViewModel::State& state) { render(state); });
    alertSubscription_ = exporter_.subscribeToAlert([this](const std::optional<std::string>& text) {
        // Called for a cleared alert too, with an empty text. OK dismisses it at the exporter,
        // which holds the alert's state.
        alert_.sync(this, text.has_value(), QString(), text ? qstr(*text) : QString(), QStringLiteral("OK"),
                    [this] { exporter_.dismissAlert(); });
    });
    unwrittenSubscription_ = viewModel_.repository().subscribeToUnwrittenChange(
        [this](const std::optional<VocabularyRepository::UnwrittenChange>& change) {
            using Kind = VocabularyRepository::UnwrittenChange::Kind;
            // `change` may be empty, so it is tested before its kind is read, and the message
            // below is built only when `shown` is true.
            const bool shown = change && change->kind != Kind::added;  // words are added in the subtitles
            const QString message =
                shown
                    ? qstr("“" + change->lemma + "” could not be written to the vocabulary folder (" + change->reason +
                           "). Tessarine AI keeps the change and writes it again at the next change, the next "
                           "reload and when it quits.")
                    : QString();
            unwrittenAlert_.sync(this, shown, QString::fromUtf8(kUnwrittenChangeTitle), message, QStringLiteral("OK"),
                                 [this] { viewModel_.repository().dismissUnwrittenChange(); });
        });
    // Fills the controls from the present state, without waiting for a first change.
    render(viewModel_.state());
}

bool VocabularyListView::showsEmptyState() const { return content_->currentIndex() == 1; }

// Brings the controls in line with the state, whether the change came from this window or from
// elsewhere.
void VocabularyListView::render(const VocabularyViewModel::State& state) {
    const std::int64_t values[] = {state.statistics.totalWords, state.statistics.masteredWords,
                                   state.statistics.learningWords, state.statistics.newWords};
    for (int i = 0; i < 4; ++i) cardValues_[i]->setText(QString::number(values[i]));
    // Written only when it differs: setText() moves the cursor to the end, which would disturb
    // someone typing in the middle of the query.
    if (search_->text().toStdString() != state.searchQuery) search_->setText(qstr(state.searchQuery));
    int languageIndex = 0;
    if (state.selectedLanguage) {
        const auto& languages = allCases<Language>();
        // The position in the list plus one for "All Languages": the third language has position 2
        // and entry 3. With no language selected the index stays 0.
        languageIndex = static_cast<int>(std::find(languages.begin(), languages.end(), *state.selectedLanguage) -
                                         languages.begin()) +
                        1;
    }
    language_->setCurrentIndex(languageIndex);
    filter_->setCurrentIndex(static_cast<int>(state.selectedFilter));
    sort_->setCurrentIndex(static_cast<int>(state.sortOption));
    // The rows follow the view model's list by themselves.
    content_->setCurrentIndex(state.filteredItems.empty() ? 1 : 0);
}

// Marks the row, then opens the sheet. `modal` decides whether the call waits: exec() returns
// after the sheet is closed, open() at once.
void VocabularyListView::showDetail(const VocabularyItem& item, bool modal) {
    model_->detailShown = item.id;
    // detailShown is a plain field that sends no signal, so the repaint has to be asked for, here
    // and when the mark is removed.
    list_->viewport()->update();
    auto* sheet = new VocabularyDetailView(item, this);
    // Each call makes a new sheet, which frees itself on closing.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes for the Close button and for Escape alike, so the mark is removed either way.
    connect(sheet, &QDialog::finished, this, [this] {
        model_->detailShown.reset();
        list_->viewport()->update();
    });
    if (modal)
        sheet->exec();
    else
        sheet->open();
}

}  // namespace tessarine::ui
