// The appearance popover on settings in memory: reading colours from their
// hexadecimal text, the preset rings, and what each control writes.

#include "player/AppearancePopoverViewModel.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessarine {
namespace {

// Folds three outcomes into one string, so a failed comparison prints something readable: "none"
// when no colour was read, "?" when a colour has no hexadecimal form, otherwise its text.
std::string hexOf(const std::optional<Color>& c) { return c ? c->hexString().value_or("?") : "none"; }

TEST(ColorFromHex, ReadsTheLeadingHexadecimalDigits) {
    // One digit is enough for a colour: "#00 11 22" stops at the first space with the value 0 and
    // gives black, while "#" and "zz1A1A2E" have no digit before the scan ends and give nothing.
    // "#12345678" keeps its low 24 bits, 345678.
    const std::pair<const char*, const char*> cases[] = {
        {"#1C1C1E", "#1C1C1E"},   {"#1c1c1e", "#1C1C1E"}, {"  #0F3460\n", "#0F3460"},
        {"##4A#0E0E", "#4A0E0E"},  // every "#" goes
        {"FF", "#0000FF"},         // a short number fills from blue
        {"#12345678", "#345678"},  // bits above blue-green-red are dropped
        {"#1A1A2Ezz", "#1A1A2E"},  // stops at the first other character
        {"#00 11 22", "#000000"}, {"", "none"},           {"#", "none"},
        {"blue", "#00000B"},  // "b" is a digit, "l" stops the scan
        {"zz1A1A2E", "none"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(hexOf(colorFromHex(text)), expected) << text;
}

TEST(ColorFromHex, AVeryLongRunOfDigitsSaturatesInsteadOfWrapping) {
    // Saturating sets every bit, so the low 24 read FFFFFF. A wrapped value would end in 111111
    // instead.
    EXPECT_EQ(hexOf(colorFromHex("#" + std::string(40, '1'))), "#FFFFFF");
    EXPECT_EQ(hexOf(colorFromHex("000000000000000001C1C1E")), "#1C1C1E") << "leading zeros do not overflow";
    EXPECT_EQ(hexOf(colorFromHex("FFFFFFFFFFFFFFFF")), "#FFFFFF");
    // This is 2 to the power 64. Wrapping would leave 0 and give black, so the white result proves
    // the saturation.
    EXPECT_EQ(hexOf(colorFromHex("10000000000000000")), "#FFFFFF") << "one digit past 64 bits";
}

TEST(AppearancePopoverViewModel, DefaultsShowGraphiteAtFiftyFivePercent) {
    MemoryUserDefaults defaults;
    AppearancePopoverViewModel model(defaults);
    const auto& s = model.state();
    EXPECT_EQ(s.colorHex, "#1C1C1E");
    EXPECT_EQ(s.backdrop.hexString(), "#1C1C1E");
    EXPECT_DOUBLE_EQ(s.backdropOpacity, 0.55);
    ASSERT_EQ(s.swatches.size(), 6u);
    EXPECT_EQ(s.swatches[0].name, "Graphite");
    // Nothing was stored, yet the first preset has its ring: the default colour goes through the
    // same comparison as a stored one.
    for (std::size_t i = 0; i < s.swatches.size(); ++i) EXPECT_EQ(s.swatches[i].hasRing, i == 0) << i;
    EXPECT_EQ(s.pickerColor.hexString(), "#1C1C1E");
}

TEST(AppearancePopoverViewModel, RingsOnlyTheExactPresetText) {
    struct Case {
        const char* stored;
        int ring;  // -1: none
        const char* backdrop;
        const char* picker;
    };
    const Case cases[] = {
        {"#0F3460", 3, "#0F3460", "#0F3460"},
        {"#0f3460", -1, "#0F3460", "#0F3460"},         // same colour, other case: no ring
        {"#123456", -1, "#123456", "#123456"},         // not a preset
        {"pas de couleur", -1, "#000000", "#7F7F7F"},  // black preview, grey picker
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        MemoryUserDefaults defaults;
        defaults.setString("windowBackgroundColor", c.stored);
        AppearancePopoverViewModel model(defaults);
        // Indexes run from 0 to 5, so a ring of -1 matches none of them and the loop then demands
        // six swatches without a ring.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(model.state().swatches[static_cast<std::size_t>(i)].hasRing, i == c.ring);
        EXPECT_EQ(model.state().backdrop.hexString(), c.backdrop);
        EXPECT_EQ(model.state().pickerColor.hexString(), c.picker);
        EXPECT_EQ(defaults.stringValue("windowBackgroundColor"), c.stored) << "reading writes nothing";
    }
}

TEST(AppearancePopoverViewModel, PresetsAndThePickerWriteTheColourTheOverlayReads) {
    MemoryUserDefaults defaults;
    defaults.setString("windowBackgroundColor", "#0f3460");
    AppearancePopoverViewModel model(defaults);
    std::vector<std::string> writes;
    // Registering does not report the value already stored: "#0f3460" never shows up in the writes
    // compared below.
    auto watch = defaults.observe("windowBackgroundColor",
                                  [&] { writes.push_back(*defaults.stringValue("windowBackgroundColor")); });

    model.choosePreset(4);
    // One choice notifies twice, and the new text can already be read at the first notification.
    // An observer must therefore tolerate a repeated value.
    EXPECT_EQ(writes, (std::vector<std::string>{"#4A0E0E", "#4A0E0E"}));
    EXPECT_TRUE(model.state().swatches[4].hasRing);
    EXPECT_EQ(model.state().pickerColor.hexString(), "#4A0E0E");

    model.setPickerColor(Color{std::vector<double>{0.5, 0.25, 1.0, 1.0}});
    // Components are cut, not rounded: 0.5 * 255 = 127.5 gives 7F and 0.25 * 255 = 63.75 gives 3F,
    // where rounding would give 80 and 40. The fourth component leaves no trace in the text.
    EXPECT_EQ(defaults.stringValue("windowBackgroundColor"), "#7F3FFF");
    for (const auto& swatch : model.state().swatches) EXPECT_FALSE(swatch.hasRing);

    model.setPickerColor(Color{});  // components that cannot be read
    EXPECT_EQ(defaults.stringValue("windowBackgroundColor"), "#1C1C1E");

    // Valid indexes end at 5. The stored text must stay as the previous step left it.
    model.choosePreset(6);  // no such preset
    EXPECT_EQ(defaults.stringValue("windowBackgroundColor"), "#1C1C1E");
}

TEST(AppearancePopoverViewModel, TheSliderWritesTheTransparencyAndFollowsOtherWriters) {
    MemoryUserDefaults defaults;
    AppearancePopoverViewModel model(defaults);
    // The stored number is a transparency, the inverse of the backdrop's opacity: 0.0 stored shows
    // as 1.0, and 1.0 stored shows as 0.0.
    model.setOpacity(0.0);
    EXPECT_EQ(defaults.doubleValue("windowOpacity"), 0.0);
    EXPECT_DOUBLE_EQ(model.state().backdropOpacity, 1.0);
    defaults.setDouble("windowOpacity", 1.0);  // another view
    EXPECT_DOUBLE_EQ(model.state().backdropOpacity, 0.0);
    // Written straight to the settings, without a call on the model, so the ring can only move if
    // the model observes this key too.
    defaults.setString("windowBackgroundColor", "#000000");
    EXPECT_TRUE(model.state().swatches[1].hasRing);
}

}  // namespace
}  // namespace tessarine
