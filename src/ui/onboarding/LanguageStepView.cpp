/*
 * Lays out four labelled menus and passes the user's choices to the assistant's view model,
 * keeping no selection of its own. The constructor leaves texts and menus empty; update fills them
 * from the state and the step's texts, and can be called again at will. The enum values travel as
 * int item data: fill stores them and the handlers cast them back. The menus report through a
 * signal that only user action emits, so an update does not come back as a new choice.
 */
#include "ui/onboarding/LanguageStepView.h"

#include "ui/foundation/Widgets.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QSignalBlocker>

namespace tessarine::ui {
namespace {

QComboBox* makePicker(const char* title) {
    auto* picker = new QComboBox;
    picker->setAccessibleName(QString::fromUtf8(title));
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The width comes from the 12 characters set below and not from the longest entry, so a long
    // language name cannot widen the form; the expanding policy then takes the rest of the row.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(12);
    return picker;
}

// Brings a menu in line with its entries and selection. The items are rebuilt only if their number
// or a text differs, for example after the interface language changes; otherwise just the current
// index is set. Value must convert to int, the form in which it is stored and searched.
template <typename Value>
void fill(QComboBox* picker, const std::vector<PickerEntry<Value>>& entries, Value selected) {
    // Clearing, adding the first item and setting the index would each emit index-change signals;
    // none of them is a choice by the user.
    const QSignalBlocker block(picker);
    bool same = picker->count() == static_cast<int>(entries.size());
    for (int i = 0; same && i < picker->count(); ++i)
        same = picker->itemText(i) == qstr(entries[static_cast<std::size_t>(i)].text);
    if (!same) {
        picker->clear();
        for (const auto& entry : entries) picker->addItem(qstr(entry.text), static_cast<int>(entry.value));
    }
    // findData gives -1 if the selected value is not among the entries, and the menu then shows no
    // selection.
    picker->setCurrentIndex(picker->findData(static_cast<int>(selected)));
}

// The fixed label width makes the menus of separate row layouts start at the same x; a longer
// label wraps instead of pushing its menu aside.
QLabel* rowLabel(QHBoxLayout* row, QComboBox* picker) {
    auto* label = sizedText("", 13, QFont::Medium, NamedColor::secondaryText);
    label->setFixedWidth(LanguageStepView::kLabelWidth);
    label->setWordWrap(true);
    row->addWidget(label);
    row->addWidget(picker, 1);
    return label;
}

QFrame* paddedDivider() {
    auto* divider = makeDivider();
    divider->setContentsMargins(0, 4, 0, 4);
    return divider;
}

}  // namespace

LanguageStepView::LanguageStepView(OnboardingViewModel& assistant, QWidget* parent)
    : QWidget(parent), assistant_(assistant) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    title_ = sizedText("", 28, QFont::Bold, NamedColor::primaryText, Qt::AlignCenter);
    subtitle_ = sizedText("", 14, QFont::Normal, NamedColor::secondaryText, Qt::AlignCenter);
    header->addWidget(title_);
    header->addWidget(subtitle_);
    column->addLayout(header);

    auto* card = new ShapeBox(12);
    card->setColors(color(NamedColor::gray, 0.1));
    auto* form = new QVBoxLayout(card);
    form->setContentsMargins(20, 16, 20, 16);
    form->setSpacing(12);
    app_ = makePicker(LanguageStep::appPickerTitle);
    native_ = makePicker(LanguageStep::nativePickerTitle);
    target_ = makePicker(LanguageStep::targetPickerTitle);
    level_ = makePicker(LanguageStep::proficiencyPickerTitle);
    // Rows appear in the form in the order of these calls, so the summary and dividers must be
    // added between the right ones.
    auto addRow = [&](QComboBox* picker) {
        auto* row = new QHBoxLayout;
        auto* label = rowLabel(row, picker);
        form->addLayout(row);
        return label;
    };
    appLabel_ = addRow(app_);
    form->addWidget(paddedDivider());
    nativeLabel_ = addRow(native_);
    targetLabel_ = addRow(target_);
    summary_ = new QVBoxLayout;
    // The label width of 140 plus 8, which puts the summary under the menus and not under the
    // labels. It does not follow kLabelWidth by itself.
    summary_->setContentsMargins(148, 0, 0, 0);
    form->addLayout(summary_);
    form->addWidget(paddedDivider());
    levelLabel_ = addRow(level_);
    auto* outside = new QHBoxLayout;
    outside->setContentsMargins(20, 0, 20, 0);
    outside->addWidget(card);
    column->addLayout(outside);

    // Captured by value in the handlers because this local is gone when they run; the picker's
    // current item is read at the time of the click.
    auto language = [](QComboBox* picker) { return static_cast<Language>(picker->currentData().toInt()); };
    // QComboBox emits activated for a choice by the user, even of the item already selected, but
    // not for setCurrentIndex, which is what keeps update from calling the setters.
    connect(app_, &QComboBox::activated, this, [this, language] { assistant_.setAppLanguage(language(app_)); });
    connect(native_, &QComboBox::activated, this,
            [this, language] { assistant_.setNativeLanguage(language(native_)); });
    connect(target_, &QComboBox::activated, this,
            [this, language] { assistant_.setTargetLanguage(language(target_)); });
    connect(level_, &QComboBox::activated, this,
            [this] { assistant_.setProficiency(static_cast<CEFRLevel>(level_->currentData().toInt())); });
}

void LanguageStepView::update(const OnboardingViewModel::State& state, const LanguageStep& texts) {
    title_->setText(qstr(texts.title));
    subtitle_->setText(qstr(texts.subtitle));
    appLabel_->setText(qstr(texts.appLabel));
    nativeLabel_->setText(qstr(texts.nativeLabel));
    targetLabel_->setText(qstr(texts.targetLabel));
    levelLabel_->setText(qstr(texts.proficiencyLabel));
    // The menus are set from the state each time, so the assistant's selection replaces whatever a
    // menu was showing.
    fill(app_, texts.languageEntries, state.selectedAppLanguage);
    fill(native_, texts.languageEntries, state.selectedNativeLanguage);
    fill(target_, texts.targetEntries, state.selectedTargetLanguage);
    fill(level_, texts.levelEntries, state.selectedProficiency);
    // The summary is made anew on each update, so the old one has to go first or they would pile
    // up. Without a targetSummary the space stays empty.
    clearLayout(summary_);
    if (texts.targetSummary) summary_->addWidget(new WERSummaryView(*texts.targetSummary));
}

}  // namespace tessarine::ui
