// The one owner of what a run says besides its reports. Lines of files and
// of the walk go to standard error in walk order, gathered with the
// console's lines over a turn of writing; problems of the run go there
// too, "dt1census: " first; the lines of its outcome go to standard
// output, the described ones ("can't create ...", "done") as they stand.
// It keeps whether any of them told of a failure, which makes the status 1.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "output/console.h"

namespace output {

class messages {
public:
    explicit messages(console_stream& console) : console_(console) {}
    messages(const messages&) = delete;
    messages& operator=(const messages&) = delete;

    // A line that names a file or a directory of the walk, line feed and
    // all: in walk order within a turn of writing, at once outside one.
    void file_line(std::string_view line);
    // "dt1census: " and `text` and a line feed, on standard error.
    void problem(std::string_view text);
    // A line of the run's outcome on standard output, line feed and all.
    void outcome(std::string_view line);
    // A failure of an output, said by one of the above: the run is not whole.
    void failed() { failed_ = true; }
    bool any_failed() const { return failed_; }

    // The ordered writer's turns: lines said within one are written at its end.
    void begin_turn() { in_turn_ = true; }
    void end_turn() {
        in_turn_ = false;
        console_.flush();
    }

private:
    console_stream& console_;
    bool in_turn_ = false;
    bool failed_ = false;
};

}  // namespace output
