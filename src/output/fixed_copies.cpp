#include "output/fixed_copies.h"

#include "output/messages.h"
#include "output/piece.h"
#include "output/totals.h"
#include "platform/text.h"

namespace output {

fixed_copies_sink::fixed_copies_sink(std::string dir, bool dry_run, const fixing::fix_maps& maps)
    : dir_(dir), dry_run_(dry_run), store_(dir, platform::absolute_path(dir)), reports_(maps, false) {}

std::vector<claim> fixed_copies_sink::claims() const {
    std::vector<claim> out = {{claim::directory, dir_, "the fixed files' directory"}};
    for (claim& c : reports_.claims()) out.push_back(std::move(c));
    return out;
}

bool fixed_copies_sink::acceptable(std::string& problem) const {
    // Its files would mix with the copies, and a run removes what it listed.
    if (!fixing::fix_store::holds_files_not_of_a_run(dir_)) return true;
    problem = "the fixed files' directory \"" + dir_ +
              "\" holds files that no run of dt1census wrote: give an empty directory or one a run wrote into";
    return false;
}

bool fixed_copies_sink::open(phase p, messages& say) {
    if (p == phase::reports) return reports_.open(say);
    // A dry run creates nothing there: what it would write is only said.
    if (p != phase::directories || dry_run_) return true;
    platform::failure why;
    if (store_.create(why)) return true;
    say.problem("can't create \"" + dir_ + "\": " + platform::text_of(why));
    say.failed();
    return false;
}

void fixed_copies_sink::prepare(file_result& file, const file_work& work, prepared*) {
    if (!file.fixed() || !work.file) return;
    // Written only if the original still holds the bytes it was made from:
    // a copy of a blend of two versions would put back contents the file
    // never had.
    if (!platform::still_holds(*work.place, work.file->bytes())) {
        file.refuse_fix("the file changed while it was read");
        return;
    }
    const std::string below = fixing::fix_store::path_below(file.listed_path);
    file.written_as = store_.written_as(below);
    if (dry_run_) {
        file.would_write = true;
        return;
    }
    const std::string_view copy(reinterpret_cast<const char*>(work.fixed.data()), work.fixed.size());
    platform::failure why;
    file.copy_written = store_.write(below, copy, why);
    if (!file.copy_written) file.copy_problem = "\"" + file.written_as + "\": " + platform::text_of(why);
}

void fixed_copies_sink::commit(const piece& p, prepared*, const run_totals&, messages& say) {
    if (!p.is_problem) reports_.commit(p.file, say);
}

bool fixed_copies_sink::close(phase p, const run_totals&, double, messages& say) {
    if (p == phase::reports) return reports_.close(say);
    if (p != phase::directories || dry_run_) return true;
    // A copy that could not be put in place has said so itself.
    store_.finish([&](const std::string& path, const platform::failure& why) {
        say.file_line("can't write the fixed file \"" + path + "\": " + platform::text_of(why) + "\n");
    });
    if (!store_.failed()) return true;
    say.outcome("can't write the fixed files in \"" + dir_ + "\"\n");
    say.failed();
    return false;
}

std::string fixed_copies_sink::final_line(const run_totals& totals) const {
    return fix_line(totals, {false, dry_run_, platform::printable(dir_), {}});
}

}  // namespace output
