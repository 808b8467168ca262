/*
 * Tells whether the machine runs on mains or battery, in two steps: readSupplies() turns the
 * entries of a directory into plain records, and decide() judges them without touching any file.
 * currentState() joins the two on the main thread and keeps nothing between calls, so each answer
 * reflects the files at that moment.
 */
#include "platform/linux/SysfsPowerSource.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tessarine {

namespace {

// Attribute files are one short line; anything longer is not what we expect.
constexpr std::size_t kMaxAttributeLength = 256;

// None means that the file could not be read; an empty or blank file gives an empty string, which
// callers see as a value.
std::optional<std::string> readAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string text(kMaxAttributeLength, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.empty() && in.bad()) return std::nullopt;
    auto isBlank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    while (!text.empty() && isBlank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    return text.substr(start);
}

bool isBatteryType(const std::string& type) { return type == "Battery" || type == "UPS"; }

}  // namespace

SysfsPowerSource::SysfsPowerSource(std::filesystem::path root) : root_(std::move(root)) {}

std::optional<PowerState> SysfsPowerSource::currentState() {
    mainThread_.check();
    return decide(readSupplies(root_));
}

std::vector<SysfsPowerSource::Supply> SysfsPowerSource::readSupplies(const std::filesystem::path& root) {
    std::vector<Supply> supplies;
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec), end;
    if (ec) return supplies;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const auto dir = it->path();
        auto type = readAttribute(dir / "type");
        // Without a type an entry cannot be judged, so it is passed over.
        if (!type) continue;
        Supply s;
        s.name = dir.filename().string();
        s.type = *type;
        s.scope = readAttribute(dir / "scope");
        if (auto online = readAttribute(dir / "online")) {
            // Other text, a blank file included, leaves `online` unset, which decide() counts
            // neither as connected nor as disconnected.
            if (*online == "0")
                s.online = false;
            else if (!online->empty() && online->find_first_not_of("0123456789") == std::string::npos)
                s.online = true;  // 1, or 2 for a USB port feeding a fixed voltage
        }
        s.status = readAttribute(dir / "status");
        supplies.push_back(std::move(s));
    }
    // Gives a stable order, as directory order is unspecified; decide() does not depend on it.
    std::sort(supplies.begin(), supplies.end(), [](const Supply& a, const Supply& b) { return a.name < b.name; });
    return supplies;
}

std::optional<PowerState> SysfsPowerSource::decide(const std::vector<Supply>& supplies) {
    bool considered = false;
    bool mainsOnline = false;
    bool mainsOffline = false;
    bool hasBattery = false;
    bool discharging = false;
    for (const auto& s : supplies) {
        // Scope "Device" marks a supply that feeds a peripheral, such as a wireless mouse's
        // battery, and says nothing about the machine's own power.
        if (s.scope && *s.scope == "Device") continue;
        considered = true;
        if (isBatteryType(s.type)) {
            hasBattery = true;
            if (s.status && *s.status == "Discharging") discharging = true;
        } else if (s.online) {
            (*s.online ? mainsOnline : mainsOffline) = true;
        }
    }
    // No supply that counts, as with an empty list, means unknown rather than mains.
    if (!considered) return std::nullopt;
    // One connected mains supply outweighs a discharging battery, and a machine without a battery
    // must be on mains.
    if (mainsOnline || !hasBattery) return PowerState::acPower;
    // A battery alone with status "Full" gives mains; the same battery beside a mains supply with
    // online 0 gives battery.
    return (discharging || mainsOffline) ? PowerState::battery : PowerState::acPower;
}

}  // namespace tessarine
