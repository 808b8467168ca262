/*
 * Builds the popup card that explains one word: heading and pronunciation, translations, details,
 * the sentence around it and a button that adds it to the vocabulary. The model holds the content
 * and calls back on a change; refresh() then replaces the whole body instead of patching labels. A
 * redraw asked for while a button is held waits for redrawHeldBack(). Texts go through CardText,
 * which measures and paints with the same layout, so the card's height can follow its wrapped
 * lines. placeOn() is a separate step that sizes the card and moves it beside its anchor.
 */
#include "ui/subtitles/DefinitionCardView.h"

#include "ui/foundation/KeepClear.h"
#include "player/Divor.h"
#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/subtitles/Motion.h"
#include "ui/subtitles/SubtitleWidgets.h"

#include <QGuiApplication>
#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace tessarine::ui {
namespace {

constexpr QColor kBackground{30, 30, 32};

QColor cardWhite(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }
QColor secondary() { return cardWhite(0.6); }

// A text of the card: wrapped at word boundaries onto as many lines as it
// needs, and inside a word that is longer than a whole line (a German
// compound, a long pronunciation key), so that none of it is cut off; as
// high as its lines.
class CardText final : public QLabel {
public:
    CardText(const QString& text, const QFont& font, QColor colour, Qt::TextFormat format)
        : QLabel(text), colour_(colour) {
        setFont(font);
        setTextFormat(format);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Layouts ask for heightForWidth() only when the policy says so.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    int heightForWidth(int width) const override {
        // Rounded up, so that a fraction of a pixel does not cut the last line.
        return static_cast<int>(std::ceil(document(width)->size().height()));
    }
    QSize sizeHint() const override {
        // Without a set width, the ideal width is that of the longest unwrapped line. Rounding up,
        // say 80.3 to 81, keeps the text from wrapping at its own hint.
        const int width = static_cast<int>(std::ceil(document(-1)->idealWidth()));
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override {
        // A few letters a line at the narrowest; the lines then add up.
        return {fontMetrics().averageCharWidth() * 3, fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto laidOut = document(contentsRect().width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        // Applies to text without a colour of its own; the spans made by highlighted() override
        // it.
        context.palette.setColor(QPalette::Text, colour_);
        // Centred in the height it is given (a row's taller neighbour).
        const double spare = std::max(0.0, contentsRect().height() - laidOut->size().height());
        // A text 20 high in a row 30 high has 10 to spare and is drawn 5 down.
        painter.translate(QPointF(contentsRect().topLeft()) + QPointF(0, spare / 2));
        laidOut->documentLayout()->draw(&painter, context);
    }

private:
    // Made anew for each measurement and each painting, from the label's current text and font, so
    // there is no cached layout to invalidate.
    std::unique_ptr<QTextDocument> document(int width) const {
        auto laidOut = std::make_unique<QTextDocument>();
        laidOut->setDocumentMargin(0);
        laidOut->setDefaultFont(font());
        QTextOption option = laidOut->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laidOut->setDefaultTextOption(option);
        if (textFormat() == Qt::RichText)
            laidOut->setHtml(text());
        else
            laidOut->setPlainText(text());
        // A negative width leaves the text unwrapped, which sizeHint() relies on.
        if (width >= 0) laidOut->setTextWidth(width);
        return laidOut;
    }

    QColor colour_;
};

// Plain text is the default, so markup characters in a text show as they stand. A caller that
// passes rich text must escape it first, as highlighted() does.
QLabel* cardLabel(const QString& text, const QFont& font, QColor colour, Qt::TextFormat format = Qt::PlainText) {
    return new CardText(text, font, colour, format);
}

QString join(const std::vector<std::string>& parts, const char* separator) {
    QStringList list;
    for (const auto& p : parts) list << QString::fromStdString(p);
    return list.join(QString::fromUtf8(separator));
}

// The sentence in the secondary colour, the word's first occurrence bold white.
QString highlighted(const std::string& sentence, const std::string& word) {
    const auto range = DefinitionPopover::highlightRange(sentence, word);
    // Alpha comes first in this form: white at 0.6 becomes #99ffffff.
    const QString grey = secondary().name(QColor::HexArgb);
    if (!range)
        return QStringLiteral("<span style=\"color:%1\">%2</span>")
            .arg(grey, QString::fromStdString(sentence).toHtmlEscaped());
    // Both count bytes of the std::string, so the sentence is cut before its parts become
    // QStrings, whose positions differ after an accented letter.
    const auto [start, length] = *range;
    // One arg() call fills all four places in a single pass, so a "%1" within the sentence is not
    // taken for a placeholder.
    return QStringLiteral("<span style=\"color:%1\">%2<b style=\"color:#ffffff\">%3</b>%4</span>")
        .arg(grey, QString::fromStdString(sentence.substr(0, start)).toHtmlEscaped(),
             QString::fromStdString(sentence.substr(start, length)).toHtmlEscaped(),
             QString::fromStdString(sentence.substr(start + length)).toHtmlEscaped());
}

}  // namespace

DefinitionCardView::DefinitionCardView(std::unique_ptr<DefinitionPopover> model, Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), model_(std::move(model)), sources_(std::move(sources)) {
    // Leaves the corners outside the rounded rectangle see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(static_cast<int>(DefinitionPopover::kWidth));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The model's callback holds a guarded pointer, and the destructor takes the callback back as
    // well, so a late change cannot reach a card that is gone.
    QPointer<DefinitionCardView> self(this);
    model_->setOnChange([self] {
        if (self) self->refresh();
    });
    // Must come before the fade, since it creates body_.
    refresh();
    // The card fades in as it opens.
    fadeIn(body_, kCardFadeSeconds, QEasingCurve::OutQuad);
}

DefinitionCardView::~DefinitionCardView() { model_->setOnChange(nullptr); }

void DefinitionCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(cardWhite(0.12), 1));
    painter.setBrush(kBackground);
    // A pen one pixel wide is centred on its path; the inset of half a pixel keeps the whole line
    // inside the widget and sharp.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void DefinitionCardView::refresh() {
    // A button held down keeps its card until it is released, so that the
    // press is not lost to a redraw (the dictionary's answer, the end of
    // the speaking).
    if ((addButton_ && addButton_->isDown()) || (speakButton_ && speakButton_->isDown())) {
        // Only the wish to redraw is remembered, not what changed: the later refresh() reads the
        // model again, so several changes during one press need one redraw.
        refreshAfterRelease_ = true;
        return;
    }
    refreshAfterRelease_ = false;
    // The old body may hold the button whose click led here, so it is freed from the event loop
    // and not in the middle of its signal.
    if (body_) body_->deleteLater();
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    // The sources are optional functions; without this one the learner's language is taken as
    // English.
    const Language learner = sources_.learnerLanguage ? sources_.learnerLanguage() : Language::english;
    const std::string language(rawValue(learner));
    const ClickableToken& token = model_->token();
    const std::string word = model_->trimmedWord();

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    QLabel* heading = cardLabel(QString::fromStdString(word), subtitleFont(20, QFont::Bold, language), Qt::white);
    header->addWidget(heading);
    // The pronunciation key beside the word, or under it when the two do
    // not fit on the header's line together.
    QLabel* phonetic = nullptr;
    if (token.phonetic && !token.phonetic->empty()) {
        phonetic = cardLabel(QString::fromStdString(*token.phonetic), subtitleFont(14, QFont::Normal), secondary());
        // The card's width less 80: 32 for the side margins, 10 for the layout's spacing, 8 before
        // the speak button and 30 for the button. A heading of 120 and a key of 60 need 190 with
        // the gap between them.
        const int room = static_cast<int>(DefinitionPopover::kWidth) - 2 * 16 - 10 - 8 - 30;
        if (heading->sizeHint().width() + 10 + phonetic->sizeHint().width() <= room) {
            header->addWidget(phonetic);
            // Null now means "already placed"; a key still set after the header goes on a line of
            // its own.
            phonetic = nullptr;
        }
    }
    header->addStretch(1);
    header->addSpacing(8);
    speakButton_ = new QPushButton;
    speakButton_->setToolTip(QString::fromUtf8(DefinitionPopover::kSpeakTooltip));
    // The symbol is chosen only while drawing, so the start or end of the speaking shows at the
    // next refresh().
    speakButton_->setIcon(QIcon(
        symbolPixmap(model_->isPlayingAudio() ? DefinitionPopover::kSpeakingSymbol : DefinitionPopover::kSpeakSymbol,
                     13, Qt::white)));
    // With the radius of 15 in the style sheet, this size makes a circle.
    speakButton_->setFixedSize(30, 30);
    speakButton_->setCursor(Qt::PointingHandCursor);
    speakButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: rgba(255,255,255,0.12); border: none; border-radius: 15px; }"));
    // The language is captured as it was when the card was drawn, matching the heading beside the
    // button.
    QObject::connect(speakButton_, &QPushButton::clicked, this, [this, learner] { model_->speak(learner); });
    QObject::connect(speakButton_, &QPushButton::released, this, [this] { redrawHeldBack(); });
    header->addWidget(speakButton_);
    column->addLayout(header);
    if (phonetic) column->addWidget(phonetic);

    // Translations.
    const auto translations = model_->translations();
    if (!translations.empty()) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(3);
        stack->addWidget(
            cardLabel(QString::fromStdString(translations.front()), subtitleFont(24, QFont::DemiBold), Qt::white));
        // The further lines are optional; an absent one adds no widget and so no empty gap.
        if (auto also = model_->alsoLine())
            stack->addWidget(cardLabel(QString::fromStdString(*also), subtitleFont(13, QFont::Normal), secondary()));
        if (auto romanization = model_->romanization())
            stack->addWidget(
                cardLabel(QString::fromStdString(*romanization), subtitleFont(13, QFont::Normal), secondary()));
        column->addLayout(stack);
    } else {
        column->addWidget(cardLabel(QString::fromUtf8(DefinitionPopover::kNoTranslation),
                                    subtitleFont(14, QFont::Normal), secondary()));
    }

    // Details.
    const auto details = model_->detailLabels(sources_.scorer, learner);
    if (!details.empty())
        column->addWidget(
            cardLabel(join(details, DefinitionPopover::kJoiner), subtitleFont(12, QFont::Medium), secondary()));

    // Context.
    if (const auto& context = model_->context()) {
        auto* box = new RoundedBackdrop(cardWhite(0.07), 8);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(10, 10, 10, 10);
        stack->setSpacing(4);
        // Rich text here, since highlighted() returns HTML with the sentence already escaped.
        auto* sentence = cardLabel(highlighted(context->sentence, word), subtitleFont(14, QFont::Normal, language),
                                   secondary(), Qt::RichText);
        stack->addWidget(sentence);
        if (context->translation && !context->translation->empty())
            stack->addWidget(
                cardLabel(QString::fromStdString(*context->translation), subtitleFont(13, QFont::Normal), secondary()));
        column->addWidget(box);
    }

    // Add button.
    const bool inVocabulary = sources_.isInVocabulary && sources_.isInVocabulary();
    addButton_ = new QPushButton;
    auto* buttonLayout = new QHBoxLayout(addButton_);
    buttonLayout->setContentsMargins(0, 9, 0, 9);
    buttonLayout->setSpacing(6);
    buttonLayout->addStretch(1);
    if (inVocabulary) {
        buttonLayout->addWidget(new DivorView({Divor::Expression::wink, 16}));
    } else {
        buttonLayout->addWidget(new SymbolView(DefinitionPopover::kAddSymbol, 13, Qt::white));
    }
    auto* title = cardLabel(
        QString::fromUtf8(inVocabulary ? DefinitionPopover::kInVocabularyTitle : DefinitionPopover::kAddTitle),
        subtitleFont(13, QFont::DemiBold), Qt::white);
    // Presses on the title go to the button beneath it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonLayout->addWidget(title);
    buttonLayout->addStretch(1);
    // A QPushButton sizes itself from its own text and icon, not from a layout inside it. The 18
    // is the layout's top and bottom margins of 9, so a title 16 high gives 34.
    addButton_->setMinimumHeight(title->sizeHint().height() + 18);
    // A word already in the vocabulary cannot be added a second time from here.
    addButton_->setEnabled(!inVocabulary);
    addButton_->setCursor(Qt::PointingHandCursor);
    addButton_->setStyleSheet(inVocabulary ? QStringLiteral("QPushButton { background: rgba(255,255,255,0.12);"
                                                            " border: none; border-radius: 8px; }")
                                           : QStringLiteral("QPushButton { background: %1; border: none;"
                                                            " border-radius: 8px; }")
                                                 .arg(color(NamedColor::accent).name()));
    QObject::connect(addButton_, &QPushButton::clicked, this, [this] { model_->addToVocabulary(); });
    QObject::connect(addButton_, &QPushButton::released, this, [this] { redrawHeldBack(); });
    column->addWidget(addButton_);

    layout()->addWidget(body_);
    fitHeight();
}

void DefinitionCardView::fitHeight() {
    // For a window this stops at two thirds of the screen, so the height is then set from the
    // layout, even where that is more.
    adjustSize();
    // As high as its texts wrapped at the card's own width.
    if (layout()->hasHeightForWidth()) resize(width(), layout()->totalHeightForWidth(width()));
}

void DefinitionCardView::redrawHeldBack() {
    if (!refreshAfterRelease_) return;
    // After the click that follows the release.
    QPointer<DefinitionCardView> self(this);
    // Qt emits released before clicked. A refresh() made at once would discard the button before
    // its click was delivered.
    QTimer::singleShot(0, this, [self] {
        // Tested again, because the click may already have caused a refresh(), which clears the
        // flag.
        if (self && self->refreshAfterRelease_) self->refresh();
    });
}

void DefinitionCardView::placeOn(QWidget* anchor) {
    if (!anchor) return;
    // The position is worked out from the card's size, so the size comes first.
    fitHeight();
    const QRect chip(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // With no screen at all, a square of 4000 around the anchor stands in, so the limits below
    // still have bounds.
    QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect area =
        screen ? screen->availableGeometry() : QRect(chip.center() - QPoint(2000, 2000), QSize(4000, 4000));
    // Centred above the anchor with a gap of 4. For an anchor centred at x 500 with its top at
    // 300, a card of 300 by 200 goes to (350, 96).
    QPoint at(chip.center().x() - width() / 2, chip.top() - height() - 4);
    // No room above: with the anchor's top at 150 the same card would start at -54, so on an area
    // starting at 0 it goes below the anchor instead.
    if (at.y() < area.top()) at.setY(chip.bottom() + 4);
    // The inner max keeps the upper bound from falling under the lower one, which std::clamp does
    // not allow. A card wider than the area then starts at its left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    // Never over the tray menu's stand-in window.
    move(clearOfKeepClearAreas(at, size(), chip, area));
}

}  // namespace tessarine::ui
