// tessarine-ai: the program entry.
//
// The windows, tray item and live session are not assembled yet; for now the
// program prints the languages it knows and the normalised form of every word
// given on its command line.

#include "model/Language.h"
#include "model/TokenAnalyzer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace tessarine;
    std::printf("%-4s %-6s %-12s %-8s %s\n", "code", "flag", "English", "speech", "name");
    for (Language language : allLanguages()) {
        std::printf("%-4s %-6s %-12s %-8s %s\n", std::string(rawValue(language)).c_str(),
                    std::string(flag(language)).c_str(), std::string(englishName(language)).c_str(),
                    std::string(speechLocaleIdentifier(language)).c_str(), displayName(language).c_str());
    }
    for (int i = 1; i < argc; ++i) {
        std::printf("%s → %s\n", argv[i], TokenAnalyzer::normalize(argv[i]).c_str());
    }
    return 0;
}
