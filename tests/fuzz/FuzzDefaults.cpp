// Sanitizer defaults of every fuzz target, chosen so that memory stays flat over a long run:
// - Freed memory is kept from reuse (to catch a use after free) in a small quarantine only; with
//   the default 256 MB each target's memory climbs for minutes, and fresh pages cost more than
//   the input itself.
// - The allocation stack of each block is recorded two frames deep. Qt is built without frame
//   pointers, so deeper frames walked through it are garbage, every one a new stack that the
//   sanitizer stores for good: memory grows by hundreds of megabytes in minutes. A finding is
//   reproduced with full stacks by running the input again with
//   ASAN_OPTIONS=malloc_context_size=30.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=2";
}
