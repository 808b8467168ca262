// The program's own fonts, as the tests set them up (the program's set-up,
// not one of their own): every text role resolves to a text font, never the
// colour emoji font, so that a space is a space's width and digits are
// digits; emoji still come from the emoji font. Checked on the offscreen
// platform and, in a child run of these same cases, on a private X server.

#include "support/ChildProcess.h"
#include "support/XvfbDisplay.h"
#include "ui/QtTestApplication.h"
#include "ui/foundation/Style.h"
#include "ui/subtitles/SubtitleWidgets.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tessarine::ui {
namespace {

struct FontRole {
    const char* name;
    QFont font;
};

std::vector<FontRole> everyTextRole() {
    std::vector<FontRole> roles;
    const std::pair<const char*, TextStyle> styles[] = {
        {"largeTitle", TextStyle::largeTitle}, {"title", TextStyle::title},
        {"title2", TextStyle::title2},         {"title3", TextStyle::title3},
        {"headline", TextStyle::headline},     {"body", TextStyle::body},
        {"callout", TextStyle::callout},       {"subheadline", TextStyle::subheadline},
        {"footnote", TextStyle::footnote},     {"caption", TextStyle::caption},
        {"caption2", TextStyle::caption2},
    };
    for (const auto& [name, style] : styles) roles.push_back({name, font(style)});
    // The overlay's and the card's texts: chips, upcoming words, the
    // translation line, status and idle texts, the badge, the card's rows.
    roles.push_back({"chip", subtitleFont(23, QFont::DemiBold, "fr")});
    roles.push_back({"previous line chip", subtitleFont(23 * 0.82, QFont::DemiBold, "en")});
    roles.push_back({"upcoming words", subtitleFont(23 * 0.86, QFont::Normal, "de")});
    roles.push_back({"translation line", subtitleFont(18, QFont::Medium, "fr")});
    roles.push_back({"status text", subtitleFont(14, QFont::Medium)});
    roles.push_back({"idle text", subtitleFont(16, QFont::Medium)});
    roles.push_back({"badge and pill", subtitleFont(12, QFont::Medium)});
    roles.push_back({"header", subtitleFont(9, QFont::Bold)});
    roles.push_back({"card word", subtitleFont(20, QFont::Bold, "es")});
    roles.push_back({"card translation", subtitleFont(24, QFont::DemiBold)});
    roles.push_back({"card sentence", subtitleFont(14, QFont::Normal, "it")});
    roles.push_back({"card details", subtitleFont(13, QFont::Normal)});
    roles.push_back({"application font", QApplication::font()});
    return roles;
}

// The families the glyphs of `text` are drawn from.
QStringList drawnFamilies(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
    return families;
}

class ProgramFonts : public ::testing::Test {
protected:
    void SetUp() override { uitest::application(); }
};

TEST_F(ProgramFonts, EveryTextRoleIsATextFontWithNarrowSpacesAndPlainDigits) {
    ASSERT_FALSE(textFamily().isEmpty());
    EXPECT_FALSE(isEmojiOrSymbolFamily(textFamily())) << textFamily().toStdString();
    for (const FontRole& role : everyTextRole()) {
        SCOPED_TRACE(role.name);
        const QString resolved = QFontInfo(role.font).family();
        EXPECT_FALSE(isEmojiOrSymbolFamily(resolved)) << resolved.toStdString();
        const QFontMetricsF metrics(role.font);
        const double em = QFontInfo(role.font).pixelSize();
        EXPECT_LT(metrics.horizontalAdvance(QLatin1Char(' ')), 0.5 * em) << resolved.toStdString();
        for (const QString& family : drawnFamilies(QStringLiteral("Cliquez sur Démarrer 2024 : 15,5 %"), role.font))
            EXPECT_FALSE(isEmojiOrSymbolFamily(family)) << "digits and Latin text drawn from " << family.toStdString();
    }
}

TEST_F(ProgramFonts, EmojiComeFromTheEmojiFontOnly) {
    const QFont chip = subtitleFont(23, QFont::DemiBold, "en");
    const QStringList families = drawnFamilies(QString::fromUtf8("\U0001F30D CHILL"), chip);
    ASSERT_FALSE(families.isEmpty());
    EXPECT_TRUE(families.contains(QString::fromUtf8(kEmojiFamily))) << families.join(", ").toStdString();
    EXPECT_TRUE(std::any_of(families.begin(), families.end(), [](const QString& family) {
        return !isEmojiOrSymbolFamily(family);
    })) << "the letters are the text font's";
}

TEST_F(ProgramFonts, ArabicHebrewAndCjkLinesHaveTheirGlyphs) {
    const std::pair<const char*, const char*> lines[] = {
        {"ar", "مرحبا بالعالم"}, {"he", "שלום עולם"},  {"ja", "今日はとても暑い"},
        {"zh", "我们去公园"},    {"ko", "안녕하세요"},
    };
    for (const auto& [language, text] : lines) {
        SCOPED_TRACE(language);
        QTextLayout layout(QString::fromUtf8(text), subtitleFont(23, QFont::DemiBold, language));
        layout.beginLayout();
        while (layout.createLine().isValid()) {
        }
        layout.endLayout();
        int missing = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            EXPECT_FALSE(isEmojiOrSymbolFamily(run.rawFont().familyName()));
            for (quint32 glyph : run.glyphIndexes()) missing += glyph == 0 ? 1 : 0;
        }
        EXPECT_EQ(missing, 0);
    }
}

// The same cases in a child run of this test program on a private X
// server, with Qt's X11 platform.
TEST(ProgramFontsOnX11, TheSameHoldUnderTheX11Platform) {
    if (!testsupport::XvfbDisplay::available()) GTEST_SKIP() << testsupport::XvfbDisplay::kMissingMessage;
    testsupport::XvfbDisplay display;
    testsupport::Environment environment = display.clientEnvironment();
    environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    // The child runs the three cases whole, also when this run is one of
    // GoogleTest's shards.
    environment.emplace_back("GTEST_TOTAL_SHARDS", "1");
    environment.emplace_back("GTEST_SHARD_INDEX", "0");
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const auto result =
        testsupport::runProcess({std::string(self, static_cast<std::size_t>(length)), "--gtest_filter=ProgramFonts.*"},
                                environment, std::chrono::seconds(60));
    EXPECT_TRUE(result.succeeded()) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 3 tests"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace tessarine::ui
