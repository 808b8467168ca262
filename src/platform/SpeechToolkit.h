#pragma once
// The on-device speech toolkit that runs the transducer model: it downloads
// the model set into a folder with progress, loads it, makes recognisers
// from it, and transcribes windows of 16 kHz mono samples with a decoder
// state that the caller holds, into text with per-token timings.
//
// The transducer engine uses it in this order: downloadModels, loadModels,
// makeRecognizer, SpeechRecognizer::decoderLayerCount, makeDecoderState (once
// per window), SpeechRecognizer::transcribe, SpeechRecognizer::release.
//
// Threading: every operation may be called from any thread and blocks until
// it is done; the progress handler is called on a thread of the toolkit's
// choosing. One recogniser is used by one thread at a time; a loaded model
// set may be shared by several recognisers. Failures are thrown as
// SpeechToolkitError. Downloading and loading take a stop token: once it is
// stopped they end soon (within a second) with SpeechToolkitCancelled,
// leaving the files as they were before the call.
//
// Implementations: SherpaOnnxSpeechToolkit (platform/sherpa/), the
// UnavailableSpeechToolkit that stands in when its library is missing (every
// load fails with the reason), and testing::ScriptedSpeechToolkit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace tessarine {

// A failure of the toolkit, with a description the learner may read.
class SpeechToolkitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string description() const { return what(); }
};

// A download or load given up because its stop token was stopped.
class SpeechToolkitCancelled : public SpeechToolkitError {
public:
    SpeechToolkitCancelled() : SpeechToolkitError("préparation annulée") {}
};

// Which transducer model set to fetch.
enum class TransducerModelVersion { v3 };

// Where a preparation stands.
struct SpeechToolkitProgress {
    enum class Phase {
        downloading,  // completedFiles of totalFiles fetched
        checking,     // the files of modelName being checked before the load
        compiling,    // modelName being compiled for this machine
        listing,      // listing the files of the model set
    };
    double fractionCompleted = 0;  // 0 to 1
    Phase phase = Phase::listing;
    int completedFiles = 0;
    int totalFiles = 0;
    std::string modelName;
};
using SpeechToolkitProgressHandler = std::function<void(const SpeechToolkitProgress&)>;

// One token of a transcription. Times are seconds from the first sample of
// the window; a leading space in `text` starts a new word.
struct SpeechTokenTiming {
    std::string text;
    int tokenId = 0;
    double start = 0;
    double end = 0;
    float confidence = 0;  // 0 to 1
};

struct SpeechTranscription {
    std::string text;
    float confidence = 0;  // of the whole text, 0 to 1
    double duration = 0;   // seconds of audio transcribed
    std::vector<SpeechTokenTiming> tokenTimings;
};

// A loaded model set; opaque to its users, shared by the recognisers made
// from it.
class SpeechModelSet {
public:
    virtual ~SpeechModelSet() = default;
};

// The decoder's recurrent state for one transcription, owned by the caller
// and zeroed when made.
class SpeechDecoderState {
public:
    virtual ~SpeechDecoderState() = default;
};

// A recogniser with a model set loaded into it.
class SpeechRecognizer {
public:
    // Releases the model resources if release() was not called.
    virtual ~SpeechRecognizer() = default;

    // Layers of the decoder's state (1 or 2, by model).
    virtual int decoderLayerCount() const = 0;
    // Transcribes up to 128,000 samples at 16 kHz, without a language hint,
    // with `state` as the decoder's starting state (it is updated in place).
    virtual SpeechTranscription transcribe(std::span<const float> samples, SpeechDecoderState& state) = 0;
    // Frees the model resources; the recogniser cannot be used afterwards.
    virtual void release() = 0;
};

class SpeechToolkit {
public:
    virtual ~SpeechToolkit() = default;

    // Name of the toolkit's own folder in the user's data folder.
    virtual std::string folderName() const = 0;

    // Fetches the model set of `version` into `folder` (files already there
    // are not fetched again) and returns the folder that holds it. The
    // downloading reports count the files as each one is complete.
    virtual std::filesystem::path downloadModels(const std::filesystem::path& folder, TransducerModelVersion version,
                                                 const SpeechToolkitProgressHandler& progress,
                                                 std::stop_token stop = {}) = 0;
    // Loads the model set in `folder` with the toolkit's default compute
    // configuration. A file that fails its check makes the folder count as
    // not downloaded, so that the next downloadModels fetches it again.
    virtual std::shared_ptr<SpeechModelSet> loadModels(const std::filesystem::path& folder,
                                                       const SpeechToolkitProgressHandler& progress,
                                                       std::stop_token stop = {}) = 0;
    // A recogniser with the default configuration (16 kHz input) and the
    // model set loaded into it.
    virtual std::unique_ptr<SpeechRecognizer> makeRecognizer(std::shared_ptr<SpeechModelSet> models) = 0;
    // A zeroed decoder state of `layerCount` layers.
    virtual std::unique_ptr<SpeechDecoderState> makeDecoderState(int layerCount) = 0;
};

}  // namespace tessarine
