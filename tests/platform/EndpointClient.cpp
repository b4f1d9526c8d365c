// A plain client of a packet endpoint, for tests that need a second process (or another user):
//   endpoint_client PATH [--no-wait] [--records] [TEXT | --length N]...
// Sends each TEXT as one frame (after --records, as the payload of a captured segment's record,
// handle 1), or a bare length header for --length, then (unless --no-wait)
// waits up to five seconds for the endpoint to close the connection. Prints "closed" when it did.
// Exit status 1 when the endpoint cannot be reached.
#include "core/monitor/ObservationRecord.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 1;
    }
    std::string out;
    bool wait = true;
    bool records = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-wait") == 0) {
            wait = false;
            continue;
        }
        if (std::strcmp(argv[i], "--records") == 0) {
            records = true;
            continue;
        }
        if (records && std::strcmp(argv[i], "--length") != 0) {
            observation::Record record;
            record.connection = 1;
            record.payload = argv[i];
            observation::appendFramed(out, record);
            continue;
        }
        uint32_t length = 0;
        std::string text;
        if (std::strcmp(argv[i], "--length") == 0 && i + 1 < argc) {
            length = htonl(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
        } else {
            text = argv[i];
            length = htonl(static_cast<uint32_t>(text.size()));
        }
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
        out += text;
    }
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    char byte;
    if (wait && poll(&p, 1, 5000) > 0 && recv(fd, &byte, 1, 0) <= 0)
        std::puts("closed");
    close(fd);
    return 0;
}
