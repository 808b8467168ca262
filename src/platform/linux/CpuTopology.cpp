/*
 * Counts physical cores by collecting distinct package and core pairs, first from /sys and, if
 * that gives no full answer, from /proc/cpuinfo. Both readers take the same root folder and the
 * same optional set of allowed CPUs, and both prefer no answer to a partial count. The version
 * without arguments supplies the real root and the process's affinity mask.
 */
#include "platform/linux/CpuTopology.h"

#include "platform/Text.h"

#include <sched.h>

#include <charconv>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace tessarine {

namespace {

// /proc/cpuinfo of a large machine is a few hundred kilobytes.
constexpr std::size_t kTopologyReadLimit = 4 * 1024 * 1024;

// Reads in pieces until the end, because kernel files often report a size of zero. The last, short
// read fails but its bytes still count through gcount.
std::optional<std::string> readTopologyFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[16 * 1024];
    while (in && text.size() < kTopologyReadLimit) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

// The whole trimmed text must be a number: "3\n" gives 3, "3x" and an empty text give none. A
// minus sign is accepted, so callers that need it check the range.
std::optional<int> topologyNumber(std::string_view text) {
    text = text::trimmed(text, " \t\r\n");
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

using CoreKey = std::pair<int, int>;  // package, core

std::optional<int> coresFromSys(const std::filesystem::path& root, const std::optional<std::set<int>>& allowed) {
    const std::filesystem::path cpus = root / "sys/devices/system/cpu";
    // The online list leaves out CPUs that are switched off; without it,
    // every cpuN folder counts.
    std::optional<std::set<int>> online;
    // A list that is missing or malformed leaves `online` empty, and no CPU is then left out on
    // its account.
    if (const auto text = readTopologyFile(cpus / "online")) online = CpuTopology::parseCpuList(*text);
    std::error_code ec;
    std::set<CoreKey> cores;
    for (std::filesystem::directory_iterator it(cpus, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
        // Drops neighbours such as "cpufreq" and "cpuidle", whose ending is not a number.
        const auto number = topologyNumber(std::string_view(name).substr(3));
        if (!number) continue;
        if (online && !online->contains(*number)) continue;
        if (allowed && !allowed->contains(*number)) continue;
        const auto package = readTopologyFile(it->path() / "topology/physical_package_id");
        const auto core = readTopologyFile(it->path() / "topology/core_id");
        // One counted CPU without its numbers voids the whole result, so that the caller turns to
        // /proc/cpuinfo.
        if (!package || !core) return std::nullopt;
        const auto packageNumber = topologyNumber(*package);
        const auto coreNumber = topologyNumber(*core);
        if (!packageNumber || !coreNumber) return std::nullopt;
        // The package is part of the key because core numbers may repeat from one package to
        // another. Four CPUs with the pairs (0,0), (0,1), (0,0), (0,1) make two cores.
        cores.insert({*packageNumber, *coreNumber});
    }
    if (cores.empty()) return std::nullopt;
    return static_cast<int>(cores.size());
}

std::optional<int> coresFromCpuinfo(const std::filesystem::path& root, const std::optional<std::set<int>>& allowed) {
    const auto text = readTopologyFile(root / "proc/cpuinfo");
    if (!text) return std::nullopt;
    std::set<CoreKey> cores;
    // One block per processor, blocks separated by an empty line.
    std::optional<int> processor, package, core;
    bool incomplete = false;
    // Closes one processor's block: files its core if the CPU is allowed, then clears the three
    // values so that nothing leaks into the next block. A block with no processor number is
    // ignored.
    const auto endBlock = [&] {
        if (processor) {
            if (!package || !core) {
                // Set even for a CPU that is not allowed, since the file then does not describe
                // its cores fully.
                incomplete = true;
            } else if (!allowed || allowed->contains(*processor)) {
                cores.insert({*package, *core});
            }
        }
        processor.reset();
        package.reset();
        core.reset();
    };
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            if (text::trimmed(line, " \t\r\n").empty()) endBlock();
            continue;
        }
        const std::string_view key = text::trimmed(line.substr(0, colon), " \t\r\n");
        const std::string_view value = line.substr(colon + 1);
        if (key == "processor") {
            // A second "processor" line starts a new block even where the empty line between them
            // is absent.
            if (processor) endBlock();
            processor = topologyNumber(value);
        } else if (key == "physical id") {
            package = topologyNumber(value);
        } else if (key == "core id") {
            core = topologyNumber(value);
        }
    }
    // The last block may end with the text, with no empty line after it.
    endBlock();
    // Processors without core numbers (many ARM kernels) say nothing about SMT.
    if (incomplete || cores.empty()) return std::nullopt;
    return static_cast<int>(cores.size());
}

}  // namespace

// Turns "0-3,8" into 0, 1, 2, 3, 8. Overlapping ranges merge in the set, and one bad entry rejects
// the whole list.
std::optional<std::set<int>> CpuTopology::parseCpuList(std::string_view text) {
    text = text::trimmed(text, " \t\r\n");
    if (text.empty()) return std::nullopt;
    std::set<int> cpus;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view range = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t dash = range.find('-');
        const auto first = topologyNumber(range.substr(0, dash));
        // A single number is a range that starts and ends at itself.
        const auto last = dash == std::string_view::npos ? first : topologyNumber(range.substr(dash + 1));
        // The tests run in this order so that the subtraction sees two non-negative numbers in
        // rising order and cannot overflow. The span limit keeps a bad list from filling memory.
        if (!first || !last || *first < 0 || *last < *first || *last - *first > 65536) return std::nullopt;
        for (int cpu = *first; cpu <= *last; ++cpu) cpus.insert(cpu);
    }
    return cpus;
}

std::optional<std::set<int>> CpuTopology::allowedCpus() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Zero asks about the calling thread. The call fails if the kernel's mask is larger than
    // `mask`; the result is then none, which physicalCores takes as no restriction.
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return std::nullopt;
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask)) cpus.insert(cpu);
    if (cpus.empty()) return std::nullopt;
    return cpus;
}

std::optional<int> CpuTopology::physicalCores(const std::filesystem::path& root,
                                              const std::optional<std::set<int>>& allowed) {
    if (const auto cores = coresFromSys(root, allowed)) return cores;
    return coresFromCpuinfo(root, allowed);
}

std::optional<int> CpuTopology::physicalCores() { return physicalCores("/", allowedCpus()); }

}  // namespace tessarine
