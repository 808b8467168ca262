/*
 * Publishes the manager's devices and routing as rows and flags, together with this model's own
 * progress flag and last error. A change passes through begin, which marks it as running, then a
 * manager call that is handed the callback from finisher, which records the outcome and lifts the
 * mark. While the mark is set, further changes are refused, so each path that starts one must end
 * in that callback. Changes on the manager's side arrive through the subscription and lead to the
 * same rebuild.
 */
#include "player/AudioOutputPopoverViewModel.h"

#include <array>
#include <cctype>
#include <initializer_list>

namespace tessarine {
namespace {

// Lower-cases ASCII letters and the upper-case letters of Latin-1 written in
// UTF-8 (É → é), which the French device names use.
std::string lowerCased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In UTF-8 the letters À to Þ are 0xC3 followed by 0x80 to 0x9E, and their lower-case
        // forms lie 0x20 higher: É (C3 89) becomes é (C3 A9). 0x97 is left out because it is the
        // multiplication sign. Both bytes are consumed here, so the second never reaches tolower.
        if (c == 0xC3 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97) next = static_cast<unsigned char>(next + 0x20);
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(next));
            ++i;
            continue;
        }
        // c is unsigned because tolower is undefined for negative values other than EOF.
        out.push_back(static_cast<char>(std::tolower(c)));
    }
    return out;
}

struct IconRule {
    std::initializer_list<std::string_view> words;
    std::string_view symbol;
};

}  // namespace

std::string_view audioOutputIconName(std::string_view deviceName) {
    // The order decides when several words match: "Bluetooth Headphones" gets the wave symbol, as
    // the second rule comes before the third. Words must be in lower case, since they are sought
    // in the lower-cased name, and they match inside longer words too.
    static const std::array<IconRule, 5> rules{{
        {{"airpods"}, "airpodspro"},
        {{"bluetooth", "wireless"}, "wave.3.right"},
        {{"headphone", "écouteur"}, "headphones"},
        {{"hdmi", "display", "tv"}, "tv"},
        {{"built-in", "internal", "macbook"}, "laptopcomputer.and.arrow.down"},
    }};
    const std::string name = lowerCased(deviceName);
    for (const auto& rule : rules)
        for (auto word : rule.words)
            if (name.find(word) != std::string::npos) return rule.symbol;
    return "hifispeaker.fill";
}

AudioOutputPopoverViewModel::AudioOutputPopoverViewModel(TessarineAudioManager& manager, MainQueue& mainQueue)
    : manager_(manager), mainQueue_(mainQueue) {
    // Fills the state before the first notification, so state() is usable as soon as the model
    // exists.
    rebuild();
    managerSubscription_ = manager_.observeChanges([this] { rebuild(); });
}

// Reset before the members are destroyed, so a completion that arrives later finds the token dead
// and leaves the model alone.
AudioOutputPopoverViewModel::~AudioOutputPopoverViewModel() { alive_.reset(); }

void AudioOutputPopoverViewModel::rebuild() {
    mainThread_.check();
    State s;
    s.isRoutingEnabled = manager_.isTessarineRoutingEnabled();
    s.isChangingDevice = isChangingDevice_;
    s.errorMessage = errorMessage_;
    // From the manager's last reading: a rebuild follows every change the
    // manager publishes, and asks the server nothing.
    s.isDriverInstalled = manager_.isVirtualDriverInstalledAtLastRead();
    s.routingDetail = s.isRoutingEnabled ? "Capture audio activée" : "Activer pour capturer l'audio système";
    const auto& selected = manager_.selectedRealOutputDevice();
    for (const AudioDevice& device : manager_.availableOutputDevices()) {
        DeviceRow row;
        row.device = device;
        row.name = manager_.availableOutputName(device.id);
        // With no selected device, no row is marked.
        row.isSelected = selected && selected->id == device.id;
        row.iconName = std::string(audioOutputIconName(row.name));
        s.devices.push_back(std::move(row));
    }
    state_.set(std::move(s));
}

void AudioOutputPopoverViewModel::shown() {
    mainThread_.check();
    refreshTimer_ = mainQueue_.schedule(kRefreshDelay, false, [this] { refresh(); });
}

void AudioOutputPopoverViewModel::refresh() {
    mainThread_.check();
    // No result is used here: the rows change when the manager reports a change and the
    // subscription runs rebuild.
    manager_.currentRealOutput();
}

// Must run before the manager is called: a completion that came first would have its error erased
// and the flag set again with nothing left to clear it.
void AudioOutputPopoverViewModel::begin() {
    mainThread_.check();
    isChangingDevice_ = true;
    errorMessage_.reset();
    rebuild();
}

std::function<void(std::optional<DriverError>)> AudioOutputPopoverViewModel::finisher() {
    mainThread_.check();
    WeakAlive alive = alive_.weak();
    return [this, alive](std::optional<DriverError> error) {
        // Checked before any use of this, which may be gone by the time the manager reports.
        if (!alive) return;
        // Success writes nothing, since begin has already cleared the old message; a failure stays
        // shown until the next change begins.
        if (error) errorMessage_ = error->description();
        isChangingDevice_ = false;
        rebuild();
    };
}

void AudioOutputPopoverViewModel::setRoutingEnabled(bool on) {
    mainThread_.check();
    if (isChangingDevice_) return;
    begin();
    auto finish = finisher();
    if (!on) {
        manager_.disableRouting(std::move(finish));
        return;
    }
    // The change goes on when the popover closes meanwhile; only its report
    // to this model is dropped then (see finisher).
    mainQueue_.post([&manager = manager_, finish = std::move(finish)]() mutable {
        // Read when the posted block runs, not when the switch was flipped, so a selection made in
        // between counts.
        if (const auto& selected = manager.selectedRealOutputDevice()) {
            manager.enableRouting(selected->id, true, std::move(finish));
            return;
        }
        // A fresh list: the published one may be older than the devices
        // there now.
        auto routeToFirst = [&manager, finish = std::move(finish)](std::vector<AudioDevice> candidates) mutable {
            if (candidates.empty()) {
                // No manager call follows on this path, so the callback is run here; otherwise
                // isChangingDevice_ would stay true and block later changes.
                finish(DriverError::noOutputDevice());
                return;
            }
            manager.enableRouting(candidates.front().id, true, std::move(finish));
        };
        manager.readRealOutputDevices(std::move(routeToFirst));
    });
}

void AudioOutputPopoverViewModel::chooseDevice(AudioDevice device) {
    mainThread_.check();
    if (isChangingDevice_) return;
    const auto& selected = manager_.selectedRealOutputDevice();
    // Returns before begin, so clicking the selected row also leaves an earlier error message on
    // show.
    if (selected && selected->id == device.id) return;
    begin();
    manager_.changeOutputDevice(device.id, finisher());
}

}  // namespace tessarine
