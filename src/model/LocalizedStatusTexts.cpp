/*
 * Turns a language into the short status texts. Each language has one constant row of strings and
 * textsFor picks the row, so all the accessors answer from the same table and cannot disagree on
 * which languages are covered. An accessor copies its field of the row into a std::string; the
 * overload that takes the profile holder first reads the interface language, then calls the
 * overload that takes a language. The rows are fixed at compile time, so a given language gives
 * the same text at each call.
 */
#include "model/LocalizedStatusTexts.h"

namespace tessarine {

namespace {

// One language's texts. The rows below fill the fields by position, and as all of them are C
// strings, two swapped entries still compile and show the wrong text. Only onPreposition may be
// null: the accessors build a std::string straight from the others, which is undefined for a null
// pointer.
struct StatusTexts {
    // Stored apart from readyText because the two can differ by more than one final character:
    // Spanish also opens with "¡", and French puts a space before its mark.
    const char* readyGreeting;
    const char* readyText;
    const char* goodbye;
    const char* onPreposition;  // null when the language puts none
    const char* startHint;
    const char* pausedText;
};

constexpr StatusTexts kEnglish{"Ready to set off into languages!",
                               "Ready to set off into languages",
                               "Goodbye from Tessarine!",
                               "on",
                               "Click Start to begin",
                               "⏸️ Paused"};

// Hands out a reference, which stays valid because the rows have static storage and the literals
// they point to live as long as the program.
const StatusTexts& textsFor(Language language) {
    static constexpr StatusTexts spanish{"¡Listo para lanzarse a los idiomas!", "Listo para lanzarse a los idiomas",
                                         "¡Hasta pronto en Tessarine!",         "en",
                                         "Haz clic en Iniciar para comenzar",   "⏸️ En pausa"};
    static constexpr StatusTexts italian{"Pronto a partire alla scoperta delle lingue!",
                                         "Pronto a partire alla scoperta delle lingue",
                                         "Arrivederci da Tessarine!",
                                         "su",
                                         "Clicca su Avvia per iniziare",
                                         "⏸️ In pausa"};
    static constexpr StatusTexts portuguese{"Pronto para partir rumo aos idiomas!",
                                            "Pronto para partir rumo aos idiomas",
                                            "Até logo no Tessarine!",
                                            "em",
                                            "Clique em Iniciar para começar",
                                            "⏸️ Em pausa"};
    static constexpr StatusTexts french{"Prêt à partir à la découverte des langues !",
                                        "Prêt à partir à la découverte des langues",
                                        "Au revoir sur Tessarine !",
                                        "sur",
                                        "Cliquez sur Démarrer pour commencer",
                                        "⏸️ En pause"};
    static constexpr StatusTexts german{"Bereit für die Reise in die Sprachen!", "Bereit für die Reise in die Sprachen",
                                        "Auf Wiedersehen bei Tessarine!",        "auf",
                                        "Klicken Sie auf Start, um zu beginnen", "⏸️ Pausiert"};
    static constexpr StatusTexts japanese{"言語の旅に出る準備ができました！", "言語の旅に出る準備ができました",
                                          "Tessarineをご利用ありがとう！",    nullptr,
                                          "開始をクリックして始める",         "⏸️ 一時停止中"};
    static constexpr StatusTexts korean{"언어 여행을 떠날 준비가 되었습니다!",
                                        "언어 여행을 떠날 준비가 되었습니다",
                                        "Tessarine에서 안녕히!",
                                        nullptr,
                                        "시작을 클릭하여 시작하세요",
                                        "⏸️ 일시 정지됨"};
    static constexpr StatusTexts chinese{"准备好踏上语言之旅！", "准备好踏上语言之旅", "再见，Tessarine！", nullptr,
                                         "点击开始按钮开始",     "⏸️ 已暂停"};
    static constexpr StatusTexts hindi{"भाषाओं की यात्रा के लिए तैयार!",    "भाषाओं की यात्रा के लिए तैयार",
                                       "Tessarine से अलविदा!",           nullptr,
                                       "शुरू करने के लिए स्टार्ट पर क्लिक करें", "⏸️ रुका हुआ"};
    switch (language) {
        case Language::spanish: return spanish;
        case Language::italian: return italian;
        case Language::portuguese: return portuguese;
        case Language::french: return french;
        case Language::german: return german;
        case Language::japanese: return japanese;
        case Language::korean: return korean;
        case Language::chinese: return chinese;
        case Language::hindi: return hindi;
        // Takes in English as well as the languages without a row. A new enumerator also lands
        // here and shows English until it has both a row and a case of its own.
        default: return kEnglish;
    }
}

// The single point through which the profile overloads get their language.
Language interfaceLanguage(const UserProfileHolder& profile) { return profile.userProfile().appLanguage; }

}  // namespace

std::string localizedReadyGreeting(Language language) { return textsFor(language).readyGreeting; }
std::string localizedReadyGreeting(const UserProfileHolder& profile) {
    return localizedReadyGreeting(interfaceLanguage(profile));
}

std::string localizedGoodbye(Language language) { return textsFor(language).goodbye; }
std::string localizedGoodbye(const UserProfileHolder& profile) { return localizedGoodbye(interfaceLanguage(profile)); }

// Keeps a language that uses no preposition apart from one with a text: French gives "sur",
// Japanese gives nullopt, so the caller must test the result before using it.
std::optional<std::string> localizedOnPreposition(Language language) {
    const char* preposition = textsFor(language).onPreposition;
    if (preposition == nullptr) return std::nullopt;
    return std::string(preposition);
}
std::optional<std::string> localizedOnPreposition(const UserProfileHolder& profile) {
    return localizedOnPreposition(interfaceLanguage(profile));
}

std::string localizedReadyText(Language language) { return textsFor(language).readyText; }
std::string localizedReadyText(const UserProfileHolder& profile) {
    return localizedReadyText(interfaceLanguage(profile));
}

std::string localizedStartHint(Language language) { return textsFor(language).startHint; }
std::string localizedStartHint(const UserProfileHolder& profile) {
    return localizedStartHint(interfaceLanguage(profile));
}

std::string localizedPausedText(Language language) { return textsFor(language).pausedText; }
std::string localizedPausedText(const UserProfileHolder& profile) {
    return localizedPausedText(interfaceLanguage(profile));
}

}  // namespace tessarine
