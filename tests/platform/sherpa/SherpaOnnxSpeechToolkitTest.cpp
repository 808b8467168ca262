/*
 * Runs the speech toolkit from download to decoded text on a small synthetic model whose tokens,
 * times and durations are scripted. The fixture gives each test a fresh copy of the model, a
 * capturing log and a fake hub, and the toolkits built by makeToolkit share them. The usual path
 * is downloadModels or the copied folder, then loadModels, makeRecognizer, and a new decoder state
 * for each window. Further groups spoil the model before loading, drive the download through
 * failures and stops, and swap in a library of the wrong release.
 */
#include "platform/sherpa/SherpaOnnxSpeechToolkit.h"

#include "platform/Files.h"
#include "platform/ModelSnapshot.h"
#include "platform/hub/Sha256.h"
#include "support/SyntheticTdtModel.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeModelHubClient.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::SyntheticTdtModel;

// Tolerance for token times in seconds, a tenth of a millisecond.
constexpr double kTime = 1e-4;

// A quiet 440 Hz sine at 16 kHz, so 16000 samples make one second and 128000 make the 8 s window.
// The words expected from it come from the model's script; the length decides how far into the
// script decoding gets.
std::vector<float> tone(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
    return out;
}

std::string sha256(const std::string& contents) {
    Sha256 hash;
    hash.update(contents);
    return hash.hexDigest();
}

// The text the library shows for a scripted symbol: a leading "▁" is a space.
std::string shown(const std::string& symbol) {
    // The three UTF-8 bytes of U+2581. Cutting off size() bytes removes the whole character, not a
    // part of it.
    const std::string wordStart = "\xE2\x96\x81";
    return symbol.starts_with(wordStart) ? " " + symbol.substr(wordStart.size()) : symbol;
}

// Base for the tests that need a toolkit. GoogleTest builds a new fixture for each test, so a test
// may damage its model files or change the hub without affecting the next.
class SherpaOnnxSpeechToolkitTest : public ::testing::Test {
protected:
    SherpaOnnxSpeechToolkitTest() { SyntheticTdtModel::copyInto(modelFolder()); }

    std::filesystem::path modelFolder() const { return dir_ / "model"; }

    // The standard configuration with the synthetic model in place of the real one. The thread
    // count is fixed at 1 so that the log line, which states it, is the same on any machine.
    SherpaOnnxSpeechToolkit::Configuration configuration() const {
        SherpaOnnxSpeechToolkit::Configuration c = SherpaOnnxSpeechToolkit::Configuration::standard();
        c.model = SyntheticTdtModel::manifest();
        c.threads = 1;
        return c;
    }

    // The toolkit gets the fixture's own hub and log, which lets a test script the downloads and
    // read the log lines afterwards. Two toolkits in one test share both.
    std::unique_ptr<SherpaOnnxSpeechToolkit> makeToolkit(SherpaOnnxSpeechToolkit::Configuration c) {
        return std::make_unique<SherpaOnnxSpeechToolkit>(hub_, log_, std::move(c));
    }

    // Makes a new decoder state for the window, since a state that has served one is refused the
    // second time. Its layer count comes from the recogniser, so the two always agree.
    SpeechTranscription transcribe(SpeechToolkit& toolkit, SpeechRecognizer& recognizer, std::size_t samples) {
        const auto state = toolkit.makeDecoderState(recognizer.decoderLayerCount());
        return recognizer.transcribe(tone(samples), *state);
    }

    testsupport::TempDir dir_;
    testing::CapturingLog log_;
    testing::FakeModelHubClient hub_;
};

TEST_F(SherpaOnnxSpeechToolkitTest, DecodesAnEightSecondWindowIntoTheScriptedTokensWithIdsTimesAndDurations) {
    const auto toolkit = makeToolkit(configuration());
    // An empty string means that the library was found and accepted. Nothing below can work
    // otherwise, hence ASSERT.
    ASSERT_EQ(toolkit->libraryProblem(), "");
    std::vector<SpeechToolkitProgress> loading;
    const auto models =
        toolkit->loadModels(modelFolder(), [&](const SpeechToolkitProgress& p) { loading.push_back(p); });
    const auto recognizer = toolkit->makeRecognizer(models);
    EXPECT_EQ(recognizer->decoderLayerCount(), 2);

    // Loading reports the checks as their own phase, then the library load,
    // rising up to 1.
    using Phase = SpeechToolkitProgress::Phase;
    ASSERT_FALSE(loading.empty());
    EXPECT_EQ(loading.front().phase, Phase::checking);
    EXPECT_EQ(loading.back().phase, Phase::compiling);
    for (std::size_t i = 0; i < loading.size(); ++i) {
        EXPECT_TRUE(loading[i].phase == Phase::checking || loading[i].phase == Phase::compiling);
        EXPECT_EQ(loading[i].modelName, "synthetic TDT");
        if (i > 0) {
            // Equal neighbours are allowed, falling ones are not. The next check lets the phase go
            // from checking to compiling but not back.
            EXPECT_GE(loading[i].fractionCompleted, loading[i - 1].fractionCompleted);
            EXPECT_FALSE(loading[i - 1].phase == Phase::compiling && loading[i].phase == Phase::checking);
        }
    }
    EXPECT_DOUBLE_EQ(loading.back().fractionCompleted, 1.0);

    const SpeechTranscription result = transcribe(*toolkit, *recognizer, 128000);
    // The two byte tokens of "ç" are joined into one character in the text, while the unknown
    // token appears as its symbol. In the literal the hex escape ends before the "o", which is not
    // a hex digit.
    EXPECT_EQ(result.text, "hello world, gar\xC3\xA7on a!<unk> bye");
    EXPECT_DOUBLE_EQ(result.duration, 8.0);
    // The bounds leave room for rounding in the model's output, where an exact value would tie the
    // test to one build.
    EXPECT_GT(result.confidence, 0.9f);
    EXPECT_LE(result.confidence, 1.0f);

    const double frame = SyntheticTdtModel::frameSeconds();
    const auto script = SyntheticTdtModel::script();
    // ASSERT, because the loop below indexes both lists by the same number.
    ASSERT_EQ(result.tokenTimings.size(), script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        const SpeechTokenTiming& token = result.tokenTimings[i];
        SCOPED_TRACE(script[i].symbol);
        EXPECT_EQ(token.text, shown(script[i].symbol));
        EXPECT_EQ(token.tokenId, script[i].id);
        // The script counts in encoder frames and the result in seconds, so a token at frame f
        // lasting d frames runs from f to f + d, each times the length of a frame.
        EXPECT_NEAR(token.start, script[i].frame * frame, kTime);
        EXPECT_NEAR(token.end, (script[i].frame + script[i].duration) * frame, kTime);
        EXPECT_GT(token.confidence, 0.9f);
    }
    // The byte tokens of "ç" keep their symbols; " " is the word-start token,
    // "a" and "!" the ordinary ones, not the byte tokens that read alike.
    EXPECT_EQ(result.tokenTimings[5].text, "<0xC3>");
    EXPECT_EQ(result.tokenTimings[8].tokenId, 257);
    EXPECT_THAT(log_.lines(),
                ElementsAre("SherpaOnnxSpeechToolkit: synthetic TDT loaded (sherpa-onnx 2.0.3, 1 threads)"));
}

TEST_F(SherpaOnnxSpeechToolkitTest, ShorterWindowsEndEarlierAndTinyOrOversizedOnesAreNotDecoded) {
    const auto toolkit = makeToolkit(configuration());
    // An empty progress callback is allowed.
    const auto recognizer = toolkit->makeRecognizer(toolkit->loadModels(modelFolder(), {}));

    // A 6 s window ends before the last scripted token (7.2 s).
    const SpeechTranscription six = transcribe(*toolkit, *recognizer, 96000);
    EXPECT_EQ(six.text, "hello world, gar\xC3\xA7on a!<unk>");
    // 96000 samples are 6.0 s, so the token at 7.2 s is lost and those before it stay.
    EXPECT_EQ(six.tokenTimings.size(), SyntheticTdtModel::script().size() - 1);

    // One sample below the minimum gives an empty result, not an error, so callers need no check
    // of their own for a very short rest of audio.
    const SpeechTranscription tiny = transcribe(*toolkit, *recognizer, SherpaOnnxSpeechToolkit::kMinimumSamples - 1);
    EXPECT_EQ(tiny.text, "");
    EXPECT_TRUE(tiny.tokenTimings.empty());

    // One sample more than the 8 s window, which the first test shows to be accepted. Too long is
    // an error, unlike too short.
    EXPECT_THROW(transcribe(*toolkit, *recognizer, 128001), SpeechToolkitError);
}

TEST_F(SherpaOnnxSpeechToolkitTest, DecoderStatesServeOneWindowAndReleasedRecognisersRefuse) {
    const auto toolkit = makeToolkit(configuration());
    const auto recognizer = toolkit->makeRecognizer(toolkit->loadModels(modelFolder(), {}));
    // Two layers, as the synthetic encoder's metadata states. The first call uses the state up,
    // and the second must throw although the audio is the same.
    const auto state = toolkit->makeDecoderState(2);
    recognizer->transcribe(tone(16000), *state);
    EXPECT_THROW(recognizer->transcribe(tone(16000), *state), SpeechToolkitError);

    // A state of a type the toolkit did not make. It has to be recognised and refused, not treated
    // as the toolkit's own; the model set further down is the same case.
    struct Foreign : SpeechDecoderState {
    } foreign;
    EXPECT_THROW(recognizer->transcribe(tone(16000), foreign), SpeechToolkitError);
    EXPECT_THROW(toolkit->makeDecoderState(0), SpeechToolkitError);

    struct ForeignModels : SpeechModelSet {};
    EXPECT_THROW(toolkit->makeRecognizer(std::make_shared<ForeignModels>()), SpeechToolkitError);

    // The call after it makes a fresh decoder state, so the refusal cannot come from the used one
    // above.
    recognizer->release();
    EXPECT_THROW(transcribe(*toolkit, *recognizer, 16000), SpeechToolkitError);
}

TEST_F(SherpaOnnxSpeechToolkitTest, RecognisersOfOneModelSetDecodeFromSeveralThreads) {
    const auto toolkit = makeToolkit(configuration());
    const auto models = toolkit->loadModels(modelFolder(), {});
    // One run on a single thread gives the text that the parallel runs have to match.
    const std::string expected = transcribe(*toolkit, *toolkit->makeRecognizer(models), 128000).text;

    // Sized before the threads start: each thread writes to its own element and the vector never
    // moves, so no lock is needed.
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < texts.size(); ++t)
        threads.emplace_back([&, t] {
            // The model set is shared between the threads, while each has its own recogniser and,
            // through transcribe, its own state for each window.
            const auto recognizer = toolkit->makeRecognizer(models);
            // The bar marks where a run ends, so text that slips from one run into the next shows
            // up in the comparison.
            for (int i = 0; i < 3; ++i) texts[t] += transcribe(*toolkit, *recognizer, 128000).text + "|";
            recognizer->release();
        });
    for (std::thread& thread : threads) thread.join();
    for (const std::string& text : texts) EXPECT_EQ(text, expected + "|" + expected + "|" + expected + "|");
}

// ---- Checks before the library sees the files --------------------------------------

struct ModelFault {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores and
    // must be unique in the list.
    const char* name;
    // Spoils the copied model (and, where it fits, the manifest).
    std::function<void(const std::filesystem::path& folder, TransducerModelManifest& manifest)> spoil;
    // A part of the expected error description, compared with HasSubstr.
    const char* error;
};

// Puts another generated model in place under the usual file name and records its checksum in the
// manifest. Without the new checksum the load would stop at "damaged" and not reach the check of
// the content.
void replaceWithVariant(const std::filesystem::path& folder, TransducerModelManifest::File& file, const char* variant) {
    const std::string contents = readFile(SyntheticTdtModel::generatedFolder() / variant).value();
    atomicWriteFile(folder / file.name, contents);
    file.sha256 = sha256(contents);
}

// Passes the whole token file through edit and writes it back. The checksum follows the new
// content, so the error comes from reading the tokens and not from the SHA-256 check.
void rewriteTokens(const std::filesystem::path& folder, TransducerModelManifest& manifest,
                   const std::function<std::string(std::string)>& edit) {
    const std::string contents = edit(readFile(folder / manifest.tokens.name).value());
    atomicWriteFile(folder / manifest.tokens.name, contents);
    manifest.tokens.sha256 = sha256(contents);
}

class SherpaOnnxSpeechToolkitModelCheck : public SherpaOnnxSpeechToolkitTest,
                                          public ::testing::WithParamInterface<ModelFault> {};

TEST_P(SherpaOnnxSpeechToolkitModelCheck, RefusesTheModelWithAClearError) {
    SherpaOnnxSpeechToolkit::Configuration c = configuration();
    // The fault is put in before the toolkit exists, because the configuration moves into it and
    // changes to the manifest would come too late.
    GetParam().spoil(modelFolder(), c.model);
    const auto toolkit = makeToolkit(std::move(c));
    try {
        toolkit->loadModels(modelFolder(), {});
        // FAIL records the failure and returns; it is not thrown, so the handler below does not
        // mistake it for the expected error.
        FAIL() << "loaded";
    } catch (const SpeechToolkitError& error) {
        EXPECT_THAT(error.description(), HasSubstr(GetParam().error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    SherpaOnnxSpeechToolkit, SherpaOnnxSpeechToolkitModelCheck,
    ::testing::Values(
        ModelFault{"MissingJoiner",
                   [](const auto& folder, auto&) { std::filesystem::remove(folder / "joiner.int8.onnx"); },
                   "the model file joiner.int8.onnx is missing from"},
        ModelFault{"DamagedDecoder",
                   [](const auto& folder, auto&) {
                       std::string contents = readFile(folder / "decoder.int8.onnx").value();
                       // Flips one bit in the middle and keeps the size, so a comparison of sizes
                       // finds nothing and the checksum has to.
                       contents[contents.size() / 2] ^= 0x20;
                       atomicWriteFile(folder / "decoder.int8.onnx", contents);
                   },
                   "the model file decoder.int8.onnx is damaged (its SHA-256 is not the expected one); it will be "
                   "downloaded again the next time the model is loaded"},
        ModelFault{"SizeUnlikeTheDownload",
                   [](const auto& folder, TransducerModelManifest& manifest) {
                       // Without a checksum for this file, the size in the download record is what
                       // is left to check it by. The record claims one byte more than the file
                       // has, while the other files get their true sizes.
                       manifest.tokens.sha256.clear();
                       ModelSnapshot snapshot{"tessarine-tests/synthetic-tdt", "main", "c0ffee", {}};
                       for (const auto& file : manifest.files()) {
                           const auto size = static_cast<std::int64_t>(std::filesystem::file_size(folder / file.name));
                           snapshot.files.push_back({file.name, file.name == "tokens.txt" ? size + 1 : size, {}});
                       }
                       snapshot.write(folder);
                   },
                   "tokens.txt is incomplete or damaged"},
        ModelFault{"NoChecksumToCheck",
                   [](const auto&, TransducerModelManifest& manifest) { manifest.encoder.sha256.clear(); },
                   "encoder.int8.onnx has no checksum to be checked against"},
        ModelFault{"EncoderOfAnotherKind",
                   [](const auto& folder, TransducerModelManifest& manifest) {
                       replaceWithVariant(folder, manifest.encoder, "encoder-no-tdt.int8.onnx");
                   },
                   "encoder.int8.onnx is not a TDT transducer encoder"},
        ModelFault{"EncoderWithoutLayerCount",
                   [](const auto& folder, TransducerModelManifest& manifest) {
                       replaceWithVariant(folder, manifest.encoder, "encoder-no-layers.int8.onnx");
                   },
                   "encoder.int8.onnx lacks the metadata pred_rnn_layers"},
        ModelFault{"JoinerWithoutDurations",
                   [](const auto& folder, TransducerModelManifest& manifest) {
                       replaceWithVariant(folder, manifest.joiner, "joiner-no-durations.int8.onnx");
                   },
                   "joiner.int8.onnx gives no token durations"},
        ModelFault{"MalformedTokenLine",
                   [](const auto& folder, TransducerModelManifest& manifest) {
                       // "<unk> 0" and its line break are 8 bytes. They are replaced by a line of
                       // three fields, and the rest of the file stays as it was.
                       rewriteTokens(folder, manifest, [](std::string text) { return "<unk> x 0\n" + text.substr(8); });
                   },
                   "tokens.txt line 1: a line holds a token and its id, nothing more"},
        ModelFault{"TokenCountUnlikeTheEncoder",
                   [](const auto& folder, TransducerModelManifest& manifest) {
                       // Puts one token in before the blank and moves the blank to id 268. Ids 0
                       // to 268 are 269 tokens, while the encoder's 267 and the blank make 268.
                       rewriteTokens(folder, manifest, [](std::string text) {
                           return text.substr(0, text.find("<blk>")) + "extra 267\n<blk> 268\n";
                       });
                   },
                   "tokens.txt holds 269 tokens, but the encoder expects 268"}),
    [](const ::testing::TestParamInfo<ModelFault>& info) { return std::string(info.param.name); });

// ---- Download ------------------------------------------------------------------------

class SherpaOnnxSpeechToolkitDownload : public SherpaOnnxSpeechToolkitTest {
protected:
    // Fills the hub with the files the manifest names, with the content its checksums were made
    // for, so a download can be loaded afterwards.
    SherpaOnnxSpeechToolkitDownload() {
        std::map<std::string, std::string> files;
        for (const auto& file : SyntheticTdtModel::manifest().files())
            files[file.name] = readFile(SyntheticTdtModel::generatedFolder() / file.name).value();
        hub_.setFiles(files);
    }

    // Kept apart from the model folder that the base fixture fills, so files found here came
    // through the hub.
    std::filesystem::path modelsFolder() const { return dir_ / "Models"; }
};

TEST_F(SherpaOnnxSpeechToolkitDownload, FetchesTheManifestFilesOnceIntoTheModelsFolderAndLoadsThem) {
    const auto toolkit = makeToolkit(configuration());
    // The fractions the hub reports while it downloads; they come back in the first two
    // downloading reports below.
    hub_.setProgress({0.25, 0.5});
    std::vector<SpeechToolkitProgress> reports;
    const auto folder = toolkit->downloadModels(modelsFolder(), TransducerModelVersion::v3,
                                                [&](const SpeechToolkitProgress& p) { reports.push_back(p); });
    // The folder is named after the repository, with the slash turned into an underscore, so one
    // repository takes one folder level.
    EXPECT_EQ(folder, modelsFolder() / "tessarine-tests_synthetic-tdt");

    ASSERT_EQ(hub_.requests().size(), 1u);
    const ModelDownloadRequest request = hub_.requests()[0];
    EXPECT_EQ(request.repository.text(), "tessarine-tests/synthetic-tdt");
    EXPECT_EQ(request.revision, "main");
    EXPECT_EQ(request.destination, folder);
    EXPECT_EQ(request.cacheRoot, modelsFolder());
    EXPECT_THAT(request.patterns,
                ElementsAre("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"));
    EXPECT_EQ(request.requiredExtension, "onnx");

    // Files count as each one is in, not all at once at the end.
    using Phase = SpeechToolkitProgress::Phase;
    // One listing report and the seven downloading ones in the table. ASSERT guards the indexing
    // that follows.
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports[0].phase, Phase::listing);
    // Pairs of fraction and completed files. The fraction stays at the hub's last 0.5 while the
    // four files are counted in one by one, and goes to 1.0 in a report of its own.
    const std::vector<std::pair<double, int>> downloading = {{0.25, 0}, {0.5, 0}, {0.5, 1}, {0.5, 2},
                                                             {0.5, 3},  {0.5, 4}, {1.0, 4}};
    for (std::size_t i = 0; i < downloading.size(); ++i) {
        EXPECT_EQ(reports[i + 1].phase, Phase::downloading);
        EXPECT_DOUBLE_EQ(reports[i + 1].fractionCompleted, downloading[i].first);
        EXPECT_EQ(reports[i + 1].completedFiles, downloading[i].second);
        EXPECT_EQ(reports[i + 1].totalFiles, 4);
    }

    // Loaded with the manifest's checksums; the fake hub's record has sizes only.
    const auto recognizer = toolkit->makeRecognizer(toolkit->loadModels(folder, {}));
    EXPECT_EQ(transcribe(*toolkit, *recognizer, 128000).text, "hello world, gar\xC3\xA7on a!<unk> bye");

    // Already there: not fetched again.
    EXPECT_EQ(toolkit->downloadModels(modelsFolder(), TransducerModelVersion::v3, {}), folder);
    EXPECT_EQ(hub_.downloadCount(), 1);

    // Another pinned revision is fetched anew.
    SherpaOnnxSpeechToolkit::Configuration bumped = configuration();
    // The folder is named after the repository, so its name cannot tell the revisions apart. The
    // files for "main" are there and complete, and must still not be taken for "v2".
    bumped.model.revision = "v2";
    makeToolkit(bumped)->downloadModels(modelsFolder(), TransducerModelVersion::v3, {});
    EXPECT_EQ(hub_.downloadCount(), 2);
}

TEST_F(SherpaOnnxSpeechToolkitDownload, AFileDamagedAtTheSameSizeIsFetchedAgainAtTheNextLoad) {
    const auto toolkit = makeToolkit(configuration());
    const auto folder = toolkit->downloadModels(modelsFolder(), TransducerModelVersion::v3, {});
    std::string contents = readFile(folder / "decoder.int8.onnx").value();
    // The size stays the same, so the damage shows in the checksum and not in the size record.
    contents[contents.size() / 2] ^= 0x20;
    atomicWriteFile(folder / "decoder.int8.onnx", contents);

    try {
        toolkit->loadModels(folder, {});
        FAIL() << "loaded a damaged model";
    } catch (const SpeechToolkitError& error) {
        EXPECT_EQ(error.description(),
                  "the model file decoder.int8.onnx is damaged (its SHA-256 is not the expected one); it will be "
                  "downloaded again the next time the model is loaded");
    }
    // The files stay until the new download replaces them.
    EXPECT_TRUE(std::filesystem::exists(folder / "decoder.int8.onnx"));
    // The failed check has withdrawn the mark of a complete download. That is what makes the next
    // downloadModels fetch the files again, where it would otherwise return the folder at once.
    EXPECT_FALSE(ModelSnapshot::isComplete(folder));

    EXPECT_EQ(toolkit->downloadModels(modelsFolder(), TransducerModelVersion::v3, {}), folder);
    // One download at the start and one after the damage.
    EXPECT_EQ(hub_.downloadCount(), 2);
    EXPECT_NO_THROW(toolkit->loadModels(folder, {}));
}

TEST_F(SherpaOnnxSpeechToolkitDownload, AStoppedDownloadOrCheckEndsSoonAndLeavesTheEarlierModel) {
    const auto toolkit = makeToolkit(configuration());
    const auto folder = toolkit->downloadModels(modelsFolder(), TransducerModelVersion::v3, {});
    // Kept to show below that the stopped download left the record unchanged.
    const std::optional<ModelSnapshot> before = ModelSnapshot::read(folder);
    ASSERT_TRUE(before.has_value());

    // A newer revision is wanted; its download is held at the hub.
    SherpaOnnxSpeechToolkit::Configuration bumped = configuration();
    bumped.model.revision = "v2";
    const auto newer = makeToolkit(bumped);
    // Has to come before the download starts, or it could finish before the stop is asked for.
    hub_.hold();
    // Declared before the future, whose destructor waits for the task. The task uses the stop
    // source and the newer toolkit by reference, so both must outlive it.
    std::stop_source stop;
    auto download = std::async(std::launch::async, [&] {
        newer->downloadModels(modelsFolder(), TransducerModelVersion::v3, {}, stop.get_token());
    });
    // Makes sure that the stop meets a download in progress and not one that has yet to start.
    ASSERT_TRUE(hub_.waitUntilHeld());
    // The token given to the toolkit has to reach the hub's request, since the hub is where the
    // waiting happens.
    EXPECT_TRUE(hub_.requests().back().stop.stop_possible());
    stop.request_stop();
    // Held until released: only the stop can end it.
    ASSERT_EQ(download.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    hub_.release();
    // get rethrows here what the task threw on its own thread. A stop has its own exception type,
    // so callers can tell it from a failure.
    EXPECT_THROW(download.get(), SpeechToolkitCancelled);
    EXPECT_EQ(ModelSnapshot::read(folder), before);
    EXPECT_TRUE(ModelSnapshot::isComplete(folder));

    // The check before a load stops too, and leaves the record as it was.
    EXPECT_THROW(toolkit->loadModels(folder, {}, stop.get_token()), SpeechToolkitCancelled);
    EXPECT_TRUE(ModelSnapshot::isComplete(folder));
}

TEST_F(SherpaOnnxSpeechToolkitDownload, HubFailuresAndIncompleteRepositoriesAreToolkitErrors) {
    const auto toolkit = makeToolkit(configuration());
    const ModelHubError failure(ModelHubError::Case::network, "connection reset");
    // Affects one download: the second one below gets as far as the repository's files.
    hub_.failNext(failure);
    try {
        toolkit->downloadModels(modelsFolder(), TransducerModelVersion::v3, {});
        FAIL() << "downloaded";
    } catch (const SpeechToolkitError& error) {
        // The hub's description is handed on word for word, but in the toolkit's own error type,
        // so callers need to catch just one.
        EXPECT_EQ(error.description(), failure.description());
    }

    // Three of the four files the manifest names. The error has to name both the repository and
    // the file it lacks.
    hub_.setFiles({{"encoder.int8.onnx", "e"}, {"decoder.int8.onnx", "d"}, {"joiner.int8.onnx", "j"}});
    try {
        toolkit->downloadModels(modelsFolder(), TransducerModelVersion::v3, {});
        FAIL() << "downloaded";
    } catch (const SpeechToolkitError& error) {
        EXPECT_EQ(error.description(), "the model repository tessarine-tests/synthetic-tdt lacks tokens.txt");
    }
}

// ---- Library --------------------------------------------------------------------------

TEST_F(SherpaOnnxSpeechToolkitTest, ALibraryOfAnotherReleaseFailsEveryOperationBeforeAnyDownload) {
    SherpaOnnxSpeechToolkit::Configuration c = configuration();
    // The fake library loads and exports the functions but reports another version, so the refusal
    // comes from the version check.
    c.library = TESSARINE_FAKE_SHERPA_ONNX;
    const auto toolkit = makeToolkit(c);
    const std::string problem = "sherpa-onnx 2.0.3 (38016c6e) is required, but the library is 9.9.9 (0badc0de)";
    EXPECT_EQ(toolkit->libraryProblem(), problem);
    // Constructing the toolkit does not throw. It logs the problem once and keeps it, and the
    // operations below report it when they are called.
    EXPECT_THAT(log_.lines(), ElementsAre("⚠️ SherpaOnnxSpeechToolkit: " + problem));

    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { toolkit->downloadModels(dir_ / "Models", TransducerModelVersion::v3, {}); },
             [&] { toolkit->loadModels(modelFolder(), {}); },
         }) {
        try {
            operation();
            // Keeps the loop going, so both operations are tried even if the first does not fail.
            ADD_FAILURE() << "no failure";
        } catch (const SpeechToolkitError& error) {
            EXPECT_EQ(error.description(), problem);
        }
    }
    // The library is checked before the hub is asked, so no large download is made that could not
    // be used.
    EXPECT_EQ(hub_.downloadCount(), 0);
}

TEST_F(SherpaOnnxSpeechToolkitTest, TheDefaultToolkitIsThisOneWhenTheLibraryIsFetched) {
    const auto toolkit = SherpaOnnxSpeechToolkit::makeDefault(hub_, log_);
    // makeDefault returns the general toolkit type. The cast gives null if another toolkit was
    // chosen, and the rest of the test needs this one's own methods.
    const auto* sherpa = dynamic_cast<SherpaOnnxSpeechToolkit*>(toolkit.get());
    ASSERT_NE(sherpa, nullptr);
    EXPECT_EQ(sherpa->libraryProblem(), "");
    EXPECT_EQ(sherpa->folderName(), "sherpa-onnx");
    // The value depends on the machine, so just the limits are checked here; the exact rule has
    // its own test below.
    EXPECT_GE(SherpaOnnxSpeechToolkit::defaultThreads(), 1);
    EXPECT_LE(SherpaOnnxSpeechToolkit::defaultThreads(), 4);
}

TEST(SherpaOnnxSpeechToolkitThreads, OnePerPhysicalCoreFromOneToFour) {
    struct Case {
        // Empty when the number of physical cores cannot be found out.
        std::optional<int> cores;
        unsigned hardwareThreads;
        int expected;
    };
    // Known cores count and hardware threads are then ignored: 2 cores with 4 threads give 2.
    // Otherwise the hardware threads stand in. The result is held between 1 and 4, so 16 cores
    // give 4, and so do 12 threads with unknown cores.
    for (const Case& c : {Case{4, 4, 4},  // four cores without SMT
                          Case{4, 8, 4},  // four cores, two threads each
                          Case{2, 4, 2}, Case{1, 2, 1}, Case{16, 32, 4},
                          Case{std::nullopt, 3, 3},  // cores unknown: the hardware threads
                          Case{std::nullopt, 0, 1},  // nothing known
                          Case{std::nullopt, 12, 4}})
        EXPECT_EQ(SherpaOnnxSpeechToolkit::defaultThreads(c.cores, c.hardwareThreads), c.expected)
            << (c.cores ? *c.cores : -1) << " cores, " << c.hardwareThreads << " threads";
}

}  // namespace
}  // namespace tessarine
