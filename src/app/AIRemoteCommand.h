#pragma once
// A command of the program's own URL scheme "tessarine-ai", as the companion
// player, another program or a clicked link sends it:
//
//   tessarine-ai://<command>[?name=value&...]
//
// The command word is the URL's host, compared in lower case. The start flag
// ("start=1") is read for every command and kept only by `watch` and
// `overlay`. Parsing has no side effects; a URL that is no command gives
// none.
//
// Thread-safe (no state).

#include "app/OverlayPlacement.h"
#include "model/ASRModel.h"
#include "model/PlaybackLayout.h"
#include "model/StreamingPlatform.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessarine {

class AIRemoteCommand {
public:
    // Compared without case.
    static constexpr const char* kScheme = "tessarine-ai";
    // An overlay rectangle with a coordinate or size beyond this is refused.
    static constexpr double kMaxOverlayCoordinate = 1'000'000;

    // Select this speech model.
    struct Model {
        ASRModel model;
        friend bool operator==(const Model&, const Model&) = default;
    };
    // Download one of the four on-device GPU models, then select it.
    struct Install {
        ASRModel model;
        friend bool operator==(const Install&, const Install&) = default;
    };
    // Place the subtitle window for a video platform and layout.
    struct Watch {
        StreamingPlatform platform = StreamingPlatform::standard;
        PlaybackLayout layout = PlaybackLayout::fullscreen;
        bool start = false;
        friend bool operator==(const Watch&, const Watch&) = default;
    };
    // Place it over the companion player's video area (its coordinates:
    // bottom-left origin, y upwards).
    struct Overlay {
        CompanionRect rect;
        bool start = false;
        friend bool operator==(const Overlay&, const Overlay&) = default;
    };
#define TESSARINE_PLAIN_COMMAND(Name)                               \
    struct Name {                                                   \
        friend bool operator==(const Name&, const Name&) = default; \
    }
    TESSARINE_PLAIN_COMMAND(Start);
    TESSARINE_PLAIN_COMMAND(Stop);
    TESSARINE_PLAIN_COMMAND(Toggle);
    TESSARINE_PLAIN_COMMAND(Show);
    TESSARINE_PLAIN_COMMAND(Hide);
    TESSARINE_PLAIN_COMMAND(Settings);
    TESSARINE_PLAIN_COMMAND(Vocabulary);
    TESSARINE_PLAIN_COMMAND(Quit);
    TESSARINE_PLAIN_COMMAND(Update);
#undef TESSARINE_PLAIN_COMMAND

    using Value = std::variant<Model, Install, Watch, Overlay, Start, Stop, Toggle, Show, Hide, Settings, Vocabulary,
                               Quit, Update>;

    // A query item: its name and its value, none when the item has no "=".
    using QueryItem = std::pair<std::string, std::optional<std::string>>;

    template <typename Command>
    AIRemoteCommand(Command command) : value_(std::move(command)) {}  // NOLINT: implicit by design

    // The command of `url`, or none.
    static std::optional<AIRemoteCommand> parse(std::string_view url);
    // The value of the first item named `name` exactly (same case); none when
    // there is no such item or it has no value.
    static std::optional<std::string> queryValue(std::string_view name, const std::vector<QueryItem>& items);
    // The items of the URL's query, percent escapes decoded, in order.
    static std::vector<QueryItem> queryItems(std::string_view url);
    // A whole text read as a number in the C locale: no leading white space,
    // nothing after it, finite.
    static std::optional<double> number(const std::string& text);

    const Value& value() const { return value_; }
    template <typename Command>
    const Command* as() const {
        return std::get_if<Command>(&value_);
    }
    // The command word ("watch", "show", ...).
    std::string_view word() const;

    friend bool operator==(const AIRemoteCommand&, const AIRemoteCommand&) = default;

private:
    Value value_;
};

}  // namespace tessarine
