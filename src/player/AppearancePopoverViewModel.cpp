/*
 * Turns two stored settings into the state that the popover draws. The setters write to the
 * defaults and leave the published state alone; the observers registered in the constructor then
 * call rebuild, which reads both settings again and publishes a whole new State. The picker colour
 * is the exception: it is parsed from the store once, at construction, and held in pickerColor_
 * from then on.
 */
#include "player/AppearancePopoverViewModel.h"

#include "platform/Text.h"

#include <cstdint>
#include <limits>

namespace tessarine {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Color> colorFromHex(std::string_view text) {
    text = text::trimmed(text);
    std::string digits;
    for (char c : text)
        if (c != '#') digits.push_back(c);

    std::uint64_t value = 0;
    bool scanned = false;
    bool saturated = false;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) break;
        scanned = true;
        // Tested before the shift, which would lose the top four bits. A 17th digit trips it,
        // though leading zeros do not count.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) saturated = true;
        if (!saturated) value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    if (!scanned) return std::nullopt;
    if (saturated) value = std::numeric_limits<std::uint64_t>::max();
    // "1C1C1E" gives 28/255, 28/255 and 30/255. Short text is not expanded: "FFF" is 0x000FFF, so
    // red 0, green 15/255 and blue 1. Bits above 23 are ignored.
    const auto channel = [value](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; };
    return Color{std::vector<double>{channel(16), channel(8), channel(0), 1}};
}

AppearancePopoverViewModel::AppearancePopoverViewModel(UserDefaults& defaults) : defaults_(defaults) {
    pickerColor_ = colorFromHex(defaults_.stringValue(kColorKey).value_or(kDefaultColorHex)).value_or(grey());
    rebuild();
    opacitySubscription_ = defaults_.observe(kOpacityKey, [this] { rebuild(); });
    colorSubscription_ = defaults_.observe(kColorKey, [this] { rebuild(); });
}

void AppearancePopoverViewModel::rebuild() {
    mainThread_.check();
    State s;
    s.windowOpacity = defaults_.doubleValue(kOpacityKey).value_or(kDefaultOpacity);
    s.colorHex = defaults_.stringValue(kColorKey).value_or(kDefaultColorHex);
    s.backdrop = colorFromHex(s.colorHex).value_or(black());
    s.backdropOpacity = 1 - s.windowOpacity;
    for (const auto& preset : kPresets) {
        // The ring compares text, not colour: a stored "#1c1c1e" paints the Graphite backdrop but
        // rings no swatch.
        s.swatches.push_back(Swatch{std::string(preset.hex), std::string(preset.name),
                                    colorFromHex(preset.hex).value_or(grey()), s.colorHex == preset.hex});
    }
    s.pickerColor = pickerColor_;
    state_.set(std::move(s));
}

void AppearancePopoverViewModel::setOpacity(double opacity) {
    mainThread_.check();
    defaults_.setDouble(kOpacityKey, opacity);
}

void AppearancePopoverViewModel::choosePreset(std::size_t index) {
    mainThread_.check();
    if (index >= kPresets.size()) return;
    const auto& preset = kPresets[index];
    defaults_.setString(kColorKey, std::string(preset.hex));
    // This writes the key a second time, with the text hexString makes of the parsed colour.
    setPickerColor(colorFromHex(preset.hex).value_or(grey()));
}

void AppearancePopoverViewModel::setPickerColor(Color color) {
    mainThread_.check();
    // Set before the write, so that a rebuild set off by the write already shows the new colour.
    pickerColor_ = std::move(color);
    defaults_.setString(kColorKey, pickerColor_.hexString().value_or(kDefaultColorHex));
}

}  // namespace tessarine
