#include "output/console.h"

namespace output {

void render_console(const file_result& file, bool quiet, bool pictures, std::string& out) {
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
    if (file.drawn) {
        if (file.fixed() && file.fixed_picture.png.empty())
            line("can't draw the fixed picture of \"", file.fixed_picture.problem);
    } else if (pictures) {
        line("can't draw the picture of \"", file.picture.problem);
    }
}

void console_sink::add(std::string_view text) {
    if (!failed_) batch_.append(text);
}

void console_sink::say(std::string_view text) {
    if (text.empty()) return;
    if (progress_shown_) {
        add("\r\033[K");  // the line goes above the progress, which is drawn again below
        progress_shown_ = false;
    }
    add(text);
}

void console_sink::progress(const run_totals& totals) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (progress_shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double megabytes = static_cast<double>(totals.bytes) / 1e6;
    char line[128];
    std::snprintf(line, sizeof line, "\r%llu file%s, %.1f MB, %.1f MB/s\033[K",
                  static_cast<unsigned long long>(totals.files), totals.files == 1 ? "" : "s", megabytes,
                  seconds > 0 ? megabytes / seconds : 0.0);
    add(line);
    progress_shown_ = true;
}

void console_sink::flush() {
    if (!failed_ && !write_console(stream_, batch_)) failed_ = true;
    batch_.clear();
}

void console_sink::finish() {
    if (progress_shown_) add("\r\033[K");
    progress_shown_ = false;
    flush();
}

bool write_console(std::FILE* console, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), console) == text.size();
}

}  // namespace output
