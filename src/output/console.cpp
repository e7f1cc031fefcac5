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
