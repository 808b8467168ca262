/*
 * Feeds generated ONNX models to OnnxModelInfo::read and compares the metadata and first output
 * shape it returns with known values. A second test hands it files that are cut, foreign, empty or
 * absent, and expects an OnnxModelError whose text says which. The sound models come from
 * SyntheticTdtModel's generated folder; the bad files are made in a temporary folder of the test's
 * own.
 */
#include "platform/sherpa/OnnxModelInfo.h"

#include "platform/Files.h"
#include "support/SyntheticTdtModel.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::SyntheticTdtModel;

std::filesystem::path generated(const std::string& name) { return SyntheticTdtModel::generatedFolder() / name; }

TEST(OnnxModelInfo, ReadsTheEncoderMetadataAndTheJoinersOutputShape) {
    const OnnxModelInfo encoder = OnnxModelInfo::read(generated("encoder.int8.onnx"));
    // The metadata counts the vocabulary without the blank, so 267 here goes with the 268 token
    // outputs of the joiner below.
    EXPECT_EQ(encoder.integer("vocab_size"), 267);
    EXPECT_EQ(encoder.integer("pred_rnn_layers"), 2);
    EXPECT_EQ(encoder.integer("feat_dim"), 128);
    EXPECT_EQ(encoder.metadata.at("url"), "synthetic-parakeet-tdt");
    EXPECT_EQ(encoder.integer("url"), std::nullopt);  // not a number
    EXPECT_EQ(encoder.integer("absent"), std::nullopt);
    EXPECT_THAT(encoder.firstOutputShape, ElementsAre(-1, 1, -1));

    // 268 tokens with the blank, then 5 durations.
    EXPECT_THAT(OnnxModelInfo::read(generated("joiner.int8.onnx")).firstOutputShape, ElementsAre(-1, 1, 1, 273));
    EXPECT_THAT(OnnxModelInfo::read(generated("joiner-no-durations.int8.onnx")).firstOutputShape,
                ElementsAre(-1, 1, 1, 268));
}

TEST(OnnxModelInfo, RejectsFilesThatAreNotWholeModels) {
    testsupport::TempDir dir;
    const std::string encoder = readFile(generated("encoder.int8.onnx")).value();
    // The beginning stays intact and just the last 40 bytes go, so the error has to come from data
    // that ends early, not from unfamiliar first bytes.
    atomicWriteFile(dir / "cut.onnx", encoder.substr(0, encoder.size() - 40));
    atomicWriteFile(dir / "text.onnx", "<!DOCTYPE html><html>rate limited</html>");
    atomicWriteFile(dir / "empty.onnx", "");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cut.onnx", "is cut short"},
        {"text.onnx", "is not an ONNX model"},
        {"empty.onnx", "is empty"},
        {"absent.onnx", "is missing"},
    };
    for (const auto& [name, error] : cases) {
        try {
            OnnxModelInfo::read(dir / name);
            // Does not return from the test, so the remaining cases still run.
            ADD_FAILURE() << name << " accepted";
        } catch (const OnnxModelError& e) {
            EXPECT_THAT(e.what(), HasSubstr(error)) << name;
        }
    }
}

}  // namespace
}  // namespace tessarine
