#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

// What differs between the program, a test and a benchmark in how a transfer goes: the pauses
// before trying again, how long a silent connection is given, how often progress is recorded for
// a resume, and the clock the speed is measured by. The owner of a transfer hands one in; the
// defaults are the program's.
struct TransferPolicy {
    // Milliseconds from any fixed origin.
    using Clock = std::function<qint64()>;

    // The pause before try n (from 1) after a failure is retryBaseMs << (n - 1).
    int retryBaseMs = 1000;
    // A connection that brings no bytes for this long is tried again.
    int stallMs = 30000;
    // Progress goes into the partial file's record at most this often, each time after the
    // partial file has been synced, so that after a power loss the record never names bytes that
    // did not reach the disk.
    int recordMs = 3000;
    // Empty: the steady clock.
    Clock clock;

    qint64 now() const {
        if (clock)
            return clock();
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    }
};
