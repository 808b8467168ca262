/*
 * Answers from the manifest.json in a folder generated at build time, which is read and parsed
 * again on each request for a manifest, a script or the frame length. copyInto takes its file list
 * from manifest(), so the files copied are those the manifest names.
 */
#include "support/SyntheticTdtModel.h"

#include "platform/Files.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#ifndef TESSARINE_SYNTHETIC_TDT_DIR
#error "TESSARINE_SYNTHETIC_TDT_DIR must name the folder make_synthetic_tdt.py writes"
#endif

namespace tessarine::testsupport {

namespace {

nlohmann::json generatedManifest(SyntheticTdtModel::Script script) {
    // A missing manifest becomes an error that names the target to build; malformed JSON throws
    // from parse.
    const auto text = readFile(SyntheticTdtModel::generatedFolder(script) / "manifest.json");
    if (!text) throw std::runtime_error("the synthetic model was not generated (build tessarine_synthetic_tdt_model)");
    return nlohmann::json::parse(*text);
}

}  // namespace

std::filesystem::path SyntheticTdtModel::generatedFolder(Script script) {
    const std::filesystem::path root = TESSARINE_SYNTHETIC_TDT_DIR;
    // The `words` model lies in a subfolder of the `full` one.
    return script == Script::full ? root : root / "words";
}

void SyntheticTdtModel::copyInto(const std::filesystem::path& folder, Script script) {
    std::filesystem::create_directories(folder);
    // Files already in the folder are replaced, so it can be used again for the other script.
    for (const auto& file : manifest(script).files())
        std::filesystem::copy_file(generatedFolder(script) / file.name, folder / file.name,
                                   std::filesystem::copy_options::overwrite_existing);
}

TransducerModelManifest SyntheticTdtModel::manifest(Script script) {
    const nlohmann::json generated = generatedManifest(script);
    const nlohmann::json& hashes = generated.at("sha256");
    // Starts from the Parakeet manifest and replaces only the display name, the repository and the
    // four hashes, so the file names stay as given there. Those names are also the keys into
    // "sha256"; one without an entry throws.
    TransducerModelManifest manifest = TransducerModelManifest::parakeetTdtV3();
    manifest.displayName = "synthetic TDT";
    manifest.repository = {"tessarine-tests", "synthetic-tdt"};
    for (TransducerModelManifest::File* file :
         {&manifest.encoder, &manifest.decoder, &manifest.joiner, &manifest.tokens})
        file->sha256 = hashes.at(file->name).get<std::string>();
    return manifest;
}

std::vector<SyntheticTdtModel::ScriptedToken> SyntheticTdtModel::script(Script script) {
    std::vector<ScriptedToken> tokens;
    // Kept in a variable because the loop walks a reference into it, which must stay valid until
    // the last entry.
    const nlohmann::json generated = generatedManifest(script);
    for (const nlohmann::json& entry : generated.at("script"))
        tokens.push_back({entry.at("frame").get<int>(), entry.at("symbol").get<std::string>(),
                          entry.at("id").get<int>(), entry.at("duration").get<int>()});
    return tokens;
}

// Read from the `full` manifest, whichever script a test uses.
double SyntheticTdtModel::frameSeconds() { return generatedManifest(Script::full).at("frame_seconds").get<double>(); }

}  // namespace tessarine::testsupport
