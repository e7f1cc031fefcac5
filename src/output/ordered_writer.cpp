#include "output/ordered_writer.h"

namespace output {

ordered_writer::ordered_writer(std::size_t window, output_streams streams)
    : slots_(window ? window : 1), streams_(streams) {}

std::uint64_t ordered_writer::reserve() {
    std::unique_lock lock(mutex_);
    written_changed_.wait(lock, [&] { return next_ - written_ < slots_.size(); });
    const std::uint64_t seq = next_++;
    slot& s = slots_[seq % slots_.size()];
    s.done = false;
    // Cleared, not freed: a slot's strings keep their room from piece to piece.
    s.out.listed_path.clear();
    s.out.console.clear();
    s.out.pixel.clear();
    s.out.act.clear();
    s.out.tiles.clear();
    s.out.picture.clear();
    s.out.picture_of.clear();
    s.out.act_colors = 0;
    s.out.json.clear();
    s.out.fixed_copy.clear();
    s.out.fixed_below.clear();
    s.out.fixed_line.clear();
    s.out.fixed_picture.clear();
    s.out.tally = {};
    s.out.act_pixels = s.out.picture_tiles = s.out.picture_act_tiles = 0;
    s.out.picture_extra.clear();
    return seq;
}

void ordered_writer::complete(std::uint64_t seq) {
    std::unique_lock lock(mutex_);
    slots_[seq % slots_.size()].done = true;
    if (writing_) return;  // the writing thread sees it before it stops
    writing_ = true;
    for (;;) {
        while (written_ < next_ && slots_[written_ % slots_.size()].done) {
            const record& next = slots_[written_ % slots_.size()].out;
            // Written unlocked: no other thread touches a done slot, and
            // reserve() does not reuse it until written_ has passed it.
            lock.unlock();
            write(next);
            lock.lock();
            ++written_;
            written_changed_.notify_all();
        }
        if (console_batch_.empty()) break;
        // The console lines of every piece written in this turn, in one
        // write: the console is unbuffered, and a call a line was most of a
        // small file's cost to the one thread that writes. Pieces completed
        // meanwhile are taken on the next turn.
        lock.unlock();
        flush_console();
        lock.lock();
    }
    writing_ = false;
    written_changed_.notify_all();  // finish() waits for the last turn's console too
}

void ordered_writer::finish() {
    std::unique_lock lock(mutex_);
    written_changed_.wait(lock, [&] { return written_ == next_ && !writing_; });
    if (progress_shown_) to_console("\r\033[K");
    progress_shown_ = false;
    flush_console();
}

void ordered_writer::write(const record& r) {
    add_summary(totals_, r.tally);
    if (progress_shown_ && !r.console.empty()) {
        to_console("\r\033[K");  // the line goes above the progress, which is drawn again below
        progress_shown_ = false;
    }
    if (!r.console.empty()) to_console(r.console);
    if (streams_.progress) draw_progress();
    if (!r.json.empty() && streams_.json) write_report(*streams_.json, r.json);
    if (!r.pixel.empty()) write_report(*streams_.pixel, r.pixel);
    if (!r.act.empty()) write_report(*streams_.act, r.act);
    if (!r.tiles.empty() && streams_.tiles) write_report(*streams_.tiles, r.tiles);
    // Named here, in walk order, so that the later of two files of one tree
    // path is the one that gets "~2".
    std::string problem;
    if (!r.picture.empty() && streams_.pictures &&
        !streams_.pictures->write(r.picture_of,
                                  {r.act_colors, r.act_pixels, r.picture_tiles, r.picture_act_tiles, r.picture_extra},
                                  r.picture, problem, r.fixed_picture))
        to_console("can't write the picture " + problem + "\n");
    if (!r.fixed_line.empty() && streams_.fixes) {
        if (streams_.fixes->write(r.fixed_below, r.fixed_copy, problem))
            write_report(*streams_.fixed_report, r.fixed_line);
        else
            to_console("can't write the fixed file " + problem + "\n");
    }
}

// At most ten times a second: files and megabytes done, and the rate.
void ordered_writer::draw_progress() {
    const auto now = std::chrono::steady_clock::now();
    if (progress_shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double megabytes = static_cast<double>(totals_.bytes) / 1e6;
    char line[128];
    std::snprintf(line, sizeof line, "\r%llu files, %.1f MB, %.1f MB/s\033[K",
                  static_cast<unsigned long long>(totals_.files), megabytes,
                  seconds > 0 ? megabytes / seconds : 0.0);
    to_console(line);
    progress_shown_ = true;
}

void ordered_writer::to_console(std::string_view text) {
    if (!console_failed_) console_batch_.append(text);
}

void ordered_writer::flush_console() {
    if (!console_failed_ && !write_console(streams_.console, console_batch_)) console_failed_ = true;
    console_batch_.clear();
}

}  // namespace output
