/*
 * Builds the four sections once and wires each control to a setter of the view model; render then
 * writes the state back into the same controls with their signals blocked, so data goes round
 * without echoing. Pickers work by index, so the order in which items are added has to match the
 * tables used to read a choice and to show it. The view works over a model owned elsewhere, or
 * owns one when built through make. In both cases it unbinds before the model can go.
 */
#include "ui/settings/DisplaySettingsView.h"

#include "ui/foundation/Widgets.h"
#include "ui/settings/GroupedForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tessarine::ui {
namespace {

using DisplayVM = DisplaySettingsViewModel;

// One legend entry, a coloured dot and its caption. The dot paints itself and needs no signals, so
// a class local to the function is enough.
QWidget* legendItem(const char* text, QColor c) {
    class Dot final : public QWidget {
    public:
        explicit Dot(QColor c) : c_(c) { setFixedSize(8, 8); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            // Without this the default pen would draw a dark outline around the dot.
            p.setPen(Qt::NoPen);
            p.setBrush(c_);
            p.drawEllipse(rect());
        }

    private:
        QColor c_;
    };
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new Dot(c));
    row->addWidget(singleLine(text, TextStyle::caption, NamedColor::secondaryText));
    return box;
}

// A switch row: the text on the leading side, the box at the trailing end.
QCheckBox* addToggle(GroupedSection* section, const QString& text, QLabel** label = nullptr) {
    auto* box = new QCheckBox;
    auto* title = singleLine(text.toStdString(), TextStyle::body);
    // The checkbox has no text of its own, the title being a separate label. The buddy link ties
    // the two together, and the accessible name gives screen readers something to announce.
    title->setBuddy(box);
    box->setAccessibleName(text);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(title, 1);
    row->addWidget(box);
    section->rows()->addLayout(row);
    // Handed out for rows whose title render changes later: the translation row gets its text from
    // the state, and the on-pause row greys its title along with its box.
    if (label) *label = title;
    return box;
}

// The one order shared by the mode picker's items, its handler and render: item i of the picker is
// modes()[i]. The list is built on the first call and kept.
const std::vector<PerformanceMode>& modes() {
    static const std::vector<PerformanceMode> all(allCases<PerformanceMode>().begin(),
                                                  allCases<PerformanceMode>().end());
    return all;
}

}  // namespace

DisplaySettingsView::DisplaySettingsView(DisplaySettingsViewModel& model, QWidget* parent)
    : ViewModelView(model, parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so rows stretch with the window and just the
    // height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    scroll->setWidget(content);

    // Subtitles.
    subtitles_ = new GroupedSection("Sous-titres");
    lineWidth_ = new QComboBox;
    for (const auto& choice : DisplayVM::kLineWidths) lineWidth_->addItem(qstr(choice.title));
    // activated reports a user's choice, not changes made in code. Filling the picker selects its
    // first item, and with currentIndexChanged a connection made earlier would write that to the
    // model.
    connect(lineWidth_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(DisplayVM::kLineWidths.size()))
            viewModel().setLineWidth(DisplayVM::kLineWidths[static_cast<std::size_t>(index)].value);
    });
    subtitles_->addLabelledRow("Longueur des lignes", lineWidth_);
    maxLines_ = new QComboBox;
    maxLines_->addItem(QStringLiteral("2 lignes"));
    maxLines_->addItem(QStringLiteral("3 lignes"));
    // Index 0 is two lines and index 1 is three, hence the offset of 2; render does the reverse.
    connect(maxLines_, &QComboBox::activated, this, [this](int index) { viewModel().setMaxLines(index + 2); });
    subtitles_->addLabelledRow("Nombre de lignes", maxLines_);
    // Made without text, because render supplies both the title and the accessible name from the
    // state.
    translation_ = addToggle(subtitles_, QString(), &translationLabel_);
    // Unlike activated, toggled also fires when code calls setChecked, which is why render blocks
    // the switches.
    connect(translation_, &QCheckBox::toggled, this, [this](bool on) { viewModel().setShowTranslation(on); });
    onPause_ =
        addToggle(subtitles_, QStringLiteral("Traduction seulement quand la vidéo est en pause"), &onPauseLabel_);
    connect(onPause_, &QCheckBox::toggled, this, [this](bool on) { viewModel().setTranslationOnlyOnPause(on); });
    column->addWidget(subtitles_);

    // Colours.
    auto* colours = new GroupedSection("Couleurs");
    difficulty_ = addToggle(colours, QStringLiteral("Colorer les mots selon leur difficulté"));
    connect(difficulty_, &QCheckBox::toggled, this, [this](bool on) { viewModel().setShowDifficultyColors(on); });
    idioms_ = addToggle(colours, QStringLiteral("Signaler les expressions idiomatiques"));
    connect(idioms_, &QCheckBox::toggled, this, [this](bool on) { viewModel().setIdiomHighlighting(on); });
    auto* legend = new QHBoxLayout;
    legend->setContentsMargins(10, 0, 10, 0);
    legend->setSpacing(12);
    legend->addWidget(legendItem("Facile (A1-A2)", QColor::fromRgbF(0.4f, 0.9f, 0.4f)));
    legend->addWidget(legendItem("Moyen (B1-B2)", QColor::fromRgbF(1.0f, 0.9f, 0.3f)));
    legend->addWidget(legendItem("Difficile (C1-C2)", QColor::fromRgbF(1.0f, 0.5f, 0.4f)));
    legend->addStretch(1);
    // Added to the section's outer column, so the legend sits below the rounded box and not among
    // its rows. The cast relies on GroupedSection installing a QVBoxLayout.
    static_cast<QVBoxLayout*>(colours->layout())->addLayout(legend);
    column->addWidget(colours);

    // Appearance.
    auto* appearance = new GroupedSection("Apparence");
    auto* sliderBox = new QWidget;
    auto* sliderRow = new QHBoxLayout(sliderBox);
    sliderRow->setContentsMargins(0, 0, 0, 0);
    sliderRow->setSpacing(8);
    sliderRow->addWidget(singleLine("Opaque", TextStyle::caption, NamedColor::secondaryText));
    opacity_ = new QSlider(Qt::Horizontal);
    opacity_->setRange(0, 20);  // steps of 0.05
    // The default page step of 10 would jump across half of the range on one click in the groove.
    opacity_->setPageStep(1);
    opacity_->setFixedWidth(160);
    // Step 0 at "Opaque" sends 0.0, step 13 sends 0.65 and step 20 at "Transparent" sends 1.0, so
    // the value rises with transparency.
    connect(opacity_, &QSlider::valueChanged, this, [this](int step) { viewModel().setWindowOpacity(step * 0.05); });
    sliderRow->addWidget(opacity_);
    sliderRow->addWidget(singleLine("Transparent", TextStyle::caption, NamedColor::secondaryText));
    appearance->addLabelledRow("Fond des sous-titres", sliderBox);
    column->addWidget(appearance);

    // Reactivity.
    reactivity_ = new GroupedSection("Réactivité");
    mode_ = new QComboBox;
    for (PerformanceMode m : modes()) mode_->addItem(qstr(DisplayVM::modeTitle(m)));
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(modes().size()))
            viewModel().choosePerformanceMode(modes()[static_cast<std::size_t>(index)]);
    });
    reactivity_->addLabelledRow("Vitesse des sous-titres", mode_);
    details_ = new DisclosureButton("Détails techniques");
    // This assigns the button's callback member, which hides QToolButton's signal of the same
    // name.
    details_->toggled = [this](bool on) { viewModel().setShowTechnicalDetails(on); };
    reactivity_->rows()->addWidget(details_);
    detailsBox_ = new QWidget;
    auto* linesColumn = new QVBoxLayout(detailsBox_);
    linesColumn->setContentsMargins(0, 0, 0, 0);
    linesColumn->setSpacing(4);
    // The labels are made once and render refills them by index, so a fifth technical line would
    // need a fifth label here.
    for (int i = 0; i < 4; ++i) {
        lines_.push_back(singleLine("", TextStyle::caption, NamedColor::secondaryText));
        linesColumn->addWidget(lines_.back());
    }
    reactivity_->rows()->addWidget(detailsBox_);
    column->addWidget(reactivity_);
    column->addStretch(1);
    // Runs once every control exists, since render touches them all.
    bind();
}

DisplaySettingsView* DisplaySettingsView::make(VocabularyRepository& repository, PerformanceService& performance,
                                               UserDefaults& defaults, QWidget* parent) {
    auto model = std::make_unique<DisplaySettingsViewModel>(repository, performance, defaults);
    // The view takes a reference, so the model is made first. Moving the unique_ptr afterwards
    // leaves the model at the same address, and the reference stays good.
    auto* view = new DisplaySettingsView(*model, parent);
    view->owned_ = std::move(model);
    return view;
}

// owned_ is destroyed after this body but before the base class, so the binding is dropped here
// while the model is still alive.
DisplaySettingsView::~DisplaySettingsView() { unbind(); }

QLabel* DisplaySettingsView::subtitlesFooter() const { return subtitles_->footerLabel(); }
QLabel* DisplaySettingsView::modeFooter() const { return reactivity_->footerLabel(); }

void DisplaySettingsView::showEvent(QShowEvent* event) {
    ViewModelView::showEvent(event);
    viewModel().appear();
}

void DisplaySettingsView::render(const DisplayVM::State& s) {
    // The blockers last to the end of the function. Without them, setChecked and setValue would
    // call the model's setters from inside its own render.
    const QSignalBlocker b1(lineWidth_), b2(maxLines_), b3(translation_), b4(onPause_), b5(difficulty_), b6(idioms_),
        b7(opacity_), b8(mode_);
    // If no entry matches the state's width, the picker keeps its current item.
    for (std::size_t i = 0; i < DisplayVM::kLineWidths.size(); ++i)
        if (DisplayVM::kLineWidths[i].value == s.lineWidth) lineWidth_->setCurrentIndex(static_cast<int>(i));
    // A value of 3 or more shows "3 lignes"; 2 or less shows "2 lignes".
    maxLines_->setCurrentIndex(s.maxLines > 2 ? 1 : 0);
    translationLabel_->setText(qstr(s.translationLabel));
    translation_->setAccessibleName(qstr(s.translationLabel));
    translation_->setChecked(s.showTranslation);
    onPause_->setChecked(s.translationOnlyOnPause);
    onPause_->setEnabled(s.onPauseEnabled);
    onPauseLabel_->setEnabled(s.onPauseEnabled);
    subtitles_->setFooter(s.subtitlesFooter);
    difficulty_->setChecked(s.showDifficultyColors);
    idioms_->setChecked(s.idiomHighlighting);
    // Rounded, because the division may land a hair under a whole step: 12.9999 has to give 13,
    // not 12.
    opacity_->setValue(static_cast<int>(std::lround(s.windowOpacity / DisplayVM::kOpacityStep)));
    for (std::size_t i = 0; i < modes().size(); ++i)
        if (modes()[i] == s.selectedMode) mode_->setCurrentIndex(static_cast<int>(i));
    reactivity_->setFooter(s.modeFooter);
    // setExpanded moves the button without running its callback, so it needs no blocker above.
    details_->setExpanded(s.showTechnicalDetails);
    detailsBox_->setVisible(s.showTechnicalDetails);
    for (std::size_t i = 0; i < lines_.size() && i < s.technicalLines.size(); ++i)
        lines_[i]->setText(qstr(s.technicalLines[i]));
}

}  // namespace tessarine::ui
