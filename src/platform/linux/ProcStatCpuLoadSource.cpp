/*
 * Takes one sample of the processor time counters: sample() reopens the file, reads its first line
 * and leaves the rest to parseCpuLine(), which needs no file. A line that does not fit gives no
 * sample rather than a partial one.
 */
#include "platform/linux/ProcStatCpuLoadSource.h"

#include <array>
#include <charconv>
#include <fstream>
#include <string>

namespace tessarine {

ProcStatCpuLoadSource::ProcStatCpuLoadSource(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<CpuTicks> ProcStatCpuLoadSource::sample() {
    mainThread_.check();
    std::ifstream in(file_);
    if (!in) return std::nullopt;
    std::string line;
    // The aggregate line comes first; a few kilobytes are more than enough.
    if (!std::getline(in, line) || line.size() > 4096) return std::nullopt;
    return parseCpuLine(line);
}

std::optional<CpuTicks> ProcStatCpuLoadSource::parseCpuLine(std::string_view line) {
    // The blank matters: it refuses the per-processor lines such as "cpu0 ...".
    constexpr std::string_view prefix = "cpu ";
    if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
    // user nice system idle iowait irq softirq steal
    std::array<std::uint64_t, 8> v{};
    std::size_t count = 0;
    const char* p = line.data() + prefix.size();
    const char* end = line.data() + line.size();
    while (count < v.size()) {
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        auto [next, ec] = std::from_chars(p, end, v[count]);
        // A number must end at a blank or the line's end, so "12x" refuses the whole line.
        if (ec != std::errc() || (next < end && *next != ' ')) return std::nullopt;
        p = next;
        ++count;
    }
    // Counters after idle may be missing and count as 0.
    if (count < 4) return std::nullopt;
    CpuTicks t;
    t.user = v[0];
    t.nice = v[1];
    // "cpu  100 5 50 800 20 3 2 0" gives system 50+3+2+0 = 55 and idle 800+20 = 820.
    t.system = v[2] + v[5] + v[6] + v[7];
    t.idle = v[3] + v[4];
    return t;
}

}  // namespace tessarine
