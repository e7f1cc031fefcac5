// Standard error as the one writing thread uses it: lines gathered over a
// turn of writing and written at once, since the console is unbuffered and
// a call a line was most of a small file's cost to that thread; and a
// progress line, when it is a terminal and the run is quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace output {

class console_stream {
public:
    console_stream(std::FILE* stream, bool progress) : stream_(stream), progress_(progress) {}

    // Text for the console, line feeds and all; above the progress line.
    void say(std::string_view text);
    // Redraws the progress line, at most ten times a second.
    void progress(std::uint64_t files, std::uint64_t bytes);
    // Writes what the turn gathered.
    void flush();
    // Clears the progress line and writes what is left: the run's pieces are all written.
    void finish();
    bool has_batch() const { return !batch_.empty(); }

private:
    void add(std::string_view text);

    std::FILE* stream_;
    bool progress_;
    // Once the console can't be written (a pipe closed early), the run stops
    // writing to it and goes on with the reports.
    bool failed_ = false;
    std::string batch_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now(), drawn_{};
    bool progress_shown_ = false;
};

// One console line in a single write, so that lines of separate writers
// never interleave. False when it could not be written.
bool write_console(std::FILE* console, std::string_view text);

}  // namespace output
