#pragma once
// The desktop's save dialog: proposes a file name (and, optionally, a file
// type), and answers, later and on the main queue, with the chosen path or
// none when the learner cancelled. The dialog does not block the window.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessarine {

class SavePanel {
public:
    struct Request {
        std::string proposedFileName;
        // The file name extension the dialog filters on ("csv"), or empty
        // for every file.
        std::string fileExtension;
    };
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~SavePanel() = default;
    virtual void begin(Request request, Completion completion) = 0;
};

}  // namespace tessarine
