/*
 * Loads small model folders from disk through the library and checks either the resulting model or
 * the error that names what is wrong. Each fixture test starts from a complete folder and then
 * removes, cuts or adds files before loading. A scripted backend stands behind the library, so
 * generated text, its inputs and the cache calls can be read back without a real engine. The last
 * test passes no backend: loading still works there, and generating throws.
 */
#include "platform/safetensors/FolderModelLibrary.h"

#include "platform/safetensors/Float16.h"
#include "platform/testing/ScriptedGenerationBackend.h"
#include "speech/GPUModelFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

// The order of the members matters: the folder path is built from the temporary directory, and the
// library is given a pointer to the backend, which therefore has to be constructed before it and
// destroyed after it.
class FolderModelLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::writeModelFolder(folder, false); }

    // Returns the error so that a test can look at both its case and its detail. An exception of
    // another type is not caught here and fails the test by itself.
    ModelLibraryError loadFailure() {
        try {
            library.loadWhisper(folder, dir.path());
        } catch (const ModelLibraryError& error) {
            return error;
        }
        ADD_FAILURE() << "loaded";
        // Reached only after the failure above is recorded, since that macro does not leave the
        // function. The value merely gives callers something to compare; the test has failed even
        // if they expect this very case.
        return ModelLibraryError(ModelLibraryError::Case::missingFile, "");
    }

    testsupport::TempDir dir;
    fs::path folder = dir.path() / "model";
    tessarine::testing::ScriptedGenerationBackend backend;
    FolderModelLibrary library{&backend};
};

// The text is queued before the call because the scripted backend answers from what it was given.
// The recorded call shows that the architecture and all 100 samples reached it.
TEST_F(FolderModelLibraryTest, LoadsConfigurationTokenizerAndWeights) {
    const auto model = library.loadQwen3ASR(folder);
    EXPECT_EQ(model->architecture(), SpeechModelArchitecture::qwen3ASR);
    EXPECT_EQ(model->parameters().size(), 4u);

    backend.queueText("hej");
    const std::vector<float> samples(100, 0.0f);
    EXPECT_EQ(model->generate(samples, GenerationParameters{}), "hej");
    EXPECT_EQ(backend.calls().at(0).architecture, SpeechModelArchitecture::qwen3ASR);
    EXPECT_EQ(backend.calls().at(0).sampleCount, 100u);
}

TEST_F(FolderModelLibraryTest, WeightsMaySpreadOverFilesNamedByTheIndex) {
    fs::remove(folder / "model.safetensors");
    // The parameter has to be put into the second map before it is erased from the first. Together
    // the two files hold all four parameters, though the index lists only two of them: a file it
    // names is read whole.
    ParameterMap a = testsupport::smallParameters(), b;
    b.emplace("decoder.proj.weight", a.at("decoder.proj.weight"));
    a.erase("decoder.proj.weight");
    SafetensorsFile::write(folder / "model-00001-of-00002.safetensors", a);
    SafetensorsFile::write(folder / "model-00002-of-00002.safetensors", b);
    SafetensorsFile::write(folder / "stray.safetensors", {});  // not named by the index: not read
    testsupport::writeText(folder / "model.safetensors.index.json",
                           R"({"weight_map": {"decoder.proj.weight": "model-00002-of-00002.safetensors",
                               "encoder.packed": "model-00001-of-00002.safetensors"}})");
    EXPECT_EQ(library.loadWhisper(folder, dir.path())->parameters().size(), 4u);

    // No such file is written, so the expected invalidFile, rather than missingFile, shows that a
    // name leading out of the folder is refused for itself.
    testsupport::writeText(folder / "model.safetensors.index.json",
                           R"({"weight_map": {"x": "../outside.safetensors"}})");
    EXPECT_EQ(loadFailure().errorCase(), ModelLibraryError::Case::invalidFile);
}

// Each row damages a good folder in one way. Without merges.txt the leftover vocab.json is not
// enough, and the error then names tokenizer.json. The extra weights file repeats parameters of
// the first one; with no index in the folder, both are read and the repetition is an error.
TEST_F(FolderModelLibraryTest, MissingOrBrokenFilesAreNamed) {
    struct Row {
        const char* what;
        std::function<void()> spoil;
        ModelLibraryError::Case expected;
        std::string detailStart;
    };
    const std::vector<Row> rows{
        {"no configuration", [&] { fs::remove(folder / "config.json"); }, ModelLibraryError::Case::missingFile,
         "config.json"},
        {"configuration not JSON", [&] { testsupport::writeText(folder / "config.json", "{"); },
         ModelLibraryError::Case::invalidFile, "config.json"},
        {"no tokenizer", [&] { fs::remove(folder / "merges.txt"); }, ModelLibraryError::Case::missingFile,
         "tokenizer.json"},
        {"no weights", [&] { fs::remove(folder / "model.safetensors"); }, ModelLibraryError::Case::missingFile,
         "*.safetensors"},
        {"weights cut short", [&] { fs::resize_file(folder / "model.safetensors", 20); },
         ModelLibraryError::Case::invalidFile, "model.safetensors"},
        {"a parameter twice",
         [&] { SafetensorsFile::write(folder / "more.safetensors", testsupport::smallParameters()); },
         ModelLibraryError::Case::invalidFile, ""},
    };
    for (const Row& row : rows) {
        // The folder is emptied first because writing the model again would not remove a file that
        // an earlier row added.
        fs::remove_all(folder);
        testsupport::writeModelFolder(folder, false);
        row.spoil();
        const ModelLibraryError error = loadFailure();
        EXPECT_EQ(error.errorCase(), row.expected) << row.what;
        // A reverse search limited to position 0 is a prefix test, so the detail may go on after
        // the file name.
        EXPECT_EQ(error.detail().rfind(row.detailStart, 0), 0u) << row.what << ": " << error.detail();
    }
    fs::remove_all(folder);
    EXPECT_EQ(loadFailure().errorCase(), ModelLibraryError::Case::missingFile);
}

// The single file takes the place of the vocabulary and merges pair. Its model object may be
// empty, so loading does not depend on a vocabulary being in it.
TEST_F(FolderModelLibraryTest, ATokenizerFileAloneWillDo) {
    fs::remove(folder / "vocab.json");
    fs::remove(folder / "merges.txt");
    testsupport::writeText(folder / "tokenizer.json", R"({"model": {}})");
    EXPECT_NO_THROW(library.loadWhisper(folder, dir.path()));
}

TEST_F(FolderModelLibraryTest, HalfPrecisionCastConvertsValuesAndLeavesOtherTypes) {
    const Tensor weight = testsupport::smallParameters().at("decoder.proj.weight");
    const Tensor half = library.toFloat16(weight);
    EXPECT_EQ(half.type, TensorType::f16);
    EXPECT_EQ(half.shape, weight.shape);
    ASSERT_EQ(half.byteCount, 8u);
    std::vector<std::uint16_t> bits(4);
    std::memcpy(bits.data(), half.bytes().data(), 8);
    EXPECT_EQ(float16::toFloat(bits[0]), 0.5f);
    EXPECT_EQ(float16::toFloat(bits[1]), -1.0f);
    EXPECT_EQ(float16::toFloat(bits[2]), 2.0f);
    EXPECT_NEAR(float16::toFloat(bits[3]), 1.0e-3f, 1e-6f);

    const Tensor table = testsupport::smallParameters().at("encoder.embed.table");
    EXPECT_EQ(library.toFloat16(table).type, TensorType::i8);
}

// The limit is 256 MiB. It can be read back from the library and reaches the backend exactly once.
TEST_F(FolderModelLibraryTest, CacheCallsReachTheBackend) {
    library.setCacheLimit(268435456);
    library.clearCache();
    EXPECT_EQ(library.cacheLimit(), 268435456u);
    EXPECT_EQ(backend.cacheLimits(), (std::vector<std::size_t>{268435456}));
    EXPECT_EQ(backend.cacheClears(), 1);
}

// A null backend is a valid state for loading. Only generating needs one, and it must throw rather
// than return an empty or invented text that a caller could take for a result.
TEST(FolderModelLibraryWithoutBackend, LoadsTheFilesButNeverMakesUpText) {
    testsupport::TempDir dir;
    testsupport::writeModelFolder(dir / "model", false);
    FolderModelLibrary library(nullptr);
    const auto model = library.loadWhisper(dir / "model", dir.path());
    EXPECT_EQ(model->parameters().size(), 4u);
    const std::vector<float> samples(16000, 0.0f);
    try {
        model->generate(samples, GenerationParameters{});
        FAIL();
    } catch (const ModelLibraryError& error) {
        EXPECT_EQ(error.errorCase(), ModelLibraryError::Case::noGenerationBackend);
        EXPECT_EQ(std::string(error.what()),
                  "Aucun moteur de génération n'est disponible sur ce système pour les modèles Whisper "
                  "(reconnaissance sur le GPU pas encore disponible sous Linux)");
    }
    library.clearCache();  // nothing to clear, nothing fails
}

}  // namespace

}  // namespace tessarine
