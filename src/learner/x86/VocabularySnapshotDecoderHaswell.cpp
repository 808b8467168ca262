// The vocabulary files' quick decoder for simdjson's Haswell kernel (AVX2,
// BMI, PCLMUL, LZCNT): this file is compiled with those instruction sets
// and runs only where simdjson finds them (VocabularySnapshotDecoder.cpp).
#define TESSARINE_QUICK_KERNEL haswell_kernel
#include "learner/VocabularySnapshotDecoderKernel.h"

#if !SIMDJSON_CAN_ALWAYS_RUN_HASWELL
#error "compile this file with -mavx2 -mbmi -mpclmul -mlzcnt"
#endif
