// The writer that keeps a run's output in the walk's order, whatever order
// the files' censuses finish in.
//
// Each piece of output (the record of one DT1 entry, or a message of the
// walk) takes the next sequence number and a slot of a bounded window. Any
// thread may fill the slot and complete it; whoever completes the record
// that is next in order writes it, and every completed one after it, at
// once. A full window makes reserve() wait, which bounds how far the walk
// runs ahead of the counting, and so the memory of a run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fixing/copies.h"
#include "output/json_lines.h"
#include "picture/store.h"
#include "output/stream.h"

namespace output {

// What one piece of output writes, each part to its stream; any part may
// be empty.
struct record {
    std::string listed_path;  // of a DT1 entry: from the start directory, names as listed, "/" between
    std::string console;  // standard error
    std::string pixel;    // the pixel-count report
    std::string act;      // the act-colour report
    std::string tiles;    // the act-tile report, when the run writes one
    std::string picture;  // a PNG file, when the run draws pictures
    std::string picture_of;  // the tree path of the file it shows
    int act_colors = 0;      // how many act colours that file uses
    std::string json;        // the JSON Lines output, when the run writes it
    std::string fixed_copy;  // a fixed copy to write, when the run fixes files
    std::string fixed_below; // its path below the fixed files' directory
    std::string fixed_line;  // its line of dt1_act_fixed.txt, written once the copy is
    std::string fixed_picture;  // the copy's PNG, beside the original's, when the run draws pictures
    run_summary tally;       // what the piece adds to the run's totals
    std::int64_t act_pixels = 0;      // and how many pixels of them
    std::int64_t picture_tiles = 0;   // its tiles
    std::int64_t picture_act_tiles = 0;  // of them, those with act pixels
    std::vector<std::string> picture_extra;  // cells of the page's extra columns
};

struct output_streams {
    report_stream* pixel;
    report_stream* act;
    report_stream* tiles;      // nullptr when the run writes no such report
    picture::picture_store* pictures;   // nullptr when the run draws no pictures
    std::FILE* console;
    report_stream* json = nullptr;  // nullptr when the run writes no JSON Lines
    fixing::fix_store* fixes = nullptr;          // nullptr when the run fixes nothing
    report_stream* fixed_report = nullptr;
    bool progress = false;          // a progress line on the console, redrawn as files are written
};

class ordered_writer {
public:
    ordered_writer(std::size_t window, output_streams streams);

    // The next sequence number, its slot emptied for filling. Waits while
    // the window holds `window` pieces not yet written.
    std::uint64_t reserve();

    // The slot of a reserved piece: filled by one thread, before complete().
    record& at(std::uint64_t seq) { return slots_[seq % slots_.size()].out; }

    // The piece is filled. Writes it now if it is next in order, with every
    // completed piece that follows it.
    void complete(std::uint64_t seq);

    // Waits until every reserved piece is completed and written, and clears
    // the progress line.
    void finish();

    // The totals of every piece written; complete once finish() has returned.
    const run_summary& totals() const { return totals_; }

private:
    struct slot {
        record out;
        bool done = false;
    };
    void write(const record& r);
    void to_console(std::string_view text);
    void draw_progress();
    void flush_console();

    std::vector<slot> slots_;
    output_streams streams_;
    std::mutex mutex_;
    std::condition_variable written_changed_;
    std::uint64_t next_ = 0;     // the next sequence number to hand out
    std::uint64_t written_ = 0;  // every piece before this one is written
    bool writing_ = false;       // a thread is writing; it takes what follows too
    // Once the console can't be written (a pipe closed early), the run stops
    // writing to it and goes on with the reports. Touched by the writing thread only.
    bool console_failed_ = false;
    std::string console_batch_;  // what the writing thread has for the console this turn
    run_summary totals_;  // by the writing thread
    // The progress line: when it was last drawn, and whether it is showing.
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now(), drawn_{};
    bool progress_shown_ = false;
};

}  // namespace output
