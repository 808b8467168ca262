/*
 * Picks one graphics card from a directory tree and gives it a name and, where known, a memory
 * size. defaultDevice() drives the rest: readCards() gathers the cards in number order, one is
 * chosen, then pciName() is tried on the id lists in turn, with fallbackName() as the last resort.
 * The small readers at the top turn attribute files into checked values, and a value that does not
 * parse counts as absent. Nothing is cached, so each call reads the files again.
 */
#include "platform/linux/SysfsGraphicsDeviceSource.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace tessarine {

namespace {

// Longer attributes are cut at this length, not refused.
constexpr std::size_t kMaxCardAttributeLength = 64;
// The PCI id list is about 1.3 MB; a file far larger is not one.
constexpr std::uintmax_t kMaxPciIdsSize = 16 * 1024 * 1024;

std::optional<std::string> readCardAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string text(kMaxCardAttributeLength, '\0');
    // Files shorter than the buffer set the stream's fail state, which is expected; gcount() tells
    // what was really read.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

// "0x1002" -> 0x1002.
std::optional<std::uint16_t> readHexId(const std::filesystem::path& file) {
    auto text = readCardAttribute(file);
    // Exactly "0x" and four digits, so shorter or longer ids are refused.
    if (!text || text->size() != 6 || text->rfind("0x", 0) != 0) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text->data() + 2, text->data() + text->size(), value, 16);
    if (ec != std::errc() || end != text->data() + text->size() || value > 0xffff) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint64_t> readCount(const std::filesystem::path& file) {
    auto text = readCardAttribute(file);
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number: "12 MB" gives none, and so does a value too large for 64
    // bits.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// "card0" -> 0; connectors ("card0-HDMI-A-1") and render nodes are not cards.
std::optional<int> cardNumber(const std::string& name) {
    if (name.size() < 5 || name.rfind("card", 0) != 0) return std::nullopt;
    int number = 0;
    const auto [end, ec] = std::from_chars(name.data() + 4, name.data() + name.size(), number);
    // For "card0-HDMI-A-1" parsing stops at the '-', before the end of the name, which marks it as
    // no card.
    if (ec != std::errc() || end != name.data() + name.size() || number < 0) return std::nullopt;
    return number;
}

// "1002  Advanced Micro Devices" -> id and text; "\t73ff  Navi 23" likewise
// after the tab.
bool parseIdLine(std::string_view line, std::uint16_t& id, std::string& text) {
    // Seven characters are the least that fit: four digits, two blanks and one character of name.
    // In "73ff  Navi 23" the name starts at index 6.
    if (line.size() < 7 || line[4] != ' ' || line[5] != ' ') return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + 4, value, 16);
    if (ec != std::errc() || end != line.data() + 4) return false;
    // Four hex digits reach 0xffff at most, so the cast loses nothing.
    id = static_cast<std::uint16_t>(value);
    text = std::string(line.substr(6));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return !text.empty();
}

// Pads with zeros, so 0x2a becomes "002a"; the fifth char holds the terminating null.
std::string hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::vector<std::filesystem::path> SysfsGraphicsDeviceSource::defaultPciIdFiles() {
    return {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
}

SysfsGraphicsDeviceSource::SysfsGraphicsDeviceSource(std::filesystem::path root,
                                                     std::vector<std::filesystem::path> pciIdFiles)
    : root_(std::move(root)), pciIdFiles_(std::move(pciIdFiles)) {}

std::vector<SysfsGraphicsDeviceSource::Card> SysfsGraphicsDeviceSource::readCards(const std::filesystem::path& root) {
    std::vector<Card> cards;
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec), end;
    // A missing or unreadable directory gives an empty list instead of an exception.
    if (ec) return cards;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const auto number = cardNumber(it->path().filename().string());
        if (!number) continue;
        const auto device = it->path() / "device";
        const auto vendorId = readHexId(device / "vendor");
        const auto deviceId = readHexId(device / "device");
        // Both ids are needed for the name lookup, so an entry lacking either is left out.
        if (!vendorId || !deviceId) continue;
        Card card;
        card.number = *number;
        card.vendor = *vendorId;
        card.device = *deviceId;
        // A missing file compares unequal to "1" and so counts as false.
        card.bootVga = readCardAttribute(device / "boot_vga") == "1";
        card.memoryBytes = readCount(device / "mem_info_vram_total");
        cards.push_back(card);
    }
    // Directory order is unspecified; defaultDevice() relies on this sort when it falls back to
    // the first card.
    std::sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) { return a.number < b.number; });
    return cards;
}

std::optional<std::string> SysfsGraphicsDeviceSource::pciName(const std::filesystem::path& pciIds, std::uint16_t vendor,
                                                              std::uint16_t device) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pciIds, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(pciIds, ec);
    // Checked before opening, so an unexpectedly large file is not scanned line by line.
    if (ec || size > kMaxPciIdsSize) return std::nullopt;
    std::ifstream in(pciIds);
    if (!in) return std::nullopt;

    // Vendors start a line; their devices follow, one tab in; deeper lines
    // (sub-systems) and comments are skipped.
    std::optional<std::string> vendorName;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::uint16_t id = 0;
        std::string text;
        if (line[0] != '\t') {
            // The next line without a tab closes the vendor's block, so only its name can be
            // given. Device ids repeat among vendors, so searching on could match another vendor's
            // device.
            if (vendorName) return vendorName;    // the vendor's devices have ended
            if (line.rfind("C ", 0) == 0) break;  // device classes follow the vendors
            if (parseIdLine(line, id, text) && id == vendor) vendorName = text;
            continue;
        }
        if (!vendorName || line.size() < 2 || line[1] == '\t') continue;
        // Cuts off the tab so that device lines parse like vendor lines.
        if (parseIdLine(std::string_view(line).substr(1), id, text) && id == device) return *vendorName + " " + text;
    }
    // Reached at the end of the file or at the device classes: the name when the wanted vendor was
    // the last one, else none.
    return vendorName;
}

std::string SysfsGraphicsDeviceSource::fallbackName(std::uint16_t vendor, std::uint16_t device) {
    std::string word;
    switch (vendor) {
        case 0x1002: word = "AMD Radeon Graphics"; break;
        case 0x10de: word = "NVIDIA GPU"; break;
        case 0x8086: word = "Intel Graphics"; break;
        default: word = "GPU"; break;
    }
    return word + " [" + hex4(vendor) + ":" + hex4(device) + "]";
}

std::optional<GraphicsDevice> SysfsGraphicsDeviceSource::defaultDevice() {
    const auto cards = readCards(root_);
    if (cards.empty()) return std::nullopt;
    auto chosen = std::find_if(cards.begin(), cards.end(), [](const Card& c) { return c.bootVga; });
    // Cards are sorted, so begin() is the lowest number; the list was found non-empty above.
    if (chosen == cards.end()) chosen = cards.begin();

    GraphicsDevice result;
    for (const auto& file : pciIdFiles_) {
        // The first list that knows the vendor ends the search, even if it lacks the device and a
        // later list has it.
        if (auto name = pciName(file, chosen->vendor, chosen->device)) {
            result.name = *name;
            break;
        }
    }
    if (result.name.empty()) result.name = fallbackName(chosen->vendor, chosen->device);
    result.memoryBytes = chosen->memoryBytes;
    return result;
}

}  // namespace tessarine
