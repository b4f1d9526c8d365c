/*
 * Turns one captured segment into a framed observation record: setRemote stores the port and an
 * address whose length follows the family, and appendSegment builds a Capture record with the
 * connection handle and payload for appendFramed.
 */
#include "PacketText.h"

#include <sys/socket.h>

namespace capture {

void setRemote(observation::Record& record, const Endpoint& remote) {
    record.port = remote.port;
    // A family other than IPv4 or IPv6 passes an address length of 0.
    record.setAddress(remote.address, remote.family == AF_INET    ? 4
                                      : remote.family == AF_INET6 ? 16
                                                                  : 0);
}

bool appendSegment(std::string& out, const Endpoint& remote, int32_t handle, const uint8_t* payload,
                   size_t length) {
    observation::Record record;
    record.source = observation::Source::Capture;
    record.connection = handle;
    setRemote(record, remote);
    record.payload = std::string_view(reinterpret_cast<const char*>(payload), length);
    return observation::appendFramed(out, record);
}

} // namespace capture
