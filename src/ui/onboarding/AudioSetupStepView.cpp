/*
 * Shows the setup page with its three numbered sections: sound capture, speech recognition and
 * translation. The constructor builds the widgets once, keeps pointers to the ones that change,
 * and calls bind() last. From then on render() copies each new state of the view model into those
 * widgets, swapping the output tiles when their list differs from the one drawn before. Clicks and
 * closed alerts go to the view model's actions, and their effect comes back to the page as a new
 * state.
 */
#include "ui/onboarding/AudioSetupStepView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/onboarding/OnboardingWidgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessarine::ui {
namespace {

// Returns the box and hands its column back through `column`, whose old value is overwritten. The
// box has no parent yet: the caller has to add it to a layout, which gives it one.
ShapeBox* card(NamedColor tint, int spacing, QVBoxLayout*& column) {
    auto* box = new ShapeBox(10);
    box->setColors(color(tint, 0.05));
    column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(spacing);
    return box;
}

// Returns the row so that the caller can append to it. The title takes all spare width, so a
// capsule added afterwards lands at the right end.
QHBoxLayout* sectionHeader(QVBoxLayout* section, StepBadge* badge, std::string_view title) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(badge);
    auto* label = makeText(title, TextStyle::headline);
    label->setWordWrap(false);
    row->addWidget(label, 1);
    section->addLayout(row);
    return row;
}

// The two reference parameters give the caller the parts that change later. Until setStatus() is
// first called the row shows a grey circle and an empty status text.
QWidget* statusRow(std::string_view title, SymbolView*& symbol, QLabel*& status) {
    auto* widget = new QWidget;
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    symbol = new SymbolView("circle", pixelSize(TextStyle::body), color(NamedColor::gray));
    row->addWidget(symbol);
    row->addWidget(makeText(title, TextStyle::subheadline), 1);
    status = makeText("", TextStyle::caption);
    status->setWordWrap(false);
    row->addWidget(status);
    return widget;
}

// Symbol and text are set together so they cannot disagree. An open item pairs a grey circle with
// orange text; a finished one is green in both.
void setStatus(SymbolView* symbol, QLabel* status, bool done, std::string_view yes, std::string_view no) {
    symbol->setSymbol(done ? "checkmark.circle.fill" : "circle", color(done ? NamedColor::green : NamedColor::gray));
    status->setText(qstr(done ? yes : no));
    setTextColor(status, color(done ? NamedColor::green : NamedColor::orange));
}

// The name over at most two lines, the second cut with "…" when it is too long.
QString twoLines(const QString& text, const QFontMetrics& metrics, int width) {
    // Skipping empty parts drops repeated, leading and trailing spaces, so an empty or blank name
    // gives an empty result.
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    QString first;
    int i = 0;
    // Fills the first line word by word. If "Built-in Audio" fits but "Built-in Audio Analog" does
    // not, the loop stops at i = 2 and "Analog" begins the second line.
    for (; i < words.size(); ++i) {
        const QString candidate = first.isEmpty() ? words[i] : first + ' ' + words[i];
        // The first word is accepted even when it is too wide; otherwise the first line would stay
        // empty.
        if (!first.isEmpty() && metrics.horizontalAdvance(candidate) > width) break;
        first = candidate;
    }
    // Shortens the line just in that case, a single word wider than `width`; a line that fits
    // comes back unchanged.
    first = metrics.elidedText(first, Qt::ElideRight, width);
    // All words were used up, so there is no second line.
    if (i >= words.size()) return first;
    return first + '\n' + metrics.elidedText(QStringList(words.mid(i)).join(' '), Qt::ElideRight, width);
}

QFrame* paddedDivider() {
    auto* divider = makeDivider();
    divider->setContentsMargins(0, 4, 0, 4);
    return divider;
}

}  // namespace

OutputTileButton::OutputTileButton(const AudioSetupStepViewModel::OutputTile& tile, QWidget* parent)
    : QPushButton(parent), tile_(tile) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Set before the name is laid out below, which reads width().
    setFixedSize(80, 60);
    // The button has no text of its own, as the name sits in a child label, so assistive tools
    // need it given here.
    setAccessibleName(qstr(tile.name));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 6, 4, 4);
    column->setSpacing(4);
    column->addWidget(new SymbolView(tile.iconName, 18, color(tile.isSelected ? NamedColor::white : NamedColor::blue)),
                      0, Qt::AlignHCenter);
    auto* name = new QLabel;
    // The font has to be set before fontMetrics() is read, or the line break would be measured
    // with another font.
    name->setFont(sizedFont(9));
    name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The 80 pixel tile less its side margins of 4 and 4 leaves 72 pixels for each line.
    name->setText(twoLines(qstr(tile.name), name->fontMetrics(), width() - 8));
    // Gives the whole name where the label had to cut it.
    name->setToolTip(qstr(tile.name));
    setTextColor(name, color(tile.isSelected ? NamedColor::white : NamedColor::primaryText));
    column->addWidget(name, 1);
    // Lets clicks on the symbol and the name pass through to the button. It comes after the
    // children are added, since findChildren() sees just those that exist by then.
    for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Replaces the push button's own drawing completely; the base class is not called, so pressed or
// focused states have no look of their own here.
void OutputTileButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The 2 pixel border is centred on this outline, so one pixel falls outside it. The inset by 1
    // keeps that pixel inside the widget, where it would otherwise be clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    p.fillPath(shape, tile_.isSelected ? color(NamedColor::blue) : color(NamedColor::gray, 0.1));
    if (tile_.isSelected) p.strokePath(shape, QPen(color(NamedColor::blue), 2));
}

AudioSetupStepView::AudioSetupStepView(AudioSetupStepViewModel& model, QWidget* parent) : ViewModelView(model, parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new ScrollColumn(20, QMargins(30, 0, 30, 0));
    outer->addWidget(scroll_);
    auto* column = scroll_->column();

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolView("waveform.badge.magnifyingglass", 50, color(NamedColor::blue)), 0,
                      Qt::AlignHCenter);
    header->addWidget(sizedText("Configuration Complète", 28, QFont::Bold, NamedColor::primaryText, Qt::AlignCenter));
    header->addWidget(sizedText("Configurons Tessarine pour votre ordinateur", 14, QFont::Normal,
                                NamedColor::secondaryText, Qt::AlignCenter));
    column->addLayout(header);

    // 1. Sound capture.
    auto* capture = new QVBoxLayout;
    capture->setSpacing(12);
    badge_ = new StepBadge(1);
    auto* captureHeader = sectionHeader(capture, badge_, "Capture Audio");
    // Appended after the stretched title, so it sits at the right end of the header.
    capsule_ = new StatusCapsule;
    captureHeader->addWidget(capsule_);
    QVBoxLayout* config = nullptr;
    capture->addWidget(card(NamedColor::blue, 8, config));
    config->addWidget(statusRow("Driver Tessarine Audio", driverSymbol_, driverStatus_));
    config->addWidget(statusRow("Multi-Output Device configuré", routingSymbol_, routingStatus_));
    // Holds both setup buttons, so that render() can show or hide them with one call.
    buttons_ = new QWidget;
    auto* buttonColumn = new QVBoxLayout(buttons_);
    buttonColumn->setContentsMargins(0, 8, 0, 0);
    buttonColumn->setSpacing(8);
    // Has no title yet; the first render() sets one, idle or busy.
    configure_ = new ActionButton(ButtonStyle::prominent, ControlSize::regular);
    configure_->setFullWidth(true);
    // `this` as the context ends the connection with the view. The handler goes through the stored
    // reference, so the view model has to outlive the view.
    connect(configure_, &QPushButton::clicked, this, [this] { viewModel().configure(); });
    buttonColumn->addWidget(configure_);
    auto* manual = new ActionButton(ButtonStyle::bordered, ControlSize::small);
    manual->setLabel("hand.raised", "Configuration manuelle");
    // Overrides the font that ActionButton picks for its small size.
    manual->setFont(ui::font(TextStyle::caption));
    connect(manual, &QPushButton::clicked, this, [this] { viewModel().openManualSetup(); });
    manual_ = manual;
    buttonColumn->addWidget(manual_, 0, Qt::AlignLeft);
    config->addWidget(buttons_);

    QVBoxLayout* output = nullptr;
    outputCard_ = card(NamedColor::green, 8, output);
    auto outputTitle = makeIconTextRow("hifispeaker.fill", pixelSize(TextStyle::subheadline), NamedColor::blue, 0,
                                       "Périphérique de sortie", pixelSize(TextStyle::subheadline), 8, QFont::Medium);
    output->addWidget(outputTitle.widget);
    output->addWidget(
        makeText("Choisissez où vous souhaitez entendre le son :", TextStyle::caption, NamedColor::secondaryText));
    // Shares its place with the tile strip below: render() shows one or the other, depending on
    // whether the list of outputs is empty.
    loadingRow_ = new QWidget;
    auto* loading = new QHBoxLayout(loadingRow_);
    loading->setContentsMargins(0, 4, 0, 4);
    // Stops turning by itself when render() hides the row, as a hidden Spinner stops its timer.
    loading->addWidget(new Spinner(qRound(pixelSize(TextStyle::body) * 0.7)));
    loading->addWidget(makeText("Chargement des périphériques...", TextStyle::caption, NamedColor::secondaryText), 1);
    output->addWidget(loadingRow_);
    auto* strip = new QScrollArea;
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(true);
    // Equal to the fixed height of a tile; with the row's zero margins a tile fits exactly,
    // without a vertical bar. A change of tile height must be repeated here.
    strip->setFixedHeight(60);
    auto* tiles = new QWidget;
    tileRow_ = new QHBoxLayout(tiles);
    tileRow_->setContentsMargins(0, 0, 0, 0);
    tileRow_->setSpacing(8);
    strip->setWidget(tiles);
    strip->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which switches the fill of its widget on; called earlier, it
    // would be undone and the card's tint hidden behind the strip.
    tiles->setAutoFillBackground(false);
    tileStrip_ = strip;
    output->addWidget(tileStrip_);
    auto current = makeIconTextRow("checkmark.circle.fill", pixelSize(TextStyle::caption), NamedColor::green, 0, "",
                                   pixelSize(TextStyle::caption), 4, QFont::Normal, NamedColor::green);
    // Both parts are kept: the widget to show or hide the whole row, the text to replace the empty
    // string given here.
    currentOutput_ = current.widget;
    currentOutputText_ = current.text;
    output->addWidget(currentOutput_);
    capture->addWidget(outputCard_);
    column->addLayout(capture);

    // 2. Speech recognition.
    auto* speech = new QVBoxLayout;
    speech->setSpacing(12);
    speechBadge_ = new StepBadge(2);
    sectionHeader(speech, speechBadge_, "Reconnaissance vocale");
    QVBoxLayout* engine = nullptr;
    speech->addWidget(card(NamedColor::orange, 10, engine));
    auto* engineRow = new QHBoxLayout;
    engineRow->setSpacing(8);
    // The symbol and colour are provisional, as render() sets both from the state of the speech
    // model.
    speechCheck_ = new SymbolView("checkmark.circle.fill", pixelSize(TextStyle::body), color(NamedColor::green));
    engineRow->addWidget(speechCheck_);
    engineRow->addWidget(new SymbolView("brain.head.profile", pixelSize(TextStyle::body), color(NamedColor::green)));
    auto* engineName = makeText("NVIDIA Parakeet V3", TextStyle::body);
    engineName->setFont(ui::font(TextStyle::body, QFont::Medium));
    engineRow->addWidget(engineName, 1);
    engine->addLayout(engineRow);
    engine->addWidget(makeText("Écoute ce qui se dit dans vos vidéos et le transforme en texte.", TextStyle::caption,
                               NamedColor::secondaryText));
    // The wording is fixed; render() just shows the note while the model is not on disk.
    speechNote_ = makeText(AudioSetupStepViewModel::speechModelMissingText, TextStyle::caption, NamedColor::orange);
    engine->addWidget(speechNote_);
    engine->addWidget(paddedDivider());
    auto* rates = new QVBoxLayout;
    rates->setSpacing(8);
    rates->addWidget(makeIconTextRow("globe", pixelSize(TextStyle::subheadline), NamedColor::blue, 0, "WER par langue",
                                     pixelSize(TextStyle::subheadline), 8, QFont::Medium)
                         .widget);
    // The groups are read once, here. render() does not touch these blocks, so a later state with
    // other groups would need code to rebuild them.
    for (const auto& group : viewModel().state().werGroups) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* head = new QHBoxLayout;
        head->setSpacing(4);
        auto* emoji = new QLabel(qstr(group.icon));
        emoji->setFont(sizedFont(10));
        head->addWidget(emoji);
        auto* title = makeText(group.title, TextStyle::caption);
        title->setFont(ui::font(TextStyle::caption, QFont::Medium));
        // Replaces the default colour that makeText() gave the title with the colour of its group.
        setTextColor(title, tierQColor(group.color));
        head->addWidget(title, 1);
        block->addLayout(head);
        block->addWidget(makeText(group.entriesText, TextStyle::caption, NamedColor::secondaryText));
        rates->addLayout(block);
    }
    engine->addLayout(rates);
    auto* note = new QHBoxLayout;
    note->setContentsMargins(0, 4, 0, 0);
    note->setSpacing(6);
    // Aligned to the top so that the bulb stays beside the first line when the note wraps.
    note->addWidget(new SymbolView("lightbulb.fill", pixelSize(TextStyle::caption), color(NamedColor::yellow)), 0,
                    Qt::AlignTop);
    note->addWidget(makeText(ASRLanguageInfo::recommendationNote() + " " + std::string(parakeetConfidenceNote),
                             TextStyle::caption2, NamedColor::secondaryText),
                    1);
    engine->addLayout(note);
    engine->addWidget(paddedDivider());
    engine->addWidget(makeIconTextRow("arrow.down.circle", pixelSize(TextStyle::caption), NamedColor::blue, 0,
                                      "Téléchargement automatique au premier lancement (~670 MB)",
                                      pixelSize(TextStyle::caption), 6, QFont::Normal, NamedColor::secondaryText)
                          .widget);
    auto* source = new QLabel(QStringLiteral("WER publiés par NVIDIA pour Parakeet TDT 0.6B v3 (benchmark FLEURS)."));
    source->setFont(sizedFont(9));
    source->setWordWrap(true);
    source->setAlignment(Qt::AlignRight);
    setTextColor(source, color(NamedColor::secondaryText, 0.7));
    engine->addWidget(source);
    column->addLayout(speech);

    // 3. Translation on the computer.
    auto* translation = new QVBoxLayout;
    translation->setSpacing(12);
    translationBadge_ = new StepBadge(3);
    auto* translationHeader = sectionHeader(translation, translationBadge_, "Traduction sur l'appareil");
    // Like the capture capsule, pushed to the right end by the stretched title and filled in by
    // render().
    translationCapsule_ = new StatusCapsule;
    translationHeader->addWidget(translationCapsule_);
    QVBoxLayout* translator = nullptr;
    translation->addWidget(card(NamedColor::green, 10, translator));
    auto* translatorRow = new QHBoxLayout;
    translatorRow->setSpacing(12);
    translatorRow->addWidget(
        new SymbolView("character.bubble", pixelSize(TextStyle::title3), color(NamedColor::primaryText)));
    auto* apertium = makeText("Apertium", TextStyle::subheadline);
    apertium->setFont(ui::font(TextStyle::subheadline, QFont::DemiBold));
    translatorRow->addWidget(apertium, 1);
    auto* local = makeText("Sur votre ordinateur", TextStyle::caption, NamedColor::secondaryText);
    local->setWordWrap(false);
    translatorRow->addWidget(local);
    translator->addLayout(translatorRow);
    auto* translationNote = new QHBoxLayout;
    translationNote->setContentsMargins(0, 4, 0, 0);
    translationNote->setSpacing(6);
    translationNote->addWidget(
        new SymbolView("lightbulb.fill", pixelSize(TextStyle::caption), color(NamedColor::yellow)), 0, Qt::AlignTop);
    translationNote->addWidget(
        makeText("Les sous-titres sont traduits localement sur votre ordinateur. Installez la paire de langues dans "
                 "Réglages › Langues ; elle fonctionne ensuite 100% hors-ligne.",
                 TextStyle::caption, NamedColor::secondaryText),
        1);
    translator->addLayout(translationNote);
    column->addLayout(translation);
    // Must stay last: bind() calls render() at once, and render() uses the widgets made above
    // without checking their pointers. The virtual call reaches this class's render(), because the
    // base classes are already constructed.
    bind();
}

// Reads the tiles back from the row in display order instead of keeping a second list. The
// trailing stretch has no widget, so its cast gives null and it is skipped. The pointers hold
// until render() next replaces the tiles.
std::vector<OutputTileButton*> AudioSetupStepView::tiles() const {
    std::vector<OutputTileButton*> out;
    for (int i = 0; i < tileRow_->count(); ++i)
        if (auto* b = dynamic_cast<OutputTileButton*>(tileRow_->itemAt(i)->widget())) out.push_back(b);
    return out;
}

// Sets the changing widgets from the whole state on each call, so it can run any number of times
// and does not depend on which field changed.
void AudioSetupStepView::render(const AudioSetupStepViewModel::State& s) {
    badge_->setDone(s.isReady);
    speechBadge_->setDone(s.isSpeechModelOnDisk);
    speechCheck_->setSymbol(s.isSpeechModelOnDisk ? "checkmark.circle.fill" : "arrow.down.circle",
                            color(s.isSpeechModelOnDisk ? NamedColor::green : NamedColor::orange));
    speechNote_->setVisible(!s.isSpeechModelOnDisk);
    // Just `installed` counts as done; any other availability leaves the badge and capsule in
    // their open state.
    const bool translates = s.translation == TranslationAvailability::installed;
    translationBadge_->setDone(translates);
    translationCapsule_->setStatus(s.translationCapsule, translates);
    capsule_->setStatus(s.statusCapsule, s.isReady);
    setStatus(driverSymbol_, driverStatus_, s.isDriverInstalled, "Installé", "Non installé");
    setStatus(routingSymbol_, routingStatus_, s.isDriverConfigured, "Configuré", "Non configuré");
    // The opposite of the output card below: the setup buttons give way to the choice of output
    // once capture is ready.
    buttons_->setVisible(!s.isReady);
    // The title comes from the state in both cases; the branch decides between a spinner and the
    // wand symbol.
    if (s.isConfiguring)
        configure_->setBusyLabel(s.configureTitle);
    else
        configure_->setLabel("wand.and.stars", s.configureTitle);
    // Keeps a second click from starting the setup again while it runs. The change of enabled
    // state also makes the button redraw its icon, paler when disabled.
    configure_->setEnabled(!s.isConfiguring);

    outputCard_->setVisible(s.isReady);
    // An empty list counts as still loading, so the spinner also stays when no output is found.
    loadingRow_->setVisible(s.outputs.empty());
    tileStrip_->setVisible(!s.outputs.empty());
    // render() runs after every change of state, also one that has nothing to do with the outputs;
    // comparing first keeps the existing tiles, and a press in progress on one of them, in such
    // cases.
    if (s.outputs != shownTiles_) {
        // A tile's own click may be what changed the list: the old tiles go
        // once the event is done.
        for (auto* tile : tiles()) {
            // tiles() returned a separate list, so taking widgets out of the row does not disturb
            // this loop. A removed tile keeps its parent and would stay on screen until deleted,
            // hence hide().
            tileRow_->removeWidget(tile);
            tile->hide();
            tile->deleteLater();
        }
        // With the tiles gone, at most the old stretch is left. takeAt() passes ownership to the
        // caller, so it is deleted here. Left in place, it would stand before the new tiles and
        // push them to the right. On the first fill the row is empty and nothing is taken.
        if (auto* stretch = tileRow_->count() ? tileRow_->takeAt(tileRow_->count() - 1) : nullptr) delete stretch;
        for (const auto& tile : s.outputs) {
            auto* button = new OutputTileButton(tile);
            // Copied for the handler, because `tile` refers into the state passed to this call and
            // may be gone by the time of a click.
            const AudioDevice device = tile.device;
            connect(button, &QPushButton::clicked, this, [this, device] { viewModel().chooseOutput(device); });
            tileRow_->addWidget(button);
        }
        // Takes up the spare width so the tiles stay together at the left.
        tileRow_->addStretch(1);
        // Remembers what the row now shows, for the comparison on the next call.
        shownTiles_ = s.outputs;
    }
    currentOutput_->setVisible(s.currentOutputLine.has_value());
    // Without a current output the row is hidden and its text emptied, so no old name remains in
    // it.
    currentOutputText_->setText(qstr(s.currentOutputLine.value_or("")));

    // Whether an alert is wanted is the view model's to decide: each render passes the flag on,
    // and the handler calls dismissError() so that the state can follow the user's answer. The
    // success alert works the same way.
    errorAlert_.sync(this, s.showError, QString::fromUtf8(errorTitle), qstr(s.errorMessage), QStringLiteral("OK"),
                     [this] { viewModel().dismissError(); });
    successAlert_.sync(this, s.showSuccess, QString::fromUtf8(successTitle), qstr(s.successMessage),
                       QStringLiteral("OK"), [this] { viewModel().dismissSuccess(); });
}

}  // namespace tessarine::ui
