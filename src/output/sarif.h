// The SARIF output (--sarif FILE): SARIF 2.1.0, as code-scanning services
// and pull-request annotations read it. One run, dt1census its driver, a
// rule a kind of fault (act-dependent colours, a file that can't be
// counted, a file that is no DT1 file, a walk problem) and a result a
// fault, in walk order. A file's location is its path from the start
// directory, percent-encoded, below the base SRCROOT (the start
// directory); with --tiles, one region a tile that holds act pixels: the
// bytes of the tile in the file, as a binary file has no lines. Against a
// baseline, each result says whether it is new or unchanged.
#pragma once

#include <string>

#include "output/baseline.h"
#include "output/sink.h"
#include "output/stream.h"

namespace output {

struct sarif_settings {
    std::string path;       // as given
    bool act_tiles = false;  // the run lists act tiles: a region each
    const baseline* judged_by = nullptr;  // the run's baseline, or null
    std::string start_uri;  // the start directory as a file URI ending in "/"
};

// The file URI of an absolute path of this system: "/tmp/a b" as
// "file:///tmp/a%20b/", "C:\Tiles" as "file:///C:/Tiles/".
std::string directory_uri(std::string_view absolute);

// The document's parts, written apart so that it is written as the run
// goes: everything up to the results, a result of a file or a walk
// problem (empty when it is at no fault), and the rest.
std::string sarif_head(const sarif_settings& settings);
bool append_file_result(std::string& out, const file_result& file, const sarif_settings& settings);
bool append_problem_result(std::string& out, std::string_view line, const sarif_settings& settings);
std::string sarif_tail(bool whole);

class sarif_sink final : public sink {
public:
    explicit sarif_sink(sarif_settings settings) : settings_(std::move(settings)) {}
    std::vector<claim> claims() const override { return {{claim::named_file, settings_.path, "the SARIF file"}}; }
    bool open(phase p, messages& say) override;
    std::unique_ptr<prepared> make_part() const override;
    void prepare(file_result& file, const file_work& work, prepared* part) override;
    void prepare_problem(std::string_view line, bool on_console, prepared* part) override;
    void commit(const piece& p, prepared* part, const run_totals& totals, messages& say) override;
    bool close(phase p, const run_totals& totals, double seconds, messages& say) override;
    void close_empty() override;

private:
    sarif_settings settings_;
    report_stream out_;
    bool first_ = true;   // no result written yet
    bool failed_ = false;  // a result could not be made (memory): the file is not whole
};

}  // namespace output
