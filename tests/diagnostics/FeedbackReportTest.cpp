// The feedback report: the system facts, the exact report on a fixed clock
// and time zone, the mail link that must decode back to the report whatever
// the comment holds, the support address, and the copy's confirmation.

#include "diagnostics/FeedbackReport.h"
#include "diagnostics/FeedbackSectionViewModel.h"

#include "support/DiagnosticRig.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testsupport::DiagnosticRig;

// Three passes over one rig: the full facts first, then the fallbacks when fields are missing,
// then a mix. The rig is changed in place, so each step inherits what the earlier ones cleared.
TEST(FeedbackReport, SystemFactsNameTheMachineTheSystemAndTheVersion) {
    DiagnosticRig rig;
    EXPECT_EQ(systemFacts(rig.systemInformation, rig.machine, rig.build),
              "Ordinateur: LENOVO 20KH006MFR\n"
              "CPU: Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz\n"
              "Linux: Debian GNU/Linux 12 (bookworm), noyau 6.1.0-18-amd64\n"
              "Tessarine: 0.1.0");

    // With vendor and product both unset the first line keeps its label and the space after it.
    // The CPU falls back from the brand to the machine's architecture, and without a distribution
    // the kernel part stands alone, with no leading comma. The missing version reads "?", and the
    // revision is left out although it is set.
    rig.machine.vendorName.reset();
    rig.machine.product.reset();
    rig.systemInformation.brand.reset();
    rig.machine.machine = "aarch64";
    rig.machine.distribution.reset();
    rig.build.versionText.reset();
    rig.build.revision = "3f2a9c1";
    EXPECT_EQ(systemFacts(rig.systemInformation, rig.machine, rig.build),
              "Ordinateur: \nCPU: aarch64\nLinux: noyau 6.1.0-18-amd64\nTessarine: ?");

    // Once a version is there the revision follows it in parentheses. A product without a vendor
    // must not bring a leading space.
    rig.build.versionText = "0.2.0";
    rig.machine.product = "Precision 5570";
    EXPECT_EQ(systemFacts(rig.systemInformation, rig.machine, rig.build),
              "Ordinateur: Precision 5570\nCPU: aarch64\nLinux: noyau 6.1.0-18-amd64\nTessarine: 0.2.0 (3f2a9c1)");
}

TEST(FeedbackReport, ExactTextWithAndWithoutAComment) {
    DiagnosticRig rig;
    // The clock gives 13:07:09 UTC while the expected report says 14:07:09: the date is written in
    // the rig's own time zone, one hour ahead in January.
    rig.main.setWallNow(Date::fromUnixSeconds(1767618429));  // 2026-01-05T13:07:09Z
    auto model = rig.makeModel();
    model->checkDriver();  // failed, with details; the others stay pending without
    // Taken from the model, so that this test pins the layout around the facts; their wording is
    // pinned by the test above.
    const std::string facts = model->systemInfo();
    const std::string results =
        "## Résultats du diagnostic\n"
        "1. Driver: Échec\n"
        "   \u2192 Le driver Tessarine Audio n'est pas installé.\n"
        "2. Audio: En attente\n"
        "3. ASR: En attente\n"
        "4. Test final: En attente\n"
        "\n---\nRapport généré automatiquement par Tessarine Diagnostic\n";
    // A comment made of nothing but white space drops its whole section, heading included.
    EXPECT_EQ(model->generateReport(" \n\t "),
              "=== Tessarine Feedback Report ===\n"
              "Date: 2026-01-05 14:07:09\n\n"
              "## Informations système\n" +
                  facts + "\n\n" + results);
    // As soon as something visible is in it, the comment goes in untouched. The two leading spaces
    // stay, and its own final line break plus the two that close the section give the three in a
    // row.
    EXPECT_EQ(model->generateReport("  Pas de son\navec VLC \n"),
              "=== Tessarine Feedback Report ===\n"
              "Date: 2026-01-05 14:07:09\n\n"
              "## Commentaire utilisateur\n  Pas de son\navec VLC \n\n\n"
              "## Informations système\n" +
                  facts + "\n\n" + results);
}

TEST(FeedbackReport, PathsUnderTheHomeFolderAreWrittenWithATilde) {
    struct Case {
        const char* text;
        const char* home;
        const char* expected;
    };
    // The folder is replaced where it stands as whole path components. "/home/alice2" and
    // "/home/alice.old" merely begin with the same letters, and in "/mnt/home/alice/x" it sits
    // inside a longer path, so these stay. A slash at the end of the home folder makes no
    // difference, several occurrences in one text are all replaced, and a home of "/" replaces
    // nothing, or else "/etc/x" would change.
    const Case cases[] = {
        {"/home/alice/.local/share/tessarine/models", "/home/alice", "~/.local/share/tessarine/models"},
        {"/home/alice/.local/share/tessarine/models", "/home/alice/", "~/.local/share/tessarine/models"},
        {"échec : « /home/alice/paquets/x.deb » (code 1)", "/home/alice", "échec : « ~/paquets/x.deb » (code 1)"},
        {"pkexec /home/alice/a /home/alice/b", "/home/alice", "pkexec ~/a ~/b"},
        {"cwd=/home/alice", "/home/alice", "cwd=~"},
        {"/home/alice2/x and /home/alice.old", "/home/alice", "/home/alice2/x and /home/alice.old"},
        {"/mnt/home/alice/x", "/home/alice", "/mnt/home/alice/x"},
        {"/home/élodie/modèles", "/home/élodie", "~/modèles"},
        {"/etc/x", "/", "/etc/x"},
        {"/home/alice/x", "", "/home/alice/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(withHomeAsTilde(c.text, c.home), c.expected) << c.text;

    // In the report: the facts and every step's details, not the comment.
    DiagnosticStep driver("Driver", "");
    // The steps are built by hand and passed by address, so they must outlive the call. The ASR
    // step keeps its initial status and its details are written all the same.
    driver.status = DiagnosticStatus::failed;
    driver.details = "Installation impossible : /home/alice/.cache/tessarine/driver.deb";
    DiagnosticStep audio("Audio", ""), asr("ASR", ""), summary("Test", "");
    asr.details = "Modèles : /home/alice/.local/share/tessarine/models";
    const std::string report = feedbackReport("voir /home/alice/notes", Date::fromUnixSeconds(0), "UTC",
                                              "Dossier: /home/alice", {&driver, &audio, &asr, &summary}, "/home/alice");
    // The line break in the searched text shows that the detail runs to the end of its line with
    // nothing after it.
    EXPECT_NE(report.find("Installation impossible : ~/.cache/tessarine/driver.deb\n"), std::string::npos);
    EXPECT_NE(report.find("Modèles : ~/.local/share/tessarine/models\n"), std::string::npos);
    EXPECT_NE(report.find("Dossier: ~\n"), std::string::npos);
    EXPECT_NE(report.find("voir /home/alice/notes\n"), std::string::npos);
    // The dot matters: the comment rightly keeps "/home/alice/notes", so a search for the bare
    // folder would find that. The two paths that had to be shortened both go on with a dot.
    EXPECT_EQ(report.find("/home/alice/."), std::string::npos);
}

TEST(FeedbackReport, AStepUnderWayReadsChecking) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    // Nothing runs the rig's queues after this call, so the report is read while the step is still
    // under way. The "4." right after the line break shows that the step has no detail line.
    model->fixASR();
    EXPECT_NE(model->generateReport("").find("3. ASR: Vérification...\n4."), std::string::npos);
}

// Decodes %XX escapes; fails the test on anything malformed.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A plus sign is copied as it is, not turned into a space, so a body written with form
        // encoding would not compare equal.
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        EXPECT_LE(i + 2, text.size() - 1) << "truncated escape";
        // Two hexadecimal digits make one byte, so a letter such as É comes back from two escapes,
        // %C3%89, as its two UTF-8 bytes.
        out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

TEST(FeedbackReport, TheMailBodyDecodesBackToTheReport) {
    // The comments hold the characters that separate or end parts of a link, both kinds of line
    // break, multi-byte letters and an emoji made of two code points. "%20 déjà encodé" looks
    // encoded already: its percent sign must itself become %25, giving %2520, or it would decode
    // to a space.
    const char* comments[] = {
        "a & b",
        "x=1",
        "pourquoi ?",
        "#hashtag",
        "100 %",
        "1 + 1",
        "ligne 1\nligne 2\r\nligne 3",
        "Éléphant, où ça ?",
        "ça marche 👍🏽",
        "%20 déjà encodé",
        "/chemin\\et;virgule:deux,points",
        "&body=x#y",
    };
    for (const char* comment : comments) {
        // A new rig for each comment, so that one opened link is the right count every time round.
        DiagnosticRig rig;
        auto model = rig.makeModel();
        FeedbackSectionViewModel section(*model);
        section.setUserComment(comment);
        section.sendByMail();
        ASSERT_EQ(rig.urls.opened.size(), 1u) << comment;
        const std::string& url = rig.urls.opened[0];
        const std::string head = "mailto:support@tessarine.app?subject=Feedback%20Tessarine&body=";
        // Must stop the test on a mismatch: cutting the head off a shorter link below would throw.
        ASSERT_EQ(url.substr(0, head.size()), head) << comment;
        const std::string body = url.substr(head.size());
        for (char c : body) {
            // The percent sign is let through because it starts the escapes; one left raw from the
            // comment shows up in the decoding below. The cast is needed because isalnum is
            // undefined for negative char values, which UTF-8 bytes can be.
            const bool unreserved =
                std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
            ASSERT_TRUE(unreserved) << "'" << c << "' left in the body for " << comment;
        }
        // The report is generated a second time here. The two agree, date included, because the
        // rig's clock does not move by itself.
        EXPECT_EQ(percentDecoded(body), model->generateReport(comment)) << comment;
    }
}

TEST(FeedbackReport, TheSupportAddressIsASettingAndOnlyAPlainOneIsUsed) {
    struct Case {
        const char* address;
        bool opens;
    };
    // The refused addresses fail for different reasons: no domain, a domain without a dot,
    // characters such as ?, & and # that would add fields to the mail link or cut it short, spaces
    // and line breaks, misplaced dots or hyphens, and a second @. The accepted ones show that dots
    // and a plus sign before the @ are fine.
    const Case cases[] = {
        {"aide@example.org", true}, {"first.last+tag@mail.example.co.uk", true},
        {"nobody", false},          {"a@b", false},
        {"a@b.c?cc=x@y.z", false},  {"x&y@example.org", false},
        {"a@example.org#x", false}, {"a b@example.org", false},
        {".a@example.org", false},  {"a..b@example.org", false},
        {"a@-example.org", false},  {"", false},
        {"a@example.org\n", false}, {"a@b@example.org", false},
    };
    for (const auto& c : cases) {
        DiagnosticRig rig;
        // Stored before the model and the section exist, so the result does not depend on when
        // they read the setting.
        rig.defaults.setString(kSupportEmailAddressKey, c.address);
        auto model = rig.makeModel();
        FeedbackSectionViewModel section(*model);
        section.sendByMail();
        EXPECT_EQ(rig.urls.opened.size(), c.opens ? 1u : 0u) << c.address;
        if (c.opens) {
            // rfind with position 0 tests for a prefix without searching further. The address
            // stands in the link unescaped, plus sign included.
            EXPECT_EQ(rig.urls.opened[0].rfind(std::string("mailto:") + c.address + "?subject=", 0), 0u);
        }
    }
}

// Copies are made at 0 s and 1.5 s. The confirmation is still on at 1.99 s and goes off at 2 s,
// when the first copy's reset fires, although the second copy is then 0.5 s old. A later copy
// neither cancels nor postpones an earlier reset; its own comes at 3.5 s and changes nothing.
TEST(FeedbackReport, EachCopyShowsTheConfirmationUntilItsOwnResetTwoSecondsLater) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    FeedbackSectionViewModel section(*model);
    section.setUserComment("bonjour");
    section.copyReport();
    EXPECT_EQ(rig.clipboard.text, model->generateReport("bonjour"));
    EXPECT_TRUE(section.state().isCopied);
    rig.main.advance(seconds(1.5));
    section.copyReport();
    EXPECT_EQ(rig.clipboard.writes, 2);
    rig.main.advance(seconds(0.49));
    EXPECT_TRUE(section.state().isCopied);
    rig.main.advance(seconds(0.01));  // 2 s after the first copy
    EXPECT_FALSE(section.state().isCopied);
    rig.main.advance(seconds(1.5));  // the second reset finds it already off
    EXPECT_FALSE(section.state().isCopied);
}

TEST(FeedbackReport, TheSectionStartsFoldedAndListsWhatTheReportHolds) {
    DiagnosticRig rig;
    auto model = rig.makeModel();
    FeedbackSectionViewModel section(*model);
    EXPECT_FALSE(section.state().isExpanded);
    EXPECT_FALSE(section.state().isSystemPreviewExpanded);
    EXPECT_TRUE(section.state().userComment.empty());
    section.toggleExpanded();
    EXPECT_TRUE(section.state().isExpanded);
    // The preview must be the very text that goes into the report, so that the user sees what is
    // sent.
    EXPECT_EQ(section.systemInfoPreview(), model->systemInfo());
    EXPECT_EQ(dataCollectionItems()[0].text, "Modèle de l'ordinateur et processeur (CPU)");
    EXPECT_EQ(dataCollectionItems()[1].text, "Version de Linux (distribution et noyau)");
}

}  // namespace
}  // namespace tessarine
