#include "learner/VocabularyRepository.h"

#include "model/ASRModel.h"
#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <string_view>

namespace tessarine {

namespace {

std::string name(Language language) { return std::string(englishName(language)); }

// A share as a whole percentage, the fraction dropped: 0.579 -> "57%".
std::string percent(double share) {
    const double value = share * 100;
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return "0%";
    return std::to_string(static_cast<long long>(value)) + "%";
}

// A number as the console shows one: the shortest text that reads back as
// the same value, with ".0" on whole numbers (1.0, 0.45).
std::string number(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0.0";
    std::string text(buffer, end);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::string quotedNames(const std::vector<Language>& languages) {
    std::string out = "[";
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + name(languages[i]) + "\"";
    }
    return out + "]";
}

std::string proficiencyPairs(const std::map<std::string, double>& proficiencies) {
    if (proficiencies.empty()) return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [code, value] : proficiencies) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + code + "\": " + number(value);
    }
    return out + "]";
}

}  // namespace

VocabularyRepository::VocabularyRepository(UserDefaults& defaults, Log& log,
                                           ParetoProficiencyCalculator& proficiencyCalculator,
                                           WordTracker& wordTracker, UserProfile defaultProfile)
    : defaults_(defaults),
      log_(log),
      proficiencyCalculator_(proficiencyCalculator),
      wordTracker_(wordTracker),
      userProfile_(std::move(defaultProfile)) {
    loadProfile();

    if (auto engine = defaults_.stringValue(kSelectedEngineKey)) {
        if (auto model = fromRawValue<ASRModel>(*engine)) {
            UserProfile profile = userProfile_.get();
            profile.enginePreferences.asrModel = *model;
            userProfile_.set(std::move(profile));
            log_.line("📋 VocabularyRepository: Loaded saved ASR engine: " + std::string(displayName(*model)));
        }
    }

    proficiencyCalculator_.loadFrequencyList(userProfile_->targetLanguage);
}

VocabularyRepository::~VocabularyRepository() = default;

void VocabularyRepository::setUserProfile(UserProfile profile) { userProfile_.set(std::move(profile)); }

Subscription VocabularyRepository::subscribeToProfile(std::function<void(const UserProfile&)> handler) {
    return userProfile_.subscribe(std::move(handler));
}

Subscription VocabularyRepository::subscribeToVocabulary(
    std::function<void(const std::vector<VocabularyItem>&)> handler) {
    return vocabularyItems_.subscribe(std::move(handler));
}

void VocabularyRepository::loadProfile() {
    auto stored = defaults_.value(kUserProfileKey);
    if (!stored) {
        log_.line("📋 VocabularyRepository: No saved profile found, using default");
        return;
    }
    try {
        auto data = UserDefaults::decodeData(*stored);
        if (!data) throw DecodingError("", "the stored value is not data");
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        UserProfile profile = coding::parse<UserProfile>(text);
        userProfile_.set(std::move(profile));
    } catch (const std::exception& e) {
        log_.line(std::string("⚠️ VocabularyRepository: Failed to decode user profile: ") + e.what() +
                  ". Using default.");
        unreadableRecord_ = std::make_unique<nlohmann::json>(std::move(*stored));
        return;
    }
    const UserProfile& p = userProfile_.get();
    log_.line("📋 VocabularyRepository: Loaded user profile - Target: " + name(p.targetLanguage) +
              ", Proficiency: " + percent(p.proficiencyLevel));
    log_.line("📋 VocabularyRepository: Target languages: " + quotedNames(p.targetLanguages));
    log_.line("📋 VocabularyRepository: Proficiencies: " + proficiencyPairs(p.languageProficiencies));
}

bool VocabularyRepository::saveProfile() {
    std::string text;
    try {
        text = userProfile_->toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        log_.line(std::string("⚠️ VocabularyRepository: Failed to encode user profile: ") + e.what());
        return false;
    }
    if (unreadableRecord_) keepUnreadableRecord();
    const auto written = defaults_.setData(kUserProfileKey, Bytes(text.begin(), text.end()));
    if (!written) {
        log_.line("⚠️ VocabularyRepository: Failed to save user profile: " + *written.failure);
        return false;
    }
    return true;
}

void VocabularyRepository::keepUnreadableRecord() {
    std::string key = kUnreadableProfileKey;
    for (int n = 2; defaults_.contains(key); ++n) key = std::string(kUnreadableProfileKey) + "-" + std::to_string(n);
    defaults_.setValue(key, std::move(*unreadableRecord_));
    unreadableRecord_.reset();
    log_.line("📦 VocabularyRepository: Kept the unreadable user profile under " + key);
}

void VocabularyRepository::updateProficiency(double level) {
    UserProfile profile = userProfile_.get();
    profile.setProficiency(profile.targetLanguage, level);
    userProfile_.set(std::move(profile));
    saveProfile();
    log_.line("📋 VocabularyRepository: Updated proficiency for " + name(userProfile_->targetLanguage) + " to " +
              percent(level));
}

void VocabularyRepository::switchTargetLanguage(Language language) {
    UserProfile profile = userProfile_.get();
    profile.switchTargetLanguage(language);
    userProfile_.set(std::move(profile));
    proficiencyCalculator_.loadFrequencyList(language);
    recomputeParetoProficiency();
    saveProfile();
    log_.line("📋 VocabularyRepository: Switched to " + name(language) + " with proficiency " +
              percent(userProfile_->proficiencyLevel));
}

void VocabularyRepository::recomputeParetoProficiency() {
    const Language language = userProfile_->targetLanguage;
    std::vector<VocabularyItem> items;
    for (const auto& item : vocabularyItems_.get()) {
        if (item.language == language) items.push_back(item);
    }
    const TrackedLemmas lemmas = wordTracker_.knownLemmas(language);
    UserProfile profile = userProfile_.get();
    profile.applyParetoEstimate(items, lemmas, proficiencyCalculator_, log_);
    userProfile_.set(std::move(profile));
    log_.line("📊 VocabularyRepository: Pareto proficiency updated for " + name(language));
}

void VocabularyRepository::addTargetLanguage(Language language, double proficiency) {
    UserProfile profile = userProfile_.get();
    profile.addTargetLanguage(language, proficiency);
    userProfile_.set(std::move(profile));
    saveProfile();
    log_.line("📋 VocabularyRepository: Added target language " + name(language) + " with proficiency " +
              percent(proficiency));
}

void VocabularyRepository::removeTargetLanguage(Language language) {
    UserProfile profile = userProfile_.get();
    std::erase(profile.targetLanguages, language);
    userProfile_.set(std::move(profile));
    saveProfile();
    log_.line("📋 VocabularyRepository: Removed target language " + name(language));
}

}  // namespace tessarine
