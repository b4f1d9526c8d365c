#pragma once

#include <cstddef>
#include <string>

namespace bridge {

// The largest message taken from the browser, in bytes. A frame that announces more ends the
// reading: its length cannot be trusted to find the next frame, and the browser starts the host
// again when it has more to send.
inline constexpr size_t kMaxMessage = 1024 * 1024;

// Reads the browser's native messages from a file descriptor (the host's standard input): each
// is a 4-byte length in the machine's byte order, then that many bytes of UTF-8 JSON. Blocks
// until a message is complete.
class MessageReader {
public:
    explicit MessageReader(int fd) : m_fd(fd) {}

    enum class Result {
        Message,  // message holds the bytes
        TooLarge, // the frame announces more than kMaxMessage; nothing more is read
        End,      // the browser closed the pipe (also in the middle of a message)
    };
    Result next(std::string& message);

private:
    bool readExactly(char* to, size_t length);

    int m_fd;
};

// One message framed as the browser frames it; for tests and tools.
std::string nativeFrame(const std::string& message);

} // namespace bridge
