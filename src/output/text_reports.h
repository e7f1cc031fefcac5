// The text reports beside each other in the start directory: their
// layouts, and the sink of the pixel-count, act-colour and act-tile reports
// (the fixed files' report and the colour map are the fixing sinks').
//
// The layouts are plain functions over strings and a file's facts. Every
// line feed is a bare "\n"; a text-mode stream turns it into the
// platform's line end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dt1/census.h"
#include "dt1/fix.h"
#include "dt1/tiles.h"
#include "fixing/colour_map.h"
#include "output/file_result.h"
#include "output/sink.h"
#include "output/stream.h"

namespace output {

// "Dt1File", a tab and each palette index from 1 to 255, then a line feed.
void append_pixel_header(std::string& out);
// The column line, an empty line, the sentence and another empty line.
void append_act_header(std::string& out);
// The act-tile report's header line.
void append_act_tiles_header(std::string& out);
// The header line of dt1_act_fixed.txt.
// In place, the column after the difference names where the original went.
void append_act_fixed_header(std::string& out, bool in_place = false);

// The body of a counted record: a tab and the count of each index 1 to 255.
void append_counts(std::string& out, const dt1::palette_counts& pixel_counts);

// Bodies of records whose file was not counted; each ends its own line.
void append_open_error(std::string& out);
void append_alloc_error(std::string& out, std::int64_t size);
void append_read_error(std::string& out);
void append_changed_error(std::string& out);
void append_damage(std::string& out, std::string_view problem);

// One line of the act-tile report: the tree path, the tile's index,
// direction, orientation, main and sub index, its pixels of indices 225 to
// 254, and those indices with their counts, as "225:14,230:2".
void append_act_tile(std::string& out, std::string_view tree_path, const dt1::act_tile& tile);

// The act-colour line's ending after the tree path: a space, a tab, k, "\n".
void append_act_count(std::string& out, int k);

// A line of dt1_act_fixed.txt for a file fixed with `map`: the tree path,
// the pixels replaced, the largest difference among the act indices it
// used (empty without a palette), the path written, and the name of the map
// (the palette it was fixed against, "all", or empty for a map file's alone).
void append_act_fixed(std::string& out, std::string_view tree_path, const dt1::fix_outcome& fixed,
                      const fixing::colour_map& map, std::string_view written_as, std::string_view map_name);

// A file's lines in the reports of the sink below.
struct report_lines final : prepared {
    std::string pixel;  // its record of the pixel-count report, the walk's line feed and all
    std::string act;    // its act-colour line, when it uses them
    std::string tiles;  // its act-tile lines, when the run lists them
    void clear() override {
        pixel.clear();
        act.clear();
        tiles.clear();
    }
};

// The file's record of the pixel-count report, its act-colour line and,
// with `act_tiles`, its act-tile lines.
void render_reports(const file_result& file, bool act_tiles, report_lines& out);

// dt1_pixels_count.txt, dt1_act_problem.txt and, with --tiles,
// dt1_act_tiles.txt: created in that order (a report that can't be had
// ends the run, those before it left in place and empty, as a run has
// always left them), their headers written at once.
class text_reports_sink final : public sink {
public:
    explicit text_reports_sink(bool act_tiles) : act_tiles_(act_tiles) {}
    std::vector<claim> claims() const override;
    bool open(phase p, messages& say) override;
    std::unique_ptr<prepared> make_part() const override { return std::make_unique<report_lines>(); }
    void prepare(file_result& file, const file_work& work, prepared* part) override;
    void commit(const piece& p, prepared* part, const run_totals& totals, messages& say) override;
    bool close(phase p, const run_totals& totals, double seconds, messages& say) override;
    void close_empty() override;

private:
    bool act_tiles_;
    report_stream pixel_, act_, tiles_;
};

// Opens the report `name` for the reports' sinks: false, once the described
// "can't create" line is said, when it can't be had.
bool open_report_or_say(report_stream& stream, const char* name, messages& say);
// Closes it: false, once "can't write" is said, when it may be incomplete.
bool close_report_or_say(report_stream& stream, const char* name, messages& say);

}  // namespace output
