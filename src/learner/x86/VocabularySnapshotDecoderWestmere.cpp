// The vocabulary files' quick decoder for simdjson's Westmere kernel
// (SSE4.2, PCLMUL): this file is compiled with those instruction sets and
// runs only where simdjson finds them (VocabularySnapshotDecoder.cpp).
#define TESSARINE_QUICK_KERNEL westmere_kernel
#include "learner/VocabularySnapshotDecoderKernel.h"

#if !SIMDJSON_CAN_ALWAYS_RUN_WESTMERE || SIMDJSON_CAN_ALWAYS_RUN_HASWELL
#error "compile this file with -msse4.2 -mpclmul (and no AVX2)"
#endif
