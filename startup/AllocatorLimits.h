#pragma once

// Keeps the C library's allocator from holding on to the memory of finished transfers.
//
// Transfers hand blocks of a few hundred KiB from Qt's network thread to the user-interface
// thread. glibc serves blocks that large by mapping them of their own and returns them at once,
// but each such block freed raises the size it maps from (up to 32 MiB) and the size a heap may
// keep unused (up to 64 MiB): from the first transfer on, the blocks came from the network
// thread's arena, which kept them after the transfer and grew with each one (to 100 MiB and more
// after a few 1 GiB downloads, where fixed limits keep the whole program near 60 MiB). Fixed
// limits also stop that adjustment. Call once, before any thread starts.
void fixAllocatorLimits();
