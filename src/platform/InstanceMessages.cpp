/*
 * Writes and reads the length-prefixed frames that carry URLs to the running instance. The reader
 * accepts the stream in pieces of any size: feed() keeps an unfinished frame in pending_ and puts
 * finished ones in urls_, until a zero length or a broken limit settles the status.
 */
#include "platform/InstanceMessages.h"

namespace tessarine {

std::string encodeInstanceMessage(const std::vector<std::string>& urls) {
    std::string out;
    auto frame = [&out](std::string_view bytes) {
        const auto size = static_cast<std::uint32_t>(bytes.size());
        out.push_back(static_cast<char>((size >> 24) & 0xFF));
        out.push_back(static_cast<char>((size >> 16) & 0xFF));
        out.push_back(static_cast<char>((size >> 8) & 0xFF));
        out.push_back(static_cast<char>(size & 0xFF));
        out.append(bytes);
    };
    for (const std::string& url : urls) frame(url);
    frame({});
    return out;
}

// Dropping the URLs already read keeps a refused message from being used in part.
void InstanceMessageReader::refuse(std::string reason) {
    status_ = Status::refused;
    refusal_ = std::move(reason);
    pending_.clear();
    urls_.clear();
}

InstanceMessageReader::Status InstanceMessageReader::feed(std::string_view bytes) {
    if (status_ != Status::needMore) return status_;
    pending_.append(bytes);
    std::size_t offset = 0;
    while (pending_.size() - offset >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(pending_.data() + offset);
        const std::uint32_t size = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        // Tested on the length alone, so an oversized frame is refused without waiting for its
        // bytes.
        if (size > kMaxInstanceURLBytes) {
            refuse("a URL of " + std::to_string(size) + " bytes");
            return status_;
        }
        if (size == 0) {
            status_ = Status::complete;
            pending_.clear();
            return status_;
        }
        // The end frame is handled above, so 16 URLs and their end pass; a 17th URL's length
        // refuses the message.
        if (urls_.size() >= kMaxInstanceURLsPerMessage) {
            refuse("more than " + std::to_string(kMaxInstanceURLsPerMessage) + " URLs");
            return status_;
        }
        // offset still points at the length, which stays in pending_ and is read again by the next
        // feed().
        if (pending_.size() - offset - 4 < size) break;
        urls_.emplace_back(pending_, offset + 4, size);
        offset += 4 + size;
    }
    pending_.erase(0, offset);
    return status_;
}

}  // namespace tessarine
