/*
 * Loads the real speech library through SherpaOnnxLibrary and checks that its version, its
 * exported functions and its configuration struct are what the toolkit was built for. Files that
 * must be refused go through loadError, which turns the exception into text to compare. The layout
 * test fills the configuration with recognisable values, passes it to the library and looks for
 * them in what the library prints on standard error, captured by redirecting the descriptor. Two
 * of the tests need the library to have been fetched into its default folder beforehand.
 */
#include "platform/sherpa/SherpaOnnxLibrary.h"

#include "platform/Files.h"
#include "platform/SpeechToolkit.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::filesystem::path pinnedLibrary() { return SherpaOnnxLibrary::defaultFolder() / SherpaOnnxLibrary::kFileName; }

// Gives the description of the error that load throws, or an empty string if the file loads. An
// unexpected success therefore fails the HasSubstr checks below, and an exception of another type
// passes through and fails the test.
std::string loadError(const std::filesystem::path& file) {
    try {
        SherpaOnnxLibrary::load(file);
    } catch (const SpeechToolkitError& error) {
        return error.description();
    }
    return {};
}

TEST(SherpaOnnxLibrary, LoadsThePinnedVersionAndExportsEveryFunctionUsed) {
    ASSERT_TRUE(std::filesystem::exists(pinnedLibrary()))
        << pinnedLibrary() << " missing: run scripts/fetch-sherpa-onnx";
    const auto library = SherpaOnnxLibrary::load(pinnedLibrary());
    EXPECT_EQ(library->version(), "2.0.3");
    EXPECT_EQ(library->gitSha1(), "38016c6e");

    // RTLD_NOLOAD opens nothing new: it gives a handle just when the library is already in the
    // process, so the symbols are looked up in the copy that load brought in. The handle counts as
    // one more reference, which dlclose gives back.
    void* handle = dlopen(pinnedLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    for (const char* name : SherpaOnnxLibrary::kFunctionNames) EXPECT_NE(dlsym(handle, name), nullptr) << name;
    dlclose(handle);
}

TEST(SherpaOnnxLibrary, RefusesAnotherReleaseMissingFilesAndNonLibraries) {
    testsupport::TempDir dir;
    // The name is the right one and the content is not, so the refusal must come from trying to
    // load the file.
    atomicWriteFile(dir / "libsherpa-onnx-c-api.so", "not a shared library");

    // The fake exports the functions that get resolved, so loading gets as far as comparing
    // versions. The message has to name both the release wanted and the one found.
    EXPECT_THAT(loadError(TESSARINE_FAKE_SHERPA_ONNX),
                HasSubstr("sherpa-onnx 2.0.3 (38016c6e) is required, but the library is 9.9.9 (0badc0de)"));
    EXPECT_THAT(loadError(dir / "absent.so"), HasSubstr("is not installed"));
    EXPECT_THAT(loadError(dir / "libsherpa-onnx-c-api.so"), HasSubstr("cannot be loaded"));
}

// Runs `call` with standard error going to a file, and returns what was written.
std::string capturingStandardError(const std::function<void()>& call) {
    testsupport::TempDir dir;
    const std::string path = (dir / "stderr.txt").string();
    std::fflush(stderr);
    // A second descriptor for the real standard error, needed to put it back once number 2 points
    // at the file.
    const int saved = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirecting the descriptor rather than a C++ stream also catches what the library writes
    // itself. Descriptor 2 keeps the file open after the close below.
    dup2(file, STDERR_FILENO);
    close(file);
    call();
    // Must come before the descriptor is put back, or text still buffered would go to the real
    // standard error and be absent from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return readFile(path).value_or("");
}

// Every field of the recogniser configuration gets a value of its own; the
// library prints the configuration it decoded (debug), and each value must
// show under its own key. Pointers that follow our struct point at a marker
// that must not show at all: a library struct longer than ours would read
// them. A field missing, added or moved in the library shifts the values and
// fails here rather than misconfiguring recognition in silence.
TEST(SherpaOnnxLibrary, ConfigurationLayoutMatchesThePinnedLibrary) {
    const auto library = SherpaOnnxLibrary::load(pinnedLibrary());

    // The markers lie right behind the configuration, where a longer library struct would go on
    // reading. The empty braces zero the whole, so a field left unset is null or 0.
    struct Padded {
        sherpa::SherpaOnnxOfflineRecognizerConfig config;
        const char* beyond[32];
    } padded{};
    for (const char*& p : padded.beyond) p = "M_BEYOND";

    sherpa::SherpaOnnxOfflineRecognizerConfig& c = padded.config;
    sherpa::SherpaOnnxOfflineModelConfig& m = c.model_config;
    // One off the common 16000 Hz, so a value filled in by the library cannot pass for ours.
    c.feat_config = {16001, 81};
    m.transducer = {"M_tr_enc", "M_tr_dec", "M_tr_join"};
    m.paraformer.model = "M_para";
    m.nemo_ctc.model = "M_nemo_ctc";
    // Flags here and below are 1, because 0 would look the same as a field that was left zeroed.
    m.whisper = {"M_wh_enc", "M_wh_dec", "M_wh_lang", "M_wh_task", 71, 1, 1};
    m.tdnn.model = "M_tdnn";
    m.tokens = "M_tokens";
    m.num_threads = 7;
    m.debug = 1;
    m.provider = "M_provider";
    m.model_type = "M_model_type";
    m.modeling_unit = "M_modeling_unit";
    m.bpe_vocab = "M_bpe_vocab";
    m.telespeech_ctc = "M_telespeech";
    m.sense_voice = {"M_sv_model", "M_sv_lang", 1};
    m.moonshine = {"M_ms_pre", "M_ms_enc", "M_ms_uncached", "M_ms_cached", "M_ms_merged"};
    m.fire_red_asr = {"M_fr_enc", "M_fr_dec"};
    m.dolphin.model = "M_dolphin";
    m.zipformer_ctc.model = "M_zipformer_ctc";
    m.canary = {"M_ca_enc", "M_ca_dec", "M_ca_src", "M_ca_tgt", 1};
    m.wenet_ctc.model = "M_wenet";
    m.omnilingual.model = "M_omnilingual";
    m.medasr.model = "M_medasr";
    // The fractions here and below are sums of powers of two, such as 0.625 = 1/2 + 1/8. A float
    // holds them exactly, so they print as the short decimals expected below.
    m.funasr_nano = {
        "M_fn_adaptor", "M_fn_llm", "M_fn_embedding", "M_fn_tokenizer", "M_fn_system", "M_fn_user", 77, 0.5f, 0.25f, 79,
        "M_fn_lang",    1,          "M_fn_hotwords"};
    m.fire_red_asr_ctc.model = "M_fr_ctc";
    m.qwen3_asr = {"M_q_conv", "M_q_enc", "M_q_dec", "M_q_tokenizer", 81, 83, 0.75f, 0.125f, 85, "M_q_hotwords"};
    m.cohere_transcribe = {"M_co_enc", "M_co_dec", "M_co_lang", 1, 1};
    c.lm_config = {"M_lm", 0.625f};
    c.decoding_method = "M_decoding";
    c.max_active_paths = 9;
    c.hotwords_file = "M_hotwords";
    c.hotwords_score = 2.5f;
    c.rule_fsts = "M_rule_fsts";
    c.rule_fars = "M_rule_fars";
    c.blank_penalty = 0.375f;
    // M_hr_dict is not among the expected fragments, but it has to fill its place so that the
    // lexicon and the rules after it land in theirs.
    c.hr = {"M_hr_dict", "M_hr_lexicon", "M_hr_rules"};
    c.ctc_fst_decoder_config = {"M_ctc_fst_graph", 3001};

    const sherpa::SherpaOnnxOfflineRecognizer* recognizer = nullptr;
    const std::string printed = capturingStandardError([&] { recognizer = library->createOfflineRecognizer(&c); });
    // The markers name no files and hotwords need another decoding method:
    // the library refuses the configuration after printing it.
    EXPECT_EQ(recognizer, nullptr);

    // Each fragment ties values to their keys within one printed section, so a value that turns up
    // under a neighbour's key does not match. Some fragments stop before the closing bracket, as
    // after scale=0.625, and so leave open what the library prints next.
    const std::vector<std::string> expected = {
        "FeatureExtractorConfig(sampling_rate=16001, feature_dim=81,",
        "transducer=OfflineTransducerModelConfig(encoder_filename=\"M_tr_enc\", decoder_filename=\"M_tr_dec\", "
        "joiner_filename=\"M_tr_join\")",
        "paraformer=OfflineParaformerModelConfig(model=\"M_para\")",
        "nemo_ctc=OfflineNemoEncDecCtcModelConfig(model=\"M_nemo_ctc\")",
        "whisper=OfflineWhisperModelConfig(encoder=\"M_wh_enc\", decoder=\"M_wh_dec\", language=\"M_wh_lang\", "
        "task=\"M_wh_task\", tail_paddings=71, enable_token_timestamps=True, enable_segment_timestamps=True",
        "fire_red_asr=OfflineFireRedAsrModelConfig(encoder=\"M_fr_enc\", decoder=\"M_fr_dec\")",
        "tdnn=OfflineTdnnModelConfig(model=\"M_tdnn\")",
        "zipformer_ctc=OfflineZipformerCtcModelConfig(model=\"M_zipformer_ctc\")",
        "wenet_ctc=OfflineWenetCtcModelConfig(model=\"M_wenet\")",
        "sense_voice=OfflineSenseVoiceModelConfig(model=\"M_sv_model\", language=\"M_sv_lang\", use_itn=True)",
        "moonshine=OfflineMoonshineModelConfig(preprocessor=\"M_ms_pre\", encoder=\"M_ms_enc\", "
        "uncached_decoder=\"M_ms_uncached\", cached_decoder=\"M_ms_cached\", merged_decoder=\"M_ms_merged\"",
        "dolphin=OfflineDolphinModelConfig(model=\"M_dolphin\")",
        "canary=OfflineCanaryModelConfig(encoder=\"M_ca_enc\", decoder=\"M_ca_dec\", src_lang=\"M_ca_src\", "
        "tgt_lang=\"M_ca_tgt\", use_pnc=True)",
        "cohere_transcribe=OfflineCohereTranscribeModelConfig(encoder=\"M_co_enc\", decoder=\"M_co_dec\", "
        "language=\"M_co_lang\", use_punct=True, use_itn=True)",
        "omnilingual=OfflineOmnilingualAsrCtcModelConfig(model=\"M_omnilingual\")",
        "funasr_nano=OfflineFunASRNanoModelConfig(encoder_adaptor=\"M_fn_adaptor\", llm=\"M_fn_llm\", "
        "embedding=\"M_fn_embedding\", tokenizer=\"M_fn_tokenizer\", system_prompt=\"M_fn_system\", "
        "user_prompt=\"M_fn_user\", max_new_tokens=77, temperature=0.5, top_p=0.25, seed=79, language=\"M_fn_lang\", "
        "itn=True, hotwords=\"M_fn_hotwords\")",
        "medasr=OfflineMedAsrCtcModelConfig(model=\"M_medasr\")",
        "fire_red_asr_ctc=OfflineFireRedAsrCtcModelConfig(model=\"M_fr_ctc\")",
        "qwen3_asr=OfflineQwen3ASRModelConfig(conv_frontend=\"M_q_conv\", encoder=\"M_q_enc\", decoder=\"M_q_dec\", "
        "tokenizer=\"M_q_tokenizer\", hotwords=\"M_q_hotwords\", max_total_len=81, max_new_tokens=83, "
        "temperature=0.75, top_p=0.125, seed=85)",
        "telespeech_ctc=\"M_telespeech\", tokens=\"M_tokens\", num_threads=7, debug=True, provider=\"M_provider\", "
        "model_type=\"M_model_type\", modeling_unit=\"M_modeling_unit\", bpe_vocab=\"M_bpe_vocab\")",
        "lm_config=OfflineLMConfig(model=\"M_lm\", scale=0.625,",
        "ctc_fst_decoder_config=OfflineCtcFstDecoderConfig(graph=\"M_ctc_fst_graph\", max_active=3001)",
        "decoding_method=\"M_decoding\", max_active_paths=9, hotwords_file=\"M_hotwords\", hotwords_score=2.5, "
        "blank_penalty=0.375, rule_fsts=\"M_rule_fsts\", rule_fars=\"M_rule_fars\", "
        "hr=HomophoneReplacerConfig(lexicon=\"M_hr_lexicon\", rule_fsts=\"M_hr_rules\")",
    };
    // EXPECT rather than ASSERT, so one run lists each section that has shifted.
    for (const std::string& fragment : expected) EXPECT_THAT(printed, HasSubstr(fragment));
    EXPECT_THAT(printed, Not(HasSubstr("M_BEYOND")));
}

}  // namespace
}  // namespace tessarine
