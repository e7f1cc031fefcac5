// The writer that keeps a run's output in the walk's order, whatever order
// the files' results are finished in.
//
// Each piece of output (the result of one DT1 entry, or a problem of the
// walk) takes the next sequence number and a slot of a bounded window. Any
// thread may fill the slot and complete it; whoever completes the piece
// that is next in order hands it, and every completed one after it, to the
// sink at once, emptying each slot as it goes. A full window makes
// reserve() wait, which bounds how far the walk runs ahead of the
// counting, and so the memory of a run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "output/piece.h"

namespace output {

// Where pieces go, in order, on one thread at a time.
class piece_sink {
public:
    virtual void write(piece& p) = 0;
    // Whether the turn gathered anything that end_turn() would write.
    virtual bool turn_has_output() const = 0;
    // The end of a turn of writing: what was gathered for it goes out.
    virtual void end_turn() = 0;

protected:
    ~piece_sink() = default;
};

class ordered_writer {
public:
    // `init` readies each slot's piece once (its sinks' parts).
    ordered_writer(std::size_t window, piece_sink& sink, const std::function<void(piece&)>& init = {});

    // The next sequence number, its slot emptied for filling. Waits while
    // the window holds `window` pieces not yet written.
    std::uint64_t reserve();

    // The slot of a reserved piece: filled by one thread, before complete().
    piece& at(std::uint64_t seq) { return slots_[seq % slots_.size()].out; }

    // The piece is filled. Writes it now if it is next in order, with every
    // completed piece that follows it.
    void complete(std::uint64_t seq);

    // Waits until every reserved piece is completed and written.
    void finish();

private:
    struct slot {
        piece out;
        bool done = false;
    };

    std::vector<slot> slots_;
    piece_sink& sink_;
    std::mutex mutex_;
    std::condition_variable written_changed_;
    std::uint64_t next_ = 0;     // the next sequence number to hand out
    std::uint64_t written_ = 0;  // every piece before this one is written
    bool writing_ = false;       // a thread is writing; it takes what follows too
};

}  // namespace output
