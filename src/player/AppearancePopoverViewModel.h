#pragma once
// The appearance popover: the transparency of the subtitle backdrop and its
// colour (six presets or any colour from the picker). Both are stored
// settings that the overlay reads, written as soon as they change.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "model/Color.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// The colour of a hexadecimal text: white space and line breaks trimmed at
// both ends, every "#" removed, then the longest run of hexadecimal digits
// from the start read as a number (a run too long for 64 bits reads as all
// bits set); red, green and blue are its bits 16-23, 8-15 and 0-7. None when
// the text starts with no digit.
std::optional<Color> colorFromHex(std::string_view text);

class AppearancePopoverViewModel {
public:
    static constexpr const char* kOpacityKey = "windowOpacity";
    static constexpr const char* kColorKey = "windowBackgroundColor";
    static constexpr double kDefaultOpacity = 0.45;
    static constexpr const char* kDefaultColorHex = "#1C1C1E";
    static constexpr double kOpacityStep = 0.05;

    struct Preset {
        std::string_view hex;
        std::string_view name;
    };
    static constexpr std::array<Preset, 6> kPresets{{
        {"#1C1C1E", "Graphite"},
        {"#000000", "Noir"},
        {"#1A1A2E", "Bleu nuit"},
        {"#0F3460", "Bleu profond"},
        {"#4A0E0E", "Bordeaux"},
        {"#2D132C", "Violet sombre"},
    }};

    static Color black() { return Color{std::vector<double>{0, 0, 0, 1}}; }
    static Color grey() { return Color{std::vector<double>{0.5, 0.5, 0.5, 1}}; }

    struct Swatch {
        std::string hex;
        std::string name;  // the help text
        Color fill;        // grey when the text holds no digit
        bool hasRing = false;
    };

    struct State {
        double windowOpacity = kDefaultOpacity;
        std::string colorHex = kDefaultColorHex;
        Color backdrop;                 // black when the text holds no digit
        double backdropOpacity = 0.55;  // 1 - windowOpacity
        std::vector<Swatch> swatches;
        Color pickerColor;  // the colour picker's value
    };

    AppearancePopoverViewModel(UserDefaults& defaults);
    AppearancePopoverViewModel(const AppearancePopoverViewModel&) = delete;
    AppearancePopoverViewModel& operator=(const AppearancePopoverViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    // The transparency slider.
    void setOpacity(double opacity);
    // A swatch: its hex, then the picker colour read from it.
    void choosePreset(std::size_t index);
    // The colour picker (or a preset) changed the colour: its own hex text
    // is stored, "#1C1C1E" when its components cannot be read.
    void setPickerColor(Color color);

private:
    void rebuild();

    UserDefaults& defaults_;
    Color pickerColor_;
    Observable<State> state_;
    Subscription opacitySubscription_;
    Subscription colorSubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine
