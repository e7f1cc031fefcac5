/*
 * Keeps two report streams for a sink that fixes files. open() writes one header and the whole
 * colour map, commit() adds a line or a console message for a fixed file, and close() tells
 * whether both streams ended well.
 */
#include "output/fix_reports.h"

#include "output/messages.h"
#include "output/names.h"
#include "output/text_reports.h"

namespace output {

std::vector<claim> fix_reports::claims() const {
    return {{claim::report, act_fixed_report_name, "the report"}, {claim::report, colour_map_name, "the report"}};
}

bool fix_reports::open(messages& say) {
    if (!open_report_or_say(fixed_, act_fixed_report_name, say) ||
        !open_report_or_say(map_stream_, colour_map_name, say))
        return false;
    std::string header;
    append_act_fixed_header(header, in_place_);
    write_report(fixed_, header);
    header.clear();
    // Whole before the walk: it is the same whatever the tree holds. The
    // stream's text mode gives Windows its CR LF.
    fixing::append_fix_maps(header, maps_);
    write_report(map_stream_, header);
    return true;
}

void fix_reports::commit(const file_result& file, messages& say) {
    // A file that refuse_fix() turned down in prepare is no longer fixed() and stops here;
    // render_console names it instead.
    if (!file.fixed()) return;
    if (file.copy_written || file.would_write) {
        std::string line;
        const fixing::named_map& map = maps_.maps[file.fix_map];
        append_act_fixed(line, file.tree_path, file.fix, map.map, file.written_as, map.name);
        write_report(fixed_, line);
    } else if (!file.copy_problem.empty()) {
        say.file_line(std::string("can't write ") + file.copy_what + " " + file.copy_problem + "\n");
    }
}

bool fix_reports::close(messages& say) {
    bool ok = close_report_or_say(fixed_, act_fixed_report_name, say);
    // Not &&: the second stream must be closed, and its failure told, even when the first one
    // failed.
    ok &= close_report_or_say(map_stream_, colour_map_name, say);
    return ok;
}

void fix_reports::close_empty() {
    close_report(fixed_);
    close_report(map_stream_);
}

}  // namespace output
