#include "output/messages.h"

namespace output {

void messages::file_line(std::string_view line) {
    console_.say(line);
    if (!in_turn_) console_.flush();
}

void messages::problem(std::string_view text) {
    std::string line = "dt1census: ";
    line += text;
    line += '\n';
    file_line(line);
}

void messages::outcome(std::string_view line) {
    // What standard error has gathered goes first: the two streams read as one.
    if (!in_turn_) console_.flush();
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace output
