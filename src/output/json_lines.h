// The JSON Lines output: one object a line for each DT1 file, each problem
// of the walk, and the run's summary; and its sink.
//
// The objects are made by nlohmann/json; names that are not valid UTF-8
// have each invalid byte replaced by U+FFFD, and keep their bytes in hex
// beside the text, so that a script can still find the file. The line
// functions let no exception out: one that fails leaves `out` as it found
// it and returns false.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fixing/fix_maps.h"
#include "output/file_result.h"
#include "output/sink.h"
#include "output/stream.h"
#include "output/totals.h"

namespace output {

// "counted", "damaged", "cant_open", ...: the status as the lines name it.
const char* status_name(file_status status);

// What a fixing run's lines say of a file's fix: where its copy goes (the
// directory as given, with "/"), and the maps, for the largest difference
// and, when there are several, the one the file took.
struct fix_context {
    std::string written_as;
    const fixing::fix_maps* maps = nullptr;
    bool in_place = false;  // written_as is the backups' directory
};

// {"type":"file",...}: one object and a line feed.
// With `act_tiles`, the run lists act tiles: a counted file's line has them.
// With `fix`, the run fixes: a file it tried to fix has its "fixed" object,
// or its "fix_error".
bool append_file_line(std::string& out, const file_result& file, bool act_tiles, const fix_context* fix = nullptr);

// {"type":"problem","message":...}: the line standard error gets, without
// its line feed.
bool append_problem_line(std::string& out, std::string_view message);

// {"type":"summary",...}, `seconds` given to the millisecond.
bool append_summary_line(std::string& out, const run_totals& totals, double seconds);

// The JSON Lines file --json names: created with the files options name,
// the summary its last line.
class json_sink final : public sink {
public:
    // `fix` when the run fixes.
    json_sink(std::string path, bool act_tiles, std::optional<fix_context> fix)
        : path_(std::move(path)), act_tiles_(act_tiles), fix_(std::move(fix)) {}
    std::vector<claim> claims() const override { return {{claim::named_file, path_, "the JSON file"}}; }
    bool open(phase p, messages& say) override;
    std::unique_ptr<prepared> make_part() const override { return std::make_unique<prepared_text>(); }
    void prepare(file_result& file, const file_work& work, prepared* part) override;
    void prepare_problem(std::string_view line, bool on_console, prepared* part) override;
    void commit(const piece& p, prepared* part, const run_totals& totals, messages& say) override;
    bool close(phase p, const run_totals& totals, double seconds, messages& say) override;
    void close_empty() override { close_report(out_); }

private:
    std::string path_;
    bool act_tiles_;
    std::optional<fix_context> fix_;
    report_stream out_;
};

// Text made valid UTF-8: each byte that starts no well-formed sequence
// becomes U+FFFD. Whether `text` was valid already.
bool valid_utf8(std::string_view text);
std::string replace_invalid_utf8(std::string_view text);

}  // namespace output
