/*
 * Builds the whole widget tree once in the constructor and from then on lets the view model drive
 * it. Clicks and edits call view model methods, and render() writes the resulting state back onto
 * the widgets. No handler shows, hides or relabels a widget itself: the fold, the preview and the
 * copy label follow flags in State. The comment text travels both ways, from the editor to the
 * view model at each edit and back in render(), which therefore guards against echoing it.
 */
#include "ui/diagnostics/FeedbackSectionView.h"

#include "diagnostics/FeedbackReport.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tessarine::ui {

FeedbackSectionView::FeedbackSectionView(FeedbackSectionViewModel& model, QWidget* parent)
    : ViewModelView(model, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    header_ = new QPushButton;
    header_->setFlat(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new SymbolView("bubble.left.and.bubble.right.fill", 16, color(NamedColor::blue)));
    headerRow->addWidget(makeText("Envoyer un commentaire", TextStyle::headline), 1);
    headerChevron_ = new SymbolView("chevron.down", 12, color(NamedColor::secondaryText));
    headerRow->addWidget(headerChevron_);
    // The icon, title and chevron lie on top of the button and would take the clicks meant for it,
    // so mouse events are let through them. This has to come after the row is filled:
    // findChildren() sees only the widgets already added.
    for (auto* child : header_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A QPushButton takes its size hint from its own text and icon, not from a layout set on it.
    // With neither, it could end up lower than the row inside it, so the row's height is imposed.
    header_->setMinimumHeight(headerRow->sizeHint().height());
    connect(header_, &QPushButton::clicked, this, [this] { viewModel().toggleExpanded(); });
    column->addWidget(header_);

    body_ = new QWidget;
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);
    body->addWidget(makeText("Aidez-nous à améliorer Tessarine ! Signalez un problème ou partagez vos suggestions.",
                             TextStyle::subheadline, NamedColor::secondaryText));

    auto* comment = new QVBoxLayout;
    comment->setSpacing(8);
    auto* commentTitle = makeText("Votre commentaire :", TextStyle::caption);
    commentTitle->setFont(ui::font(TextStyle::caption, QFont::DemiBold));
    comment->addWidget(commentTitle);
    editor_ = new QPlainTextEdit;
    editor_->setFont(ui::font(TextStyle::body));
    editor_->setMinimumHeight(80);
    editor_->setMaximumHeight(120);
    // HexArgb writes the colour as #AARRGGBB, which keeps the 0.3 opacity in the style sheet; a
    // plain name() would drop the alpha and give a solid #8e8e93.
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 8px; }")
                               .arg(color(NamedColor::gray, 0.3).name(QColor::HexArgb)));
    // Connected to the signal rather than read on sending, so the view model holds the current
    // text, as UTF-8, after each edit.
    connect(editor_, &QPlainTextEdit::textChanged, this,
            [this] { viewModel().setUserComment(editor_->toPlainText().toStdString()); });
    comment->addWidget(editor_);
    comment->addWidget(makeText("Décrivez le problème rencontré ou votre suggestion...", TextStyle::caption2,
                                NamedColor::secondaryText));
    body->addLayout(comment);

    auto* data = new RoundedBox(color(NamedColor::blue, 0.05), 8, 8);
    auto* dataHeader = new QHBoxLayout;
    dataHeader->setSpacing(8);
    // Aligned to the top so that the icon stays beside the title instead of centring against both
    // lines of text. Its size is 10 + 2 = 12 px.
    dataHeader->addWidget(
        new SymbolView("info.circle.fill", pixelSize(TextStyle::caption) + 2, color(NamedColor::blue)), 0,
        Qt::AlignTop);
    auto* dataTexts = new QVBoxLayout;
    dataTexts->setSpacing(4);
    auto* dataTitle = makeText("Données collectées pour le rapport", TextStyle::caption);
    dataTitle->setFont(ui::font(TextStyle::caption, QFont::DemiBold));
    dataTexts->addWidget(dataTitle);
    dataTexts->addWidget(makeText("En envoyant ce rapport, les informations suivantes seront incluses :",
                                  TextStyle::caption2, NamedColor::secondaryText));
    dataHeader->addLayout(dataTexts, 1);
    data->column()->addLayout(dataHeader);
    auto* items = new QVBoxLayout;
    items->setContentsMargins(24, 0, 0, 0);
    items->setSpacing(4);
    // An icon name has to be in the symbol table of Symbol.cpp; any other leaves an empty square
    // in its row.
    for (const auto& item : dataCollectionItems()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* symbol = new SymbolView(item.icon, pixelSize(TextStyle::caption), color(NamedColor::secondaryText));
        // Gives the 10 px symbol a cell 16 px wide. With the 24 px indent and the spacing of 8,
        // each text starts 48 px in.
        symbol->setFrameWidth(16);
        row->addWidget(symbol);
        row->addWidget(makeText(item.text, TextStyle::caption2, NamedColor::secondaryText), 1);
        items->addLayout(row);
    }
    data->column()->addLayout(items);
    body->addWidget(data);

    previewToggle_ = new QPushButton;
    previewToggle_->setFlat(true);
    previewToggle_->setCursor(Qt::PointingHandCursor);
    previewToggle_->setFont(ui::font(TextStyle::caption));
    previewToggle_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                                                 "text-align: left; }")
                                      .arg(color(NamedColor::secondaryText).name(QColor::HexArgb)));
    previewToggle_->setIconSize(QSize(10, 10));
    connect(previewToggle_, &QPushButton::clicked, this, [this] { viewModel().toggleSystemPreview(); });
    body->addWidget(previewToggle_);
    preview_ = new QLabel;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system font may carry a size in points; a pixel size replaces it, so the preview matches
    // the caption texts around it.
    mono.setPixelSize(pixelSize(TextStyle::caption));
    preview_->setFont(mono);
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preview_->setStyleSheet(QStringLiteral("QLabel { background: palette(base); border-radius: 6px; padding: 8px; }"));
    body->addWidget(preview_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Gets no label here, because render() chooses it from isCopied; the mail button's label never
    // changes and is set once.
    copy_ = new ActionButton(ButtonStyle::bordered, ControlSize::regular);
    connect(copy_, &QPushButton::clicked, this, [this] { viewModel().copyReport(); });
    buttons->addWidget(copy_);
    mail_ = new ActionButton(ButtonStyle::prominent, ControlSize::regular);
    mail_->setLabel("envelope.fill", "Envoyer par email");
    connect(mail_, &QPushButton::clicked, this, [this] { viewModel().sendByMail(); });
    buttons->addWidget(mail_);
    buttons->addStretch(1);
    body->addLayout(buttons);
    body->addWidget(
        makeText("Merci de nous aider à améliorer Tessarine !", TextStyle::caption, NamedColor::secondaryText));
    column->addWidget(body_);

    // Comes last because render() dereferences the widget pointers, which have no initial value:
    // all of them must be set before binding can lead to a first render.
    bind();
}

// Writes each state-dependent widget from `s` without asking which field changed, so calling it
// again with the same state does no harm.
void FeedbackSectionView::render(const FeedbackSectionViewModel::State& s) {
    headerChevron_->setSymbol(s.isExpanded ? "chevron.up" : "chevron.down", color(NamedColor::secondaryText));
    // Hides everything inside at once. The preview's own flag is separate, so a preview left open
    // is there again when the section is unfolded.
    body_->setVisible(s.isExpanded);
    // While the user types, the state already equals the editor's text and the editor is left
    // alone. Without this test each render would call setPlainText(), which resets the cursor and
    // the undo history.
    if (editor_->toPlainText().toStdString() != s.userComment) {
        // setPlainText() emits textChanged, which would call setUserComment() from within
        // render().
        const QSignalBlocker block(editor_);
        editor_->setPlainText(qstr(s.userComment));
    }
    previewToggle_->setText(QStringLiteral("Aperçu des données système"));
    previewToggle_->setIcon(QIcon(symbolPixmap(s.isSystemPreviewExpanded ? "chevron.down" : "chevron.right", 10,
                                               color(NamedColor::secondaryText), devicePixelRatioF())));
    preview_->setVisible(s.isSystemPreviewExpanded);
    // The text comes from the view model, not from the state, and is asked for only while the
    // preview is open.
    if (s.isSystemPreviewExpanded) preview_->setText(qstr(viewModel().systemInfoPreview()));
    if (s.isCopied)
        copy_->setLabel("checkmark", "Copié !");
    else
        copy_->setLabel("doc.on.doc", "Copier le rapport");
}

// Paints the tinted panel behind the child widgets. Outside the 12 px corners nothing is drawn, so
// the parent's background shows there.
void FeedbackSectionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(shape, color(NamedColor::blue, 0.05));
}

}  // namespace tessarine::ui
