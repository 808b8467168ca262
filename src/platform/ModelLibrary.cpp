/*
 * Supplies the byte width of each element type, the element count of a tensor and the French
 * wording of library errors. Both switches name every enumerator and have no default, so a
 * compiler can warn when a new one is not handled; the return after each switch serves values
 * outside the enumeration.
 */
#include "platform/ModelLibrary.h"

namespace tessarine {

namespace {

std::string describe(ModelLibraryError::Case c, const std::string& detail) {
    switch (c) {
        case ModelLibraryError::Case::missingFile: return "Fichier manquant dans le dossier du modèle : " + detail;
        case ModelLibraryError::Case::invalidFile: return "Fichier de modèle illisible : " + detail;
        case ModelLibraryError::Case::noGenerationBackend:
            return "Aucun moteur de génération n'est disponible sur ce système pour " + detail;
        case ModelLibraryError::Case::generationFailed: return "Échec de la génération : " + detail;
    }
    return detail;
}

}  // namespace

std::size_t elementSize(TensorType type) {
    switch (type) {
        case TensorType::boolean:
        case TensorType::u8:
        case TensorType::i8:
        case TensorType::f8e4m3:
        case TensorType::f8e5m2: return 1;
        case TensorType::u16:
        case TensorType::i16:
        case TensorType::f16:
        case TensorType::bf16: return 2;
        case TensorType::u32:
        case TensorType::i32:
        case TensorType::f32: return 4;
        case TensorType::u64:
        case TensorType::i64:
        case TensorType::f64: return 8;
    }
    return 1;
}

std::int64_t Tensor::elementCount() const {
    // Starting at 1 makes an empty shape count as one element. A shape of {2, 3, 4} gives 24, and
    // a zero dimension gives 0.
    std::int64_t count = 1;
    for (std::int64_t d : shape) count *= d;
    return count;
}

ModelLibraryError::ModelLibraryError(Case c, std::string detail)
    : std::runtime_error(describe(c, detail)), case_(c), detail_(std::move(detail)) {}

}  // namespace tessarine
