/*
 * Turns each view model state into a scrolling page and sends the user's clicks, picks and typing
 * back to that view model. Three parts, the choice at the top, the model rows and the sections
 * below, are built from scratch for each state and swapped into a fixed frame. The key form is
 * built once and afterwards only has its widgets updated, so typing survives the swaps. The lookup
 * maps and the pointers to rebuilt buttons describe the latest render and are refilled by the
 * builders during it. The frame and the key form must exist before binding, since rendering works
 * on them.
 */
#include "ui/settings/ASREngineSelectionView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/settings/GroupedForm.h"
#include "ui/settings/MLXModelActionView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tessarine::ui {
namespace {

using VM = ASREngineSelectionViewModel;

// A 7-point disc of the tier colour.
class TierDot final : public QWidget {
public:
    explicit TierDot(QColor c) : color_(c) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // The widget is a fixed 7 by 7 square, so the ellipse filling its rect is a circle.
        p.drawEllipse(rect());
    }

private:
    QColor color_;
};

// Builds an icon beside a wrapping text, both in the same tint. The icon is aligned to the top so
// that it stays level with the first line when the text wraps. The box has no parent yet; the
// layout it is added to gives it one.
QWidget* symbolLabel(std::string_view symbol, std::string_view text, NamedColor tint) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(symbol, pixelSize(TextStyle::body), color(tint)), 0, Qt::AlignTop);
    auto* label = makeText(text, TextStyle::body, tint);
    // render() looks the text label up by this name to change the key note in place, so the two
    // strings must stay equal.
    label->setObjectName(QStringLiteral("symbolLabelText"));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return box;
}

QLabel* wrapped(std::string_view text, TextStyle style, NamedColor c = NamedColor::primaryText) {
    auto* label = makeText(text, style, c);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Builds the frame that lasts as long as the view. The upper part, the model rows and the lower
// part start as empty widgets, because replacePart() needs something in the layout to swap out on
// the first render.
ASREngineSelectionView::ASREngineSelectionView(ASREngineSelectionViewModel& model, QWidget* parent)
    : ViewModelView(model, parent), scroll_(new QScrollArea(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_);
    // Comes before the sections below, which take keyForm_ into their layout.
    buildKeyForm();

    // The page's frame stays; its parts are redrawn in place around the key form.
    content_ = new QWidget;
    contentColumn_ = new QVBoxLayout(content_);
    contentColumn_->setContentsMargins(20, 20, 20, 20);
    contentColumn_->setSpacing(18);
    upper_ = new QWidget;
    contentColumn_->addWidget(upper_);
    understanding_ = new GroupedSection;
    understandingRows_ = new QWidget;
    understanding_->rows()->addWidget(understandingRows_);
    keyDivider_ = makeDivider();
    // The divider and the form sit after the rows widget in the same section. Swapping the rows
    // therefore leaves both where they are.
    understanding_->rows()->addWidget(keyDivider_);
    understanding_->rows()->addWidget(keyForm_);
    contentColumn_->addWidget(understanding_);
    lower_ = new QWidget;
    contentColumn_->addWidget(lower_);
    contentColumn_->addStretch(1);
    scroll_->setWidget(content_);
    // Kept last: render() uses the scroll area, the sections and the key form's widgets without
    // null checks, so none of them may still be missing once states can arrive.
    bind();
}

// The view is built over a reference to the model and then takes ownership of it. Moving the
// unique_ptr does not move the model itself, so the reference held since construction stays valid.
ASREngineSelectionView* ASREngineSelectionView::make(ASREngineSelectionViewModel::Dependencies dependencies,
                                                     QWidget* parent) {
    auto model = std::make_unique<ASREngineSelectionViewModel>(std::move(dependencies));
    auto* view = new ASREngineSelectionView(*model, parent);
    view->owned_ = std::move(model);
    return view;
}

// owned_ is destroyed before the base class and the child widgets are. The view is therefore
// unbound first, and the page, whose action views were built on objects obtained from the view
// model, is deleted while that model still exists.
ASREngineSelectionView::~ASREngineSelectionView() {
    unbind();
    // takeWidget() hands the page over to the caller, so it has to be deleted here.
    delete scroll_->takeWidget();
}

void ASREngineSelectionView::showEvent(QShowEvent* event) {
    ViewModelView::showEvent(event);
    viewModel().appear();
    // The draft is read after appear(), so a change made there is picked up. Signals are blocked
    // because setText() would otherwise emit textChanged and send the same draft back to the view
    // model.
    const QSignalBlocker block(keyField_);
    keyField_->setText(QString::fromStdString(viewModel().keyDraft()));
}

// The pointer is good until the next render, which clears the map and retires the old buttons.
// Look it up again rather than keeping it.
QPushButton* ASREngineSelectionView::useButton(ASRModel model) const {
    const auto it = useButtons_.find(model);
    return it == useButtons_.end() ? nullptr : it->second;
}

// Covers the model rows; an action view placed on the recommendation card is not recorded in this
// map.
MLXModelActionView* ASREngineSelectionView::actionView(ASRModel model) const {
    const auto it = actionViews_.find(model);
    return it == actionViews_.end() ? nullptr : it->second;
}

// Called once, from the constructor. It makes the widgets and their connections, and leaves what
// depends on the state, such as visibility and the enabled save button, to render().
void ASREngineSelectionView::buildKeyForm() {
    keyForm_ = new QWidget;
    auto* column = new QVBoxLayout(keyForm_);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    auto* title = singleLine(VM::kKeyTitle, TextStyle::callout);
    title->setFont(ui::font(TextStyle::callout, QFont::Medium));
    column->addWidget(title);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    keyField_ = new QLineEdit;
    keyField_->setEchoMode(QLineEdit::Password);  // never shown in clear
    keyField_->setPlaceholderText(qstr(VM::kKeyPlaceholder));
    // Set before the connection below, so filling in the initial draft does not report it as an
    // edit.
    keyField_->setText(QString::fromStdString(viewModel().keyDraft()));
    connect(keyField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { viewModel().setKeyDraft(text.toStdString()); });
    fieldRow->addWidget(keyField_, 1);
    saveKey_ = new QPushButton(QStringLiteral("Enregistrer"));
    connect(saveKey_, &QPushButton::clicked, this, [this] { viewModel().saveAPIKey(); });
    fieldRow->addWidget(saveKey_);
    removeKey_ = new QPushButton(QStringLiteral("Supprimer la clé"));
    connect(removeKey_, &QPushButton::clicked, this, [this] {
        viewModel().removeAPIKey();
        // render() never writes to the field, so once the key is removed the field has to be
        // brought in line with the draft by hand. The blocker keeps this from counting as typing.
        const QSignalBlocker block(keyField_);
        keyField_->setText(QString::fromStdString(viewModel().keyDraft()));
    });
    fieldRow->addWidget(removeKey_);
    column->addLayout(fieldRow);
    keyThisRunOnly_ = symbolLabel("exclamationmark.triangle.fill", VM::kKeyThisRunOnlyText, NamedColor::orange);
    keyThisRunOnly_->setVisible(false);
    column->addWidget(keyThisRunOnly_);

    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(singleLine(VM::kDelayTitle, TextStyle::body));
    delayRow->addStretch(1);
    delayPicker_ = new QComboBox;
    // Items are added in allCases order, so an item's index is also its position among the cases:
    // index 1 is the second case. The handler below and the selection in render() both depend on
    // this.
    for (OpenAILiveDelay delay : allCases<OpenAILiveDelay>()) delayPicker_->addItem(qstr(VM::delayLabel(delay)));
    // activated is emitted for a choice by the user, not for setCurrentIndex(), so a render cannot
    // trigger setDelay() through it.
    connect(delayPicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(allCases<OpenAILiveDelay>().size()))
            viewModel().setDelay(allCases<OpenAILiveDelay>()[static_cast<std::size_t>(index)]);
    });
    delayRow->addWidget(delayPicker_);
    column->addLayout(delayRow);
    column->addWidget(wrapped(VM::kKeyNote, TextStyle::caption, NamedColor::secondaryText));
}

// Returns the widget for an action, or null when there is nothing to show, so callers must test
// the result before adding it. The enabled flag matters just for the use button; the label and the
// spinner ignore it.
QWidget* ASREngineSelectionView::simpleAction(VM::SimpleAction action, bool enabled, ASRModel model) {
    switch (action) {
        case VM::SimpleAction::none: return nullptr;
        case VM::SimpleAction::inUse: return makeInUseLabel();
        case VM::SimpleAction::activating: return new Spinner(16);
        case VM::SimpleAction::use: {
            auto* button = new QPushButton(QStringLiteral("Utiliser"));
            button->setEnabled(enabled);
            connect(button, &QPushButton::clicked, this, [this, model] { viewModel().chooseEngine(model); });
            // The card and the rows share this map. If the card and a row both offer a use button
            // for one model, the row's replaces the card's here, because rows are built later;
            // both buttons still work.
            useButtons_[model] = button;
            return button;
        }
    }
    return nullptr;
}

// Lays out one model: the texts take the spare width on the left, the controls follow on the
// right. The badge, the verdict line and the reason it cannot run are added just when the row
// carries them. Besides returning the widget, it records the row's controls in actionViews_,
// configure_ and useButtons_, so it is meant to run within a render, after those were reset.
QWidget* ASREngineSelectionView::modelRow(const VM::ModelRow& r) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* name = singleLine(r.shortName, TextStyle::body);
    name->setFont(ui::font(TextStyle::body, QFont::Medium));
    titleRow->addWidget(name);
    if (r.isRecommended) {
        auto* badge = singleLine("Recommandé", TextStyle::caption2, NamedColor::accent);
        badge->setFont(ui::font(TextStyle::caption2, QFont::DemiBold));
        titleRow->addWidget(badge);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    texts->addWidget(wrapped(r.description, TextStyle::caption, NamedColor::secondaryText));
    if (r.verdictLine) {
        auto* verdictRow = new QHBoxLayout;
        verdictRow->setSpacing(5);
        verdictRow->addWidget(new TierDot(tierQColor(r.verdictColor)));
        verdictRow->addWidget(singleLine(*r.verdictLine, TextStyle::caption, NamedColor::secondaryText));
        verdictRow->addStretch(1);
        texts->addLayout(verdictRow);
    }
    if (r.cannotRunText) texts->addWidget(wrapped(*r.cannotRunText, TextStyle::caption, NamedColor::secondaryText));
    row->addLayout(texts, 1);
    row->addSpacing(12);

    if (r.hasModelAction) {
        // The flag alone is not enough: when the view model returns no action object, the row is
        // left without this control.
        if (auto* action = viewModel().modelAction(r.model)) {
            auto* view = new MLXModelActionView(*action);
            actionViews_[r.model] = view;
            row->addWidget(view);
        }
    }
    if (r.showsConfigure) {
        // A single pointer is kept, so with several configurable rows configureButton() returns
        // the one built last.
        configure_ = new QPushButton(QStringLiteral("Configurer…"));
        connect(configure_, &QPushButton::clicked, this, [this] { viewModel().toggleKeyForm(); });
        row->addWidget(configure_);
    }
    if (QWidget* action = simpleAction(r.action, r.useEnabled, r.model)) row->addWidget(action);
    return box;
}

namespace {

// A column for a redrawn part of the page, spaced like the page (sections)
// or like a section's box (rows).
QWidget* partColumn(int spacing, QVBoxLayout*& column) {
    auto* part = new QWidget;
    column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return part;
}

// Puts `fresh` where `slot` was in `layout`; the old part stops drawing its
// view models and goes once the current event is done (the button being
// clicked may be in it).
void replacePart(QLayout* layout, QWidget*& slot, QWidget* fresh) {
    // replaceWidget() returns the layout item that held the old widget, and the caller owns it.
    // Deleting it frees the item, not the widget, which is retired on the next line.
    delete layout->replaceWidget(slot, fresh);
    retireView(slot);
    // The slot is a reference to the view's own member, so the next render finds the current part
    // there and swaps that one out.
    slot = fresh;
}

}  // namespace

// Builds the language picker and, under it, either the recommendation card or a sentence saying
// there is no engine. The result is detached until render() swaps it in.
QWidget* ASREngineSelectionView::buildChoice(const VM::State& s) {
    QVBoxLayout* column = nullptr;
    QWidget* part = partColumn(18, column);

    // 1. The choice of the AI.
    auto* choice = new GroupedSection(VM::kAIHeader, VM::kAIFooter);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(singleLine(VM::kLanguagePickerTitle, TextStyle::body));
    pickerRow->addStretch(1);
    languagePicker_ = new QComboBox;
    // Falls back to the first entry when the learner's language is not listed. With three
    // languages and the learner's in third place, the loop ends with 2.
    int selected = 0;
    for (std::size_t i = 0; i < s.languages.size(); ++i) {
        languagePicker_->addItem(qstr(s.languages[i].title));
        if (s.languages[i].language == s.learnerLanguage) selected = static_cast<int>(i);
    }
    languagePicker_->setCurrentIndex(selected);
    // The handler runs long after this call, so it keeps its own copy of the list instead of a
    // reference into the state. Its indexes then match the items shown in this picker, whatever
    // later states contain.
    const auto languages = s.languages;
    connect(languagePicker_, &QComboBox::activated, this, [this, languages](int index) {
        if (index >= 0 && index < static_cast<int>(languages.size()))
            viewModel().selectLearnerLanguage(languages[static_cast<std::size_t>(index)].language);
    });
    pickerRow->addWidget(languagePicker_);
    choice->rows()->addLayout(pickerRow);

    const auto& card = s.recommendation;
    // This check also guards the branch below, which dereferences the engine.
    if (!card.engine) {
        choice->rows()->addWidget(symbolLabel("exclamationmark.circle", VM::kNoEngineText, NamedColor::secondaryText));
    } else {
        auto* cardRow = new QHBoxLayout;
        cardRow->setSpacing(12);
        cardRow->addWidget(new DivorView(Divor{Divor::Expression::stoked, 28}), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = singleLine(card.title, TextStyle::body);
        title->setFont(ui::font(TextStyle::body, QFont::DemiBold));
        texts->addWidget(title);
        texts->addWidget(wrapped(card.subtitle, TextStyle::caption, NamedColor::secondaryText));
        cardRow->addLayout(texts, 1);
        // A card with a model action never falls through to the simple action: if the view model
        // has no action object, the card shows its texts alone.
        if (card.hasModelAction) {
            if (auto* action = viewModel().cardAction()) cardRow->addWidget(new MLXModelActionView(*action));
        } else if (QWidget* action = simpleAction(card.action, card.useEnabled, *card.engine)) {
            cardRow->addWidget(action);
        }
        choice->rows()->addLayout(cardRow);
    }
    column->addWidget(choice);
    return part;
}

QWidget* ASREngineSelectionView::buildUnderstandingRows(const VM::State& s) {
    QVBoxLayout* column = nullptr;
    // Takes the section's own row spacing, so that rows nested one level deeper keep the same
    // rhythm as the section's direct children.
    QWidget* part = partColumn(understanding_->rows()->spacing(), column);
    for (std::size_t i = 0; i < s.understanding.size(); ++i) {
        // Dividers go between rows, not around them: three rows get two, a single row none.
        if (i > 0) column->addWidget(makeDivider());
        column->addWidget(modelRow(s.understanding[i]));
    }
    return part;
}

QWidget* ASREngineSelectionView::buildLower(const VM::State& s) {
    QVBoxLayout* column = nullptr;
    QWidget* part = partColumn(18, column);

    // 3. The other models.
    if (!s.others.empty()) {
        auto* others = new GroupedSection(VM::kOthersHeader, VM::kOthersFooter);
        for (std::size_t i = 0; i < s.others.size(); ++i) {
            if (i > 0) others->rows()->addWidget(makeDivider());
            others->rows()->addWidget(modelRow(s.others[i]));
        }
        column->addWidget(others);
    }

    // 4. The start failure and the keyring's refusal.
    errorSection_ = nullptr;
    if (s.errorText || s.keyProblem) {
        auto* errors = new GroupedSection;
        if (s.errorText)
            errors->rows()->addWidget(symbolLabel("exclamationmark.triangle.fill", *s.errorText, NamedColor::orange));
        if (s.keyProblem)
            errors->rows()->addWidget(symbolLabel("exclamationmark.triangle.fill", *s.keyProblem, NamedColor::orange));
        // The key form, when open, says it under the field.
        if (s.keyProblem && s.keyForm.servesThisRunOnly && !s.keyForm.shown)
            errors->rows()->addWidget(
                symbolLabel("exclamationmark.triangle.fill", s.keyForm.thisRunOnlyText, NamedColor::orange));
        errorSection_ = errors;
        column->addWidget(errors);
    }

    // 5. Technical details.
    auto* details = new GroupedSection;
    auto* disclosure = new DisclosureButton(VM::kDetailsTitle);
    disclosure->setExpanded(s.showTechnicalDetails);
    // The button just reports the change; the rows appear or vanish when a state with the new flag
    // is rendered.
    disclosure->toggled = [this](bool on) { viewModel().setShowTechnicalDetails(on); };
    details->rows()->addWidget(disclosure);
    // While closed, the rows are not built at all, so opening needs a new render rather than a
    // mere show.
    if (s.showTechnicalDetails) {
        auto* inner = new QVBoxLayout;
        inner->setContentsMargins(0, 4, 0, 0);
        inner->setSpacing(10);
        inner->addWidget(wrapped(s.detailsIntro, TextStyle::caption, NamedColor::secondaryText));
        for (const auto& t : s.technicalRows) {
            auto* line = new QWidget;
            line->setToolTip(qstr(t.source));
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(singleLine(t.technicalName, TextStyle::caption));
            row->addStretch(1);
            auto* rate = singleLine(t.rate, TextStyle::caption);
            QFont digits = ui::font(TextStyle::caption);
            rate->setFont(digits);
            setTextColor(rate, tierQColor(t.color));
            row->addWidget(rate);
            inner->addWidget(line);
        }
        inner->addWidget(wrapped(VM::kDetailsOutro, TextStyle::caption, NamedColor::secondaryText));
        details->rows()->addLayout(inner);
    }
    column->addWidget(details);

    // 6. Translation.
    auto* translation = new GroupedSection(VM::kTranslationHeader);
    translation->rows()->addWidget(
        symbolLabel("checkmark.circle.fill", VM::kTranslationText, NamedColor::secondaryText));
    column->addWidget(translation);
    return part;
}

void ASREngineSelectionView::render(const VM::State& s) {
    // Every part but the key form is drawn anew; the form is never hidden,
    // moved or rebuilt while it is shown, so its field keeps the focus and
    // what is being typed while the page publishes (each keystroke does).
    useButtons_.clear();
    actionViews_.clear();
    configure_ = nullptr;
    // Swapping parts can change the page's height and move the scroll position, so it is saved
    // here and put back after the last swap. The scroll bar clamps it if the page has become
    // shorter.
    const int scrolled = scroll_->verticalScrollBar()->value();
    replacePart(contentColumn_, upper_, buildChoice(s));
    understanding_->setHeader(s.understandingHeader);
    replacePart(understanding_->rows(), understandingRows_, buildUnderstandingRows(s));
    // The divider separates the rows from the form, so it needs both: an open form with no rows
    // above gets none.
    keyDivider_->setVisible(s.keyForm.shown && !s.understanding.empty());
    keyForm_->setVisible(s.keyForm.shown);
    replacePart(contentColumn_, lower_, buildLower(s));
    scroll_->verticalScrollBar()->setValue(scrolled);

    saveKey_->setEnabled(s.keyForm.canSave);
    removeKey_->setVisible(s.keyForm.hasStoredKey);
    keyThisRunOnly_->setVisible(s.keyForm.servesThisRunOnly);
    if (auto* note = keyThisRunOnly_->findChild<QLabel*>(QStringLiteral("symbolLabelText")))
        note->setText(QString::fromStdString(s.keyForm.thisRunOnlyText));
    const auto& delays = allCases<OpenAILiveDelay>();
    const auto at = std::find(delays.begin(), delays.end(), s.keyForm.delay);
    const QSignalBlocker block(delayPicker_);
    // The distance from the start is the item's index, so the third delay gives 2. The blocker
    // silences the index signals that this change would otherwise emit.
    delayPicker_->setCurrentIndex(static_cast<int>(at - delays.begin()));
}

}  // namespace tessarine::ui
