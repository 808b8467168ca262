// A stand-in for libsherpa-onnx-c-api.so of another release: it exports every
// function the toolkit resolves and reports version 9.9.9, so the tests can
// see the toolkit refuse it. Nothing here is ever called but the two version
// functions.

#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) const char* SherpaOnnxGetVersionStr() { return "9.9.9"; }
__attribute__((visibility("default"))) const char* SherpaOnnxGetGitSha1() { return "0badc0de"; }
__attribute__((visibility("default"))) const void* SherpaOnnxCreateOfflineRecognizer(const void*) { return nullptr; }
__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineRecognizer(const void*) {}
__attribute__((visibility("default"))) const void* SherpaOnnxCreateOfflineStream(const void*) { return nullptr; }
__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineStream(const void*) {}
__attribute__((visibility("default"))) void SherpaOnnxAcceptWaveformOffline(const void*, std::int32_t, const float*,
                                                                            std::int32_t) {}
__attribute__((visibility("default"))) void SherpaOnnxDecodeOfflineStream(const void*, const void*) {}
__attribute__((visibility("default"))) const void* SherpaOnnxGetOfflineStreamResult(const void*) { return nullptr; }
__attribute__((visibility("default"))) void SherpaOnnxDestroyOfflineRecognizerResult(const void*) {}
}
