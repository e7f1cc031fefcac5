// An output of a run: one sink a kind of output (the text reports, the
// JSON Lines, the console, the pictures and their page, the fixed copies,
// the fix in place), each reading the facts of every file (file_result.h).
// The run's one owner of outputs (run_outputs.h) holds them in the order
// the plan lists them and takes each through its steps:
//
//   claims, acceptable  what it would write where, checked against the
//                       tree and the other sinks before anything is created;
//   open(phase)         its directories, then the files options name, then
//                       the reports beside each other;
//   prepare             on the worker that made the file's facts: render
//                       its lines, encode its pictures, make the copy, or
//                       back up, check and replace in place, into its part
//                       of the file's slot (a sink that changes the facts
//                       others read prepares first);
//   commit              on the writing thread, in walk order;
//   close(phase)        with the run's totals, in the reverse of open's
//                       phases; false when its output may be incomplete.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dt1/census.h"
#include "memory/budget.h"
#include "output/file_result.h"
#include "picture/draw.h"
#include "platform/platform.h"

namespace output {

struct piece;
struct run_totals;
class messages;

// What a sink prepares of one piece, kept in the piece's slot until its
// commit, and emptied, keeping its room, for the next piece of that slot.
struct prepared {
    virtual ~prepared() = default;
    virtual void clear() = 0;
};

struct prepared_text final : prepared {
    std::string text;
    void clear() override { text.clear(); }
};

// What the worker offers the sinks of one file besides its facts: where it
// lies, and for an act-colour file whose bytes the run kept, its bytes as
// counted and its fixed copy, the worker's share of the run's memory, and
// the sheet it draws in, reused from file to file.
struct file_work {
    const platform::file_place* place = nullptr;
    const dt1::counted_file* file = nullptr;  // null unless kept
    std::span<const std::uint8_t> fixed;      // the fixed copy, when one was made
    memory::budget::share* memory = nullptr;
    picture::sheet_image* sheet = nullptr;
};

// The order outputs are made in: directories first, so that one that
// can't be had empties no file; the files options name; the reports
// beside each other, in their order. Closed in the reverse order.
enum class phase { directories, named_files, reports };

// A path a sink would write, for the checks made before anything is.
struct claim {
    enum kind_t { directory, named_file, report } kind;
    std::string path;  // as the user gave it
    std::string what;  // "the pictures' directory", "the JSON file", ...
};

class sink {
public:
    virtual ~sink() = default;

    virtual std::vector<claim> claims() const { return {}; }
    // Whether what is there already may be written into (not a directory
    // of the user's, not a record someone edited); false, with `problem`
    // a usage error's words, before anything is created.
    virtual bool acceptable(std::string& problem) const {
        (void)problem;
        return true;
    }

    // False, once it has said why, when what it writes can't be had.
    virtual bool open(phase p, messages& say) {
        (void)p, (void)say;
        return true;
    }

    // The part it prepares into each slot; null when it prepares nothing.
    virtual std::unique_ptr<prepared> make_part() const { return nullptr; }
    // Whether prepare changes the facts the other sinks read: it goes first.
    virtual bool changes_facts() const { return false; }
    // Whether it fixes files: the totals then count what the fix changed.
    virtual bool fixes() const { return false; }
    // Any thread, at once on several; `part` is this sink's of the slot.
    virtual void prepare(file_result& file, const file_work& work, prepared* part) {
        (void)file, (void)work, (void)part;
    }
    // A problem of the walk's own (its line, line feed and all).
    virtual void prepare_problem(std::string_view line, bool on_console, prepared* part) {
        (void)line, (void)on_console, (void)part;
    }

    // On the one writing thread, in walk order; the totals include the piece.
    virtual void commit(const piece& p, prepared* part, const run_totals& totals, messages& say) = 0;

    // False, once it has said why, when its output may be incomplete.
    virtual bool close(phase p, const run_totals& totals, double seconds, messages& say) {
        (void)p, (void)totals, (void)seconds, (void)say;
        return true;
    }
    // The run found no data: what was opened is closed as it is.
    virtual void close_empty() {}

    // What it says of the whole run, once its outputs are whole, before
    // "done": a line and its line feed, or nothing.
    virtual std::string final_line(const run_totals& totals) const {
        (void)totals;
        return {};
    }
};

}  // namespace output
