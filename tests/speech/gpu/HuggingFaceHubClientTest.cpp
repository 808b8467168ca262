// Downloads of a model repository over Qt Network from a local hub.
#include "platform/hub/HuggingFaceHubClient.h"

#include "support/LocalHubServer.h"
#include "support/QtApplication.h"
#include "platform/ModelSnapshot.h"
#include "platform/qtnet/QtHttpClient.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tessarine {

using testsupport::LocalHubServer;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, so a comparison with expected content fails instead of throwing.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Repeatable content for size and hash checks. The product alone would repeat every 256 bytes; the
// shifted index adds one per block, so with seed 1 byte 0 is 7 and byte 256 is 8. A block written
// twice or in the wrong place therefore changes the content.
std::string bytes(std::size_t n, unsigned seed) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return out;
}

// Names directly inside the folder, subfolders included but not entered. With the error code, a
// folder that does not exist gives an empty set instead of an exception, which the check for
// leftovers relies on.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// Each test gets its own directory, hub server and client. The server and the HTTP client are
// declared before the hub client, because its construction uses the one's endpoint and the other
// itself; moving them below it would break that.
class HuggingFaceHubClientTest : public ::testing::Test {
protected:
    // Runs once before the first fixture is built, so the application object exists by the time
    // the Qt HTTP client is constructed.
    static void SetUpTestSuite() { testsupport::ensureQtApplication(); }

    // Four of the seven files match the patterns in the request. The readme, the attributes file
    // and the weights in the onnx subfolder do not, so they must not turn up in the destination.
    void SetUp() override {
        server.setFiles({
            {"config.json", R"({"model_type":"whisper"})"},
            {"vocab.json", R"({"a":0})"},
            {"merges.txt", "#version: 0.2\n"},
            {"model.safetensors", bytes(600 * 1024, 1)},
            {"README.md", "# tiny"},
            {".gitattributes", "*.safetensors filter=lfs"},
            {"onnx/model.safetensors", bytes(1000, 2)},
        });
    }

    // The common request, which tests copy and change. Its progress callback writes into the
    // fixture, so it must not be used after the test has ended. The destination lies below the
    // cache root, next to the hub's own folder for the repository.
    ModelDownloadRequest request() {
        ModelDownloadRequest r;
        r.repository = *HubRepositoryId::parse(LocalHubServer::kRepository);
        r.revision = "main";
        r.destination = models / "speech-models" / "acme_tiny-model";
        r.cacheRoot = models;
        r.patterns = {"*.safetensors", "*.json", "merges.txt"};
        r.requiredExtension = "safetensors";
        r.progress = [this](double f) { progress.push_back(f); };
        return r;
    }

    // Runs a download that has to fail and hands its error back. If it succeeds, the failure is
    // recorded first and the returned network error only satisfies the return type.
    ModelHubError downloadFailure(const ModelDownloadRequest& r) {
        try {
            hub.download(r);
        } catch (const ModelHubError& error) {
            return error;
        }
        ADD_FAILURE() << "the download succeeded";
        return ModelHubError(ModelHubError::Case::network);
    }

    // Nothing half-made is left: no destination, no staging folder.
    void expectNothingLeft() {
        EXPECT_FALSE(fs::exists(models / "speech-models" / "acme_tiny-model"));
        // The hub folder itself may stay, for example with its refs; only entries with the staging
        // prefix are leftovers. If the folder was never made, the loop has nothing to visit.
        for (const std::string& name : entries(models / "models--acme--tiny-model"))
            EXPECT_EQ(name.rfind(HuggingFaceHubClient::kStagingPrefix, 0), std::string::npos) << name;
    }

    testsupport::TempDir dir;
    fs::path models = dir.path() / "Models";
    LocalHubServer server;
    QtHttpClient http;
    HuggingFaceHubClient hub{http, HuggingFaceHubClient::Configuration{server.endpoint()}};
    std::vector<double> progress;
};

TEST_F(HuggingFaceHubClientTest, FetchesTheWantedFilesAtOneCommitAndMovesThemIntoPlace) {
    const ModelDownloadResult result = hub.download(request());
    const fs::path folder = models / "speech-models" / "acme_tiny-model";

    EXPECT_EQ(result.commit, LocalHubServer::kCommit);
    // The four wanted files plus the record that marks the folder as complete. The record does not
    // count itself, so it lists four files further down.
    EXPECT_EQ(entries(folder), (std::set<std::string>{"config.json", "vocab.json", "merges.txt", "model.safetensors",
                                                      ModelSnapshot::kFileName}));
    EXPECT_EQ(readAll(folder / "model.safetensors"), bytes(600 * 1024, 1));
    EXPECT_EQ(readAll(folder / "merges.txt"), "#version: 0.2\n");
    EXPECT_TRUE(ModelSnapshot::isComplete(folder));
    const ModelSnapshot record = *ModelSnapshot::read(folder);
    EXPECT_EQ(record.commit, LocalHubServer::kCommit);
    EXPECT_EQ(record.repository, "acme/tiny-model");
    EXPECT_EQ(record.files.size(), 4u);

    // The hub folder keeps the revision's commit and nothing else.
    EXPECT_EQ(entries(models / "models--acme--tiny-model"), (std::set<std::string>{"refs"}));
    // The revision name becomes a file that holds the commit it was resolved to.
    EXPECT_EQ(readAll(models / "models--acme--tiny-model" / "refs" / "main"), LocalHubServer::kCommit);

    // Every file comes from the resolved commit, the weights through the redirect.
    for (const std::string& path : server.requestedPaths()) {
        if (path.find("/resolve/") != std::string::npos) {
            EXPECT_NE(path.find(std::string("/resolve/") + LocalHubServer::kCommit + "/"), std::string::npos) << path;
        }
    }
    // The server hands out the weights under another path, so this request appears only if the
    // client followed the redirect.
    const auto paths = server.requestedPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/cdn/model.safetensors"), paths.end());
}

TEST_F(HuggingFaceHubClientTest, ProgressRisesInOrderAndEndsAtOneOnce) {
    hub.download(request());
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 1);
    EXPECT_GT(progress.front(), 0.0);
}

TEST_F(HuggingFaceHubClientTest, ReplacesAnEarlierDownloadAsAWhole) {
    const fs::path folder = models / "speech-models" / "acme_tiny-model";
    fs::create_directories(folder);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // download starts. No file in the repository has this name, so it would survive if the new
    // files were only copied over the old folder.
    std::ofstream(folder / "old.safetensors") << "old";
    hub.download(request());
    EXPECT_FALSE(fs::exists(folder / "old.safetensors"));
    EXPECT_TRUE(ModelSnapshot::isComplete(folder));
}

// The same failure is run twice, first with an empty destination and then with an earlier model
// there. The second run shows that the existing folder is replaced only once the new files are
// complete; a single failing file must not cost the user the model already in place.
TEST_F(HuggingFaceHubClientTest, ServerErrorHalfWayLeavesNothingAndKeepsTheEarlierModel) {
    server.failFile("vocab.json", 500);
    const ModelHubError error = downloadFailure(request());
    EXPECT_EQ(error.errorCase(), ModelHubError::Case::httpStatus);
    EXPECT_EQ(error.description(), "Le dépôt de modèles a répondu 500 pour vocab.json");
    expectNothingLeft();

    // With an earlier download in place, that one stays as it was.
    const fs::path folder = models / "speech-models" / "acme_tiny-model";
    fs::create_directories(folder);
    std::ofstream(folder / "earlier.safetensors") << "earlier";
    // The returned error is not needed, but the helper still records a failure if this download
    // succeeds.
    downloadFailure(request());
    EXPECT_EQ(entries(folder), (std::set<std::string>{"earlier.safetensors"}));
}

TEST_F(HuggingFaceHubClientTest, FaultyFilesFailTheDownloadAndLeaveNothing) {
    struct Row {
        const char* what;
        std::function<void(LocalHubServer&)> spoil;
        std::vector<ModelHubError::Case> cases;
    };
    // A row may allow more than one case: a body that stops early can show up as a broken transfer
    // or as a wrong byte count. The size rows need no damaged content: config.json has 2 bytes and
    // is listed with 1, and merges.txt has 1 byte and is listed with 9999.
    const std::vector<Row> rows{
        {"a body cut short",
         [](LocalHubServer& s) { s.truncateFile("model.safetensors"); },
         {ModelHubError::Case::network, ModelHubError::Case::sizeMismatch}},
        {"a wrong hash",
         [](LocalHubServer& s) { s.listHash("model.safetensors", std::string(64, 'a')); },
         {ModelHubError::Case::hashMismatch}},
        {"a file longer than listed",
         [](LocalHubServer& s) { s.listSize("config.json", 1); },
         {ModelHubError::Case::sizeMismatch}},
        {"a file shorter than listed",
         [](LocalHubServer& s) { s.listSize("merges.txt", 9999); },
         {ModelHubError::Case::sizeMismatch}},
        {"a missing file",
         [](LocalHubServer& s) { s.failFile("config.json", 404); },
         {ModelHubError::Case::httpStatus}},
    };
    for (const Row& row : rows) {
        // A new server for each row keeps the faults from adding up. The destination is shared, so
        // the check at the end of a row also makes sure the next one starts clean.
        LocalHubServer spoiled;
        spoiled.setFiles({{"config.json", "{}"}, {"merges.txt", "m"}, {"model.safetensors", bytes(300 * 1024, 3)}});
        row.spoil(spoiled);
        HuggingFaceHubClient client(http, HuggingFaceHubClient::Configuration{spoiled.endpoint()});
        try {
            client.download(request());
            ADD_FAILURE() << row.what << ": succeeded";
        } catch (const ModelHubError& error) {
            EXPECT_NE(std::find(row.cases.begin(), row.cases.end(), error.errorCase()), row.cases.end())
                << row.what << ": " << error.description();
        }
        expectNothingLeft();
    }
}

TEST_F(HuggingFaceHubClientTest, CancellationStopsTheTransferAndLeavesNothing) {
    // The weights are held back so that the transfer cannot finish before the stop request takes
    // effect. Without this the download could win the race and the test would fail now and then.
    server.holdFile("model.safetensors");
    std::stop_source stop;
    ModelDownloadRequest r = request();
    r.stop = stop.get_token();
    // Replaces the callback of the common request. The first report already asks for the stop, so
    // cancellation always falls inside a running download.
    r.progress = [&](double f) {
        progress.push_back(f);
        stop.request_stop();
    };
    // From a background thread, as the engines call it.
    std::optional<ModelHubError> failure;
    // The thread is joined at once, so the error and the progress list are read only after the
    // last write to them. The references it captures stay valid for the same reason.
    std::thread([&] {
        try {
            hub.download(r);
        } catch (const ModelHubError& error) {
            failure = error;
        }
    }).join();
    // Comes after the join: releasing the file earlier would let the transfer run to its end.
    server.release();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errorCase(), ModelHubError::Case::cancelled);
    EXPECT_EQ(failure->description(), "Téléchargement annulé");
    // The list cannot be empty after a cancellation, because the stop is requested only after a
    // value has been added.
    EXPECT_LT(progress.back(), 1.0);
    expectNothingLeft();
}

// Covers parent steps, an absolute path, backslashes, a dot segment, an empty segment and a
// control character. One bad name fails the whole download instead of being skipped. This holds
// even for a name such as "a/..", which matches none of the requested patterns, so the check does
// not depend on the file being wanted.
TEST_F(HuggingFaceHubClientTest, AListingWithAHostileNameIsRefusedAsAWhole) {
    const std::vector<std::string> names{"../evil.json", "/tmp/evil.json", "a/../../evil.json", "sub\\..\\evil.json",
                                         "./evil.json",  "a//evil.json",   "evil\x01.json",     "",
                                         "a/.."};
    for (const std::string& name : names) {
        // The name goes into one of the two listings at a time, so each has to be checked for
        // itself.
        for (const bool inSiblings : {true, false}) {
            LocalHubServer hostile;
            hostile.setFiles({{"config.json", "{}"}, {"model.safetensors", "w"}});
            hostile.addListedName(name, inSiblings, !inSiblings);
            HuggingFaceHubClient client(http, HuggingFaceHubClient::Configuration{hostile.endpoint()});
            try {
                client.download(request());
                ADD_FAILURE() << "accepted " << name;
            } catch (const ModelHubError& error) {
                EXPECT_EQ(error.errorCase(), ModelHubError::Case::unsafeFileName) << name;
            }
            expectNothingLeft();
            // These are the places the names would lead to: "../evil.json" is
            // speech-models/evil.json seen from the destination, and evil.json in the models
            // folder seen from the hub folder.
            EXPECT_FALSE(fs::exists(models / "speech-models" / "evil.json"));
            EXPECT_FALSE(fs::exists(models / "evil.json"));
            EXPECT_FALSE(fs::exists("/tmp/evil.json"));
        }
    }
}

// Each case gives one tree field a value of another JSON type. Two outcomes are accepted: a
// complete download, or the client's own listing error. An exception of the JSON library must
// neither get through nor lend its text to the message.
TEST_F(HuggingFaceHubClientTest, ATreeEntryOfTheWrongShapeIsTheHubClientsOwnError) {
    struct Case {
        const char* key;
        const char* json;
    };
    // The second string is raw JSON, so 5 is a number while "600" with its quotes is a string. A
    // dot in the key leads to a field inside the lfs object.
    for (const Case& c : {Case{"type", "5"}, Case{"type", "null"}, Case{"type", "[\"file\"]"}, Case{"size", "\"600\""},
                          Case{"lfs.oid", "7"}, Case{"lfs.size", "\"big\""}, Case{"lfs", "\"sha256:00\""}}) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.json);
        LocalHubServer odd;
        odd.setFiles({{"config.json", "{}"}, {"model.safetensors", bytes(1000, 3)}});
        odd.setTreeField("model.safetensors", c.key, c.json);
        HuggingFaceHubClient client(http, HuggingFaceHubClient::Configuration{odd.endpoint()});
        try {
            client.download(request());
            // A field the client does not need may be of any type, as long as the file is then fetched whole.
            EXPECT_TRUE(ModelSnapshot::isComplete(models / "speech-models" / "acme_tiny-model"));
            // A successful download has to be cleared away, or the check for leftovers below would
            // report it and the next case would find a finished model.
            fs::remove_all(models / "speech-models" / "acme_tiny-model");
        } catch (const ModelHubError& error) {
            EXPECT_EQ(error.errorCase(), ModelHubError::Case::invalidListing);
            EXPECT_EQ(error.description().find("json.exception"), std::string::npos) << error.description();
            EXPECT_EQ(error.description().rfind("Liste des fichiers du modèle illisible : ", 0), 0u)
                << error.description();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a hub error: " << error.what();
        }
        expectNothingLeft();
    }
}

// The total is the number of wanted files, not of listed ones, and is already 4 at the first call.
// The record written beside the files is not counted.
TEST_F(HuggingFaceHubClientTest, EachFileCountsAsItIsIn) {
    std::vector<std::pair<int, int>> files;
    ModelDownloadRequest r = request();
    r.fileCompleted = [&](int done, int total) { files.emplace_back(done, total); };
    hub.download(r);
    EXPECT_EQ(files, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// Seven files do not fit on one page of two entries, so the client has to go on from page to page.
// At least three requests to the tree path show that it did not stop after the first or the
// second.
TEST_F(HuggingFaceHubClientTest, FollowsTheTreeListingsPages) {
    server.setTreePageSize(2);
    hub.download(request());
    EXPECT_TRUE(ModelSnapshot::isComplete(models / "speech-models" / "acme_tiny-model"));
    const auto paths = server.requestedPaths();
    EXPECT_GE(std::count_if(paths.begin(), paths.end(),
                            [](const std::string& p) { return p.find("/tree/") != std::string::npos; }),
              3);
}

// A link to the next page is followed only if scheme, host and port are those of the hub. A
// second, running server stands for the other address, so that a request sent there would be seen.
TEST_F(HuggingFaceHubClientTest, ANextPageElsewhereThanOnTheHubIsRefusedAndNeverFetched) {
    LocalHubServer foreign;
    foreign.setFiles({{"config.json", "{}"}, {"model.safetensors", "w"}});
    // Takes what follows the last colon, which works because these endpoints end with the port.
    const auto portOf = [](const std::string& endpoint) { return endpoint.substr(endpoint.rfind(':') + 1); };
    const std::string ownPort = portOf(server.endpoint());
    const std::string foreignPort = portOf(foreign.endpoint());
    // The last entry begins with the hub's full endpoint, so comparing only the start of the text
    // would accept it. In a URL the part before the @ is user information, and the host is the one
    // after it.
    const std::vector<std::string> origins{
        foreign.endpoint(),                               // another port
        "http://localhost:" + foreignPort,                // another host and port
        "http://localhost:" + ownPort,                    // another host name for the same server
        "https://127.0.0.1:" + ownPort,                   // another scheme
        server.endpoint() + "@127.0.0.1:" + foreignPort,  // the hub's address as user information
    };
    server.setTreePageSize(2);
    for (const std::string& origin : origins) {
        SCOPED_TRACE(origin);
        server.setNextPageOrigin(origin);
        const ModelHubError error = downloadFailure(request());
        EXPECT_EQ(error.errorCase(), ModelHubError::Case::refusedEndpoint) << error.description();
        // The message has to name the refused address, so that a user can see where the listing
        // pointed.
        EXPECT_NE(error.description().find(origin), std::string::npos) << error.description();
        expectNothingLeft();
    }
    EXPECT_TRUE(foreign.requestedPaths().empty());
    // Some of the addresses lead back to this same server. Its log therefore has to be free of
    // next-page requests too, which carry a cursor.
    for (const std::string& path : server.requestedPaths()) EXPECT_EQ(path.find("cursor"), std::string::npos) << path;
}

// A configuration file alone matches a pattern but not the required extension, which gives an
// error of its own. An unknown repository is different: there the server's status is reported.
TEST_F(HuggingFaceHubClientTest, RepositoryWithoutWeightsOrUnknownFails) {
    LocalHubServer bare;
    bare.setFiles({{"config.json", "{}"}});
    HuggingFaceHubClient client(http, HuggingFaceHubClient::Configuration{bare.endpoint()});
    try {
        client.download(request());
        ADD_FAILURE();
    } catch (const ModelHubError& error) {
        EXPECT_EQ(error.errorCase(), ModelHubError::Case::noModelFiles);
    }

    ModelDownloadRequest unknown = request();
    unknown.repository = *HubRepositoryId::parse("acme/other");
    EXPECT_EQ(downloadFailure(unknown).errorCase(), ModelHubError::Case::httpStatus);
    expectNothingLeft();
}

TEST_F(HuggingFaceHubClientTest, PlainHttpIsRefusedBeyondTheLoopback) {
    HuggingFaceHubClient client(http, HuggingFaceHubClient::Configuration{"http://example.com"});
    try {
        client.download(request());
        ADD_FAILURE();
    } catch (const ModelHubError& error) {
        EXPECT_EQ(error.errorCase(), ModelHubError::Case::refusedEndpoint);
    }
    EXPECT_EQ(HuggingFaceHubClient::Configuration{}.endpoint, "https://huggingface.co");
}

// Exactly one slash is allowed, and the characters are limited. A double hyphen is refused in a
// name because the cache folder uses it as its separator: "a/b--c" would become models--a--b--c,
// where the parts can no longer be told apart.
TEST(HubRepositoryId, AcceptsOwnerSlashNameOnly) {
    for (const char* good :
         {"NbAiLab/nb-whisper-medium", "mlx-community/Qwen3-ASR-0.6B-8bit", "a/b", "kotoba-tech/kotoba-whisper-v2.2"})
        EXPECT_TRUE(HubRepositoryId::parse(good).has_value()) << good;
    for (const char* bad : {"", "name", "/name", "owner/", "a/b/c", "../x", "a/..", "a/b--c", "-a/b", "a/b.", "a b/c",
                            "a/é", "owner/name\n"})
        EXPECT_FALSE(HubRepositoryId::parse(bad).has_value()) << bad;
    EXPECT_EQ(HubRepositoryId::parse("NbAiLab/nb-whisper-medium")->cacheFolderName(),
              "models--NbAiLab--nb-whisper-medium");
}

// A pattern has to cover the whole name, with case respected. A star may stand for nothing, as in
// ".json", but neither wildcard crosses a slash: this is what keeps onnx/model.safetensors out of
// a download that asks for "*.safetensors".
TEST(FilePattern, StarsAndQuestionMarksStayWithinOneName) {
    const std::vector<std::tuple<const char*, const char*, bool>> rows{
        {"*.safetensors", "model.safetensors", true},
        {"*.safetensors", "onnx/model.safetensors", false},
        {"*.safetensors", "model.SAFETENSORS", false},
        {"*.json", "config.json", true},
        {"merges.txt", "merges.txt", true},
        {"merges.txt", "xmerges.txt", false},
        {"model-?.bin", "model-1.bin", true},
        {"*", "a/b", false},
        {"onnx/*.onnx", "onnx/x.onnx", true},
        {"*.json", ".json", true},
    };
    for (const auto& [pattern, name, matches] : rows)
        EXPECT_EQ(matchesFilePattern(pattern, name), matches) << pattern << " " << name;
}

}  // namespace

}  // namespace tessarine
