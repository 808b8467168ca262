/*
 * Builds the languages tab once in the constructor, then keeps it in step with the view model's
 * state through render. User actions go straight to the view model, and the widgets change when a
 * new state is rendered. The learner rows are the one part that is rebuilt: render condenses their
 * structure into a string, and rebuildRows runs when it differs from the last one, while
 * updateRows otherwise refreshes texts and sliders in place. syncSheet opens or retires the
 * add-language sheet according to the state.
 */
#include "ui/settings/LanguageSettingsView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/AddLanguageSheetView.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/TranslationPacksView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tessarine::ui {
namespace {

// The style sheet removes the frame and background and aligns the content left, so the button
// looks like a line of the form. A later setStyleSheet call on the button replaces these rules
// entirely.
QPushButton* plainButton() {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    return button;
}

}  // namespace

LanguageSettingsView::LanguageSettingsView(LanguageSettingsViewModel& viewModel, QWidget* parent)
    : ViewModelView(viewModel, parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ScrollColumn(18, QMargins(20, 16, 20, 20));
    outer->addWidget(scroll);
    auto* column = scroll->column();

    auto* mine = new FormSection("Ma langue", "Les traductions s'affichent dans cette langue.");
    auto* pickerLine = new QHBoxLayout;
    pickerLine->addWidget(oneLine(makeText("Ma langue maternelle", TextStyle::body)));
    pickerLine->addStretch(1);
    native_ = new QComboBox;
    for (const auto& option : viewModel.state().nativeOptions) native_->addItem(qstr(option.label));
    pickerLine->addWidget(native_);
    mine->rows()->addLayout(pickerLine);
    // The activated signal reports a user's choice, not setCurrentIndex, so rendering does not
    // write the language back. The index is looked up in allLanguages(), so nativeOptions must
    // list the languages in that same order.
    connect(native_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(allLanguages().size()))
            this->viewModel().setNativeLanguage(allLanguages()[static_cast<std::size_t>(index)]);
    });
    column->addWidget(mine);

    auto* learning = new FormSection("Langues que j'apprends",
                                     "Cliquez sur une langue pour l'utiliser ; la flèche règle votre niveau.");
    // The rows get a container of their own, so clearing rows_ on a rebuild leaves the add button
    // below them in place.
    auto* rowsBox = new QWidget;
    rows_ = new QVBoxLayout(rowsBox);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    learning->rows()->addWidget(rowsBox);
    addLanguage_ = plainButton();
    addLanguage_->setIcon(QIcon(symbolPixmap("plus.circle.fill", 16, color(NamedColor::green), devicePixelRatioF())));
    addLanguage_->setText(QStringLiteral("Ajouter une langue"));
    connect(addLanguage_, &QPushButton::clicked, this, [this] { this->viewModel().showAddLanguageSheet(); });
    learning->rows()->addWidget(addLanguage_);
    column->addWidget(learning);

    auto* level = new FormSection("Niveau", "");
    autoAdjust_ = new QCheckBox;
    connect(autoAdjust_, &QCheckBox::toggled, this,
            [this](bool on) { this->viewModel().setAutoProficiencyEnabled(on); });
    level->rows()->addWidget(autoAdjust_);
    level->rows()->addWidget(makeText("Tessarine ajuste votre niveau selon les mots que vous connaissez.",
                                      TextStyle::caption, NamedColor::secondaryText));
    column->addWidget(level);

    auto* offline =
        new FormSection("Traduction hors connexion",
                        "Installez-les à l'avance : la traduction s'affiche tout de suite, même sans Internet.");
    offline->rows()->addWidget(new TranslationPacksView(viewModel.translationPacks()));
    column->addWidget(offline);
    column->addStretch(1);
    // Comes last because render uses native_, autoAdjust_ and rows_, which have to exist by then.
    bind();
}

LanguageSettingsView::~LanguageSettingsView() {
    // Deletes an open sheet here, while this view's members and base class are still intact.
    if (sheet_) {
        sheet_->hide();
        delete sheet_.data();
    }
}

// A linear search that gives null for a language without a row. The pointer leads into
// rowWidgets_, so it must not be kept across a render: a rebuild clears that vector.
const LanguageSettingsView::RowWidgets* LanguageSettingsView::row(Language language) const {
    for (const auto& [l, widgets] : rowWidgets_)
        if (l == language) return &widgets;
    return nullptr;
}

void LanguageSettingsView::render(const State& state) {
    {
        QSignalBlocker block(native_);
        // Items are relabelled in place and their number stays as the constructor made it. The
        // loop stops at the shorter of the two lists.
        for (int i = 0; i < native_->count() && i < static_cast<int>(state.nativeOptions.size()); ++i) {
            const QString label = qstr(state.nativeOptions[static_cast<std::size_t>(i)].label);
            if (native_->itemText(i) != label) native_->setItemText(i, label);
        }
        native_->setCurrentIndex(static_cast<int>(
            std::find(allLanguages().begin(), allLanguages().end(), state.nativeLanguage) - allLanguages().begin()));
    }
    {
        // setChecked emits toggled when the value changes; unblocked, rendering a state would call
        // setAutoProficiencyEnabled as if the user had clicked.
        QSignalBlocker block(autoAdjust_);
        autoAdjust_->setText(qstr(state.autoAdjustLabel));
        autoAdjust_->setChecked(state.autoProficiencyEnabled);
    }
    // Describes what decides which widgets exist. A row that is active and expanded but not
    // removable adds its raw language value, "ae", its name and ";". The level texts and the
    // proficiency are left out on purpose: they change during a slider drag, and a rebuild then
    // would replace the slider the user is holding. A new field that adds or removes widgets has
    // to be included here.
    std::string shape;
    for (const auto& r : state.rows)
        shape += std::string(rawValue(r.language)) + (r.isActive ? "a" : "") + (r.isExpanded ? "e" : "") +
                 (r.canRemove ? "r" : "") + r.name + ";";
    if (shape != rowsShape_) {
        rowsShape_ = shape;
        rebuildRows(state);
    } else {
        updateRows(state);
    }
    syncSheet(state);
}

void LanguageSettingsView::rebuildRows(const State& state) {
    clearLayout(rows_);
    // These entries point at the widgets of the rows just cleared, so both have to be emptied
    // together.
    rowWidgets_.clear();
    bool first = true;
    for (const auto& r : state.rows) {
        if (!first) rows_->addWidget(makeDivider());
        first = false;
        // The handlers below capture this copy, since r refers to the state passed in and the
        // buttons outlive this call.
        const Language language = r.language;
        RowWidgets widgets;
        auto* block = new QWidget;
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);

        auto* header = new QHBoxLayout;
        header->setContentsMargins(0, 8, 0, 8);
        widgets.select = new ClickArea([this, language] { viewModel().selectLanguage(language); });
        auto* label = new QHBoxLayout(widgets.select);
        label->setContentsMargins(0, 0, 0, 0);
        label->setSpacing(12);
        auto* flagLabel = new QLabel(qstr(r.flag));
        flagLabel->setFont(sizedFont(24));
        label->addWidget(flagLabel);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(oneLine(makeText(r.name, TextStyle::headline)));
        widgets.levelLine = oneLine(makeText(r.levelLine, TextStyle::caption, NamedColor::secondaryText));
        names->addWidget(widgets.levelLine);
        label->addLayout(names);
        label->addStretch(1);
        header->addWidget(widgets.select, 1);
        if (r.isActive)
            header->addWidget(makeBadge("Actif", TextStyle::caption, QFont::Medium, color(NamedColor::green),
                                        color(NamedColor::green, 0.2), 8, 4));
        widgets.chevron = plainButton();
        widgets.chevron->setIcon(QIcon(symbolPixmap(r.isExpanded ? "chevron.up" : "chevron.down", 14,
                                                    color(NamedColor::secondaryText), devicePixelRatioF())));
        widgets.chevron->setFixedWidth(28);
        connect(widgets.chevron, &QPushButton::clicked, this,
                [this, language] { viewModel().toggleExpanded(language); });
        header->addWidget(widgets.chevron);
        v->addLayout(header);

        if (r.isExpanded) {
            auto* editor = new QVBoxLayout;
            editor->setContentsMargins(0, 8, 0, 8);
            editor->setSpacing(8);
            editor->addWidget(makeDivider());
            auto* title = oneLine(makeText("Niveau de maîtrise", TextStyle::subheadline));
            title->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
            editor->addWidget(title);
            auto* sliderLine = new QHBoxLayout;
            sliderLine->addWidget(makeText("10%", TextStyle::caption2, NamedColor::secondaryText));
            widgets.slider = new QSlider(Qt::Horizontal);
            widgets.slider->setRange(2, 20);
            // One step is 5 %, so the range 2 to 20 stands for 10 % to 100 %. A proficiency of
            // 0.33 gives 6.6, rounds to step 7 and shows as 35 % on the slider; values under 0.1
            // stop at step 2. The value is set before the signals are connected, so building the
            // row does not count as an edit.
            widgets.slider->setValue(static_cast<int>(std::lround(r.localProficiency * 20)));
            sliderLine->addWidget(widgets.slider, 1);
            sliderLine->addWidget(makeText("100%", TextStyle::caption2, NamedColor::secondaryText));
            QSlider* slider = widgets.slider;
            // During a drag each step is passed on while the edit stays open, and sliderReleased
            // below ends it once. Step 11 is sent as 0.55.
            connect(slider, &QSlider::valueChanged, this, [this, language, slider](int step) {
                viewModel().slideProficiency(language, step / 20.0);
                // A change from the keyboard is an edit of its own.
                if (!slider->isSliderDown()) viewModel().endProficiencyEdit(language);
            });
            connect(slider, &QSlider::sliderReleased, this,
                    [this, language] { viewModel().endProficiencyEdit(language); });
            editor->addLayout(sliderLine);
            auto* values = new QHBoxLayout;
            widgets.percent = oneLine(makeText(r.percentText, TextStyle::caption));
            widgets.percent->setFont(ui::font(TextStyle::caption, QFont::Medium));
            values->addWidget(widgets.percent);
            values->addStretch(1);
            widgets.badge = makeBadge(r.cefrBadge, TextStyle::caption, QFont::Normal, color(NamedColor::primaryText),
                                      color(NamedColor::blue, 0.2), 6, 2);
            values->addWidget(widgets.badge);
            editor->addLayout(values);
            if (r.canRemove) {
                widgets.remove = plainButton();
                widgets.remove->setIcon(QIcon(symbolPixmap("trash", 12, color(NamedColor::red), devicePixelRatioF())));
                widgets.remove->setText(QStringLiteral("Retirer cette langue"));
                widgets.remove->setFont(ui::font(TextStyle::caption));
                // Replaces the rules from plainButton, so the border, background and alignment are
                // repeated beside the red text colour.
                widgets.remove->setStyleSheet(
                    QStringLiteral(
                        "QPushButton { border: none; background: transparent; text-align: left; color: %1; padding-top: 4px; }")
                        .arg(color(NamedColor::red).name()));
                connect(widgets.remove, &QPushButton::clicked, this,
                        [this, language] { viewModel().removeLanguage(language); });
                editor->addWidget(widgets.remove);
            }
            v->addLayout(editor);
        }
        rows_->addWidget(block);
        rowWidgets_.emplace_back(language, widgets);
    }
}

void LanguageSettingsView::updateRows(const State& state) {
    // Rows and widgets are matched by position, which holds because an equal shape string means
    // the same languages in the same order.
    for (std::size_t i = 0; i < state.rows.size() && i < rowWidgets_.size(); ++i) {
        const auto& r = state.rows[i];
        auto& w = rowWidgets_[i].second;
        w.levelLine->setText(qstr(r.levelLine));
        // The percentage, badge and slider are null for a collapsed row.
        if (w.percent) w.percent->setText(qstr(r.percentText));
        if (w.badge) {
            w.badge->setText(qstr(r.cefrBadge));
            w.badge->adjustSize();
        }
        // A slider being dragged is left to the user, so a rounded state value cannot move it
        // under the pointer. Otherwise the signals are blocked, because valueChanged would send
        // the value back and end an edit nobody made.
        if (w.slider && !w.slider->isSliderDown()) {
            QSignalBlocker block(w.slider);
            w.slider->setValue(static_cast<int>(std::lround(r.localProficiency * 20)));
        }
    }
}

void LanguageSettingsView::syncSheet(const State& state) {
    // Opens a sheet when the state asks for one, none is open and the view model has its model
    // ready. sheet_ is set before the calls that follow, so a render they might cause would not
    // open a second one.
    if (state.showAddLanguageSheet && !sheet_ && viewModel().addLanguageSheet()) {
        auto* sheet = new AddLanguageSheetView(*viewModel().addLanguageSheet(), this);
        sheet_ = sheet;
        viewModel().addLanguageSheet()->selectFirstAvailable();
        sheet->show();
    } else if (!state.showAddLanguageSheet && sheet_) {
        AddLanguageSheetView* sheet = sheet_.data();
        // Cleared before the sheet is retired, so from here on sheet() reports none and a later
        // state can open a new one.
        sheet_ = nullptr;
        retireView(sheet);
    }
}

}  // namespace tessarine::ui
