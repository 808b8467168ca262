#pragma once
// The running instance's end of the channel that later starts of the program
// use: they hand over the URLs they were given (the desktop opens a
// "tessarine-ai:" link by starting the program with it) and exit.
//
// Main thread only: the handler runs there, once per message, in the order
// the messages arrived.

#include <functional>
#include <string>
#include <vector>

namespace tessarine {

class InstanceChannel {
public:
    using Handler = std::function<void(const std::vector<std::string>& urls)>;
    virtual ~InstanceChannel() = default;
    // Messages that arrived before a handler was set are handed to it now.
    virtual void setHandler(Handler handler) = 0;
};

}  // namespace tessarine
