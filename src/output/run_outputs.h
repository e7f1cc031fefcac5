// Every output of a run, in one owner: the text reports, the JSON Lines
// file, the console, the pictures and their page, the fixed copies and
// their colour map. Opened in one place, in an order that empties nothing
// before every directory an option names is had; written through one
// interface, piece by piece in walk order; closed in one place, which says
// whether the run's outputs are whole.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "fixing/backups.h"
#include "fixing/colour_map.h"
#include "fixing/copies.h"
#include "fixing/palette.h"
#include "output/console.h"
#include "output/ordered_writer.h"
#include "output/piece.h"
#include "output/stream.h"
#include "output/text_reports.h"
#include "output/totals.h"
#include "picture/store.h"
#include "platform/platform.h"

namespace output {

// What the run was asked to write.
struct output_plan {
    bool quiet = false;      // no console line for each file
    bool progress = false;   // a progress line on the console instead
    bool act_tiles = false;  // the act-tile report
    std::string pictures;    // the pictures' directory as given, or empty
    std::string json;        // the JSON Lines file, or empty
    std::string fix;         // the fixed files' directory as given, or the backups', or empty
    bool in_place = false;   // with fix: the files are fixed in the tree, fix holds their originals
    bool dry_run = false;    // with fix: nothing is written into it, nor into data
    std::string data;        // the walked tree's directory, absolute: what the record of a fix in place names
    std::string arguments;   // the command line, for that record
    const fixing::colour_map* fix_map = nullptr;  // with fix: the replacements
    const fixing::palette_rgb* palette = nullptr;  // the palette the fix chooses in, or null
    // Every palette of the run, each a view of each picture; null for none.
    const std::vector<fixing::named_palette>* palettes = nullptr;
};

class run_outputs final : public piece_sink {
public:
    explicit run_outputs(output_plan plan);

    // Whether the plan keeps every write apart from the walked tree `data`
    // and each output apart from the others: a directory of the run's is
    // not data, inside it or above it, nor inside another's; the JSON file
    // is no other output and lies in no directory of the run's. Names are
    // compared as the file system does, directories by identity. False,
    // with `problem` saying which, when it does not: a usage error, had
    // before anything is created.
    static bool check(const output_plan& plan, const std::string& data, std::string& problem);
    run_outputs(const run_outputs&) = delete;
    run_outputs& operator=(const run_outputs&) = delete;

    // Creates every output, and writes the reports' headers: first the
    // directories and the JSON file, so that a name that can't be had
    // empties no report. False, once it has said on standard output which
    // one could not be created, when any can't be.
    bool open();

    // The text each output has for the piece. Any thread, before the
    // piece is completed.
    void render(piece& p) const;

    // In walk order, on the one thread that writes.
    void write(piece& p) override;
    bool turn_has_output() const override { return console_.has_batch(); }
    void end_turn() override { console_.flush(); }

    // Every piece is written: the progress line goes.
    void finish_pieces() { console_.finish(); }

    // Closes each output, whatever the others gave: the reports, the JSON
    // file with its summary (the run took `seconds`), the page, the colour
    // map. False, once it has said which could not be written, when any
    // of them may be incomplete.
    bool close(double seconds);

    // Closes the reports as they are, headers alone: the run found no data.
    void close_empty();

    // The directories the run writes into, once open() has made them: the
    // walk enters none of them, whatever link leads there.
    const std::vector<platform::dir_identity>& own_directories() const { return own_directories_; }

    // Where the jobs write the fixed copies; null unless the run writes them.
    fixing::fix_store* copies() { return fixes_.get(); }
    // Where the jobs keep the originals of the files they fix in place; null
    // unless the run fixes in place.
    fixing::backup_store* backups() { return backups_.get(); }

    // The totals of every piece written; complete once the pieces are.
    const run_totals& totals() const { return totals_; }
    // The first files and problems of each kind, for a failing gate to name.
    const fault_list& faults() const { return faults_; }

private:
    bool close_report(report_stream& stream, const char* name);
    // The palettes as the page's swatches, the fix's choices under its own.
    std::vector<picture::palette_swatch> swatches() const;
    void write_piece(piece& p);

    // Read by every worker as it renders a piece...
    output_plan plan_;
    report_context context_;
    std::unique_ptr<picture::picture_store> pictures_;
    std::unique_ptr<fixing::fix_store> fixes_;
    std::unique_ptr<fixing::backup_store> backups_;
    std::vector<platform::dir_identity> own_directories_;
    // ...and written by the writing thread with every piece: on cache lines
    // of their own, or each piece would take the workers' lines from them.
    alignas(64) console_sink console_;
    report_stream pixel_, act_, tiles_, fixed_, map_, json_;
    run_totals totals_;
    fault_list faults_;
    // For the page's swatch: the pixels and files of each act index.
    std::array<std::uint64_t, dt1::act_colour_count> act_index_pixels_{}, act_index_files_{};
    bool write_failed_ = false;
};

}  // namespace output
