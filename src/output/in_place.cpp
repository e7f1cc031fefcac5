/*
 * Replaces files in the tree through a backup store and records the outcome in each file's facts.
 * open() readies the store in the directories phase; prepare() then does the replacing and sets
 * the fields that commit(), the console and the JSON Lines read. The two reports are handed to
 * fix_reports, in the reports phase.
 */
#include "output/in_place.h"

#include "fixing/copies.h"

#include "output/messages.h"
#include "output/piece.h"
#include "output/totals.h"
#include "platform/text.h"

namespace output {

in_place_sink::in_place_sink(std::string dir, bool dry_run, std::string data, std::string arguments,
                             const fixing::fix_maps& maps)
    : dir_(dir),
      data_(std::move(data)),
      arguments_(std::move(arguments)),
      dry_run_(dry_run),
      backups_(dir, platform::absolute_path(dir), dry_run),
      reports_(maps, true) {}

std::vector<claim> in_place_sink::claims() const {
    std::vector<claim> out = {{claim::directory, dir_, "the backup directory"}};
    for (claim& c : reports_.claims()) out.push_back(std::move(c));
    return out;
}

bool in_place_sink::acceptable(std::string& problem) const {
    if (fixing::backup_store::acceptable(dir_, problem)) return true;
    // The store's text continues the sentence begun here, so it is read back from `problem` before
    // being overwritten.
    problem = "the backup directory \"" + dir_ + "\" " + problem;
    return false;
}

bool in_place_sink::open(phase p, messages& say) {
    if (p == phase::reports) return reports_.open(say);
    if (p != phase::directories) return true;
    std::string problem;
    if (backups_.open(data_, arguments_, problem)) return true;
    say.problem("can't create \"" + dir_ + "\": " + problem);
    say.failed();
    return false;
}

void in_place_sink::prepare(file_result& file, const file_work& work, prepared*) {
    if (!file.fixed() || !work.file) return;
    // The walk listed the file's directory before handing the file on, so
    // the temporary the replacement is written to is never counted.
    const std::string_view copy(reinterpret_cast<const char*>(work.fixed.data()), work.fixed.size());
    const std::span<const std::uint8_t> bytes = work.file->bytes();
    const platform::file_place& place = *work.place;
    // The last argument is a callback, not a result: the store itself runs the comparison of the
    // file on disk with the bytes that were counted.
    const fixing::in_place_result done =
        backups_.fix(place, fixing::fix_store::path_below(file.listed_path), file.tree_path, bytes, copy,
                     [&] { return platform::still_holds(place, bytes); });
    switch (done.outcome) {
    case fixing::in_place_outcome::replaced: file.copy_written = true; break;
    case fixing::in_place_outcome::would_replace: file.would_write = true; break;
    // A refusal changes the fix's status, so fixed() turns false and the file counts as not fixed.
    // A failure below leaves fixed() true with copy_written false, the pair on which
    // fix_reports::commit prints copy_what and copy_problem.
    case fixing::in_place_outcome::refused:
        file.refuse_fix(done.refusal ? done.refusal : platform::text_of(done.why));
        break;
    case fixing::in_place_outcome::failed:
        file.copy_what = done.what;
        file.copy_problem = "\"" + done.path + "\": " + platform::text_of(done.why);
        break;
    }
    // Set whatever the outcome, refusals included; in_place alone doesn't mean the file was
    // replaced, which is why cleared() also asks for copy_written.
    file.written_as = done.backup;
    file.in_place = true;
}

void in_place_sink::commit(const piece& p, prepared*, const run_totals&, messages& say) {
    if (!p.is_problem) reports_.commit(p.file, say);
}

bool in_place_sink::close(phase p, const run_totals&, double, messages& say) {
    if (p == phase::reports) return reports_.close(say);
    if (p != phase::directories) return true;
    // finish() comes before failed() is asked, so that a failure while finishing is counted too.
    backups_.finish();
    if (!backups_.failed()) return true;
    say.outcome("can't fix every file in place (backups in \"" + dir_ + "\")\n");
    say.failed();
    return false;
}

std::string in_place_sink::final_line(const run_totals& totals) const {
    return fix_line(totals, {true, dry_run_, backups_.run_directory(), platform::printable(dir_)});
}

}  // namespace output
