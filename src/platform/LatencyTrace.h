#pragma once
// Stamps along the road from a sound to its subtitle, for the benchmark
// that times it in the running program. Off unless the environment variable
// TESSARINE_LATENCY_TRACE is set (to anything but "0" or the empty text);
// then each stage writes one line to standard error the first time it is
// reached after begin():
//
//   ⏱ trace <stage> <seconds on the monotonic clock, to the microsecond>
//
// The monotonic clock is the one every process of the machine shares
// (CLOCK_MONOTONIC), so a stamp lines up with the benchmark's own.
//
// Thread-safe: any thread may stamp. With the trace off a stamp is one
// test of a flag read once.

#include <string_view>

namespace tessarine::latencytrace {

// The trace was asked for when the program started.
bool enabled();
// A new capture session: every stage may be stamped once again.
void begin();
// Writes `stage`'s line unless it was written since the last begin().
void mark(std::string_view stage);

}  // namespace tessarine::latencytrace
