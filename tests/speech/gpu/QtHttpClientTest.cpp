// Plain requests of the HTTP client on Qt Network against a local server.
#include "platform/qtnet/QtHttpClient.h"

#include "support/QtApplication.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tessarine {

namespace {

// Each test gets its own server on a free loopback port and its own client, so no state passes
// from one test to the next. base() and at() depend on the port, which is 0 until SetUp has bound
// the server.
class QtHttpClientTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, since Qt's network classes need an application
    // object.
    static void SetUpTestSuite() { testsupport::ensureQtApplication(); }

    void SetUp() override {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Answer", "42");
            res.set_content("bonjour", "text/plain");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        // Captures this rather than the address: the port is still 0 while the handler is
        // registered, so base() has to run when the request arrives.
        server.Get("/moved",
                   [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(base() + "/hello"); });
        server.Get("/away", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://example.com/hello");
        });
        // Large enough to pass the 1000-byte limit of one test by far, and to be compared in full
        // by the download test.
        server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(200000, 'x'), "application/octet-stream");
        });
        // Binding on the test's own thread yields the port before the server thread starts, so
        // port needs no lock.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // stop() only ends a server that is already listening.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server.is_running() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    }
    void TearDown() override {
        // stop() makes listen_after_bind() return, which lets join() finish. Without the join,
        // destroying the still joinable thread would end the whole process.
        server.stop();
        thread.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    HttpRequest at(const std::string& path) const {
        HttpRequest r;
        r.url = base() + path;
        return r;
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    QtHttpClient client;
};

TEST_F(QtHttpClientTest, GetReturnsStatusHeadersAndBodyOfAnyAnswer) {
    const HttpResponse ok = client.get(at("/hello"), 1024);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "bonjour");
    // The server sends X-Answer; the lookup in lower case must find it, because HTTP header names
    // ignore case.
    EXPECT_EQ(ok.header("x-answer"), "42");

    // An error status is an ordinary answer with a body, not an exception; HttpError is for
    // requests that give no usable answer.
    const HttpResponse missing = client.get(at("/missing"), 1024);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not here");
}

TEST_F(QtHttpClientTest, FollowsRedirectsOnlyToAllowedAddresses) {
    const HttpResponse moved = client.get(at("/moved"), 1024);
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body, "bonjour");
    // finalUrl names the address that answered after the redirect, not the one asked for.
    EXPECT_EQ(moved.finalUrl, base() + "/hello");

    try {
        client.get(at("/away"), 1024);
        FAIL() << "followed a redirect to plain http on another host";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.errorCase(), HttpError::Case::refusedAddress);
        // The detail is the refused target of the redirect, not the /away address the request
        // began with.
        EXPECT_EQ(error.detail(), "http://example.com/hello");
    }
}

TEST_F(QtHttpClientTest, BodiesBeyondTheLimitAndRefusedAddressesFail) {
    try {
        client.get(at("/big"), 1000);
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.errorCase(), HttpError::Case::tooLarge);
    }
    // The address rule holds for the first address as well as for redirect targets.
    HttpRequest plain;
    plain.url = "http://example.com/";
    EXPECT_THROW(client.get(plain, 10), HttpError);
}

TEST_F(QtHttpClientTest, DownloadHandsTheBodyOverInChunksFromAnyThread) {
    std::string received;
    HttpResponse response;
    // The request runs on a plain std::thread, which has no Qt event loop of its own. join() comes
    // before the checks, so received and response can be read afterwards without a lock.
    std::thread([&] {
        response =
            client.download(at("/big"), [&](std::span<const char> data) { received.append(data.data(), data.size()); });
    }).join();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(received, std::string(200000, 'x'));

    // With a 404 the text goes to the response's body and the receiver gets nothing, so an error
    // page cannot end up in the downloaded data.
    std::string none;
    const HttpResponse missing =
        client.download(at("/missing"), [&](std::span<const char> d) { none.append(d.data(), d.size()); });
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "not here");
    EXPECT_TRUE(none.empty());
}

TEST_F(QtHttpClientTest, AnExceptionFromTheReceiverAbortsAndComesOut) {
    // The receiver throws on its first chunk; the caller must get that very kind of exception back
    // from download().
    EXPECT_THROW(client.download(at("/big"), [](std::span<const char>) { throw std::runtime_error("disque plein"); }),
                 std::runtime_error);
}

TEST_F(QtHttpClientTest, ARequestedStopCancels) {
    std::stop_source stop;
    // The stop is requested before the call, so the outcome does not depend on timing: even a
    // request that could be answered at once must end as cancelled.
    stop.request_stop();
    try {
        client.get(at("/hello"), 1024, stop.get_token());
        FAIL();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.errorCase(), HttpError::Case::cancelled);
    }
}

TEST(HttpAddressRule, HttpsEverywhereHttpOnlyOnTheLoopback) {
    const std::vector<std::pair<const char*, bool>> rows{
        {"https://huggingface.co/api/models", true},
        {"HTTPS://cdn.example.org/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.1.2.3/", true},
        {"http://localhost:99/", true},
        {"http://[::1]:5000/", true},
        {"http://huggingface.co/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://127.0.0.1@example.com/", false},
        {"http://10.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"no scheme", false},
    };
    for (const auto& [url, allowed] : rows) EXPECT_EQ(isAllowedHttpUrl(url), allowed) << url;
}

TEST(HttpOriginRule, SchemeHostAndPortMustAllMatch) {
    struct Row {
        const char* url;
        const char* other;
        bool same;
    };
    const std::vector<Row> rows{
        {"https://huggingface.co/api/models/a/b/tree/c?cursor=2", "https://huggingface.co", true},
        {"HTTPS://HuggingFace.CO:443/x", "https://huggingface.co", true},
        {"http://127.0.0.1:8080/x?y#z", "http://127.0.0.1:8080", true},
        {"http://localhost/x", "http://localhost:80/", true},
        {"http://[::1]:5000/x", "http://[::1]:5000", true},
        {"https://cdn.huggingface.co/x", "https://huggingface.co", false},
        {"https://huggingface.co.evil.example/x", "https://huggingface.co", false},
        {"http://huggingface.co/x", "https://huggingface.co", false},
        {"https://huggingface.co:8443/x", "https://huggingface.co", false},
        {"http://localhost:8080/x", "http://127.0.0.1:8080", false},
        {"http://127.0.0.1:8081/x", "http://127.0.0.1:8080", false},
        {"https://huggingface.co@evil.example/x", "https://huggingface.co", false},
        {"https://huggingface.co\\@evil.example/x", "https://huggingface.co", false},
        {"https://evil.example\\huggingface.co/x", "https://huggingface.co", false},
        {"https://huggingface%2eco/x", "https://huggingface.co", false},
        {"https://huggingface.co:99999/x", "https://huggingface.co:99999", false},
        {"https://huggingface.co:4x3/x", "https://huggingface.co:4x3", false},
        {"/api/models/a/b/tree/c", "https://huggingface.co", false},
        {"ftp://huggingface.co/x", "ftp://huggingface.co", false},
        {"https:///x", "https:///x", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isSameHttpOrigin(row.url, row.other), row.same) << row.url << " / " << row.other;
        // The rule must be symmetric, so each row is also checked with its two addresses swapped.
        EXPECT_EQ(isSameHttpOrigin(row.other, row.url), row.same) << row.other << " / " << row.url;
    }
}

}  // namespace

}  // namespace tessarine
