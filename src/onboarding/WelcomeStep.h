#pragma once
// The texts of the assistant's first step: the application in four
// features. Every text is looked up by key in the interface language's
// table (the key itself when the table lacks it).
//
// Main thread only (it reads the localization manager).

#include "model/LocalizationManager.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// One feature: a symbol, a title and a description, already looked up.
struct FeatureRow {
    std::string icon;
    std::string title;
    std::string description;

    bool operator==(const FeatureRow&) const = default;
};

struct WelcomeStep {
    static constexpr std::string_view symbol = "captions.bubble.fill";

    std::string title;
    std::string subtitle;
    std::vector<FeatureRow> features;  // four, in display order

    static WelcomeStep make(const LocalizationManager& strings);
    bool operator==(const WelcomeStep&) const = default;
};

}  // namespace tessarine
