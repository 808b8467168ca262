#pragma once
// The sherpa-onnx C library, loaded at run time from one file, with every
// function the speech toolkit calls resolved. load() refuses a library whose
// version or git commit is not the pinned one: the structs of SherpaOnnxCApi.h
// are only right for that build.
//
// The library stays mapped for the life of the process once loaded (its
// ONNX runtime keeps threads and global state that do not survive an unload).
// Thread-safe: the object is immutable after load().

#include "platform/sherpa/SherpaOnnxCApi.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tessarine {

class SherpaOnnxLibrary {
public:
    static constexpr const char* kPinnedVersion = "2.0.3";
    static constexpr const char* kPinnedGitSha1 = "38016c6e";
    static constexpr const char* kFileName = "libsherpa-onnx-c-api.so";

    // The folder the build fetched the library into (scripts/fetch-sherpa-onnx).
    static std::filesystem::path defaultFolder();

    // Loads `file` (it finds libonnxruntime.so beside itself) and checks its
    // version. Throws SpeechToolkitError: file missing, not loadable, a
    // function missing, or another version.
    static std::shared_ptr<const SherpaOnnxLibrary> load(const std::filesystem::path& file);

    const std::string& version() const { return version_; }
    const std::string& gitSha1() const { return gitSha1_; }

    // The resolved functions; never null.
    sherpa::GetVersionStrFn getVersionStr = nullptr;
    sherpa::GetGitSha1Fn getGitSha1 = nullptr;
    sherpa::CreateOfflineRecognizerFn createOfflineRecognizer = nullptr;
    sherpa::DestroyOfflineRecognizerFn destroyOfflineRecognizer = nullptr;
    sherpa::CreateOfflineStreamFn createOfflineStream = nullptr;
    sherpa::DestroyOfflineStreamFn destroyOfflineStream = nullptr;
    sherpa::AcceptWaveformOfflineFn acceptWaveformOffline = nullptr;
    sherpa::DecodeOfflineStreamFn decodeOfflineStream = nullptr;
    sherpa::GetOfflineStreamResultFn getOfflineStreamResult = nullptr;
    sherpa::DestroyOfflineRecognizerResultFn destroyOfflineRecognizerResult = nullptr;

    // Names of the functions above, in that order: what the library must export.
    static const char* const kFunctionNames[10];

private:
    SherpaOnnxLibrary() = default;

    std::string version_;
    std::string gitSha1_;
};

}  // namespace tessarine
