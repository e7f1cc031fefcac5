#include "output/stream.h"

namespace output {

namespace {
constexpr std::size_t report_buffer_size = 1 << 20;
}

bool open_report(report_stream& stream, const char* name, platform::failure& why) {
    stream.failed = false;
    stream.out = platform::replaced_file::open(name, why);
    if (!stream.out) return false;
    stream.file = stream.out->file();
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
    if (!stream.out) return true;
    if (std::fflush(stream.file) != 0 || std::ferror(stream.file)) stream.failed = true;
    platform::failure why;
    // A report cut short by a full disk must not take the place of a whole one.
    if (stream.failed)
        stream.out->abandon();
    else if (!stream.out->commit(why))
        stream.failed = true;
    stream.out.reset();
    stream.file = nullptr;
    return !stream.failed;
}

}  // namespace output
