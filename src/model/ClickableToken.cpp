/*
 * A token is converted to and from a JSON object, field by field, through the shared coding
 * helpers. Both directions spell the same keys and agree on which fields may be absent, so a field
 * added, renamed or made optional must change in both functions, or saved tokens no longer read
 * back the same.
 */
#include "model/ClickableToken.h"

#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace tessarine {

ClickableToken ClickableToken::fromJson(const nlohmann::json& value) {
    // Checked first, since each lookup below needs an object to search.
    coding::requireObject(value);
    ClickableToken token;
    token.id = coding::required<Uuid>(value, "id");
    token.text = coding::required<std::string>(value, "text");
    token.lemma = coding::required<std::string>(value, "lemma");
    token.partOfSpeech = coding::required<PartOfSpeech>(value, "partOfSpeech");
    // Read with optional, unlike its neighbours: a token may have no level. Its counterpart in
    // toJson is putOptional.
    token.cefrLevel = coding::optional<CEFRLevel>(value, "cefrLevel");
    token.isIdiomPart = coding::required<bool>(value, "isIdiomPart");
    token.translation = coding::optional<std::string>(value, "translation");
    token.phonetic = coding::optional<std::string>(value, "phonetic");
    token.audioURL = coding::optional<std::string>(value, "audioURL");
    token.frequency = coding::optional<std::int64_t>(value, "frequency");
    return token;
}

nlohmann::json ClickableToken::toJson() const {
    // Starts as an object because a default json value is null.
    nlohmann::json out = nlohmann::json::object();
    coding::put(out, "id", id);
    coding::put(out, "text", text);
    coding::put(out, "lemma", lemma);
    coding::put(out, "partOfSpeech", partOfSpeech);
    coding::putOptional(out, "cefrLevel", cefrLevel);
    coding::put(out, "isIdiomPart", isIdiomPart);
    coding::putOptional(out, "translation", translation);
    coding::putOptional(out, "phonetic", phonetic);
    coding::putOptional(out, "audioURL", audioURL);
    coding::putOptional(out, "frequency", frequency);
    return out;
}

}  // namespace tessarine
