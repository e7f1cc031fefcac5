// The fix in place of --fix-in-place BACKUP: each act-colour file replaced
// in the tree on the worker, after its record and its backup are on the
// disk (fixing/backups.h says how), with dt1_act_fixed.txt and the colour
// map beside the reports. A sink.
#pragma once

#include <memory>
#include <string>

#include "fixing/backups.h"
#include "output/fix_reports.h"
#include "output/sink.h"

namespace output {

class in_place_sink final : public sink {
public:
    // `dir` as given; `data`, absolute, and `arguments` for the record. A dry
    // run says what each file would become and creates nothing in BACKUP.
    in_place_sink(std::string dir, bool dry_run, std::string data, std::string arguments,
                  const fixing::fix_maps& maps);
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

    // Where this run's originals go, as the reports name it.
    std::string run_directory() const { return backups_.run_directory(); }

private:
    std::string dir_, data_, arguments_;
    bool dry_run_;
    fixing::backup_store backups_;
    fix_reports reports_;
};

}  // namespace output
