// The report streams: text files written through one large buffer into a
// temporary beside their name, and put in place only once whole, so that a
// run that fails or is interrupted leaves the previous report as it was.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace output {

struct report_stream {
    std::unique_ptr<platform::replaced_file> out;
    std::FILE* file = nullptr;
    bool failed = false;  // a write or the close did not succeed
    // The stream's own buffer: glibc ignores a size given without one.
    std::unique_ptr<char[]> buffer;
};

// Opens the named file in the working directory for writing as text, without
// blocking on a FIFO. False, with `why` set, when it can't be had.
bool open_report(report_stream& stream, const char* name, platform::failure& why);

void write_report(report_stream& stream, std::string_view text);

// Flushes the stream and puts the file in place. False when anything
// written to it may not have reached the file: the previous file then stays.
// A stream never opened closes at once.
bool close_report(report_stream& stream);

}  // namespace output
