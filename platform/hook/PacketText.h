#pragma once

#include "ConnectionTable.h"

#include "core/monitor/ObservationRecord.h"

#include <cstdint>
#include <string>

namespace capture {

// The remote side of a record: its port and address.
void setRemote(observation::Record& record, const Endpoint& remote);

// Appends, framed, the record of one captured segment: the server side, the connection's handle
// and the payload as captured. False (nothing appended) when the payload is beyond the record's
// bound.
bool appendSegment(std::string& out, const Endpoint& remote, int32_t handle, const uint8_t* payload,
                   size_t length);

} // namespace capture
