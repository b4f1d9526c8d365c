// Sanitizer defaults of every fuzz target. Freed memory is kept from reuse (to catch a use after
// free) only in a small quarantine: with the default 256 MB, each target's memory climbs for
// minutes and fresh pages cost more than the input itself.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
