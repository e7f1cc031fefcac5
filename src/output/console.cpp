#include "output/console.h"

#include "output/messages.h"
#include "output/totals.h"

namespace output {

void render_console(const file_result& file, bool quiet, std::string& out) {
    if (!quiet) out.append(file.tree_path).push_back('\n');
    if (!file.act_colours()) return;
    auto line = [&](const char* what, std::string_view problem) {
        out += what;
        out += file.tree_path;
        out += "\": ";
        out += problem;
        out += '\n';
    };
    if (!file.act_tiles_problem.empty()) line("can't list the act tiles of \"", file.act_tiles_problem);
    if (file.fix_tried && !file.fixed() && !file.all_kept()) line("can't fix \"", file.fix_problem());
    // A tile number past the last keeps nothing: a typo, or another file's
    // numbers; said, so that no one believes those pixels kept.
    if (!file.kept_tiles.empty() && file.kept_tiles.back().last >= file.tiles) {
        const std::string has = file.tiles == 0 ? std::string("it has no tile")
                                                : "it has " + std::to_string(file.tiles) + " (0 to " +
                                                      std::to_string(file.tiles - 1) + ")";
        line("the map's tile lines keep tiles past the last of \"",
             has + ", the lines name up to " + std::to_string(file.kept_tiles.back().last));
    }
    // A dry run says what it would do, whatever -q says: that is what it is for.
    if (file.would_write) {
        if (file.in_place)
            out += "would fix \"" + file.tree_path + "\" in place, its original kept as \"" + file.written_as + "\"\n";
        else
            out += "would write the fixed file \"" + file.written_as + "\"\n";
    }
}

void console_sink::prepare(file_result& file, const file_work&, prepared* part) {
    render_console(file, quiet_, static_cast<prepared_text*>(part)->text);
}

void console_sink::prepare_problem(std::string_view line, bool on_console, prepared* part) {
    if (on_console) static_cast<prepared_text*>(part)->text = line;
}

void console_sink::commit(const piece&, prepared* part, const run_totals& totals, messages& say) {
    say.file_line(static_cast<prepared_text*>(part)->text);
    stream_.progress(totals.files, totals.bytes);
}

bool console_sink::close(phase p, const run_totals&, double, messages&) {
    // Every piece is written: the progress line goes before anything else is said.
    if (p == phase::reports) stream_.finish();
    return true;
}

}  // namespace output
