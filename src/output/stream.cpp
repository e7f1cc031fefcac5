#include "output/stream.h"

#include "platform/platform.h"

namespace output {

namespace {
constexpr std::size_t report_buffer_size = 1 << 20;
}

bool open_report(report_stream& stream, const char* name) {
    stream.failed = false;
    stream.file = platform::create_text_file(name);
    if (!stream.file) return false;
    // Records are written a few hundred bytes at a time; a large buffer makes
    // that a handful of system calls for a whole tree.
    stream.buffer = std::make_unique<char[]>(report_buffer_size);
    std::setvbuf(stream.file, stream.buffer.get(), _IOFBF, report_buffer_size);
    return true;
}

void write_report(report_stream& stream, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream.file) != text.size()) stream.failed = true;
}

bool close_report(report_stream& stream) {
    if (std::fflush(stream.file) != 0 || std::ferror(stream.file)) stream.failed = true;
    if (std::fclose(stream.file) != 0) stream.failed = true;
    stream.file = nullptr;
    return !stream.failed;
}

}  // namespace output
