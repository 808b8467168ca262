/*
 * Lays out the sound status, the tips and the advanced section once, then lets render fill and
 * show them from the model's state. Both routing buttons call the same toggle, and the state
 * decides which of them is visible. The diagnostic sheet also follows the state: syncDialog opens
 * or retires it, and a dismissal by the user is reported back to the model. The tab at the end
 * creates the model and the view and takes them down in the order their references need.
 */
#include "ui/settings/AudioSettingsView.h"

#include "ui/diagnostics/DiagnosticStepView.h"
#include "ui/diagnostics/DiagnosticView.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/ViewModelView.h"
#include "ui/foundation/Widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

// A section of a grouped form: an optional header above a rounded group of
// rows, an optional footer under it.
class TroubleshootingSection final : public QWidget {
public:
    // An empty header or footer gets no label at all, so it takes no space or spacing in the
    // column. The choice is made here for good, as there are no setters.
    TroubleshootingSection(std::string_view header, std::string_view footer) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        if (!header.empty()) {
            auto* title = makeText(header, TextStyle::subheadline, NamedColor::secondaryText);
            title->setObjectName(QStringLiteral("sectionHeader"));
            title->setFont(ui::font(TextStyle::subheadline, QFont::DemiBold));
            title->setContentsMargins(8, 0, 0, 0);
            column->addWidget(title);
        }
        group_ = new RoundedBox(palette().color(QPalette::Base), 8, 12, nullptr, 12);
        group_->setObjectName(QStringLiteral("sectionBox"));
        column->addWidget(group_);
        if (!footer.empty()) {
            auto* note = makeText(footer, TextStyle::caption, NamedColor::secondaryText);
            note->setContentsMargins(8, 0, 0, 0);
            column->addWidget(note);
        }
    }
    // Callers add their rows to the box's own column, which puts them inside the rounded group and
    // not beside it.
    QVBoxLayout* rows() const { return group_->column(); }

private:
    RoundedBox* group_;
};

// Builds one tip. The icon's fixed frame width lets the texts of several tips start at the same x
// whatever their symbols measure, and top alignment keeps the icon by the first line when the text
// wraps.
QWidget* tipRow(std::string_view symbol, std::string_view text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new SymbolView(symbol, pixelSize(TextStyle::body), color(NamedColor::accent));
    icon->setFrameWidth(20);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(makeText(text, TextStyle::body), 1);
    return row;
}

}  // namespace

AudioSettingsView::AudioSettingsView(AudioSettingsViewModel& model, QWidget* parent) : ViewModelView(model, parent) {
    auto* scroll = new ScrollColumn(20, QMargins(20, 20, 20, 20));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    auto* column = scroll->column();

    auto* sound = new TroubleshootingSection("Son des vidéos", "");
    auto* status = new QHBoxLayout;
    status->setSpacing(12);
    // The symbol and colour given here last until the first render, which sets both from the
    // state.
    statusSymbol_ =
        new SymbolView("exclamationmark.triangle.fill", pixelSize(TextStyle::title2) + 4, color(NamedColor::orange));
    status->addWidget(statusSymbol_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    statusTitle_ = makeText("", TextStyle::body);
    statusTitle_->setFont(ui::font(TextStyle::body, QFont::DemiBold));
    statusSubtitle_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    texts->addWidget(statusTitle_);
    texts->addWidget(statusSubtitle_);
    status->addLayout(texts, 1);
    enable_ = new ActionButton(ButtonStyle::prominent, ControlSize::regular);
    connect(enable_, &QPushButton::clicked, this, [this] { viewModel().toggleRouting(); });
    status->addWidget(enable_);
    sound->rows()->addLayout(status);
    // Icon and message share one container, so render hides the whole error row with a single
    // call.
    error_ = new QWidget;
    auto* errorRow = new QHBoxLayout(error_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(
        new SymbolView("exclamationmark.triangle", pixelSize(TextStyle::body), color(NamedColor::orange)), 0,
        Qt::AlignTop);
    errorText_ = makeText("", TextStyle::body, NamedColor::orange);
    errorRow->addWidget(errorText_, 1);
    sound->rows()->addWidget(error_);
    column->addWidget(sound);

    auto* tips = new TroubleshootingSection("Pas de sous-titres ?", "");
    tips->rows()->addWidget(tipRow("playpause",
                                   "Mettez la vidéo en pause puis relancez-la : certains lecteurs, comme VLC, gardent "
                                   "l'ancienne sortie son."));
    tips->rows()->addWidget(tipRow("speaker.wave.2", "Vérifiez que le son de la vidéo n'est pas coupé."));
    tips->rows()->addWidget(tipRow("moon",
                                   "Activez « Ne pas déranger » : les sons des notifications ne se mêleront pas aux "
                                   "sous-titres."));
    diagnostic_ = new QPushButton(QStringLiteral("Lancer le diagnostic complet…"));
    diagnostic_->setFlat(true);
    diagnostic_->setCursor(Qt::PointingHandCursor);
    diagnostic_->setFont(ui::font(TextStyle::body));
    // HexArgb writes the colour as #AARRGGBB, which keeps its alpha in the style sheet; the
    // default name() would drop it.
    diagnostic_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                                              "text-align: left; padding: 0; }")
                                   .arg(color(NamedColor::accent).name(QColor::HexArgb)));
    connect(diagnostic_, &QPushButton::clicked, this, [this] { viewModel().openDiagnostic(); });
    tips->rows()->addWidget(diagnostic_);
    column->addWidget(tips);

    auto* advanced =
        new TroubleshootingSection("Avancé",
                                   "Le son repasse directement par vos haut-parleurs, et Tessarine n'affiche plus de "
                                   "sous-titres.");
    disable_ = new ActionButton(ButtonStyle::plain, ControlSize::regular);
    disable_->setStyleSheet(QStringLiteral("color: %1;").arg(color(NamedColor::red).name(QColor::HexArgb)));
    connect(disable_, &QPushButton::clicked, this, [this] { viewModel().toggleRouting(); });
    advanced->rows()->addWidget(disable_, 0, Qt::AlignLeft);
    // Kept as a plain widget because render needs just its visibility, which takes the header,
    // button and footer along.
    advanced_ = advanced;
    column->addWidget(advanced_);
    column->addStretch(1);

    // Last, because render uses the widgets made above.
    bind();
}

// The sheet's parent is the window, not this view, so it wouldn't go with the view's children. It
// shows the model's diagnostic and has to go while that still exists. Deleting a visible QDialog
// emits no finished, so no dismissal is reported.
AudioSettingsView::~AudioSettingsView() { delete dialog_; }

// Qt also sends show events when a minimised window is restored, so appeared() can run many times
// in the life of one view.
void AudioSettingsView::showEvent(QShowEvent* event) {
    ViewModelView::showEvent(event);
    viewModel().appeared();
}

void AudioSettingsView::render(const AudioSettingsViewModel::State& s) {
    statusSymbol_->setSymbol(s.statusSymbol, color(namedColor(s.statusTint)));
    statusTitle_->setText(qstr(s.statusTitle));
    statusSubtitle_->setText(qstr(s.statusSubtitle));
    enable_->setVisible(s.showsEnableButton());
    // While a toggle is under way both buttons turn busy and are disabled below, so a second click
    // can't start another one. The next render with isToggling false puts the labels back.
    if (s.isToggling)
        enable_->setBusyLabel("");
    else
        enable_->setLabel("", "Activer l'écoute");
    enable_->setEnabled(!s.isToggling);
    error_->setVisible(s.errorMessage.has_value());
    errorText_->setText(qstr(s.errorMessage.value_or("")));
    advanced_->setVisible(s.showsAdvancedSection());
    if (s.isToggling)
        disable_->setBusyLabel("");
    else
        disable_->setLabel("", "Arrêter l'écoute du son");
    disable_->setEnabled(!s.isToggling);
    syncDialog(s.showDiagnostic);
}

// Makes the sheet match the flag and can be called on every render: a sheet already open is left
// alone, and a flag that is set while the model has no diagnostic opens nothing.
void AudioSettingsView::syncDialog(bool shown) {
    if (!shown) {
        if (dialog_) {
            auto* closing = dialog_;
            // Cleared before the sheet is retired, since the finished handler below takes a null
            // dialog_ to mean that the model, not the user, ended the diagnostic.
            dialog_ = nullptr;
            retireView(closing);
        }
        return;
    }
    if (dialog_ || !viewModel().diagnostic()) return;
    dialog_ = new DiagnosticDialog(*viewModel().diagnostic(), window());
    // The sheet's own dismissal ends the diagnostic; a model dropped first
    // closes the sheet without a report (above).
    connect(dialog_, &QDialog::finished, this, [this] {
        // dialog_ is still set when the user closes the sheet. The handler leaves the pointer
        // alone; it is released when the model's state clears the flag and render calls
        // syncDialog(false).
        if (dialog_) viewModel().diagnosticDismissed();
    });
    dialog_->open();
}

AudioSettingsTab::AudioSettingsTab(DiagnosticDependencies services, QWidget* parent) : QWidget(parent) {
    // The lambda holds its own copy of the services, so the model can make a fresh diagnostic on
    // each call after this constructor's parameter is gone.
    auto factory = [services] { return std::make_unique<DiagnosticViewModel>(services); };
    model_ = std::make_unique<AudioSettingsViewModel>(services.audioManager, std::move(factory));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // As a child, the view would be deleted by ~QWidget, which runs after the member model_ is
    // destroyed. The destructor therefore deletes it by hand.
    view_ = new AudioSettingsView(*model_);
    layout->addWidget(view_);
}

// The view goes before the model it shows.
AudioSettingsTab::~AudioSettingsTab() { delete view_; }

}  // namespace tessarine::ui
