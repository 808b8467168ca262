// tessarine-dictionaries: writes the application's word data at build time.
//
//   tessarine-dictionaries lexicon <index> <dict.dz> <source code> <target code> <output.tsv>
//   tessarine-dictionaries lemmas <wordnet folder> <output.tsv>
//
// The output is replaced atomically; nothing is written on failure.

#include "language/tools/DictdDatabase.h"
#include "language/tools/FreeDictArticle.h"
#include "language/tools/WordNetLemmas.h"
#include "platform/Files.h"

#include <exception>
#include <iostream>
#include <string>
#include <unordered_set>

using namespace tessarine;
using namespace tessarine::dictionaries;

namespace {

int writeLexicon(const std::string& index, const std::string& dict, const std::string& source,
                 const std::string& target, const std::string& output) {
    const DictdDatabase db = DictdDatabase::read(index, dict);
    const FreeDictLayout layout = FreeDictLayout::forDictionary(source, target, db.shortName);
    std::string text = "# " + std::filesystem::path(index).stem().string() + ": " + db.shortName + "\n";
    std::unordered_set<std::string> written;
    std::size_t count = 0;
    for (const std::string& article : db.articles) {
        const auto line = convertArticle(article, layout);
        if (!line) continue;
        std::string formatted = formatLexiconLine(*line);
        if (!written.insert(formatted).second) continue;
        text += formatted;
        text += '\n';
        ++count;
    }
    atomicWriteFile(output, text);
    std::cout << output << ": " << count << " entries from " << db.articles.size() << " articles\n";
    return 0;
}

int writeLemmas(const std::string& folder, const std::string& output) {
    atomicWriteFile(output, makeLemmaTable(WordNetSource::read(folder)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "lexicon" && argc == 7) return writeLexicon(argv[2], argv[3], argv[4], argv[5], argv[6]);
        if (command == "lemmas" && argc == 4) return writeLemmas(argv[2], argv[3]);
        std::cerr << "usage: tessarine-dictionaries lexicon <index> <dict.dz> <source> <target> <output>\n"
                     "       tessarine-dictionaries lemmas <wordnet folder> <output>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tessarine-dictionaries: " << e.what() << "\n";
        return 1;
    }
}
