/*
 * Puts back the files that recorded runs replaced, judging each by the digest of what it holds
 * now. undo_fixes opens and locks the record, parses it and passes the files still open to
 * undo_file, newest run first. A file is restored, found to be settled already, or kept with a
 * message, and the outcome counts which. Settled and restored files get a line in the record, so a
 * later undo passes them over; a dry run makes the same checks but changes nothing.
 */
#include "fixing/undo.h"

#include <set>

#include "fixing/backups.h"
#include "fixing/digest.h"
#include "fixing/record.h"
#include "platform/text.h"

namespace fixing {

namespace {

constexpr std::int64_t record_limit = std::int64_t(1) << 30;
// No DT1 file a run fixed is larger (it was held in memory whole, beside
// its copy): a backup larger than this is another file.
constexpr std::int64_t largest_file = std::int64_t(1) << 30;

std::string quoted(std::string_view s) { return "\"" + platform::printable(s) + "\""; }

// The directory part of a path, with its separator, or nothing.
std::string directory_of(std::string_view path, char separator = '/') {
    // The separator is kept so that a file name can be appended directly: "act1/wall.dt1" gives
    // "act1/", and "wall.dt1" gives an empty string.
    const std::size_t slash = path.rfind(separator);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Holds references to locals of undo_fixes and to its arguments, so it must not outlive that call.
struct undo_run {
    const std::string& given;
    platform::output_dir& out;
    platform::appended_file& record;
    const std::shared_ptr<const platform::held_directory>& data;
    bool dry_run;
    const std::function<void(const std::string&)>& say;
    undo_outcome& outcome;
    std::set<std::string> emptied;  // run directories whose backups went

    std::string backup_as(std::string_view backup) const {
        std::string path = platform::printable(given);
        if (!path.empty() && path.back() != '/') path += '/';
        return path + platform::printable(backup);
    }

    // A failed append is not reported here. The file line then stays open, and the next undo finds
    // the original contents in place and settles the file again. For the backup RUN/act1/wall.dt1
    // the directory noted is RUN/act1.
    void settled(const record_file& f) {
        platform::failure why;
        if (!dry_run) record.append(restored_line(f.run, f.below), why);
        emptied.insert(f.backup.substr(0, f.backup.rfind('/')));
    }

    // Nothing is written to the record, so the file stays open there and a later undo tries it
    // again.
    void keep(const record_file& f, const std::string& why) {
        ++outcome.kept;
        say("can't restore " + quoted(f.tree_path) + ": " + why + "; its original is " + quoted(backup_as(f.backup)) +
            "\n");
    }

    void undo_file(const record_file& f) {
        // A temporary the run left beside the file, killed outright.
        platform::file_place temporary;
        platform::failure why;
        std::string bytes;
        // Clearing the temporary is a side task: whatever fails here is passed over, and the file
        // itself is still dealt with below.
        if (!f.temporary.empty() && platform::place_below(data, directory_of(f.below) + f.temporary, temporary, why)) {
            platform::file_facts facts;
            if (platform::facts_of(temporary, facts, why) && platform::read_listed_file(temporary, largest_file, bytes, why)) {
                if (dry_run)
                    say("would remove " + quoted(directory_of(f.tree_path, '\\') + f.temporary) +
                        ", a temporary of a run stopped\n");
                else
                    platform::remove_listed_file_holding(temporary, bytes, why);
            }
        }
        platform::file_place place;
        if (!platform::place_below(data, f.below, place, why))
            return keep(f, "it can't be reached: " + platform::text_of(why));
        if (!platform::read_listed_file(place, largest_file, bytes, why))
            return keep(f, "it can't be read: " + platform::text_of(why));
        const std::string now = digest_of(bytes);
        // The file line is written before the file is replaced, so a run stopped in between leaves
        // the original here; so does an undo stopped before it wrote its restored line.
        if (now == f.held) {
            // Never replaced, or put back already: its backup is no longer needed.
            ++outcome.settled;
            if (!dry_run) out.remove_file(f.backup, why);
            settled(f);
            return;
        }
        // Contents that are neither the original nor what the run wrote are someone's later work,
        // which a restore would destroy.
        if (now != f.written) return keep(f, "it was changed after run " + f.run + " fixed it");
        std::string original;
        if (!out.read_file(f.backup, largest_file, original, why))
            return keep(f, "its backup can't be read: " + platform::text_of(why));
        // The backup must still match the digest recorded for the original, or the restore would
        // put other contents in its place.
        if (digest_of(original) != f.held) return keep(f, "its backup was changed since");
        // Placed after the checks, so a dry run announces a restore only when the file and its
        // backup have both passed them.
        if (dry_run) {
            ++outcome.restored;
            say("would restore " + quoted(f.tree_path) + " from " + quoted(backup_as(f.backup)) + "\n");
            return;
        }
        // Passes on the bytes whose digest was checked above, so that a file altered since that
        // read can be answered with `changed` and kept.
        switch (out.restore_to(f.backup, place, bytes, why)) {
        case platform::replace_outcome::replaced:
            ++outcome.restored;
            say("restored " + quoted(f.tree_path) + "\n");
            settled(f);
            return;
        case platform::replace_outcome::changed: return keep(f, "it changed while it was restored");
        case platform::replace_outcome::failed: return keep(f, platform::text_of(why));
        }
    }
};

}  // namespace

// `dir` is the name used in messages, `absolute` the path opened. A problem with `opened` still
// false means no file was tried; with `opened` true it means the record could not be synced at the
// end.
undo_outcome undo_fixes(const std::string& dir, const std::string& absolute,
                        const std::shared_ptr<const platform::held_directory>& data, bool dry_run,
                        const std::function<void(const std::string&)>& say) {
    undo_outcome outcome;
    if (!platform::is_directory(absolute)) {
        outcome.problem = "there is no backup directory " + quoted(dir);
        return outcome;
    }
    if (!platform::is_regular_file(absolute + "/" + record_name)) {
        outcome.problem = quoted(dir) + " holds no record of backups (" + record_name + ")";
        return outcome;
    }
    platform::failure why;
    auto cannot = [&] {
        outcome.problem = platform::text_of(why);
        return outcome;
    };
    auto out = platform::output_dir::open(absolute, why);
    if (!out) return cannot();
    auto record = platform::appended_file::open(*out, record_name, false, why);
    if (!record) return cannot();
    // Held for the whole undo: a fix into BACKUP meanwhile waits for it.
    if (!record->lock(why)) return cannot();
    std::string text;
    record_contents contents;
    const bool read = record->read_all(record_limit, text, why);
    // parse_record runs only if the read succeeded, so the reason comes from parse_record or from
    // `why`, depending on `read`.
    if (!read || !parse_record(text, contents, outcome.problem)) {
        outcome.problem = "the record of " + quoted(dir) + ": " + (read ? outcome.problem : platform::text_of(why));
        record->unlock();
        return outcome;
    }
    outcome.opened = true;
    undo_run run{dir, *out, *record, data, dry_run, say, outcome, {}};
    // Newest first, because runs may have fixed the same file in turn. If run 1 turned A into B
    // and run 2 turned B into C, undoing run 2 gives B, which is what run 1 wrote, and then A;
    // oldest first, run 1 would meet C and keep the file. parse_record has ensured that run names
    // are unique and that each file names a known run, so each file is handled once.
    for (auto r = contents.runs.rbegin(); r != contents.runs.rend(); ++r)
        for (auto f = contents.files.rbegin(); f != contents.files.rend(); ++f)
            if (f->run == r->name) run.undo_file(*f);
    if (!dry_run && !record->sync(why)) outcome.problem = platform::text_of(why);
    // Directories a run's backups left empty go; anything else in them stays.
    if (!dry_run)
        for (const std::string& d : run.emptied) out->remove_empty_directories(d);
    record->unlock();
    return outcome;
}

}  // namespace fixing
