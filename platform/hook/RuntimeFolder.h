#pragma once

#include <string>
#include <sys/types.h>

namespace capture {

// The per-user folder that holds the program's endpoints (runtimeFolderPath, the program's own
// choice; only the program creates it). Empty when it does not exist, is not a folder owned by this
// user, or is open to others; error then says why.
std::string runtimeFolder(std::string& error);

// The packet endpoint of the receiving process, or empty (error says why).
std::string packetEndpointPath(pid_t receiver, std::string& error);

} // namespace capture
