#pragma once

#include <string>
#include <sys/types.h>

namespace bridge {

// The packet endpoint of the running program, found afresh whenever the program has gone:
// "<runtime folder>/<pid>/PSnifferVC_SnifferVC_frmMessage" of a live process of this user, the
// one named by the program's instance lock first. The bridge never starts the program; without
// one, texts are dropped.
class ProgramLink {
public:
    ProgramLink() = default;
    ~ProgramLink();
    ProgramLink(const ProgramLink&) = delete;
    ProgramLink& operator=(const ProgramLink&) = delete;

    // Hands one framed record to the program. False when no program takes it; the record is then
    // dropped. A program that ended since the last record is replaced by the one running now.
    bool send(const std::string& frame);

    bool connected() const { return m_fd >= 0; }
    pid_t program() const { return m_pid; }

private:
    bool connect();
    bool connectTo(pid_t pid);
    bool peerClosed() const;
    void close();

    int m_fd = -1;
    pid_t m_pid = 0;
};

} // namespace bridge
