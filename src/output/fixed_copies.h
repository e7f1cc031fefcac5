// The fixed copies of --fix DIR: each act-colour file's copy, made on the
// worker once a second read shows the file as it was counted, staged below
// DIR and put in place with the others at the end (fixing/copies.h), with
// dt1_act_fixed.txt and the colour map beside the reports. A sink.
#pragma once

#include <string>

#include "fixing/copies.h"
#include "output/fix_reports.h"
#include "output/sink.h"

namespace output {

class fixed_copies_sink final : public sink {
public:
    // `dir` as given; a dry run says where each copy would go and creates
    // nothing in DIR.
    fixed_copies_sink(std::string dir, bool dry_run, const fixing::fix_maps& maps);
    std::vector<claim> claims() const override;
    bool acceptable(std::string& problem) const override;
    bool open(phase p, messages& say) override;
    bool changes_facts() const override { return true; }
    bool fixes() const override { return true; }
    void prepare(file_result& file, const file_work& work, prepared* part) override;
    void commit(const piece& p, prepared* part, const run_totals& totals, messages& say) override;
    bool close(phase p, const run_totals& totals, double seconds, messages& say) override;
    void close_empty() override { reports_.close_empty(); }
    std::string final_line(const run_totals& totals) const override;

    // DIR as given, with "/": the JSON Lines name the copies below it.
    std::string written_as() const { return store_.written_as(""); }

private:
    std::string dir_;
    bool dry_run_;
    fixing::fix_store store_;
    fix_reports reports_;
};

}  // namespace output
