#pragma once
// What the assistant's dictionary step needs of the common-word tables: are
// all the tables of a native language cached, and the download of the
// missing ones with its progress. DictionaryServiceDownloads is the
// program's, over the shared download service.
//
// Main thread only.

#include "language/DictionaryDownloadService.h"
#include "model/Language.h"
#include "platform/Async.h"

#include <functional>
#include <string>
#include <vector>

namespace tessarine {

class CommonWordDownloads {
public:
    // A status text (a file name, then "Complete") and the share done, 0..1.
    using Progress = std::function<void(const std::string& status, double fraction)>;

    virtual ~CommonWordDownloads() = default;
    virtual bool isAllDownloaded(Language native) const = 0;
    // Fetches the missing tables; fails only when not one could be had.
    virtual Async<void> downloadAll(Language native, Progress progress) = 0;
    // The languages whose table into `native` is at hand (downloaded or
    // built in), in their order.
    virtual std::vector<Language> tableSources(Language native) const {
        (void)native;
        return {};
    }
};

class DictionaryServiceDownloads final : public CommonWordDownloads {
public:
    explicit DictionaryServiceDownloads(DictionaryDownloadService& service) : service_(service) {}
    bool isAllDownloaded(Language native) const override { return service_.isAllDownloaded(native); }
    Async<void> downloadAll(Language native, Progress progress) override {
        return service_.downloadAll(native, std::move(progress));
    }
    std::vector<Language> tableSources(Language native) const override { return service_.tableSources(native); }

private:
    DictionaryDownloadService& service_;
};

}  // namespace tessarine
