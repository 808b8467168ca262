#pragma once
// Latency preset of the remote realtime engine, sent as the session's delay
// setting. The profile stores it (default low).

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class OpenAILiveDelay {
    minimal,
    low,
    medium,
    high,
    xhigh,
};

template <>
struct EnumTraits<OpenAILiveDelay> {
    static constexpr std::string_view typeName = "OpenAILiveDelay";
    static constexpr std::array cases{OpenAILiveDelay::minimal, OpenAILiveDelay::low, OpenAILiveDelay::medium,
                                      OpenAILiveDelay::high, OpenAILiveDelay::xhigh};
};

constexpr std::string_view rawValue(OpenAILiveDelay value) {
    switch (value) {
        case OpenAILiveDelay::minimal: return "minimal";
        case OpenAILiveDelay::low: return "low";
        case OpenAILiveDelay::medium: return "medium";
        case OpenAILiveDelay::high: return "high";
        case OpenAILiveDelay::xhigh: return "xhigh";
    }
    return {};
}

}  // namespace tessarine
