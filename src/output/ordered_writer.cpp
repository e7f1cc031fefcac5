#include "output/ordered_writer.h"

namespace output {

ordered_writer::ordered_writer(std::size_t window, piece_sink& sink, const std::function<void(piece&)>& init)
    : slots_(window ? window : 1), sink_(sink) {
    if (init)
        for (slot& s : slots_) init(s.out);
}

std::uint64_t ordered_writer::reserve() {
    std::unique_lock lock(mutex_);
    written_changed_.wait(lock, [&] { return next_ - written_ < slots_.size(); });
    const std::uint64_t seq = next_++;
    slot& s = slots_[seq % slots_.size()];
    s.done = false;
    return seq;
}

void ordered_writer::complete(std::uint64_t seq) {
    std::unique_lock lock(mutex_);
    slots_[seq % slots_.size()].done = true;
    if (writing_) return;  // the writing thread sees it before it stops
    writing_ = true;
    for (;;) {
        while (written_ < next_ && slots_[written_ % slots_.size()].done) {
            piece& next = slots_[written_ % slots_.size()].out;
            // Written unlocked: no other thread touches a done slot, and
            // reserve() does not reuse it until written_ has passed it.
            lock.unlock();
            sink_.write(next);
            // Emptied for its next reserve() here, not there: the walk's
            // one thread reserves every piece, and on a tree of small
            // files emptying a slot, whose lines are in the cache of the
            // thread that filled it, was much of what that thread did.
            next.clear();
            lock.lock();
            ++written_;
            written_changed_.notify_all();
        }
        // A turn that gathered nothing ends here, without giving up the lock
        // again: every piece completed meanwhile has been seen.
        if (!sink_.turn_has_output()) break;
        // Pieces completed while the turn's end goes out are taken on the next turn.
        lock.unlock();
        sink_.end_turn();
        lock.lock();
    }
    writing_ = false;
    written_changed_.notify_all();  // finish() waits for the last turn's end too
}

void ordered_writer::finish() {
    std::unique_lock lock(mutex_);
    written_changed_.wait(lock, [&] { return written_ == next_ && !writing_; });
}

}  // namespace output
