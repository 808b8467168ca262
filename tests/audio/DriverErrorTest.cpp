/*
 * Builds each error through its named factory and compares the French texts it gives with the full
 * expected strings. The two table-driven tests walk a local array of error, description and
 * suggestion, so a new case is one more row and the loop below checks it. DriverError is also
 * checked as an exception, through what(), and for equality. The one long text, the manual
 * activation message, has a test of its own.
 */
#include "audio/DriverError.h"
#include "audio/DriverInstallationError.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(DriverError, DescriptionsAndSuggestionsAreTheLearnersTexts) {
    struct Case {
        DriverError error;
        const char* description;
        const char* suggestion;
    };
    // The number given to creationFailed shows up in its description, sign included: -10851 gives
    // "(erreur: -10851)". The other three factories here take no argument, so their texts are
    // fixed.
    const Case cases[] = {
        {DriverError::creationFailed(-10851), "Échec de création du Multi-Output Device (erreur: -10851)",
         "Essayez de redémarrer Tessarine ou votre ordinateur"},
        {DriverError::notInstalled(), "Le driver Tessarine Audio n'est pas installé",
         "Le driver Tessarine Audio doit être installé. Cliquez sur \"Installer le driver\" pour l'installer."},
        {DriverError::noOutputDevice(), "Aucun périphérique de sortie audio trouvé",
         "Vérifiez que votre ordinateur possède un périphérique de sortie audio fonctionnel"},
        {DriverError::setDefaultFailed(), "Impossible de définir le périphérique audio par défaut",
         "Essayez de redémarrer Tessarine ou votre ordinateur"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion);
        // what() gives a C string, so the characters are compared with EXPECT_STREQ; EXPECT_EQ on
        // two char pointers would compare addresses.
        EXPECT_STREQ(c.error.what(), c.description);
    }
    // Equality takes the code into account: two errors built apart with 3 are equal, 3 and 4 are
    // not.
    EXPECT_EQ(DriverError::creationFailed(3), DriverError::creationFailed(3));
    EXPECT_FALSE(DriverError::creationFailed(3) == DriverError::creationFailed(4));
}

TEST(DriverError, ManualActivationNamesTheLastStepInTheSoundSettings) {
    const auto error = DriverError::manualActivationRequired();
    EXPECT_EQ(error.description(), "Configuration presque terminée");
    EXPECT_EQ(error.recoverySuggestion(),
              "Le périphérique Multi-Output a été créé avec succès !\n\n"
              "Les réglages du son se sont ouverts automatiquement.\n\n"
              "Dernière étape :\n\n"
              "1️⃣ Dans les réglages du son :\n"
              "   • Sortie : Sélectionnez \"Tessarine Multi-Output\"\n\n"
              "La configuration sera détectée automatiquement une fois terminée.");
    // The words belong to another platform's settings. find() answers npos when a word is absent,
    // and the streamed word tells which one slipped in. The checks above are EXPECTs, so this loop
    // still reports when the full text has changed.
    for (const char* macPlace : {"Mac", "MIDI", "Réglages Système"})
        EXPECT_EQ(error.recoverySuggestion().find(macPlace), std::string::npos) << macPlace;
}

TEST(DriverInstallationError, DescriptionsAndSuggestionsAreTheLearnersTexts) {
    struct Case {
        DriverInstallationError error;
        const char* description;
        const char* suggestion;
    };
    // installationFailed and restartFailed put the caller's detail after a colon in the
    // description ("disk full" ends the first text), while their suggestions stay the same
    // whatever the detail. The last two factories take no detail.
    const Case cases[] = {
        {DriverInstallationError::installationFailed("disk full"), "Échec de l'installation du driver: disk full",
         "Vérifiez que votre dossier de configuration (~/.config) est accessible en écriture et réessayez"},
        {DriverInstallationError::restartFailed("unit not found"),
         "Échec du redémarrage du serveur son: unit not found",
         "Vous pouvez redémarrer manuellement votre ordinateur pour appliquer les changements"},
        {DriverInstallationError::driverNotInBundle(), "Le driver Tessarine Audio n'est pas inclus dans l'application",
         "Veuillez télécharger une version complète de Tessarine"},
        {DriverInstallationError::scriptCreationFailed(), "Impossible de créer le script d'installation",
         "Veuillez réessayer ou contacter le support"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion);
    }
}

}  // namespace
}  // namespace tessarine
