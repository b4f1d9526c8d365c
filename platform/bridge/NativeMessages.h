#pragma once

#include <cstddef>
#include <string>

namespace bridge {

// The largest message taken from the browser, in bytes. Longer ones are skipped unread.
inline constexpr size_t kMaxMessage = 1024 * 1024;

// Reads the browser's native messages from a file descriptor (the host's standard input): each
// is a 4-byte length in the machine's byte order, then that many bytes of UTF-8 JSON. Blocks
// until a message is complete.
class MessageReader {
public:
    explicit MessageReader(int fd) : m_fd(fd) {}

    enum class Result {
        Message,  // message holds the bytes
        TooLarge, // a message longer than kMaxMessage was read past; the next one follows
        End,      // the browser closed the pipe (also in the middle of a message)
    };
    Result next(std::string& message);

private:
    bool readExactly(char* to, size_t length);
    bool skip(size_t length);

    int m_fd;
};

// One message framed as the browser frames it; for tests and tools.
std::string nativeFrame(const std::string& message);

} // namespace bridge
