#include "platform/encoder/EncoderArguments.h"

#include <array>
#include <cctype>
#include <utility>

namespace encoder {

namespace {

struct ValueOption {
    std::string_view name;   // as the engine writes it
    std::string_view ffmpeg; // what today's ffmpeg calls it
};

// The options the engine writes that carry a value. Old ffmpeg read "-b" as the video bitrate
// and "-ab" as the audio bitrate; today an unqualified "-b" applies to every stream.
constexpr std::array<ValueOption, 18> kValueOptions{{
    {"-b", "-b:v"},
    {"-r", "-r"},
    {"-s", "-s"},
    {"-vcodec", "-c:v"},
    {"-vtag", "-tag:v"},
    {"-aspect", "-aspect"},
    {"-bt", "-bt"},
    {"-f", "-f"},
    {"-target", "-target"},
    {"-bufsize", "-bufsize"},
    {"-g", "-g"},
    {"-qscale", "-q:v"},
    {"-maxrate", "-maxrate"},
    {"-acodec", "-c:a"},
    {"-atag", "-tag:a"},
    {"-ab", "-b:a"},
    {"-ar", "-ar"},
    {"-ac", "-ac"},
}};

const ValueOption* findValueOption(std::string_view name) {
    for (const auto& option : kValueOptions) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

std::string mapEncoder(const std::string& name, HasEncoder hasEncoder) {
    if (name == "libfaac")
        return "aac";
    if (name == "libamr_nb")
        return hasEncoder("libopencore_amrnb") ? "libopencore_amrnb" : "aac";
    if (name == "libxvid")
        return hasEncoder("libxvid") ? "libxvid" : "mpeg4";
    return name;
}

std::string mapFormat(const std::string& name) {
    // ffmpeg's raw AAC muxer is called after its framing.
    return name == "aac" ? std::string("adts") : name;
}

// A path handed to ffmpeg must stay a path: a relative name such as "-x.mp4" or "rtmp:x"
// would otherwise be read as an option or a protocol.
std::string asPath(const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    return "./" + path;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isValueChar(char c) {
    return isDigit(c) || c == ':' || c == '.' || c == '-';
}

// Reads "[-]H+:MM:SS[.f*]" at text[pos]; on success returns the seconds text and sets end.
bool readClock(std::string_view text, size_t pos, size_t& end, std::string& seconds) {
    size_t i = pos;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative)
        ++i;
    long long hours = 0;
    const size_t hoursStart = i;
    while (i < text.size() && isDigit(text[i]) && i - hoursStart < 9)
        hours = hours * 10 + (text[i++] - '0');
    if (i == hoursStart)
        return false;
    auto twoDigits = [&](long long& value) {
        if (i + 3 > text.size() || text[i] != ':' || !isDigit(text[i + 1]) || !isDigit(text[i + 2]))
            return false;
        value = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
        i += 3;
        return true;
    };
    long long minutes = 0;
    long long secs = 0;
    if (!twoDigits(minutes) || !twoDigits(secs))
        return false;
    std::string fraction;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            fraction += text[i++];
    }
    seconds = (negative ? "-" : "") + std::to_string(hours * 3600 + minutes * 60 + secs);
    if (!fraction.empty())
        seconds += "." + fraction;
    end = i;
    return true;
}

constexpr std::string_view kTime = "time=";

} // namespace

Translation translateArguments(const std::vector<std::string>& arguments, HasEncoder hasEncoder) {
    Translation result;
    if (arguments.size() < 3) {
        result.error = "usage: avformat.dll -i SOURCE [options] DESTINATION";
        return result;
    }
    // The destination is always the last argument, whatever it looks like.
    const std::string& destination = arguments.back();
    std::string source;
    bool haveSource = false;
    bool overwrite = false;
    std::vector<std::string> options;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 2 < arguments.size();
        if (argument == "-i") {
            if (!hasValue) {
                result.error = "missing source after -i";
                return result;
            }
            source = arguments[++i];
            haveSource = true;
        } else if (argument == "-y") {
            overwrite = true;
        } else if (argument == "-sameq") {
            // Today's encoders have no "same quality" mode; the bitrate options decide.
        } else if (argument == "-deinterlace") {
            options.insert(options.end(), {"-vf", "yadif"});
        } else if (const ValueOption* option = findValueOption(argument)) {
            if (!hasValue) {
                result.error = "missing value after " + argument;
                return result;
            }
            std::string value = arguments[++i];
            if (argument == "-vcodec" || argument == "-acodec")
                value = mapEncoder(value, hasEncoder);
            else if (argument == "-f")
                value = mapFormat(value);
            options.emplace_back(option->ffmpeg);
            options.push_back(std::move(value));
        } else {
            result.error = "unknown argument: " + argument;
            return result;
        }
    }
    if (!haveSource || source.empty()) {
        result.error = "no source file given (-i SOURCE)";
        return result;
    }
    if (destination.empty()) {
        result.error = "no destination file given";
        return result;
    }
    auto& out = result.ffmpegArguments;
    out.push_back("-nostdin");
    if (overwrite)
        out.push_back("-y");
    out.insert(out.end(), {"-i", asPath(source)});
    out.insert(out.end(), options.begin(), options.end());
    out.push_back(asPath(destination));
    return result;
}

std::string rewriteTimes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t found = text.find(kTime, pos);
        if (found == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        const size_t value = found + kTime.size();
        out.append(text.substr(pos, value - pos));
        size_t end = value;
        std::string seconds;
        if (readClock(text, value, end, seconds))
            out += seconds;
        pos = end;
    }
}

std::string TimeRewriter::feed(std::string_view text) {
    m_pending.append(text);
    size_t hold = m_pending.size();
    const size_t last = m_pending.rfind(kTime);
    if (last != std::string::npos) {
        size_t v = last + kTime.size();
        while (v < m_pending.size() && isValueChar(m_pending[v]))
            ++v;
        if (v == m_pending.size())
            hold = last;
    }
    if (hold == m_pending.size()) {
        // The end of the text may be the start of the word itself.
        for (size_t k = std::min(kTime.size() - 1, m_pending.size()); k > 0; --k) {
            if (std::string_view(m_pending).substr(m_pending.size() - k) == kTime.substr(0, k)) {
                hold = m_pending.size() - k;
                break;
            }
        }
    }
    // Nothing that long is a position; do not hold on to it.
    if (m_pending.size() - hold > 64)
        hold = m_pending.size();
    std::string out = rewriteTimes(std::string_view(m_pending).substr(0, hold));
    m_pending.erase(0, hold);
    return out;
}

std::string TimeRewriter::finish() {
    std::string out = rewriteTimes(m_pending);
    m_pending.clear();
    return out;
}

} // namespace encoder
