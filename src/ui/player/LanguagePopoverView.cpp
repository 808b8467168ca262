/*
 * Builds a fixed-width language panel and keeps it in step with its view model. The constructor
 * makes the lasting widgets once and calls bind() at its end, when everything render() writes to
 * exists. render() then copies a whole state into those widgets, so it can run any number of
 * times; the flag buttons and the verdict summary are made afresh on each run. Clicks and slider
 * moves change no widget here: they go to the view model, and what they change shows when render()
 * gets the next state.
 */
#include "ui/player/LanguagePopoverView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QFontMetrics>
#include <QPainterPath>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace tessarine::ui {
namespace {

QLabel* sizedLabel(std::string_view text, int pixels, QFont::Weight weight, NamedColor c = NamedColor::primaryText) {
    auto* label = new QLabel(qstr(text));
    label->setFont(sizedFont(pixels, weight));
    setTextColor(label, color(c));
    return label;
}

// A label on a rounded, coloured ground, sized by its own text. With no parent given, the layout
// it is added to provides one.
QLabel* smallBadge(std::string_view text, QFont f, NamedColor textColor, QColor background, QWidget* parent = nullptr) {
    auto* label = new QLabel(qstr(text), parent);
    label->setFont(f);
    label->setContentsMargins(6, 2, 6, 2);
    setTextColor(label, color(textColor));
    // HexArgb writes the alpha into the colour's name, which the plain form leaves out; without it
    // a faint ground would come out solid.
    label->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; border-radius: 4px; padding: 2px 6px; color: %2; }")
            .arg(background.name(QColor::HexArgb), color(textColor).name(QColor::HexArgb)));
    // The style sheet's padding already gives the room around the text, so the label's own margins
    // go back to zero and do not add to it.
    label->setContentsMargins(0, 0, 0, 0);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QLabel* sectionTitle(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setFont(ui::font(TextStyle::subheadline, QFont::Medium));
    return label;
}

// Makes a sideways scrolling strip without visible bars and hands back, through `row`, the layout
// that render() fills with buttons. The row belongs to the content widget, and that to the scroll
// area, so `row` is good only as long as the returned strip lives.
QScrollArea* flagStrip(QHBoxLayout*& row, int height) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widens to the viewport, where the stretch keeps a few buttons at the left; when
    // the buttons need more than that, the content stays wider and scrolls.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    // The content gets its layout before it is handed over, as QScrollArea asks.
    scroll->setWidget(content);
    scroll->setFixedHeight(height);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget(), which turns the content's background filling on.
    content->setAutoFillBackground(false);
    return scroll;
}

}  // namespace

LanguageFlagButton::LanguageFlagButton(const LanguagePopoverViewModel::Flag& flag, QWidget* parent)
    : QPushButton(parent), flag_(flag) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // The level line needs the 8 extra pixels. The two heights match the strips the constructor
    // makes, 52 for the learner's languages and 44 for the others, so change them together.
    setFixedSize(44, flag.showProficiency ? 52 : 44);
    setToolTip(qstr(flag.tooltip));
    // The button has no text of its own, since everything is painted, so assistive tools need the
    // code given here.
    setAccessibleName(qstr(flag.code));
}

// The column of flag, code and level, centred with 2 points between lines.
void LanguageFlagButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The outline is 2 wide and centred on this path, so it reaches 1 pixel outside it; the inset
    // of 1 keeps it from being cut at the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    p.fillPath(shape, flag_.isSelected ? color(NamedColor::blue, 0.3) : color(NamedColor::gray, 0.1));
    if (flag_.isSelected) p.strokePath(shape, QPen(color(NamedColor::blue), 2));

    struct Line {
        QString text;
        QFont font;
        QColor color;
    };
    std::vector<Line> lines{{qstr(flag_.flag), sizedFont(20), color(NamedColor::primaryText)},
                            {qstr(flag_.code), sizedFont(8, QFont::Medium), color(NamedColor::secondaryText)}};
    // Without a percentage the column is simply two lines, centred by the same sums.
    if (flag_.showProficiency && flag_.percentText)
        lines.push_back({qstr(*flag_.percentText), sizedFont(7, QFont::Medium), color(NamedColor::blue)});
    int total = 0;
    for (const auto& l : lines) total += QFontMetrics(l.font).height();
    total += 2 * static_cast<int>(lines.size() - 1);
    int y = (height() - total) / 2;
    for (const auto& l : lines) {
        const int h = QFontMetrics(l.font).height();
        // From a picture made once: the flag's bitmap is not decoded again.
        p.drawPixmap(QPoint(0, y), textPicture(l.text, l.font, l.color, QSize(width(), h), devicePixelRatioF()));
        y += h + 2;
    }
    // The dot lies 4 in from the top and right edges: in a width of 44 it spans 34 to 40. It is
    // painted last, so it stays on top of the flag.
    if (flag_.werInfo) {
        p.setPen(Qt::NoPen);
        p.setBrush(tierQColor(tierColor(flag_.werInfo->tier)));
        p.drawEllipse(QRectF(width() - 4 - 6, 4, 6, 6));
    }
}

LanguagePopoverView::LanguagePopoverView(LanguagePopoverViewModel& model, QWidget* parent)
    : ViewModelView(model, parent) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    // The panel's minimum size follows the layout, so it has room when render() shows the note or
    // adds a verdict.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Langue d'apprentissage"));
    title->setFont(ui::font(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);

    // Chill card.
    chillButton_ = new QPushButton;
    chillButton_->setFlat(true);
    chillButton_->setCursor(Qt::PointingHandCursor);
    chillButton_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    // A push button takes its size hint from its own text and icon, not from a layout inside it,
    // so the minimum height set further down is what makes room for the card.
    auto* chillOuter = new QVBoxLayout(chillButton_);
    chillOuter->setContentsMargins(0, 0, 0, 0);
    chillCard_ = new ShapeBox(8);
    // The card covers the whole button; this lets presses through it and its labels to the button
    // beneath.
    chillCard_->setAttribute(Qt::WA_TransparentForMouseEvents);
    chillOuter->addWidget(chillCard_);
    auto* chillRow = new QHBoxLayout(chillCard_);
    chillRow->setContentsMargins(10, 10, 10, 10);
    chillRow->setSpacing(10);
    chillRow->addWidget(sizedLabel("🌍", 24, QFont::Normal));
    auto* chillTexts = new QVBoxLayout;
    chillTexts->setSpacing(2);
    chillTexts->addWidget(sizedLabel("Mode Chill", 13, QFont::DemiBold));
    auto* chillDetail =
        sizedLabel("Détection automatique • Toutes langues", 10, QFont::Normal, NamedColor::secondaryText);
    chillDetail->setWordWrap(true);
    chillTexts->addWidget(chillDetail);
    // The texts take the room the check mark leaves, so the detail wraps
    // only when it must.
    chillRow->addLayout(chillTexts, 1);
    chillCheck_ = new SymbolView("checkmark.circle.fill", 18, color(NamedColor::green));
    chillRow->addWidget(chillCheck_);
    // Room for the title and two lines of the detail, which wraps when the
    // check mark takes its place.
    chillButton_->setMinimumHeight(std::max(64, 20 + 2 +
                                                    QFontMetrics(chillTexts->itemAt(0)->widget()->font()).height() +
                                                    2 * chillDetail->fontMetrics().lineSpacing()));
    connect(chillButton_, &QPushButton::clicked, this, [this] { viewModel().toggleChillMode(); });
    column->addWidget(chillButton_);

    chillNote_ = new QWidget;
    auto* noteRow = new QHBoxLayout(chillNote_);
    noteRow->setContentsMargins(4, 0, 4, 0);
    noteRow->setSpacing(6);
    // Aligned to the top, the icon stays beside the first line when the text wraps.
    noteRow->addWidget(new SymbolView("info.circle", pixelSize(TextStyle::caption), color(NamedColor::blue)), 0,
                       Qt::AlignTop);
    noteRow->addWidget(
        makeText("Parakeet détecte automatiquement la langue parlée. Idéal pour les contenus multilingues.",
                 TextStyle::caption2, NamedColor::secondaryText),
        1);
    column->addWidget(chillNote_);
    column->addWidget(makeDivider());

    // Current language.
    currentRow_ = new ShapeBox(8);
    auto* currentLayout = new QHBoxLayout(currentRow_);
    currentLayout->setContentsMargins(10, 10, 10, 10);
    currentLayout->setSpacing(12);
    // The flag, name and level start empty; render() fills them.
    currentFlag_ = sizedLabel("", 28, QFont::Normal);
    currentLayout->addWidget(currentFlag_);
    auto* currentTexts = new QVBoxLayout;
    currentTexts->setSpacing(2);
    currentName_ = sizedLabel("", 14, QFont::DemiBold);
    currentLevel_ = sizedLabel("", 11, QFont::Normal, NamedColor::secondaryText);
    currentTexts->addWidget(currentName_);
    currentTexts->addWidget(currentLevel_);
    currentLayout->addLayout(currentTexts);
    currentLayout->addStretch(1);
    vocabularyBadge_ = smallBadge("vocabulaire", sizedFont(9), NamedColor::secondaryText, color(NamedColor::gray, 0.2));
    currentLayout->addWidget(vocabularyBadge_);
    column->addWidget(currentRow_);

    // Holds a place for the verdict between the current language and the divider; it stays empty
    // while the state has none.
    verdictBox_ = new QVBoxLayout;
    verdictBox_->setContentsMargins(4, 0, 4, 0);
    column->addLayout(verdictBox_);
    column->addWidget(makeDivider());

    // Mastery.
    auto* mastery = new QVBoxLayout;
    mastery->setSpacing(8);
    mastery->addWidget(sectionTitle("Niveau de maîtrise"));
    auto* sliderRow = new QHBoxLayout;
    sliderRow->addWidget(makeText("10%", TextStyle::caption2, NamedColor::secondaryText));
    slider_ = new QSlider(Qt::Horizontal);
    // The slider counts whole steps; sliderStep() and sliderValue() turn a level into a step and
    // back.
    slider_->setRange(LanguagePopoverViewModel::kSliderFirstStep, LanguagePopoverViewModel::kSliderLastStep);
    slider_->setSingleStep(1);
    // A click on the groove or a page key also moves one step, where Qt's default page would be
    // 10.
    slider_->setPageStep(1);
    connect(slider_, &QSlider::valueChanged, this, [this](int step) {
        // A step that the state's level already stands at is not sent, so only a real change
        // reaches the model.
        if (step != LanguagePopoverViewModel::sliderStep(viewModel().state().proficiencyLevel))
            viewModel().setMastery(LanguagePopoverViewModel::sliderValue(step));
    });
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(makeText("100%", TextStyle::caption2, NamedColor::secondaryText));
    mastery->addLayout(sliderRow);
    auto* valueRow = new QHBoxLayout;
    percent_ = new QLabel;
    percent_->setFont(ui::font(TextStyle::caption, QFont::Medium));
    valueRow->addWidget(percent_);
    valueRow->addStretch(1);
    cefr_ = smallBadge("", ui::font(TextStyle::caption), NamedColor::primaryText, color(NamedColor::blue, 0.2));
    valueRow->addWidget(cefr_);
    mastery->addLayout(valueRow);
    column->addLayout(mastery);
    column->addWidget(makeDivider());

    // Languages.
    auto* languages = new QVBoxLayout;
    languages->setSpacing(8);
    // A widget rather than a bare layout, so that render() can hide the title, strip and divider
    // in one call.
    learnerSection_ = new QWidget;
    auto* learnerColumn = new QVBoxLayout(learnerSection_);
    learnerColumn->setContentsMargins(0, 0, 0, 0);
    learnerColumn->setSpacing(8);
    learnerColumn->addWidget(sectionTitle("Mes langues"));
    learnerColumn->addWidget(flagStrip(learnerRow_, 52));
    auto* divider = makeDivider();
    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(0, 4, 0, 4);
    dividerBox->addWidget(divider);
    learnerColumn->addLayout(dividerBox);
    languages->addWidget(learnerSection_);
    languages->addWidget(sectionTitle("Autres langues"));
    languages->addWidget(flagStrip(otherRow_, 44));
    column->addLayout(languages);

    bind();
}

// Lists the buttons as shown, the learner's languages first. The stretch at a row's end has no
// widget, so the cast gives null and it is skipped. render() replaces the buttons, so ask again
// after it instead of keeping the pointers.
std::vector<LanguageFlagButton*> LanguagePopoverView::flagButtons() const {
    std::vector<LanguageFlagButton*> out;
    for (auto* layout : {learnerRow_, otherRow_})
        for (int i = 0; i < layout->count(); ++i)
            if (auto* b = dynamic_cast<LanguageFlagButton*>(layout->itemAt(i)->widget())) out.push_back(b);
    return out;
}

void LanguagePopoverView::render(const LanguagePopoverViewModel::State& s) {
    const bool chill = s.chillModeEnabled;
    chillCard_->setColors(chill ? color(NamedColor::green, 0.15) : color(NamedColor::gray, 0.1),
                          chill ? color(NamedColor::green, 0.5) : QColor(Qt::transparent), 1.5);
    chillCheck_->setVisible(chill);
    chillNote_->setVisible(chill);

    currentRow_->setColors(chill ? color(NamedColor::gray, 0.05) : color(NamedColor::blue, 0.1));
    currentRow_->setContentOpacity(chill ? 0.7 : 1.0);
    currentFlag_->setText(qstr(s.targetFlag));
    currentName_->setText(qstr(s.targetName));
    currentLevel_->setText(qstr(s.levelText));
    vocabularyBadge_->setVisible(chill);

    // Cleared first, so that summaries do not pile up from one render to the next and an old one
    // goes when the verdict does.
    clearLayout(verdictBox_);
    if (s.targetVerdict) verdictBox_->addWidget(new WERSummaryView(WERSummary::make(*s.targetVerdict)));

    {
        // Setting the value would emit valueChanged and run the handler meant for the user's
        // moves, in the middle of a render. The braces end the block right after, so later moves
        // are heard again.
        const QSignalBlocker block(slider_);
        slider_->setValue(LanguagePopoverViewModel::sliderStep(s.proficiencyLevel));
    }
    percent_->setText(qstr(s.percentText));
    cefr_->setText(qstr(s.cefrBadge));

    learnerSection_->setVisible(!s.learnerFlags.empty());
    // Rebuilds one row from its flags; `learner` decides which of the model's two choices a click
    // makes.
    const auto fill = [this](QHBoxLayout* row, const std::vector<LanguagePopoverViewModel::Flag>& flags, bool learner) {
        clearLayout(row);
        for (const auto& flag : flags) {
            auto* button = new LanguageFlagButton(flag);
            // Copied, because the click comes long after this loop and `flag` refers into the
            // state passed to this call.
            const Language language = flag.language;
            connect(button, &QPushButton::clicked, this, [this, language, learner] {
                if (learner)
                    viewModel().chooseLearnerLanguage(language);
                else
                    viewModel().chooseOtherLanguage(language);
            });
            row->addWidget(button);
        }
        // Put back behind the buttons after each clearing, so that a short row stays at the left
        // instead of spreading out.
        row->addStretch(1);
    };
    fill(learnerRow_, s.learnerFlags, true);
    fill(otherRow_, s.otherFlags, false);
}

}  // namespace tessarine::ui
