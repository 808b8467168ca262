/*
 * Builds the success screen's widget tree once in the constructor, then rewrites its texts,
 * colours and visibility whenever the view model's state is rendered. A loading block and a loaded
 * block sit in the same scrolling column, and render() shows one or the other depending on whether
 * system information is still being gathered. User input travels the opposite way: clicks on a
 * start-up row or on the continue button call the view model, and the rows change their look when
 * the resulting state comes back through render(). The small builder functions return layouts or
 * pointer bundles that the constructor places and the later updates write into.
 */
#include "ui/audio/SuccessView.h"

#include "ui/audio/SetupWidgets.h"
#include "ui/foundation/Symbol.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

// The symbol is sized two pixels above the headline font so that it holds its own beside the text.
// The title takes the stretch, which pins the symbol to the left edge and gives the text all
// remaining width.
QHBoxLayout* symbolTitleRow(std::string_view symbolName, NamedColor symbolColor, std::string_view title) {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new SymbolView(symbolName, pixelSize(TextStyle::headline) + 2, color(symbolColor)));
    line->addWidget(makeText(title, TextStyle::headline), 1);
    return line;
}

// A fact: its label in caption, secondary colour, above its value.
QVBoxLayout* fact(std::string_view label, QLabel*& value) {
    // Hands back two things: the column to place in a layout, and, through the reference
    // parameter, the empty value label, which the caller keeps so that fill() can write to it
    // later.
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* name = makeText(label, TextStyle::caption, NamedColor::secondaryText);
    // Without wrapping, the caption sets a minimum width for its column, so a narrow row cannot
    // break the label over two lines.
    name->setWordWrap(false);
    column->addWidget(name);
    value = makeText("", TextStyle::subheadline);
    value->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    column->addWidget(value);
    return column;
}

// Builds the badge in its available look, green with a check mark, and returns plain pointers to
// the parts that setAvailable() recolours. The widgets belong to Qt's parent tree once the caller
// adds the box to a layout; the returned struct owns nothing.
SuccessView::Badge makeBadge(std::string_view name) {
    auto* box = new RoundedBox(color(NamedColor::green, 0.10), 8, 0, nullptr, 0);
    box->column()->setContentsMargins(8, 4, 8, 4);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    auto* mark = new SymbolView("checkmark.circle.fill", pixelSize(TextStyle::caption2), color(NamedColor::green));
    auto* label = makeText(name, TextStyle::caption2);
    label->setWordWrap(false);
    line->addWidget(mark);
    line->addWidget(label);
    box->column()->addLayout(line);
    // Fixed in both directions, the box hugs its mark and name instead of stretching across the
    // row.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return {box, mark, label};
}

}  // namespace

// Recolours the existing widgets rather than rebuilding them, so it can run on each update and in
// either direction. Background, mark and name must change together: true gives a green tint, a
// check mark and primary text; false gives a gray tint, a cross and secondary text.
void SuccessView::Badge::setAvailable(bool available) {
    box->setBackground(color(available ? NamedColor::green : NamedColor::gray, 0.10));
    mark->setSymbol(available ? "checkmark.circle.fill" : "xmark.circle.fill",
                    color(available ? NamedColor::green : NamedColor::gray));
    setTextColor(name, color(available ? NamedColor::primaryText : NamedColor::secondaryText));
}

// The whole row is the button: symbol and labels are child widgets laid out inside it, so no text
// is drawn by the button itself.
ChoiceRow::ChoiceRow(std::string_view title, std::string_view caption, QWidget* parent)
    : QAbstractButton(parent),
      mark_(new SymbolView("circle", pixelSize(TextStyle::title3), color(NamedColor::gray), this)) {
    setCursor(Qt::PointingHandCursor);
    // This text is not painted, because paintEvent() draws nothing but the tint; Qt uses a
    // button's text as its accessible name.
    setText(qstr(title));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 10, 10, 10);
    line->setSpacing(10);
    line->addWidget(mark_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeText(title, TextStyle::subheadline));
    texts->addWidget(makeText(caption, TextStyle::caption, NamedColor::secondaryText));
    line->addLayout(texts, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Selection is kept in its own flag, apart from the button's checked state, so a click does not
// alter it. The owner decides which row is selected and calls this for each of them. update() is
// needed because the tint is drawn in paintEvent().
void ChoiceRow::setSelected(bool selected) {
    selected_ = selected;
    mark_->setSymbol(selected ? "checkmark.circle.fill" : "circle",
                     color(selected ? NamedColor::blue : NamedColor::gray));
    update();
}

// Both size queries go straight to the layout, which the constructor installs, so the pointer is
// set by the time anyone can ask.
QSize ChoiceRow::sizeHint() const { return layout()->sizeHint(); }
QSize ChoiceRow::minimumSizeHint() const { return layout()->minimumSize(); }

// An unselected row draws nothing and lets its parent show through. The children paint after this,
// so the tint lies behind the symbol and the texts.
void ChoiceRow::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, color(NamedColor::blue, 0.10));
}

// Widgets created here without a parent get one when they join a layout, and Qt then destroys them
// with the view. The members are plain pointers for later updates.
SuccessView::SuccessView(SuccessViewModel& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent),
      scroll_(new ScrollColumn(20, edges(0, 24, 20, 24), this)),
      loading_(new QWidget),
      loaded_(new QWidget),
      continue_(new ActionButton(ButtonStyle::prominent, ControlSize::large)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scroll_);
    QVBoxLayout* column = scroll_->column();

    auto* header = makeScreenHeader("checkmark.circle.fill", 60, NamedColor::green, SuccessViewModel::title,
                                    SuccessViewModel::subtitle);
    header->setContentsMargins(0, 16, 0, 0);
    column->addLayout(header);
    column->addWidget(makeDivider());

    // While the analysis runs.
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->setContentsMargins(16, 16, 16, 16);
    loadingColumn->setSpacing(8);
    loadingColumn->addWidget(new Spinner(24), 0, Qt::AlignHCenter);
    loadingColumn->addWidget(
        makeText(SuccessViewModel::loadingText, TextStyle::body, NamedColor::secondaryText, Qt::AlignHCenter));
    column->addWidget(loading_);

    // Once it has run.
    auto* blocks = new QVBoxLayout(loaded_);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(20);

    auto* machine = new RoundedBox(color(NamedColor::blue, 0.05), 12, 12);
    machine->column()->addLayout(symbolTitleRow("cpu.fill", NamedColor::blue, SuccessViewModel::machineTitle));
    auto* facts = new QHBoxLayout;
    facts->setSpacing(20);
    // The processor column alone has a stretch factor, so it absorbs the spare width while the
    // three others stay at the width their text needs.
    facts->addLayout(fact(SuccessViewModel::processorLabel, processor_), 1);
    facts->addLayout(fact(SuccessViewModel::coresLabel, cores_));
    facts->addLayout(fact(SuccessViewModel::memoryLabel, memory_));
    facts->addLayout(fact(SuccessViewModel::systemLabel, system_));
    machine->column()->addLayout(facts);
    blocks->addWidget(machine);

    auto* recommendation = new RoundedBox(color(NamedColor::purple, 0.05), 12, 8);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new SymbolView("waveform", pixelSize(TextStyle::headline) + 2, color(NamedColor::purple)));
    heading->addWidget(makeText(SuccessViewModel::recommendationTitle, TextStyle::headline), 1);
    heading->addWidget(new SymbolView("star.fill", pixelSize(TextStyle::caption), color(NamedColor::yellow)));
    recommendation->column()->addLayout(heading);
    auto* verdict = new QVBoxLayout;
    verdict->setSpacing(4);
    // The engine, reason and alternatives labels start empty and receive their text from fill(),
    // so nothing stale can show before the first result.
    engine_ = makeText("", TextStyle::title3, NamedColor::purple);
    engine_->setFont(ui::font(TextStyle::title3, QFont::DemiBold));
    verdict->addWidget(engine_);
    reason_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    verdict->addWidget(reason_);
    recommendation->column()->addLayout(verdict);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    parakeet_ = makeBadge(SuccessViewModel::parakeetBadge);
    badges->addWidget(parakeet_.box);
    badges->addStretch(1);
    recommendation->column()->addLayout(badges);
    alternatives_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    recommendation->column()->addWidget(alternatives_);
    blocks->addWidget(recommendation);

    blocks->addWidget(makeDivider());

    auto* startup = new RoundedBox(color(NamedColor::gray, 0.05), 12, 8);
    startup->column()->addLayout(symbolTitleRow("power", NamedColor::green, SuccessViewModel::startupTitle));
    startup->column()->addWidget(
        makeText(SuccessViewModel::startupQuestion, TextStyle::subheadline, NamedColor::secondaryText));
    // A row's index in choices_ equals its choice's index in allStartupChoices, a pairing that
    // choiceRow() and render() rely on. choices_ has three slots, so a longer choice list needs a
    // larger array too.
    for (std::size_t i = 0; i < SuccessViewModel::allStartupChoices.size(); ++i) {
        const auto choice = SuccessViewModel::allStartupChoices[i];
        choices_[i] = new ChoiceRow(SuccessViewModel::choiceTitle(choice), SuccessViewModel::choiceCaption(choice));
        // The choice is captured by value because the loop variable is gone when the click
        // arrives. The handler leaves the row untouched; its highlight moves when render() sees
        // the new state.
        connect(choices_[i], &QAbstractButton::clicked, this, [this, choice] { this->viewModel().select(choice); });
        startup->column()->addWidget(choices_[i]);
    }
    blocks->addWidget(startup);
    column->addWidget(loaded_);

    continue_->setLabel("", SuccessViewModel::continueTitle);
    auto* continueRow = new QVBoxLayout;
    continueRow->setContentsMargins(0, 8, 0, 8);
    continueRow->addWidget(continue_, 0, Qt::AlignHCenter);
    column->addLayout(continueRow);
    connect(continue_, &QPushButton::clicked, this, [this] { this->viewModel().continueToApp(); });
    // Binding comes last because render() dereferences the labels, the badge and the rows created
    // above.
    bind();
}

// Looks the choice up by position and returns the row at the same index, or null when the choice
// is not in the list, so callers must allow for null.
ChoiceRow* SuccessView::choiceRow(SuccessViewModel::StartupChoice choice) const {
    for (std::size_t i = 0; i < SuccessViewModel::allStartupChoices.size(); ++i) {
        if (SuccessViewModel::allStartupChoices[i] == choice) return choices_[i];
    }
    return nullptr;
}

// Overwrites every field on each call, so nothing from an earlier result survives. It expects
// finished information; render() calls it only when loading is over.
void SuccessView::fill(const SuccessViewModel::SystemInfo& info) {
    processor_->setText(qstr(info.cpuName));
    cores_->setText(qstr(SuccessViewModel::coresText(info)));
    memory_->setText(qstr(SuccessViewModel::memoryText(info)));
    system_->setText(qstr(info.osVersion));
    const auto& recommended = info.recommendedASR;
    engine_->setText(qstr(recommended.engine));
    reason_->setText(qstr(recommended.reason));
    parakeet_.setAvailable(recommended.isParakeetV3Compatible);
    const auto alternatives = SuccessViewModel::alternativesText(recommended);
    // With no alternatives the label is hidden, which makes the layout drop its line and spacing,
    // and its text is cleared as well.
    alternatives_->setVisible(alternatives.has_value());
    alternatives_->setText(alternatives ? qstr(*alternatives) : QString());
}

// The loaded block keeps its old texts while hidden and is refilled as soon as loading ends. The
// rows are updated in both phases, so the selection is already right when the block appears.
void SuccessView::render(const State& state) {
    loading_->setVisible(state.isLoadingInfo);
    loaded_->setVisible(!state.isLoadingInfo);
    if (!state.isLoadingInfo) fill(state.systemInfo);
    for (std::size_t i = 0; i < SuccessViewModel::allStartupChoices.size(); ++i) {
        // Each row is set, not just the new one, which also clears the previous selection: if the
        // state names the second choice, the rows get false, true, false.
        choices_[i]->setSelected(SuccessViewModel::allStartupChoices[i] == state.showStartupChoice);
    }
}

}  // namespace tessarine::ui
