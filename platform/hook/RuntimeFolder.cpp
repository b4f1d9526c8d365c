/*
 * Finds the per-user runtime folder and the receiver's packet endpoint inside it, and checks each
 * folder before handing out a path. runtimeFolder checks the base folder. packetEndpointPath then
 * checks the subfolder named by the receiver's pid and appends the endpoint's name, so both levels
 * must pass.
 */
#include "RuntimeFolder.h"

#include "core/settings/RuntimeFolderPath.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {
namespace {

bool privateFolder(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place is not a directory
    // and is refused below.
    if (lstat(path.c_str(), &st) != 0) {
        error = "no folder " + path;
        return false;
    }
    // Any bit of 077 means that group or others have some permission; e.g. mode 0700 passes and
    // 0750 fails.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        error = path + " is not a private folder of this user";
        return false;
    }
    return true;
}

} // namespace

std::string runtimeFolder(std::string& error) {
    const std::string folder = runtimeFolderPath();
    if (folder.empty()) {
        error = "no home folder for the runtime folder";
        return {};
    }
    return privateFolder(folder, error) ? folder : std::string();
}

std::string packetEndpointPath(pid_t receiver, std::string& error) {
    std::string folder = runtimeFolder(error);
    if (folder.empty())
        return {};
    folder += "/" + std::to_string(receiver);
    if (!privateFolder(folder, error))
        return {};
    return folder + "/PSnifferVC_SnifferVC_frmMessage";
}

} // namespace capture
