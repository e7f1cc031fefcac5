// The report streams: text files written through one large buffer, which
// remember whether any write to them failed.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

namespace output {

struct report_stream {
    std::FILE* file = nullptr;
    bool failed = false;  // a write or the close did not succeed
    // The stream's own buffer: glibc ignores a size given without one.
    std::unique_ptr<char[]> buffer;
};

// Creates (or empties) the named file in the working directory for writing
// as text, without blocking on a FIFO. False, with errno set, when it can't
// be created.
bool open_report(report_stream& stream, const char* name);

void write_report(report_stream& stream, std::string_view text);

// Flushes and closes the stream. False when anything written to it since it
// was opened may not have reached the file.
bool close_report(report_stream& stream);

}  // namespace output
