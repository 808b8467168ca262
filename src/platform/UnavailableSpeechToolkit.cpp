/*
 * Answers each of the four preparation calls by throwing SpeechToolkitError with one shared text,
 * so a caller gets an exception and never a null pointer or an empty path.
 */
#include "platform/UnavailableSpeechToolkit.h"

namespace tessarine {

// The parameters stay unnamed because nothing reads them: progress is never reported and a stop
// request changes nothing.
std::filesystem::path UnavailableSpeechToolkit::downloadModels(const std::filesystem::path&, TransducerModelVersion,
                                                               const SpeechToolkitProgressHandler&, std::stop_token) {
    throw SpeechToolkitError(kUnavailableText);
}

std::shared_ptr<SpeechModelSet> UnavailableSpeechToolkit::loadModels(const std::filesystem::path&,
                                                                     const SpeechToolkitProgressHandler&,
                                                                     std::stop_token) {
    throw SpeechToolkitError(kUnavailableText);
}

std::unique_ptr<SpeechRecognizer> UnavailableSpeechToolkit::makeRecognizer(std::shared_ptr<SpeechModelSet>) {
    throw SpeechToolkitError(kUnavailableText);
}

std::unique_ptr<SpeechDecoderState> UnavailableSpeechToolkit::makeDecoderState(int) {
    throw SpeechToolkitError(kUnavailableText);
}

}  // namespace tessarine
