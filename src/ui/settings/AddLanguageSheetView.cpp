/*
 * Builds the add-language sheet once, then redraws it from the view model's state. User actions go
 * straight to the view model; render brings the result back by switching between the chooser and
 * the closing message, rebuilding rows, moving the slider and handing the pending confirmation to
 * syncAlert. The dialog wraps this content in a fixed-size window and turns its own dismissal into
 * a cancel. Both widgets work on one view model held by reference, so it has to outlive them.
 */
#include "ui/settings/AddLanguageSheetView.h"

#include "ui/foundation/Alert.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/SettingsForm.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tessarine::ui {
AddLanguageSheetContent::AddLanguageSheetContent(AddLanguageSheetViewModel& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    cancel_ = new QPushButton(QStringLiteral("Annuler"));
    add_ = new QPushButton(QStringLiteral("Ajouter"));
    add_->setDefault(true);
    header->addWidget(cancel_);
    header->addStretch(1);
    header->addWidget(
        oneLine(makeText("Ajouter une langue", TextStyle::headline, NamedColor::primaryText, Qt::AlignCenter)));
    header->addStretch(1);
    header->addWidget(add_);
    column->addLayout(header);
    column->addWidget(makeDivider());
    // The constructor's parameter hides the accessor of the same name, so these lambdas reach it
    // through this->.
    connect(cancel_, &QPushButton::clicked, this, [this] { this->viewModel().cancel(); });
    connect(add_, &QPushButton::clicked, this, [this] { this->viewModel().confirmAdd(); });

    chooser_ = new QWidget;
    auto* chooser = new QVBoxLayout(chooser_);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(8);
    auto* choose = makeText("Choisir une langue", TextStyle::subheadline, NamedColor::secondaryText);
    choose->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    choose->setContentsMargins(16, 12, 16, 0);
    chooser->addWidget(choose);
    auto* list = new ScrollColumn(0, QMargins(8, 0, 8, 0));
    list->setFixedHeight(200);
    rows_ = list->column();
    chooser->addWidget(list);
    auto* summaryBox = new QWidget;
    summary_ = new QVBoxLayout(summaryBox);
    summary_->setContentsMargins(16, 6, 16, 6);
    chooser->addWidget(summaryBox);
    auto* divider = makeDivider();
    chooser->addSpacing(8);
    chooser->addWidget(divider);
    chooser->addSpacing(8);

    auto* levelBox = new QVBoxLayout;
    levelBox->setContentsMargins(16, 0, 16, 16);
    levelBox->setSpacing(12);
    auto* start = makeText("Niveau de départ", TextStyle::subheadline, NamedColor::secondaryText);
    start->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    levelBox->addWidget(start);
    auto* ends = new QHBoxLayout;
    ends->addWidget(makeText("10%", TextStyle::caption, NamedColor::secondaryText));
    ends->addStretch(1);
    ends->addWidget(makeText("100%", TextStyle::caption, NamedColor::secondaryText));
    levelBox->addLayout(ends);
    slider_ = new QSlider(Qt::Horizontal);
    // Set before the connection below, so the slider's move from its default 0 up to 2 doesn't
    // reach the view model as a choice.
    slider_->setRange(2, 20);  // steps of 0.05 over 0.1 to 1.0
    levelBox->addWidget(slider_);
    // Dividing by 20.0 keeps the fraction: step 2 gives 0.1, step 7 gives 0.35.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int step) { this->viewModel().setInitialProficiency(step / 20.0); });
    auto* levelLine = new QHBoxLayout;
    level_ = oneLine(makeText("", TextStyle::subheadline));
    level_->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    levelLine->addWidget(level_);
    levelLine->addStretch(1);
    cefr_ = makeBadge("", TextStyle::caption, QFont::Normal, color(NamedColor::primaryText),
                      color(NamedColor::blue, 0.2), 8, 2);
    levelLine->addWidget(cefr_);
    levelBox->addLayout(levelLine);
    chooser->addLayout(levelBox);
    column->addWidget(chooser_);

    allAdded_ = new QWidget;
    auto* done = new QVBoxLayout(allAdded_);
    done->setSpacing(12);
    done->addStretch(1);
    done->addWidget(new SymbolView("checkmark.circle.fill", 48, color(NamedColor::green)), 0, Qt::AlignHCenter);
    done->addWidget(makeText(AddLanguageSheetViewModel::kAllAddedText, TextStyle::headline, NamedColor::primaryText,
                             Qt::AlignCenter));
    done->addStretch(1);
    column->addWidget(allAdded_, 1);
    column->addStretch(0);
    // Comes after the last widget is made: render writes through the member pointers, which have
    // no value before the constructor sets them.
    bind();
}

void AddLanguageSheetContent::render(const State& state) {
    add_->setEnabled(state.addEnabled);
    chooser_->setVisible(!state.allAdded);
    allAdded_->setVisible(state.allAdded);

    // The list changes with the selection only, not with the level.
    std::string rowsKey = std::to_string(static_cast<int>(state.selectedLanguage));
    // With selection 2, a row "a" with badge "x" and a row "b" without one, the key is "2,ax,b".
    // It starts with a number, so it differs from the empty initial key and the first render
    // builds the rows.
    for (const auto& row : state.rows)
        rowsKey += "," + std::string(rawValue(row.language)) + (row.badge ? row.badge->text : std::string());
    if (rowsKey != rowsKey_) {
        rowsKey_ = rowsKey;
        renderRows(state);
    }
    {
        // Without the blocker, setValue would emit valueChanged and send the rendered level back
        // to the view model.
        QSignalBlocker block(slider_);
        // Rounding keeps the step stable: a product a hair under 7 gives 7, where a bare cast
        // would give 6.
        slider_->setValue(static_cast<int>(std::lround(state.initialProficiency * 20)));
    }
    level_->setText(qstr(state.levelText));
    cefr_->setText(qstr(state.cefrBadge));
    cefr_->adjustSize();
    syncAlert(state);
}

// Rebuilds rows and summary together, so both refresh when the key in render changes and stay put
// on a slider move. A new row detail that can change on its own has to join that key.
void AddLanguageSheetContent::renderRows(const State& state) {
    clearLayout(rows_);
    for (const auto& row : state.rows) {
        // A copy for the click handler, which runs long after this loop's reference into the state
        // has ended.
        const Language language = row.language;
        auto* line = new ClickArea([this, language] { viewModel().select(language); });
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(8, 4, 8, 4);
        h->setSpacing(12);
        h->addWidget(oneLine(makeText(row.flag, TextStyle::title2)));
        h->addWidget(oneLine(makeText(row.name, TextStyle::body)));
        if (row.badge) h->addWidget(new WERBadgeView(*row.badge));
        h->addStretch(1);
        if (row.isSelected) h->addWidget(new SymbolView("checkmark", 14, color(NamedColor::blue)));
        if (row.opacity < 1.0) {
            auto* effect = new QGraphicsOpacityEffect(line);
            effect->setOpacity(row.opacity);
            line->setGraphicsEffect(effect);
        }
        rows_->addWidget(line);
    }
    rows_->addStretch(1);

    clearLayout(summary_);
    if (state.summary) summary_->addWidget(new WERSummaryView(*state.summary));
}

// Closes the box when nothing is pending and opens one when something is. A box already open keeps
// the text it was made with.
void AddLanguageSheetContent::syncAlert(const State& state) {
    if (!state.pendingConfirmation) {
        if (box_) {
            // Disconnected first, or close() would run the finished handler and report a dismissal
            // the user never made.
            box_->disconnect();
            box_->close();
            box_->deleteLater();
        }
        return;
    }
    if (box_) return;
    auto* box = makeAlertBox(this, QMessageBox::Warning, qstr(state.pendingConfirmation->title),
                             qstr(state.pendingConfirmation->message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    auto* cancel = box->addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    auto* confirm = box->addButton(QStringLiteral("Comprendre, ajouter quand même"), QMessageBox::AcceptRole);
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        // Escape counts as a refusal, since the clicked button is then not confirm.
        const bool accepted = box->clickedButton() == confirm;
        // Cleared before the view model is told: if that renders again at once, syncAlert finds no
        // box to close.
        box_ = nullptr;
        if (accepted)
            viewModel().addAnyway();
        else
            viewModel().dismissConfirmation();
    });
    box_ = box;
    box->open();
}

AddLanguageSheetView::AddLanguageSheetView(AddLanguageSheetViewModel& viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setWindowTitle(QStringLiteral("Ajouter une langue"));
    setFixedSize(420, 530);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new AddLanguageSheetContent(viewModel, this);
    layout->addWidget(content_);
    placeSheet(*this, parent);
}

// Escape and the window's close button arrive here. QDialog::reject isn't called, so the dialog
// doesn't hide by itself; the view model decides what follows.
void AddLanguageSheetView::reject() { viewModel_.cancel(); }

}  // namespace tessarine::ui
