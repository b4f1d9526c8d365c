// A receiver of observation records in a process of its own, for tests that need one of another
// user:
//   capture_receiver
// Creates its packet endpoint in the runtime folder ($XDG_RUNTIME_DIR/vidmora/<pid>), prints
// "listening <pid>", then prints the payload of each record it receives as one line (line breaks
// in it shown as "|"), until its standard input closes.
#include "RuntimeFolder.h"

#include "core/monitor/ObservationRecord.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Accepts stream connections on the packet endpoint and prints each record's payload as one line;
// it keeps running until anything happens on standard input.
int main() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg)
        return 2;
    const std::string folder = std::string(xdg) + "/vidmora";
    const std::string own = folder + "/" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    mkdir(own.c_str(), 0700);
    std::string error;
    const std::string path = capture::packetEndpointPath(getpid(), error);
    if (path.empty()) {
        std::fprintf(stderr, "capture_receiver: %s\n", error.c_str());
        return 1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most one byte less than sun_path is copied, so the path always
    // ends in a zero; a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        std::perror("capture_receiver");
        return 1;
    }
    std::printf("listening %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);

    // Slot 0 is standard input, slot 1 the listener, and each later slot a client whose partial
    // data sits in buffers at the same index.
    std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<std::string> buffers(2);
    for (;;) {
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // Any event on standard input, a line as well as its closing, ends the loop.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            int client = accept(listener, nullptr, nullptr);
            if (client >= 0) {
                fds.push_back({client, POLLIN, 0});
                buffers.emplace_back();
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            char chunk[65536];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            // A closed or failed client gets fd -1, which poll ignores; its slot stays so buffers
            // keep the same indices.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            std::string& b = buffers[i];
            b.append(chunk, static_cast<size_t>(n));
            // Each record is a 4-byte big-endian length and then that many bytes: a header of 10
            // waits for 14 bytes, and a shorter tail stays buffered for the next read.
            while (b.size() >= 4) {
                uint32_t length = 0;
                std::memcpy(&length, b.data(), 4);
                length = ntohl(length);
                if (b.size() < 4 + length)
                    break;
                const std::optional<observation::Record> record =
                    observation::parse(b.data() + 4, length);
                // A record that does not parse still yields a line, so the reader sees it.
                std::string text = record ? std::string(record->payload) : "(refused)";
                b.erase(0, 4 + length);
                // Line breaks become "|" so each record stays on one line: "GET /\r\n" prints as
                // "GET /||".
                for (char& c : text)
                    if (c == '\n' || c == '\r')
                        c = '|';
                std::printf("%s\n", text.c_str());
            }
            std::fflush(stdout);
        }
    }
    unlink(path.c_str());
    rmdir(own.c_str());
    return 0;
}
