/*
 * Takes the vocabulary from the repository as CSV or Anki text, offers it in the save panel and
 * writes it to the chosen path. The text is made before the panel opens, so later changes to the
 * vocabulary are not in the file.
 */
#include "learner/VocabularyExporter.h"

#include "learner/VocabularyRepository.h"

namespace tessarine {

VocabularyExporter::VocabularyExporter(VocabularyRepository& repository, SavePanel& savePanel, Log& log)
    : repository_(repository), savePanel_(savePanel), log_(log) {}

// Expires the token so that a panel answer arriving later finds the exporter gone.
VocabularyExporter::~VocabularyExporter() { alive_.reset(); }

void VocabularyExporter::exportCSV() {
    mainThread_.check();
    saveToFile(repository_.exportCSV(), kCsvFileName);
}

void VocabularyExporter::exportAnki() {
    mainThread_.check();
    saveToFile(repository_.exportAnki(), kAnkiFileName);
}

void VocabularyExporter::saveToFile(std::string text, std::string fileName) {
    mainThread_.check();
    WeakAlive alive = alive_.weak();
    savePanel_.begin({std::move(fileName), ""},
                     [this, alive, text = std::move(text)](std::optional<std::filesystem::path> path) {
                         // The token is tested before any member is used, since `this` may be
                         // dangling by now.
                         if (alive.expired() || !path || path->empty()) return;
                         try {
                             atomicWriteFile(*path, text, writeFaults_ ? &*writeFaults_ : nullptr);
                         } catch (const std::exception& error) {
                             log_.line(std::string("Vocabulary export failed: ") + error.what());
                             alert_.set(std::string("Failed to save file: ") + error.what());
                         }
                     });
}

}  // namespace tessarine
