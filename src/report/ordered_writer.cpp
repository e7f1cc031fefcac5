#include "report/ordered_writer.h"

namespace report {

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
    s.out.act_pixels = s.out.picture_tiles = s.out.picture_act_tiles = 0;
    s.out.picture_extra.clear();
    return seq;
}

void ordered_writer::complete(std::uint64_t seq) {
    std::unique_lock lock(mutex_);
    slots_[seq % slots_.size()].done = true;
    if (writing_) return;  // the writing thread sees it before it stops
    writing_ = true;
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
    writing_ = false;
}

void ordered_writer::finish() {
    std::unique_lock lock(mutex_);
    written_changed_.wait(lock, [&] { return written_ == next_; });
}

void ordered_writer::write(const record& r) {
    if (!r.console.empty()) write_console(streams_.console, r.console);
    if (!r.pixel.empty()) write_report(*streams_.pixel, r.pixel);
    if (!r.act.empty()) write_report(*streams_.act, r.act);
    if (!r.tiles.empty() && streams_.tiles) write_report(*streams_.tiles, r.tiles);
    // Named here, in walk order, so that the later of two files of one tree
    // path is the one that gets "~2".
    std::string problem;
    if (!r.picture.empty() && streams_.pictures &&
        !streams_.pictures->write(r.picture_of,
                                  {r.act_colors, r.act_pixels, r.picture_tiles, r.picture_act_tiles, r.picture_extra},
                                  r.picture, problem))
        write_console(streams_.console, "can't write the picture " + problem + "\n");
}

}  // namespace report
