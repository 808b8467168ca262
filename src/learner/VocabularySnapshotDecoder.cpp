#include "learner/VocabularySnapshotDecoder.h"

#define TESSARINE_QUICK_KERNEL builtin_kernel
#include "learner/VocabularySnapshotDecoderKernel.h"
#undef TESSARINE_QUICK_KERNEL

#include <string>

namespace tessarine {

// The text is compiled here for the kernel the build's own options allow
// (the fallback kernel on x86-64 without target options), and on x86-64
// also for the Westmere (SSE4.2) and Haswell (AVX2) kernels, each in a file
// of its own (x86/). The one to run is chosen once, by simdjson's own
// detection of the processor (the kernel its DOM parser runs, which
// SIMDJSON_FORCE_IMPLEMENTATION can also name).
//
// This file must stay the first of the decoders to be linked: the inline
// functions of the standard library and of simdjson's common part that the
// kernel files also compile (with their instruction sets) are then kept
// from here, so that no AVX2 code runs on a processor without it. The
// kernel files are reached only through the table below, which this file
// holds.
namespace quickdecoding {

struct Kernel {
    const char* name;
    std::optional<SharedVocabularyFile::Snapshot> (*snapshot)(std::string_view, bool);
    std::optional<SharedVocabularyFile::Deposit> (*deposit)(std::string_view, bool);
};

#if TESSARINE_QUICK_DECODING_X86_KERNELS
namespace haswell_kernel {
const char* kernelName();
std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotText(std::string_view json, bool padded);
std::optional<SharedVocabularyFile::Deposit> decodeDepositText(std::string_view json, bool padded);
}  // namespace haswell_kernel
namespace westmere_kernel {
const char* kernelName();
std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotText(std::string_view json, bool padded);
std::optional<SharedVocabularyFile::Deposit> decodeDepositText(std::string_view json, bool padded);
}  // namespace westmere_kernel
#endif

const Kernel& chosenKernel() {
    static const Kernel chosen = [] {
        const Kernel builtin{builtin_kernel::kernelName(), &builtin_kernel::decodeSnapshotText,
                             &builtin_kernel::decodeDepositText};
        const std::string active = simdjson::get_active_implementation()->name();
        if (active == builtin.name) return builtin;
#if TESSARINE_QUICK_DECODING_X86_KERNELS
        // Ice Lake's kernel is not compiled here; Haswell's runs there.
        if (active == "haswell" || active == "icelake")
            return Kernel{haswell_kernel::kernelName(), &haswell_kernel::decodeSnapshotText,
                          &haswell_kernel::decodeDepositText};
        if (active == "westmere")
            return Kernel{westmere_kernel::kernelName(), &westmere_kernel::decodeSnapshotText,
                          &westmere_kernel::decodeDepositText};
#endif
        return builtin;
    }();
    return chosen;
}

}  // namespace quickdecoding

namespace {

bool hasSpareRoom(const std::string& text) {
    static_assert(kQuickDecodingSpareBytes >= simdjson::SIMDJSON_PADDING);
    return text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
}

}  // namespace

const char* quickDecodingKernel() { return quickdecoding::chosenKernel().name; }

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuickly(std::string_view json) {
    return quickdecoding::chosenKernel().snapshot(json, false);
}

std::optional<SharedVocabularyFile::Deposit> decodeDepositQuickly(std::string_view json) {
    return quickdecoding::chosenKernel().deposit(json, false);
}

std::optional<SharedVocabularyFile::Snapshot> decodeSnapshotQuicklyInPlace(const std::string& text) {
    return quickdecoding::chosenKernel().snapshot(text, hasSpareRoom(text));
}

std::optional<SharedVocabularyFile::Deposit> decodeDepositQuicklyInPlace(const std::string& text) {
    return quickdecoding::chosenKernel().deposit(text, hasSpareRoom(text));
}

}  // namespace tessarine
