/*
 * Reads and writes the browser's native-messaging frames: a 4-byte length copied raw in the
 * machine's byte order, then the body.
 */
#include "NativeMessages.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace bridge {

bool MessageReader::readExactly(char* to, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(m_fd, to + done, length - done);
        // A signal interruption retries; end of pipe (0) or any other error makes the caller
        // report End.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

MessageReader::Result MessageReader::next(std::string& message) {
    uint32_t length = 0;
    if (!readExactly(reinterpret_cast<char*>(&length), sizeof length))
        return Result::End;
    // The check comes before resize, so an announced length up to 4 GiB never allocates anything.
    if (length > kMaxMessage)
        return Result::TooLarge;
    message.resize(length);
    if (!readExactly(message.data(), length))
        return Result::End;
    return Result::Message;
}

std::string nativeFrame(const std::string& message) {
    const auto length = static_cast<uint32_t>(message.size());
    std::string out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    return out + message;
}

} // namespace bridge
