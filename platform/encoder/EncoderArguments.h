#pragma once

#include <string>
#include <string_view>
#include <vector>

// The adapter's translation from the old encoder command line that the conversion engine writes
// (-i SOURCE [options] DEST) to the argument vector of the distribution's ffmpeg. Plain C++ so
// that the adapter starts quickly and links nothing but the C++ library.
namespace encoder {

struct Translation {
    std::vector<std::string> ffmpegArguments; // without the program name; empty on error
    std::string error;                        // the adapter's own message; empty on success
};

// Encoders asked for by name that the distribution's build may lack. The caller answers
// whether the installed ffmpeg has the given encoder; it is asked only for such names.
using HasEncoder = bool (*)(std::string_view name);

Translation translateArguments(const std::vector<std::string>& arguments, HasEncoder hasEncoder);

// Rewrites every progress position "time=HH:MM:SS.xx" of ffmpeg's console text as seconds
// ("time=62.50"), which is the form the engine reads. The text arrives in arbitrary pieces, so a
// position split between two pieces is held back until it is complete.
class TimeRewriter {
public:
    std::string feed(std::string_view text);
    std::string finish(); // whatever is still held back, rewritten as far as possible

private:
    std::string m_pending;
};

// One complete piece of text, rewritten; exposed for the tests.
std::string rewriteTimes(std::string_view text);

} // namespace encoder
