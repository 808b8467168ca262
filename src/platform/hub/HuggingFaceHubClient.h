#pragma once
// The model-hub client on the Hugging Face hub's HTTP interface.
//
// A download resolves the revision to a commit
// (GET <endpoint>/api/models/<owner>/<name>/revision/<revision>, whose
// "sha" is the commit and whose "siblings" list the files by "rfilename"),
// reads every file's size and, for files stored in large-file storage, its
// SHA-256 (GET …/api/models/<owner>/<name>/tree/<commit>?recursive=true,
// entries with "path", "size" and "lfs": {"oid", "size"}, following the
// "Link: <…>; rel=\"next\"" pages on the endpoint's own scheme, host and
// port only: a page elsewhere ends the download with refusedEndpoint), then
// fetches each wanted file from
// <endpoint>/<owner>/<name>/resolve/<commit>/<path>. Everything else is as
// ModelHubClient describes: staging folder, checks, completion record,
// move into place.
//
// Threading: download() blocks the calling thread; several downloads of
// different repositories may run at once. Downloads of one repository are
// not to overlap (the staging folders of a crashed run are cleared at the
// start of the next one).

#include "platform/HttpClient.h"
#include "platform/ModelHubClient.h"

#include <string>

namespace tessarine {

class HuggingFaceHubClient final : public ModelHubClient {
public:
    struct Configuration {
        // Only https://, or http:// on a loopback host.
        std::string endpoint = "https://huggingface.co";
    };

    explicit HuggingFaceHubClient(HttpClient& http);
    HuggingFaceHubClient(HttpClient& http, Configuration configuration);

    ModelDownloadResult download(const ModelDownloadRequest& request) override;

    // Staging folders inside a repository's hub folder start with this.
    static constexpr const char* kStagingPrefix = ".staging-";

private:
    ModelDownloadResult fetch(const ModelDownloadRequest& request);

    HttpClient& http_;
    Configuration configuration_;
};

// A path segment (or several, '/' kept) with everything but the unreserved
// characters percent-encoded.
std::string percentEncodePath(std::string_view path, bool keepSlashes);

}  // namespace tessarine
