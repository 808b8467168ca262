#pragma once
// Our declarations of the part of the sherpa-onnx C API that the speech
// toolkit uses, for the pinned library version only (2.0.3, x86-64). The
// library ships without a header; these mirror its public C API.
//
// The configuration structs are declared whole: the library reads every
// field of them, so a struct that is shorter or ordered differently from the
// library's own is silent misconfiguration, not a link error. Their layouts
// have changed between releases; the sizes below are checked at compile time
// and the field placement by a test that reads the library's own print-out of
// a configuration (tests/platform/sherpa/). A version bump starts here.
//
// The functions are resolved at run time (SherpaOnnxLibrary), so only their
// pointer types are declared.

#include <cstddef>
#include <cstdint>

namespace tessarine::sherpa {

// ---- Offline (whole-window) recogniser configuration --------------------------

struct SherpaOnnxFeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};

struct SherpaOnnxOfflineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineWhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    std::int32_t tail_paddings;
    std::int32_t enable_token_timestamps;
    std::int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
    const char* model;
    const char* language;
    std::int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    const char* preprocessor;
    const char* encoder;
    const char* uncached_decoder;
    const char* cached_decoder;
    const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    const char* encoder;
    const char* decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineCanaryModelConfig {
    const char* encoder;
    const char* decoder;
    const char* src_lang;
    const char* tgt_lang;
    std::int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineFunASRNanoModelConfig {
    const char* encoder_adaptor;
    const char* llm;
    const char* embedding;
    const char* tokenizer;
    const char* system_prompt;
    const char* user_prompt;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* language;
    std::int32_t itn;
    const char* hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
    const char* model;
};

struct SherpaOnnxOfflineQwen3ASRModelConfig {
    const char* conv_frontend;
    const char* encoder;
    const char* decoder;
    const char* tokenizer;
    std::int32_t max_total_len;
    std::int32_t max_new_tokens;
    float temperature;
    float top_p;
    std::int32_t seed;
    const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    std::int32_t use_punct;
    std::int32_t use_itn;
};

struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    const char* tokens;
    std::int32_t num_threads;
    std::int32_t debug;  // non-zero: the library prints the configuration it decoded
    const char* provider;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
    SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
    SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
    const char* model;
    float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};

struct SherpaOnnxOfflineCtcFstDecoderConfig {
    const char* graph;
    std::int32_t max_active;
};

struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    const char* decoding_method;
    std::int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
    SherpaOnnxOfflineCtcFstDecoderConfig ctc_fst_decoder_config;
};

// ---- Result of one decoded stream ----------------------------------------------

struct SherpaOnnxOfflineRecognizerResult {
    const char* text;
    float* timestamps;              // seconds from the first sample, per token; null without timings
    std::int32_t count;             // tokens
    const char* tokens;             // the token texts, each ended by '\0'
    const char* const* tokens_arr;  // the start of each token text
    const char* json;               // rounds times to two decimals: not read
    const char* lang;
    const char* emotion;
    const char* event;
    float* durations;     // seconds, per token; null when the model gives none
    float* ys_log_probs;  // natural log of each token's probability; may be null
    const float* segment_timestamps;
    const float* segment_durations;
    const char* segment_texts;
    const char* const* segment_texts_arr;
    std::int32_t segment_count;
};

// Opaque handles.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// ---- Functions -------------------------------------------------------------------

using GetVersionStrFn = const char* (*)();
using GetGitSha1Fn = const char* (*)();
// Null when the configuration does not validate (missing files, unknown model
// type); the library logs why on standard error.
using CreateOfflineRecognizerFn = const SherpaOnnxOfflineRecognizer* (*)(const SherpaOnnxOfflineRecognizerConfig*);
using DestroyOfflineRecognizerFn = void (*)(const SherpaOnnxOfflineRecognizer*);
using CreateOfflineStreamFn = const SherpaOnnxOfflineStream* (*)(const SherpaOnnxOfflineRecognizer*);
using DestroyOfflineStreamFn = void (*)(const SherpaOnnxOfflineStream*);
// Once per stream.
using AcceptWaveformOfflineFn = void (*)(const SherpaOnnxOfflineStream*, std::int32_t sampleRate, const float* samples,
                                         std::int32_t count);
using DecodeOfflineStreamFn = void (*)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
using GetOfflineStreamResultFn = const SherpaOnnxOfflineRecognizerResult* (*)(const SherpaOnnxOfflineStream*);
using DestroyOfflineRecognizerResultFn = void (*)(const SherpaOnnxOfflineRecognizerResult*);

// ---- Layout of the pinned version --------------------------------------------------

static_assert(sizeof(void*) == 8, "these declarations are for 64-bit builds");
static_assert(sizeof(SherpaOnnxOfflineTransducerModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tokens) == 96);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 624);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, ctc_fst_decoder_config) == 608);
static_assert(sizeof(SherpaOnnxOfflineRecognizerResult) == 128);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, durations) == 72);
static_assert(offsetof(SherpaOnnxOfflineRecognizerResult, ys_log_probs) == 80);

}  // namespace tessarine::sherpa
