#pragma once
// The messages a later start of the program sends to the running instance
// over its local socket: the URLs it was given, each as a frame (its length
// in 4 bytes, most significant first, then its bytes), ended by a frame of
// length 0. The instance answers one byte (kAcknowledgement) once it has the
// whole message.
//
// Limits, so that no client can make the instance hold much: a URL of at
// most 4 KiB, at most 16 URLs per connection. A message over them is refused
// whole.
//
// Thread-safe (the reader is one connection's own).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

inline constexpr std::size_t kMaxInstanceURLBytes = 4096;
inline constexpr std::size_t kMaxInstanceURLsPerMessage = 16;
inline constexpr char kInstanceAcknowledgement = '\x06';

// The frames of `urls` and the end frame. The caller keeps within the limits.
std::string encodeInstanceMessage(const std::vector<std::string>& urls);

class InstanceMessageReader {
public:
    enum class Status { needMore, complete, refused };

    // Takes the next bytes of the connection. Once complete or refused, the
    // status stays and later bytes are ignored.
    Status feed(std::string_view bytes);
    Status status() const { return status_; }
    // The URLs of a complete message, in order.
    const std::vector<std::string>& urls() const { return urls_; }
    // Why the message was refused.
    const std::string& refusal() const { return refusal_; }

private:
    void refuse(std::string reason);

    Status status_ = Status::needMore;
    std::string pending_;
    std::vector<std::string> urls_;
    std::string refusal_;
};

}  // namespace tessarine
