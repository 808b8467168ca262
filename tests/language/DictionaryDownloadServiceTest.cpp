/*
 * Runs the dictionary download step against a local server and temporary folders, and judges it by
 * the returned error, the progress calls, the log and the files left in the cache. A test fills
 * the server or the resources folder, builds a service with make(), and waits through
 * awaitError(), where a null error means success. A table is taken from a valid cached copy, else
 * from the remote folder, else from the resources; missing tables do not fail a run as long as
 * some table was had. The parameterised suite covers replies that must be refused, and the last
 * fixture uses the tables made by the build.
 */
#include "language/DictionaryDownloadService.h"

#include "LanguageTestSupport.h"
#include "platform/Files.h"
#include "platform/qtnet/QtHttpClient.h"
#include "platform/testing/CapturingLog.h"
#include "support/LocalHubServer.h"
#include "support/QtApplication.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tessarine {
namespace {

using languagetest::await;
using languagetest::awaitError;
using testsupport::LocalHubServer;

// Turns a captured error into text a test can compare. The specific types are caught before
// std::exception because the first matching handler wins. An HttpError becomes its case number, so
// case 1 reads "HttpError 1". The pointer must not be null, since rethrowing a null one is
// undefined; callers assert it first.
std::string rethrownDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DictionaryDownloadError& e) {
        return e.description();
    } catch (const HttpError& e) {
        return "HttpError " + std::to_string(static_cast<int>(e.errorCase()));
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Every table into French, as the remote folder would serve them.
std::map<std::string, std::string> tablesIntoFrench() {
    // With 28 languages this gives 27 files, French into French being left out. The map sorts by
    // file name, which is not the order in which the service asks for them.
    std::map<std::string, std::string> files;
    for (Language l : allLanguages())
        if (l != Language::french)
            files[DictionaryDownloadService::fileName(l, Language::french)] = R"({"word":"mot"})";
    return files;
}

// Holds what a service works with: queue, log, HTTP client, server and folders. Tests keep the
// service itself in a local variable, so it is destroyed before these members, to which it is
// given access at construction.
class DictionaryDownloadServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::ensureQtApplication(); }

    // The cache lies inside one temporary folder and the resources in another, so a test can tell
    // a copied table from its source. The inactivity limit is long by default; only the bad
    // replies shorten it.
    std::unique_ptr<DictionaryDownloadService> make(std::string baseURL, Duration inactivity = seconds(60)) {
        DictionaryDownloadService::Options options{std::move(baseURL), cache(), {resources_.path()}, inactivity};
        return std::make_unique<DictionaryDownloadService>(queue_, log_, http_, options);
    }
    // The tables sit directly under this address, which follows the server's repository and commit
    // layout. It has no slash at the end.
    std::string remoteFolder() const {
        return server_.endpoint() + "/" + LocalHubServer::kRepository + "/resolve/" + LocalHubServer::kCommit;
    }
    std::filesystem::path cache() const { return dir_.path() / "Tessarine" / "Dictionaries" / "CommonWords"; }
    // Keeps what follows the last slash of each requested path, in request order. A path without a
    // slash is kept whole, because npos + 1 wraps round to 0.
    std::vector<std::string> requestedNames() const {
        std::vector<std::string> names;
        for (const std::string& path : server_.requestedPaths()) names.push_back(path.substr(path.rfind('/') + 1));
        return names;
    }

    testsupport::TempDir dir_, resources_;
    testing::ManualMainQueue queue_;
    testing::CapturingLog log_;
    QtHttpClient http_;
    LocalHubServer server_;
    std::vector<std::pair<std::string, double>> progress_;
    // The callback writes to progress_ without a lock, which holds because it is expected on the
    // main thread, the same one the test reads from. It captures the fixture, so it must not
    // outlive the test.
    DictionaryDownloadService::Progress record() {
        return [this](const std::string& name, double fraction) {
            EXPECT_TRUE(queue_.isMainThread());
            progress_.emplace_back(name, fraction);
        };
    }
};

// Follows a full run from an empty cache: 27 requests, then the files on disk, then the log.
// English is asked for first and Hindi last.
TEST_F(DictionaryDownloadServiceTest, NativeFrenchFetchesTheOtherTwentySevenInOrder) {
    server_.setFiles(tablesIntoFrench());
    auto service = make(remoteFolder());
    EXPECT_FALSE(service->isAllDownloaded(Language::french));
    EXPECT_FALSE(awaitError(queue_, service->downloadAll(Language::french, record())));
    const auto names = requestedNames();
    ASSERT_EQ(names.size(), 27u);
    EXPECT_EQ(names.front(), "en-fr.json");
    EXPECT_EQ(names.back(), "hi-fr.json");
    for (const auto& n : names) EXPECT_FALSE(n.starts_with("fr-")) << n;
    // One call comes before each of the 27 files and one at the end, hence 28. The fraction is the
    // number of tables had so far over 27: 0 before the first file, 1/27 before the second.
    ASSERT_EQ(progress_.size(), 28u);
    EXPECT_EQ(progress_[0], (std::pair<std::string, double>{"en-fr.json", 0.0}));
    EXPECT_DOUBLE_EQ(progress_[1].second, 1.0 / 27);
    EXPECT_EQ(progress_.back(), (std::pair<std::string, double>{"Complete", 1.0}));
    EXPECT_TRUE(service->isAllDownloaded(Language::french));
    // Reads one table back from the cache, which shows that the body was stored under the name
    // loadCached looks for and still parses.
    EXPECT_EQ(service->loadCached(Language::german, Language::french)->at("word"), "mot");
    EXPECT_TRUE(log_.contains("📥 DictionaryDownloadService: Downloading 27 dictionaries for French"));
    EXPECT_TRUE(log_.contains("✅ Downloaded: en-fr.json (1/27)"));
    EXPECT_TRUE(log_.contains("📥 DictionaryDownloadService: Downloaded 27/27 dictionaries"));
}

// Here the server is given no files, so the run can succeed only from the cache. Cached tables
// count as downloaded in the closing log line and still produce a progress call each, so the total
// stays at 28.
TEST_F(DictionaryDownloadServiceTest, EverythingCachedMakesNoRequest) {
    auto service = make(remoteFolder());
    for (const auto& [name, body] : tablesIntoFrench()) atomicWriteFile(cache() / name, body);
    EXPECT_FALSE(awaitError(queue_, service->downloadAll(Language::french, record())));
    EXPECT_TRUE(server_.requestedPaths().empty());
    EXPECT_EQ(progress_.size(), 28u);
    EXPECT_TRUE(log_.contains("📥 DictionaryDownloadService: Downloaded 27/27 dictionaries"));
}

// The resources folder is empty, so a 404 leaves nothing to fall back on for German. The other 26
// tables arrive, the run reports no error, and isAllDownloaded() stays false because the one file
// is absent.
TEST_F(DictionaryDownloadServiceTest, AFileThatFailsDoesNotStopTheRun) {
    auto files = tablesIntoFrench();
    files.erase("de-fr.json");  // 404
    server_.setFiles(files);
    auto service = make(remoteFolder());
    EXPECT_FALSE(awaitError(queue_, service->downloadAll(Language::french, record())));
    EXPECT_TRUE(log_.contains("⚠️ Failed to download de-fr.json: Failed to download dictionary: de-fr.json"));
    EXPECT_TRUE(log_.contains("📥 DictionaryDownloadService: Downloaded 26/27 dictionaries"));
    EXPECT_FALSE(std::filesystem::exists(cache() / "de-fr.json"));
    EXPECT_FALSE(service->isAllDownloaded(Language::french));
}

// With neither a remote folder nor a bundled table, all 27 files fail, and now the run itself
// returns an error. Each failure is still logged under its own file name.
TEST_F(DictionaryDownloadServiceTest, NoRemoteFolderFailsEveryFileWithoutARequest) {
    auto service = make("");
    const auto error = awaitError(queue_, service->downloadAll(Language::french, record()));
    ASSERT_TRUE(error);
    // The error names the cause: no remote folder, and no table among the resources.
    EXPECT_EQ(rethrownDescription(error),
              "Could not get any dictionaries: no dictionary server is set and no "
              "built-in table translates into French.");
    EXPECT_TRUE(server_.requestedPaths().empty());
    ASSERT_EQ(progress_.size(), 28u);
    // The fraction counts tables had, not files tried, so it stays at 0 through all 27 failures.
    // The last entry is left out because the closing "Complete" call reports 1.0 even when the run
    // fails. Writing i + 1 < size avoids the unsigned wrap that size - 1 would give on an empty
    // list.
    for (std::size_t i = 0; i + 1 < progress_.size(); ++i) EXPECT_EQ(progress_[i].second, 0.0);
    EXPECT_EQ(progress_.back(), (std::pair<std::string, double>{"Complete", 1.0}));
    EXPECT_TRUE(log_.contains("⚠️ Failed to download hi-fr.json: Failed to download dictionary: hi-fr.json"));
}

TEST_F(DictionaryDownloadServiceTest, WithoutARemoteFolderOrWhenAFetchFailsTheResourcesCopyIsCached) {
    // The application's own tables serve as the remote folder: the step
    // succeeds on a machine without a network.
    atomicWriteFile(resources_.path() / "CommonWords" / "en-fr.json", R"({"the":"le"})");
    // Bundled tables may lie in CommonWords or directly in the resources folder; one of each is
    // placed here. The German one is valid JSON but no table of words, so it must be passed over,
    // which leaves 2 of 27.
    atomicWriteFile(resources_.path() / "es-fr.json", R"({"el":"le"})");                      // at the top
    atomicWriteFile(resources_.path() / "CommonWords" / "de-fr.json", R"(["not a table"])");  // not served
    {
        auto service = make("");
        EXPECT_FALSE(awaitError(queue_, service->downloadAll(Language::french, record())));
        EXPECT_TRUE(server_.requestedPaths().empty());
        // The bundled text reaches the cache unchanged, byte for byte.
        EXPECT_EQ(readFile(cache() / "en-fr.json"), R"({"the":"le"})");
        EXPECT_EQ(service->loadCached(Language::spanish, Language::french)->at("el"), "le");
        EXPECT_FALSE(std::filesystem::exists(cache() / "de-fr.json"));
        EXPECT_TRUE(log_.contains("📥 DictionaryDownloadService: Downloaded 2/27 dictionaries"));
    }
    // A server that answers 404 for a file the resources have.
    std::filesystem::remove_all(cache());
    // The cache was emptied first, since a valid copy from the first half would be kept without a
    // request. Now 26 tables come from the server and the English one from the resources, which
    // makes the set complete.
    auto files = tablesIntoFrench();
    files.erase("en-fr.json");
    server_.setFiles(files);
    auto service = make(remoteFolder());
    EXPECT_FALSE(awaitError(queue_, service->downloadAll(Language::french, record())));
    EXPECT_EQ(readFile(cache() / "en-fr.json"), R"({"the":"le"})");
    EXPECT_TRUE(service->isAllDownloaded(Language::french));
}

// One way for a reply to go wrong. The spoil function may change the table map, the server's
// behaviour or both, and expected is the text rethrownDescription() must give for the resulting
// error.
struct BadBody {
    const char* name;
    std::function<void(LocalHubServer&, std::map<std::string, std::string>&)> spoil;
    std::string expected;
    // The stalled case needs a short wait for the next bytes; a big body's
    // sender can pause longer than that on a loaded machine.
    double timeoutSeconds = 0.5;
};

// GoogleTest finds this by argument lookup and prints the case name on a failure instead of the
// raw bytes of the struct.
void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

class DictionaryDownloadServiceBadBodyTest : public DictionaryDownloadServiceTest,
                                             public ::testing::WithParamInterface<BadBody> {};

// Begins with a valid table, so whatever fails is the work of spoil. That function runs before
// setFiles() because it edits the map the server is about to receive. No file may be left in the
// cache, or the language pair would count as downloaded.
TEST_P(DictionaryDownloadServiceBadBodyTest, FailsAndWritesNothing) {
    std::map<std::string, std::string> files{{"en-fr.json", R"({"a":"b"})"}};
    GetParam().spoil(server_, files);
    server_.setFiles(files);
    auto service = make(remoteFolder(), seconds(GetParam().timeoutSeconds));
    const auto error = awaitError(queue_, service->download(Language::english, Language::french));
    ASSERT_TRUE(error);
    EXPECT_EQ(rethrownDescription(error), GetParam().expected);
    EXPECT_FALSE(std::filesystem::exists(cache() / "en-fr.json"));
    // Lets go of a reply that the stalled case told the server to hold, once the client has given
    // up on it.
    server_.release();
}

// Builds a valid table of at least the given size, so that a refusal comes from the transfer and
// not from the format. Entries are added until the size is reached, and the last comma becomes the
// closing brace: bigTable(2) gives {"w0":"t"}, 10 bytes long. The size must be above 1, or the
// opening brace itself would be replaced.
std::string bigTable(std::size_t bytes) {
    std::string body = "{";
    for (std::size_t i = 0; body.size() < bytes; ++i) body += "\"w" + std::to_string(i) + "\":\"t\",";
    body.back() = '}';
    return body;
}

// Three kinds of failure give three kinds of text: a complete body that is no table of strings is
// a format error, an error status is a failed download, and a broken transfer passes on the
// HttpError. The case names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DictionaryDownloadServiceBadBodyTest,
    ::testing::Values(BadBody{"array", [](auto&, auto& f) { f["en-fr.json"] = R"(["a","b"])"; },
                              "Invalid dictionary format: en-fr.json"},
                      BadBody{"number_value", [](auto&, auto& f) { f["en-fr.json"] = R"({"a":"b","c":3})"; },
                              "Invalid dictionary format: en-fr.json"},
                      BadBody{"not_json", [](auto&, auto& f) { f["en-fr.json"] = "<html>"; },
                              "Invalid dictionary format: en-fr.json"},
                      BadBody{"server_error", [](auto& s, auto&) { s.failFile("en-fr.json", 500); },
                              "Failed to download dictionary: en-fr.json"},
                      BadBody{"truncated",
                              [](auto& s, auto& f) {
                                  f["en-fr.json"] = bigTable(4096);
                                  s.truncateFile("en-fr.json");
                              },
                              "HttpError 1"},
                      BadBody{"stalled",
                              [](auto& s, auto& f) {
                                  f["en-fr.json"] = bigTable(200 * 1024);
                                  // The rest of the body does not come, so the wait ends through
                                  // the inactivity limit of half a second. It is reported as the
                                  // same case as a cut connection.
                                  s.holdFile("en-fr.json");
                              },
                              "HttpError 1"},
                      BadBody{"oversized",
                              [](auto&, auto& f) {
                                  // At least 10 bytes above the limit, so the size check must
                                  // refuse a body that would otherwise parse.
                                  f["en-fr.json"] = bigTable(DictionaryDownloadService::kMaxBodyBytes + 10);
                              },
                              "HttpError 2", 30.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A cached file is used only if it parses. The cut-off one gives nothing from loadCached(), so
// download() replaces it; after that the copy is valid and the request count stays at 1.
TEST_F(DictionaryDownloadServiceTest, ABrokenCachedFileIsFetchedAgain) {
    atomicWriteFile(cache() / "en-fr.json", "{\"trunc");
    server_.setFiles({{"en-fr.json", R"({"swim":"nager"})"}});
    auto service = make(remoteFolder());
    EXPECT_FALSE(service->loadCached(Language::english, Language::french));
    EXPECT_FALSE(awaitError(queue_, service->download(Language::english, Language::french)));
    EXPECT_EQ(service->loadCached(Language::english, Language::french)->at("swim"), "nager");
    // A valid copy is not fetched again.
    EXPECT_FALSE(awaitError(queue_, service->download(Language::english, Language::french)));
    EXPECT_EQ(server_.requestedPaths().size(), 1u);
}

// isAllDownloaded() checks that the files exist and does not read them: files without content are
// enough. Hindi is held back to show that a single absent name turns the answer to false.
TEST_F(DictionaryDownloadServiceTest, CompletenessLooksAtNamesOnly) {
    auto service = make("");
    for (Language l : allLanguages())
        if (l != Language::french && l != Language::hindi)
            atomicWriteFile(cache() / DictionaryDownloadService::fileName(l, Language::french), "");
    EXPECT_FALSE(service->isAllDownloaded(Language::french));
    atomicWriteFile(cache() / "hi-fr.json", "");
    EXPECT_TRUE(service->isAllDownloaded(Language::french));
}

// The service is built before the files are written, so the resources are read at the time of the
// call.
TEST_F(DictionaryDownloadServiceTest, BundledCopiesComeFromCommonWordsThenTheTop) {
    auto service = make("");
    atomicWriteFile(resources_.path() / "CommonWords" / "de-en.json", R"({"haus":"house"})");
    atomicWriteFile(resources_.path() / "CommonWords" / "fr-en.json", R"([1])");
    // The copy in CommonWords is an array and gives no table, so the search goes on to this one.
    // For German both copies are valid and the one in CommonWords wins.
    atomicWriteFile(resources_.path() / "fr-en.json", R"({"chat":"cat"})");
    atomicWriteFile(resources_.path() / "de-en.json", R"({"haus":"top"})");
    EXPECT_EQ(service->loadBundled(Language::german, Language::english)->at("haus"), "house");
    EXPECT_EQ(service->loadBundled(Language::french, Language::english)->at("chat"), "cat");
    EXPECT_FALSE(service->loadBundled(Language::spanish, Language::english));
    EXPECT_EQ(DictionaryDownloadService::defaultCacheDirectory().filename(), "CommonWords");
}

// The build's word data: a common-word table for every pair with a lexicon.
class BuiltTablesTest : public DictionaryDownloadServiceTest {
protected:
    // Same as make() without a remote folder, but with the build's two folders as resources. The
    // cache is still the temporary one, so the build's own files are only read.
    std::unique_ptr<DictionaryDownloadService> makeOnBuild() {
        DictionaryDownloadService::Options options{
            "", cache(), {TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR}, seconds(60)};
        return std::make_unique<DictionaryDownloadService>(queue_, log_, http_, options);
    }
};

TEST_F(BuiltTablesTest, EveryPairWithALexiconHasATableOfItsCommonestWords) {
    namespace fs = std::filesystem;
    const fs::path built(TESSARINE_DICTIONARIES_DIR);
    std::size_t pairs = 0;
    for (const auto& file : fs::directory_iterator(built)) {
        const std::string name = file.path().filename().string();
        // Other files in the folder, and the CommonWords folder itself, do not match this pattern
        // and are passed over.
        if (!name.starts_with("dict-") || !name.ends_with(".tsv")) continue;
        // The prefix takes 5 characters and the suffix 4, hence the 9: "dict-en-fr.tsv" has 14
        // characters and leaves the 5 of "en-fr".
        const std::string pair = name.substr(5, name.size() - 9);
        ++pairs;
        const auto table =
            DictionaryDownloadService::parseTable(readFile(built / "CommonWords" / (pair + ".json")).value_or(""));
        // A file that cannot be read is parsed as empty text, so a missing table and a malformed
        // one both stop here with the pair named.
        ASSERT_TRUE(table) << pair;
        EXPECT_GE(table->size(), 300u) << pair;
    }
    EXPECT_EQ(pairs, 38u) << "20 lexicons from English, 18 into English";
    // A few words of each kind of table, checked by hand.
    const std::tuple<const char*, const char*, const char*> known[] = {
        {"en-fr", "house", "maison"}, {"en-de", "house", "Haus"},  {"en-it", "and", "e"},
        {"en-it", "water", "acqua"},  {"en-pt", "mother", "mãe"},  {"en-es", "water", "agua"},
        {"en-ja", "house", "家"},     {"en-ru", "house", "дом"},   {"en-pl", "house", "dom"},
        {"en-sv", "house", "hus"},    {"en-el", "know", "ξέρω"},   {"en-lt", "water", "vanduo"},
        {"it-en", "casa", "house"},   {"pt-en", "casa", "house"},  {"de-en", "haus", "house"},
        {"el-en", "ξέρω", "know"},    {"sv-en", "hus", "house"},   {"lt-en", "namas", "house"},
        {"es-en", "casa", "house"},   {"fr-en", "maison", "house"}};
    // Keys are in lower case while translations keep their own spelling: German is looked up as
    // "haus" but translated to as "Haus". The count is asserted first because at() throws on an
    // absent word.
    for (const auto& [pair, word, translation] : known) {
        const auto table = DictionaryDownloadService::parseTable(
            readFile(built / "CommonWords" / (std::string(pair) + ".json")).value_or(""));
        ASSERT_TRUE(table) << pair;
        ASSERT_TRUE(table->count(word)) << pair << " " << word;
        EXPECT_EQ(table->at(word), translation) << pair << " " << word;
    }
}

TEST_F(BuiltTablesTest, TheDictionaryStepSucceedsForEveryNativeLanguageWithATable) {
    // Without a remote folder, as on a fresh machine: the built-in tables.
    auto service = makeOnBuild();
    std::vector<Language> withTables, without;
    for (Language native : allLanguages()) {
        // Each language starts with an empty cache, so its success rests on the built-in tables
        // alone.
        std::filesystem::remove_all(cache());
        const bool failed = static_cast<bool>(awaitError(queue_, service->downloadAll(native)));
        (failed ? without : withTables).push_back(native);
        // The step must succeed exactly when tableSources() names at least one source language, so
        // the two cannot drift apart.
        EXPECT_EQ(!failed, !service->tableSources(native).empty()) << englishName(native);
    }
    // English (18 tables into it) and the 20 languages of the lexicons from English.
    EXPECT_EQ(withTables.size(), 21u);
    // These seven are all that remain of the 28 languages after the 21 with tables.
    for (Language l : {Language::romanian, Language::latvian, Language::estonian, Language::slovenian, Language::slovak,
                       Language::korean, Language::chinese})
        EXPECT_NE(std::find(without.begin(), without.end(), l), without.end()) << englishName(l);
}

}  // namespace
}  // namespace tessarine
