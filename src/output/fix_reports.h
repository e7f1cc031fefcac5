// What both fixing sinks write beside the reports: dt1_act_fixed.txt, a
// line for each file fixed (or, in a dry run, that would be), and
// dt1_colour_map.txt, the replacement of each act index; and the lines that
// name a file whose copy, backup or replacement could not be written.
#pragma once

#include <string>
#include <vector>

#include "fixing/fix_maps.h"
#include "output/sink.h"
#include "output/stream.h"

namespace output {

class fix_reports {
public:
    fix_reports(const fixing::fix_maps& maps, bool in_place) : maps_(maps), in_place_(in_place) {}

    std::vector<claim> claims() const;
    // Both created in the reports' phase, the map written whole at once.
    bool open(messages& say);
    void commit(const file_result& file, messages& say);
    bool close(messages& say);
    void close_empty();

private:
    const fixing::fix_maps& maps_;
    bool in_place_;
    report_stream fixed_, map_stream_;
};

}  // namespace output
