// The credential store on a real Secret Service: a private session bus with
// a freshly made, unlocked login keyring (gnome-keyring-daemon).

#include "platform/secret/SecretServiceCredentialStore.h"

#include "support/PrivateKeyringSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace tessarine {
namespace {

using testsupport::PrivateKeyringSession;

// Obviously fake keys.
constexpr const char* kKey = "sk-test-FAKE-KEY-3333";
constexpr const char* kNewKey = "sk-test-FAKE-KEY-4444";
constexpr const char* kEntry = "openai-api-key";

class SecretServiceCredentialStoreTest : public ::testing::Test {
protected:
    // One keyring for the suite: the process keeps its connection to the
    // session bus it first reached.
    static void SetUpTestSuite() {
        if (PrivateKeyringSession::missingProgram()) return;
        keyring = new PrivateKeyringSession();
    }
    static void TearDownTestSuite() {
        delete keyring;
        keyring = nullptr;
    }
    void SetUp() override {
        if (const auto missing = PrivateKeyringSession::missingProgram()) GTEST_SKIP() << *missing;
        ASSERT_NE(keyring, nullptr);
    }

    static bool anyFileHolds(const std::filesystem::path& folder, const std::string& text) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (content.find(text) != std::string::npos) return true;
        }
        return false;
    }

    static inline PrivateKeyringSession* keyring = nullptr;
};

TEST_F(SecretServiceCredentialStoreTest, StoresReadsReplacesAndDeletesAnEntry) {
    SecretServiceCredentialStore store;
    EXPECT_EQ(store.read(kEntry), std::nullopt);

    store.write(kEntry, kKey);
    EXPECT_EQ(store.read(kEntry), kKey);
    EXPECT_EQ(SecretServiceCredentialStore().read(kEntry), kKey) << "a later launch finds it";

    store.write(kEntry, kNewKey);
    EXPECT_EQ(store.read(kEntry), kNewKey);

    store.remove(kEntry);
    EXPECT_EQ(store.read(kEntry), std::nullopt);
    EXPECT_NO_THROW(store.remove(kEntry)) << "deleting a missing entry is not an error";
}

TEST_F(SecretServiceCredentialStoreTest, EntriesAreKeptApartByName) {
    SecretServiceCredentialStore store;
    store.write("first", kKey);
    store.write("second", kNewKey);
    EXPECT_EQ(store.read("first"), kKey);
    EXPECT_EQ(store.read("second"), kNewKey);
    store.remove("first");
    EXPECT_EQ(store.read("first"), std::nullopt);
    EXPECT_EQ(store.read("second"), kNewKey);
    store.remove("second");
}

TEST_F(SecretServiceCredentialStoreTest, TheKeyIsNeverWrittenInPlainText) {
    SecretServiceCredentialStore store;
    store.write(kEntry, kKey);
    ASSERT_EQ(store.read(kEntry), kKey);
    // The keyring's own file is encrypted; nothing else in the home folder
    // may hold the key either.
    EXPECT_FALSE(anyFileHolds(keyring->home(), kKey));
    store.remove(kEntry);
}

}  // namespace
}  // namespace tessarine
