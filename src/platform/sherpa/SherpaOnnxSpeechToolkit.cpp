/*
 * Turns windows of audio samples into text with token timings, running a transducer model through
 * the sherpa-onnx C functions. downloadModels() fetches the manifest's files, loadModels() checks
 * them and builds one native recogniser, and makeRecognizer() and makeDecoderState() supply the
 * two objects a transcription needs. The recogniser sits in a model set shared by reference count,
 * whose mutex lets one decode run at a time. A library that failed to load is remembered by the
 * constructor and reported by the calls that need it.
 */
#include "platform/sherpa/SherpaOnnxSpeechToolkit.h"

#include "platform/ModelSnapshot.h"
#include "platform/UnavailableSpeechToolkit.h"
#include "platform/Unicode.h"
#include "platform/hub/Sha256.h"
#include "platform/linux/CpuTopology.h"
#include "platform/sherpa/OnnxModelInfo.h"
#include "platform/sherpa/SherpaOnnxLibrary.h"
#include "platform/sherpa/TransducerTokenTable.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tessarine {

namespace {

constexpr const char* kName = "SherpaOnnxSpeechToolkit: ";
// Encoder frames last 10 ms before subsampling.
constexpr double kFeatureFrameSeconds = 0.01;
// Checking a file's SHA-256 reports progress every this many bytes.
constexpr std::uint64_t kProgressStep = 32 * 1024 * 1024;
// These texts complete a sentence begun by fileError(). Their promise of a new download holds
// because forgetDownload() is called before either is thrown.
constexpr const char* kDamagedSize =
    "is incomplete or damaged (its size is not the downloaded one); it will be downloaded again the next time the "
    "model is loaded";
constexpr const char* kDamagedHash =
    "is damaged (its SHA-256 is not the expected one); it will be downloaded again the next time the model is "
    "loaded";

std::string fileError(const std::string& name, const std::string& why) { return "the model file " + name + " " + why; }

// Texts from the library with any malformed UTF-8 replaced by U+FFFD, so
// they are safe to store and show.
std::string validUtf8(const char* raw) {
    if (!raw) return {};
    return unicode::encode(unicode::decode(raw));
}

// Hashes the file in blocks of 1 MiB, so memory use does not grow with the model and a stop
// request is noticed between blocks. onBytes gets the size of each block, not a running total.
std::string sha256Of(const std::filesystem::path& file, const std::function<void(std::uint64_t)>& onBytes,
                     const std::stop_token& stop) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SpeechToolkitError(fileError(file.filename().string(), "cannot be read"));
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the stream's fail state, yet gcount() still
    // counts its bytes. A file of 2.5 MiB therefore gives blocks of 1, 1 and 0.5 MiB before the
    // loop ends.
    while (in) {
        if (stop.stop_requested()) throw SpeechToolkitCancelled();
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        hash.update(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)));
        onBytes(static_cast<std::uint64_t>(got));
    }
    // The loop ends the same way at the end of the file and on a read error. Without this test a
    // failing disk would yield the hash of a part, which the caller would take for a damaged
    // download.
    if (in.bad()) throw SpeechToolkitError(fileError(file.filename().string(), "cannot be read"));
    return hash.hexDigest();
}

void report(const SpeechToolkitProgressHandler& progress, SpeechToolkitProgress value) {
    if (progress) progress(value);
}

// What the checked model files told about the model.
struct CheckedModel {
    // Turns the token texts of a result back into ids.
    TransducerTokenTable tokens;
    int decoderLayers = 0;
    int featureDim = 0;
    // Seconds covered by one encoder output step; fill() uses it as a token's length when the
    // library gives no duration.
    double frameSeconds = 0;
};

// Owns the native recogniser and destroys it with the last reference. It holds the library object
// too, because the destructor calls through that object's function pointer. Copying is deleted, as
// two owners would destroy the same recogniser twice.
class SherpaModelSet final : public SpeechModelSet {
public:
    SherpaModelSet(std::shared_ptr<const SherpaOnnxLibrary> library,
                   const sherpa::SherpaOnnxOfflineRecognizer* recognizer, CheckedModel model)
        : library(std::move(library)), recognizer(recognizer), model(std::move(model)) {}
    ~SherpaModelSet() override { library->destroyOfflineRecognizer(recognizer); }
    SherpaModelSet(const SherpaModelSet&) = delete;
    SherpaModelSet& operator=(const SherpaModelSet&) = delete;

    const std::shared_ptr<const SherpaOnnxLibrary> library;
    const sherpa::SherpaOnnxOfflineRecognizer* const recognizer;
    const CheckedModel model;
    // One decode at a time through the shared recogniser.
    std::mutex decodeMutex;
};

// Carries no decoder tensors: transcribe() makes a new native stream for each call, and the
// working state belongs to that stream. What this object enforces is that one state serves one
// transcription.
class SherpaDecoderState final : public SpeechDecoderState {
public:
    explicit SherpaDecoderState(int layers) : layers(layers) {}
    const int layers;
    bool used = false;
};

// A light handle on a shared model set. Several recognisers may use the same set; release() drops
// this one's reference, and the native recogniser goes when no reference is left.
class SherpaRecognizer final : public SpeechRecognizer {
public:
    explicit SherpaRecognizer(std::shared_ptr<SherpaModelSet> models) : models_(std::move(models)) {}

    int decoderLayerCount() const override {
        if (!models_) throw SpeechToolkitError("the recogniser has been released");
        return models_->model.decoderLayers;
    }

    // Makes a stream, feeds it the whole window, decodes, copies the result out and frees both
    // native objects. Argument checks come before the lock, so a refused call does not wait for
    // another decode.
    SpeechTranscription transcribe(std::span<const float> samples, SpeechDecoderState& state) override {
        if (!models_) throw SpeechToolkitError("the recogniser has been released");
        auto* ours = dynamic_cast<SherpaDecoderState*>(&state);
        if (!ours) throw SpeechToolkitError("the decoder state was not made by this toolkit");
        if (ours->used) throw SpeechToolkitError("a decoder state serves one transcription only");
        // Set before the length checks, so a window that is refused or too short to decode uses up
        // the state as well.
        ours->used = true;
        // The limit also keeps the sample count well inside the 32-bit integer that the library
        // takes.
        if (samples.size() > SherpaOnnxSpeechToolkit::kMaximumSamples)
            throw SpeechToolkitError("a window holds at most 128,000 samples");

        SpeechTranscription transcription;
        transcription.duration = static_cast<double>(samples.size()) / SherpaOnnxSpeechToolkit::kSampleRate;
        // A window too short to decode is not an error: it returns with its duration set and no
        // decoding done.
        if (samples.size() < SherpaOnnxSpeechToolkit::kMinimumSamples) return transcription;

        const SherpaOnnxLibrary& library = *models_->library;
        // Held until the function returns, so the result is also copied and freed before another
        // thread's decode starts.
        std::lock_guard lock(models_->decodeMutex);
        // Declared outside the try block so that each exit path can free whatever has been made by
        // then; null means not made yet.
        const sherpa::SherpaOnnxOfflineStream* stream = nullptr;
        const sherpa::SherpaOnnxOfflineRecognizerResult* result = nullptr;
        try {
            stream = library.createOfflineStream(models_->recognizer);
            if (!stream) throw SpeechToolkitError("the recogniser made no stream");
            library.acceptWaveformOffline(stream, SherpaOnnxSpeechToolkit::kSampleRate, samples.data(),
                                          static_cast<std::int32_t>(samples.size()));
            library.decodeOfflineStream(models_->recognizer, stream);
            result = library.getOfflineStreamResult(stream);
            if (!result) throw SpeechToolkitError("the recogniser gave no result");
            // Has to come before destroy(): the texts and arrays are reached through pointers in
            // the result, and fill() copies them into our own strings and numbers.
            fill(*result, transcription);
        } catch (const SpeechToolkitError&) {
            // The toolkit's own errors keep their wording; other standard exceptions are wrapped
            // below, so callers see one error type.
            destroy(library, stream, result);
            throw;
        } catch (const std::exception& error) {
            destroy(library, stream, result);
            throw SpeechToolkitError(std::string("the recogniser failed: ") + error.what());
        }
        destroy(library, stream, result);
        return transcription;
    }

    void release() override { models_.reset(); }

private:
    static void destroy(const SherpaOnnxLibrary& library, const sherpa::SherpaOnnxOfflineStream* stream,
                        const sherpa::SherpaOnnxOfflineRecognizerResult* result) {
        // Frees in the reverse order of creation, the result before the stream it came from. Null
        // pointers are skipped, which makes this usable after a failure at any step.
        if (result) library.destroyOfflineRecognizerResult(result);
        if (stream) library.destroyOfflineStream(stream);
    }

    // Copies text, token timings and confidence into the toolkit's own types. Numbers from the
    // library are checked for being finite and put in range first, so no NaN reaches the caller.
    void fill(const sherpa::SherpaOnnxOfflineRecognizerResult& result, SpeechTranscription& out) const {
        out.text = validUtf8(result.text);
        const int count = result.count;
        // Timings need a count, the token texts and the start times together. If one is lacking,
        // the text is kept without timings, and its confidence is 1, or 0 when the text is empty.
        if (count > 0 && result.tokens_arr && result.timestamps) {
            const CheckedModel& model = models_->model;
            out.tokenTimings.reserve(static_cast<std::size_t>(count));
            double confidenceSum = 0;
            for (int i = 0; i < count; ++i) {
                const char* raw = result.tokens_arr[i] ? result.tokens_arr[i] : "";
                SpeechTokenTiming token;
                token.text = validUtf8(raw);
                // Looked up by the raw bytes, because a text whose malformed bytes were replaced
                // by U+FFFD would no longer match its table entry. A token that is not in the
                // table gets -1.
                token.tokenId = model.tokens.idOf(raw).value_or(-1);
                const double start = std::isfinite(result.timestamps[i]) ? result.timestamps[i] : 0.0;
                double duration = model.frameSeconds;
                // A missing or non-finite duration leaves the length of one encoder step in place.
                if (result.durations && std::isfinite(result.durations[i])) duration = result.durations[i];
                // Negative times are raised to 0, so a token never ends before it starts. A start
                // of 1.2 s with a duration of 0.08 s ends at 1.28 s.
                token.start = std::max(start, 0.0);
                token.end = token.start + std::max(duration, 0.0);
                // Full confidence stands when the library gives no usable log probability.
                // Otherwise the natural log is undone: -0.105 becomes about 0.9, and a value
                // slightly above 0 is cut to 1.
                token.confidence = 1.0f;
                if (result.ys_log_probs && std::isfinite(result.ys_log_probs[i]))
                    token.confidence = static_cast<float>(std::clamp(std::exp(result.ys_log_probs[i]), 0.0f, 1.0f));
                confidenceSum += token.confidence;
                out.tokenTimings.push_back(std::move(token));
            }
            // The plain mean over the tokens: 0.9 and 0.7 give 0.8. The branch guarantees a count
            // above 0, so there is no division by zero.
            out.confidence = static_cast<float>(confidenceSum / count);
        } else {
            out.confidence = out.text.empty() ? 0.0f : 1.0f;
        }
    }

    std::shared_ptr<SherpaModelSet> models_;
};

// The checks before the library sees the files.
class ModelCheck {
public:
    // Manifest, folder and progress handler are kept as references, so the object must not outlive
    // the call that made it. The download record is read once here and serves all later lookups.
    ModelCheck(const TransducerModelManifest& manifest, const std::filesystem::path& folder,
               const SpeechToolkitProgressHandler& progress, std::stop_token stop)
        : manifest_(manifest),
          folder_(folder),
          progress_(progress),
          stop_(std::move(stop)),
          snapshot_(ModelSnapshot::read(folder)) {}

    // Files come before contents, so a damaged download is reported as damage and its record
    // dropped, rather than surfacing as a parse error.
    CheckedModel run() {
        checkFiles();
        return checkContents();
    }

private:
    // One file to be checked. An empty expectedHash means that its size was compared with the
    // download record and no hash is known.
    struct Planned {
        TransducerModelManifest::File file;
        std::uint64_t size = 0;
        std::string expectedHash;
    };

    // Null when there is no download record or it does not name the file. The pointer goes into
    // snapshot_ and lives as long as this object.
    const ModelSnapshot::File* listed(const std::string& name) const {
        if (!snapshot_) return nullptr;
        for (const ModelSnapshot::File& entry : snapshot_->files)
            if (entry.path == name) return &entry;
        return nullptr;
    }

    // Works in two passes. The first looks at presence, size and expected hash of all the files,
    // so a missing one is found before any time goes into hashing; the second reads and hashes
    // them.
    void checkFiles() {
        std::vector<Planned> planned;
        std::uint64_t total = 0;
        for (const TransducerModelManifest::File& file : manifest_.files()) {
            const std::filesystem::path path = folder_ / file.name;
            std::error_code ec;
            // symlink_status does not follow links, so a symbolic link is refused here even when
            // it points to a regular file.
            if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
                throw SpeechToolkitError(fileError(file.name, "is missing from " + folder_.string()));
            const std::uintmax_t size = std::filesystem::file_size(path, ec);
            if (ec) throw SpeechToolkitError(fileError(file.name, "cannot be read"));
            const ModelSnapshot::File* entry = listed(file.name);
            // Comparing sizes costs no reading, so a download that was cut short is caught at
            // once.
            if (entry && static_cast<std::uintmax_t>(entry->size) != size) {
                forgetDownload();
                throw SpeechToolkitError(fileError(file.name, kDamagedSize));
            }
            // The manifest's hash outranks the one in the download record. With neither, a file
            // named in the record passes on its size alone, while a file the record does not name
            // is refused, as nothing would vouch for it.
            Planned plan{file, size, file.sha256};
            if (plan.expectedHash.empty() && entry) plan.expectedHash = entry->sha256;
            if (plan.expectedHash.empty() && !entry)
                throw SpeechToolkitError(fileError(file.name,
                                                   "has no checksum to be checked against (it was not "
                                                   "downloaded by this program); download the model again"));
            // Counts just the files that will be hashed, so that the fraction can reach its full
            // half.
            if (!plan.expectedHash.empty()) total += size;
            planned.push_back(std::move(plan));
        }

        // Checking takes the first half of the load's progress.
        std::uint64_t done = 0, reported = 0;
        // With 300 of 600 MiB hashed this reports 0.25. Raising total to at least 1 avoids
        // dividing zero by zero when no file has a hash.
        const auto reportChecked = [&] {
            report(progress_, {0.5 * static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1)),
                               SpeechToolkitProgress::Phase::checking, 0, 0, manifest_.displayName});
            reported = done;
        };
        reportChecked();
        for (const Planned& plan : planned) {
            if (plan.expectedHash.empty()) continue;  // checked by its size above
            const std::string actual = sha256Of(
                folder_ / plan.file.name,
                [&](std::uint64_t bytes) {
                    // The counters run on across files, so reports follow the bytes read and not
                    // file boundaries. A remainder below one step goes unreported here;
                    // loadModels() reports 0.5 after the check.
                    done += bytes;
                    if (done - reported >= kProgressStep) reportChecked();
                },
                stop_);
            if (actual != plan.expectedHash) {
                forgetDownload();
                throw SpeechToolkitError(fileError(plan.file.name, kDamagedHash));
            }
        }
    }

    // The folder no longer counts as a complete download, so the next
    // download fetches the model again; the files stay until it replaces them.
    void forgetDownload() const {
        // A failed removal is ignored, because the caller is about to throw the damage error,
        // which matters more.
        std::error_code ec;
        std::filesystem::remove(folder_ / ModelSnapshot::kFileName, ec);
    }

    // Puts the file's name in front of the parser's message and turns it into the toolkit's error
    // type.
    OnnxModelInfo readOnnx(const TransducerModelManifest::File& file) const {
        try {
            return OnnxModelInfo::read(folder_ / file.name);
        } catch (const OnnxModelError& error) {
            throw SpeechToolkitError(fileError(file.name, error.what()));
        }
    }

    // Compares the files with each other, not just one by one: encoder metadata, joiner output and
    // token table must agree on the vocabulary before the library gets them.
    CheckedModel checkContents() const {
        const OnnxModelInfo encoder = readOnnx(manifest_.encoder);
        // The result is dropped on purpose: reading throws when the decoder is malformed, and
        // nothing else is needed from it.
        readOnnx(manifest_.decoder);
        const OnnxModelInfo joiner = readOnnx(manifest_.joiner);

        // Fetches an encoder entry that must exist and lie between low and high, both included.
        // The upper bounds used here all fit an int, which makes the narrowing lossless.
        const auto required = [&](const char* key, std::int64_t low, std::int64_t high) {
            const std::optional<std::int64_t> value = encoder.integer(key);
            if (!value)
                throw SpeechToolkitError(fileError(manifest_.encoder.name, std::string("lacks the metadata ") + key));
            if (*value < low || *value > high)
                throw SpeechToolkitError(fileError(manifest_.encoder.name, std::string("has an implausible ") + key));
            return static_cast<int>(*value);
        };
        const int vocabulary = required("vocab_size", 1, 1'000'000);
        const int subsampling = required("subsampling_factor", 1, 64);
        const int layers = required("pred_rnn_layers", 1, 16);
        // Called for its check alone; the value is not used further.
        required("pred_hidden", 1, 65536);
        // Parakeet models take 128 mel features; an export that says so
        // itself is taken at its word.
        int featureDim = 128;
        // An entry that is present but not a whole number is refused, not replaced by 128.
        if (encoder.metadata.contains("feat_dim")) featureDim = required("feat_dim", 1, 1024);
        const auto url = encoder.metadata.find("url");
        // The search is case-sensitive, and a model without the entry is refused too.
        if (url == encoder.metadata.end() || url->second.find("tdt") == std::string::npos)
            throw SpeechToolkitError(fileError(manifest_.encoder.name, "is not a TDT transducer encoder"));

        // vocab_size counts the tokens without the blank. The joiner's last
        // dimension holds the token scores, then the durations; the library
        // reads it from the graph (a symbolic one is taken at run time).
        const std::int64_t withBlank = static_cast<std::int64_t>(vocabulary) + 1;
        const std::vector<std::int64_t>& shape = joiner.firstOutputShape;
        // With a vocab_size of 8192, withBlank is 8193: a last dimension of 8198 leaves five
        // duration scores and passes, 8193 leaves none and is refused. A symbolic dimension, -1,
        // passes because its size is not known yet.
        if (shape.empty() || (shape.back() >= 0 && shape.back() <= withBlank))
            throw SpeechToolkitError(fileError(manifest_.joiner.name,
                                               "gives no token durations (not a TDT joiner "
                                               "for this encoder)"));

        // The lambda lets the table be initialised directly while its own error type is still
        // translated.
        TransducerTokenTable tokens = [&] {
            try {
                return TransducerTokenTable::read(folder_ / manifest_.tokens.name);
            } catch (const TokenTableError& error) {
                throw SpeechToolkitError(error.what());
            }
        }();
        // A table of another size belongs to another vocabulary, and its ids and texts would not
        // line up with the model's scores.
        if (tokens.size() != withBlank)
            throw SpeechToolkitError("tokens.txt holds " + std::to_string(tokens.size()) +
                                     " tokens, but the encoder "
                                     "expects " +
                                     std::to_string(withBlank));

        // A subsampling factor of 8 gives 0.01 × 8 = 0.08 s for each encoder step.
        return CheckedModel{std::move(tokens), layers, featureDim, kFeatureFrameSeconds * subsampling};
    }

    const TransducerModelManifest& manifest_;
    const std::filesystem::path& folder_;
    const SpeechToolkitProgressHandler& progress_;
    const std::stop_token stop_;
    const std::optional<ModelSnapshot> snapshot_;
};

// Decides from the download record alone: it must be complete, come from the manifest's repository
// and revision, and name each manifest file. A changed revision therefore leads to a new download.
// Sizes and hashes are left to ModelCheck at load time.
bool isDownloaded(const TransducerModelManifest& manifest, const std::filesystem::path& folder) {
    if (!ModelSnapshot::isComplete(folder)) return false;
    const std::optional<ModelSnapshot> snapshot = ModelSnapshot::read(folder);
    if (!snapshot || snapshot->repository != manifest.repository.text() || snapshot->revision != manifest.revision)
        return false;
    for (const TransducerModelManifest::File& file : manifest.files()) {
        const bool present = std::any_of(snapshot->files.begin(), snapshot->files.end(),
                                         [&](const ModelSnapshot::File& entry) { return entry.path == file.name; });
        if (!present) return false;
    }
    return true;
}

}  // namespace

SherpaOnnxSpeechToolkit::Configuration SherpaOnnxSpeechToolkit::Configuration::standard() {
    Configuration configuration;
    configuration.library = SherpaOnnxLibrary::defaultFolder() / SherpaOnnxLibrary::kFileName;
    configuration.model = TransducerModelManifest::parakeetTdtV3();
    return configuration;
}

// Two physical cores give 2 and eight give 4. With the physical count unknown, 16 hardware threads
// give 4, and 0, which the standard library returns when it cannot tell, gives 1.
int SherpaOnnxSpeechToolkit::defaultThreads(std::optional<int> physicalCores, unsigned hardwareThreads) {
    // Intra-op threads beyond the physical cores only share a core's
    // arithmetic units with each other; beyond four, a window gains little
    // and the video being watched loses cores.
    const int cores = physicalCores ? *physicalCores : static_cast<int>(std::min(hardwareThreads, 64u));
    return std::clamp(cores, 1, 4);
}

int SherpaOnnxSpeechToolkit::defaultThreads() {
    return defaultThreads(CpuTopology::physicalCores(), std::thread::hardware_concurrency());
}

// Looks only at whether the library file exists. One that exists but cannot be used still gives
// the real toolkit, whose calls then say what is wrong.
std::unique_ptr<SpeechToolkit> SherpaOnnxSpeechToolkit::makeDefault(ModelHubClient& hub, Log& log) {
    Configuration configuration = Configuration::standard();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(configuration.library, ec))
        return std::make_unique<UnavailableSpeechToolkit>();
    return std::make_unique<SherpaOnnxSpeechToolkit>(hub, log, std::move(configuration));
}

SherpaOnnxSpeechToolkit::SherpaOnnxSpeechToolkit(ModelHubClient& hub, Log& log)
    : SherpaOnnxSpeechToolkit(hub, log, Configuration::standard()) {}

// Does not throw when the library fails to load: the reason is logged and kept, and
// requireLibrary() throws it when the library is needed.
SherpaOnnxSpeechToolkit::SherpaOnnxSpeechToolkit(ModelHubClient& hub, Log& log, Configuration configuration)
    : hub_(hub), log_(log), configuration_(std::move(configuration)) {
    try {
        library_ = SherpaOnnxLibrary::load(configuration_.library);
    } catch (const SpeechToolkitError& error) {
        libraryProblem_ = error.description();
        log_.line(std::string("⚠️ ") + kName + libraryProblem_);
    }
}

SherpaOnnxSpeechToolkit::~SherpaOnnxSpeechToolkit() = default;

// A configured count above 0 is taken as it is, without the cap of four; 0 or less selects the
// default.
int SherpaOnnxSpeechToolkit::threads() const {
    return configuration_.threads > 0 ? configuration_.threads : defaultThreads();
}

const SherpaOnnxLibrary& SherpaOnnxSpeechToolkit::requireLibrary() const {
    if (!library_) throw SpeechToolkitError(libraryProblem_);
    return *library_;
}

// Returns the model's own folder below `folder`. The version argument is unnamed because the
// configured manifest alone decides which model is fetched.
std::filesystem::path SherpaOnnxSpeechToolkit::downloadModels(const std::filesystem::path& folder,
                                                              TransducerModelVersion,
                                                              const SpeechToolkitProgressHandler& progress,
                                                              std::stop_token stop) {
    // No point fetching hundreds of megabytes for a library that cannot run them.
    requireLibrary();
    const TransducerModelManifest& manifest = configuration_.model;
    std::filesystem::path destination = folder / manifest.folderName();
    if (isDownloaded(manifest, destination)) return destination;

    const int total = static_cast<int>(manifest.files().size());
    report(progress, {0.0, SpeechToolkitProgress::Phase::listing, 0, total, {}});
    std::error_code ec;
    // An existing folder is not an error, so this also serves later downloads.
    std::filesystem::create_directories(folder, ec);
    if (ec) throw SpeechToolkitError("the models folder " + folder.string() + " cannot be made: " + ec.message());

    ModelDownloadRequest request;
    request.repository = manifest.repository;
    request.revision = manifest.revision;
    request.destination = destination;
    request.cacheRoot = folder;
    // The exact file names serve as patterns, which limits the request to what the manifest needs.
    for (const TransducerModelManifest::File& file : manifest.files()) request.patterns.push_back(file.name);
    request.requiredExtension = "onnx";
    // Both run on this thread, during the hub's download.
    int completed = 0;
    // The two callbacks share these, so each report carries the latest value of both: a finished
    // file repeats the last fraction, and a new fraction repeats the last file count.
    double fraction = 0;
    request.progress = [&](double value) {
        fraction = value;
        report(progress, {fraction, SpeechToolkitProgress::Phase::downloading, completed, total, {}});
    };
    request.fileCompleted = [&](int files, int) {
        // Capped so that a report never shows more files completed than its total.
        completed = std::min(files, total);
        report(progress, {fraction, SpeechToolkitProgress::Phase::downloading, completed, total, {}});
    };
    request.stop = stop;

    log_.line(std::string(kName) + "downloading " + manifest.repository.text() + " (" + manifest.revision + ")");
    ModelDownloadResult result;
    try {
        result = hub_.download(request);
    } catch (const ModelHubError& error) {
        // Cancelling gets its own exception type, so a caller can tell a requested stop from a
        // failed download.
        if (error.errorCase() == ModelHubError::Case::cancelled) throw SpeechToolkitCancelled();
        throw SpeechToolkitError(error.description());
    }
    // A download that ends without error is still accepted only if its result lists each file of
    // the manifest.
    for (const TransducerModelManifest::File& file : manifest.files())
        if (std::find(result.files.begin(), result.files.end(), file.name) == result.files.end())
            throw SpeechToolkitError("the model repository " + manifest.repository.text() + " lacks " + file.name);
    log_.line(std::string(kName) + "downloaded " + manifest.repository.text() + " at " + result.commit);
    return destination;
}

// Checks the files, fills the configuration and creates the native recogniser. The check reports
// up to half of the progress and creating the recogniser accounts for the rest.
std::shared_ptr<SpeechModelSet> SherpaOnnxSpeechToolkit::loadModels(const std::filesystem::path& folder,
                                                                    const SpeechToolkitProgressHandler& progress,
                                                                    std::stop_token stop) {
    const SherpaOnnxLibrary& library = requireLibrary();
    const TransducerModelManifest& manifest = configuration_.model;
    CheckedModel checked = ModelCheck(manifest, folder, progress, stop).run();
    // The last point where a stop request takes effect: the library call below takes no stop token
    // and runs to its end.
    if (stop.stop_requested()) throw SpeechToolkitCancelled();
    report(progress, {0.5, SpeechToolkitProgress::Phase::compiling, 0, 0, manifest.displayName});

    // Named strings, because the configuration stores bare pointers into them. Pointers taken from
    // temporaries would dangle before the library reads them.
    const std::string encoder = (folder / manifest.encoder.name).string();
    const std::string decoder = (folder / manifest.decoder.name).string();
    const std::string joiner = (folder / manifest.joiner.name).string();
    const std::string tokens = (folder / manifest.tokens.name).string();

    // The braces zero the whole struct, so fields not set below reach the library as null or 0 and
    // not as stray memory.
    sherpa::SherpaOnnxOfflineRecognizerConfig config{};
    config.feat_config.sample_rate = kSampleRate;
    // Taken from the checked model, so the features fit what its encoder expects.
    config.feat_config.feature_dim = checked.featureDim;
    config.model_config.transducer.encoder = encoder.c_str();
    config.model_config.transducer.decoder = decoder.c_str();
    config.model_config.transducer.joiner = joiner.c_str();
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = threads();
    config.model_config.debug = configuration_.debug ? 1 : 0;
    config.model_config.provider = "cpu";
    config.model_config.model_type = "nemo_transducer";
    config.decoding_method = "greedy_search";

    const sherpa::SherpaOnnxOfflineRecognizer* recognizer = nullptr;
    try {
        // Failure can show in two ways, an exception or a null pointer, and both end as a
        // SpeechToolkitError.
        recognizer = library.createOfflineRecognizer(&config);
    } catch (const std::exception& error) {
        throw SpeechToolkitError(std::string("the sherpa-onnx library cannot load the model: ") + error.what());
    }
    if (!recognizer)
        throw SpeechToolkitError("the sherpa-onnx library refused the model in " + folder.string() +
                                 " (its reasons are on standard error)");
    // From here the model set owns the recogniser. `checked` has been moved from and must not be
    // read below.
    auto models = std::make_shared<SherpaModelSet>(library_, recognizer, std::move(checked));
    report(progress, {1.0, SpeechToolkitProgress::Phase::compiling, 0, 0, manifest.displayName});
    log_.line(std::string(kName) + manifest.displayName + " loaded (sherpa-onnx " + library.version() + ", " +
              std::to_string(threads()) + " threads)");
    return models;
}

std::unique_ptr<SpeechRecognizer> SherpaOnnxSpeechToolkit::makeRecognizer(std::shared_ptr<SpeechModelSet> models) {
    requireLibrary();
    // The cast gives null both for a null set and for one made by another toolkit, so one test
    // refuses both.
    auto ours = std::dynamic_pointer_cast<SherpaModelSet>(models);
    if (!ours) throw SpeechToolkitError("the model set was not loaded by this toolkit");
    return std::make_unique<SherpaRecognizer>(std::move(ours));
}

// Accepts a count such as decoderLayerCount() returns. Each transcription needs a new state, as
// transcribe() refuses a used one.
std::unique_ptr<SpeechDecoderState> SherpaOnnxSpeechToolkit::makeDecoderState(int layerCount) {
    if (layerCount < 1) throw SpeechToolkitError("a decoder state has at least one layer");
    return std::make_unique<SherpaDecoderState>(layerCount);
}

}  // namespace tessarine
