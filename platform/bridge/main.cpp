// vidmora-bridge: the browser extension's native messaging host. It reads the extension's
// messages on standard input, turns each forwarded request, redirect and response into an
// observation record and hands it to the running program's packet endpoint. It never answers the
// browser, never starts the program and writes nowhere else.
#include "BridgeText.h"
#include "Json.h"
#include "NativeMessages.h"
#include "ProgramLink.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main() {
    // A program that goes away must not take the host with it.
    std::signal(SIGPIPE, SIG_IGN);

    bridge::MessageReader reader(STDIN_FILENO);
    bridge::ProgramLink program;
    bridge::HandleMap handles;
    std::string message;
    for (;;) {
        switch (reader.next(message)) {
        case bridge::MessageReader::Result::End:
            return 0; // the browser closed the port
        case bridge::MessageReader::Result::TooLarge:
            // Skipping what a broken or hostile frame announces (up to 4 GiB) would swallow
            // every message after it; the browser starts a new host on its next message.
            std::fputs("vidmora-bridge: a message longer than the limit of 1 MiB; ending\n",
                       stderr);
            return 1;
        case bridge::MessageReader::Result::Message:
            break;
        }
        const std::optional<bridge::JsonValue> value = bridge::parseJson(message);
        if (!value)
            continue;
        if (const std::optional<std::string> frame = bridge::observationFor(*value, handles))
            program.send(*frame);
    }
}
