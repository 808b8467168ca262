/*
 * Opens the speech library from one file with dlopen, looks up ten C functions by name and returns
 * an object holding their pointers. The path in load() is strict: file, symbols, then the
 * library's own version and commit strings. A caller gets either a completely filled object or a
 * SpeechToolkitError.
 */
#include "platform/sherpa/SherpaOnnxLibrary.h"

#include "platform/SpeechToolkit.h"

#include <dlfcn.h>

#include <system_error>

#ifndef TESSARINE_SHERPA_ONNX_DIR
#error "TESSARINE_SHERPA_ONNX_DIR must name the folder of the fetched sherpa-onnx libraries"
#endif

namespace tessarine {

// load() picks these by index, so the order must match its resolve() calls. A swapped pair would
// still be found by dlsym but called through the wrong signature.
const char* const SherpaOnnxLibrary::kFunctionNames[10] = {
    "SherpaOnnxGetVersionStr",           "SherpaOnnxGetGitSha1",
    "SherpaOnnxCreateOfflineRecognizer", "SherpaOnnxDestroyOfflineRecognizer",
    "SherpaOnnxCreateOfflineStream",     "SherpaOnnxDestroyOfflineStream",
    "SherpaOnnxAcceptWaveformOffline",   "SherpaOnnxDecodeOfflineStream",
    "SherpaOnnxGetOfflineStreamResult",  "SherpaOnnxDestroyOfflineRecognizerResult",
};

std::filesystem::path SherpaOnnxLibrary::defaultFolder() { return TESSARINE_SHERPA_ONNX_DIR; }

namespace {

// Fn is deduced from the member being filled. dlsym gives an untyped address, so nothing checks
// that the function really has that signature.
template <typename Fn>
void resolve(void* handle, const char* name, Fn& out) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) throw SpeechToolkitError(std::string("the sherpa-onnx library lacks the function ") + name);
    out = reinterpret_cast<Fn>(symbol);
}

// A null string becomes empty, since building std::string from null is undefined. A null version
// thus fails the comparison in load().
std::string text(const char* value) { return value ? value : ""; }

}  // namespace

std::shared_ptr<const SherpaOnnxLibrary> SherpaOnnxLibrary::load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw SpeechToolkitError("the sherpa-onnx speech toolkit is not installed (no " + file.string() + ")");

    // Never unloaded: RTLD_NODELETE keeps it mapped even if a later dlclose
    // came from elsewhere.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        throw SpeechToolkitError("the sherpa-onnx library cannot be loaded: " + text(why));
    }

    std::shared_ptr<SherpaOnnxLibrary> library(new SherpaOnnxLibrary());
    resolve(handle, kFunctionNames[0], library->getVersionStr);
    resolve(handle, kFunctionNames[1], library->getGitSha1);
    resolve(handle, kFunctionNames[2], library->createOfflineRecognizer);
    resolve(handle, kFunctionNames[3], library->destroyOfflineRecognizer);
    resolve(handle, kFunctionNames[4], library->createOfflineStream);
    resolve(handle, kFunctionNames[5], library->destroyOfflineStream);
    resolve(handle, kFunctionNames[6], library->acceptWaveformOffline);
    resolve(handle, kFunctionNames[7], library->decodeOfflineStream);
    resolve(handle, kFunctionNames[8], library->getOfflineStreamResult);
    resolve(handle, kFunctionNames[9], library->destroyOfflineRecognizerResult);

    // Both calls take no arguments, so they can be made before the struct layouts are known to
    // match.
    library->version_ = text(library->getVersionStr());
    library->gitSha1_ = text(library->getGitSha1());
    if (library->version_ != kPinnedVersion || library->gitSha1_ != kPinnedGitSha1)
        throw SpeechToolkitError(std::string("sherpa-onnx ") + kPinnedVersion + " (" + kPinnedGitSha1 +
                                 ") is required, but the library is " + library->version_ + " (" + library->gitSha1_ +
                                 ")");
    return library;
}

}  // namespace tessarine
