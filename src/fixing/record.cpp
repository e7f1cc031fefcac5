/*
 * Builds the lines of a backup record and reads a whole record back. The four line functions hand
 * their fields to line_of, which encodes them, joins them with tabs and adds a check. parse_record
 * takes those steps in reverse and replays the lines in order, a void or restored line cancelling
 * an earlier file line, so that what remains is what an undo still has to do. The field order here
 * and the indices in parse_record must change together.
 */
#include "fixing/record.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <utility>

#include "fixing/digest.h"
#include "store/written_list.h"

namespace fixing {

namespace {

// Shared by writer and reader: with another length parse_record would refuse the records already
// on disk.
constexpr std::size_t check_length = 16;

// The first field is the kind, never empty, so testing the line for emptiness is enough to place
// the tabs; a later empty field still gets its tab and keeps its place. The check covers the
// encoded text up to the tab before it.
std::string line_of(std::initializer_list<std::string_view> fields) {
    std::string line;
    for (const std::string_view f : fields) {
        if (!line.empty()) line += '\t';
        store::append_encoded(line, f);
    }
    const std::string check = digest_of(line).substr(0, check_length);
    line += '\t';
    line += check;
    line += '\n';
    return line;
}

bool is_digest(std::string_view s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A path below a directory as a run writes one: plain names between "/".
bool is_below(std::string_view path) {
    // An empty part means a leading, doubled or trailing slash: in "act1/" the second part starts
    // at 5, the path's length, so it is empty and the path is refused.
    if (path.empty()) return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
        if (slash == path.size()) return true;
        start = slash + 1;
    }
}

}  // namespace

std::string run_line(const record_run& run) {
    return line_of({"run", run.name, run.when, run.data, run.arguments});
}

std::string file_line(const record_file& f) {
    return line_of({"file", f.run, f.below, f.tree_path, f.backup, f.held, f.written, f.temporary});
}

std::string void_line(std::string_view run, std::string_view below) { return line_of({"void", run, below}); }

std::string restored_line(std::string_view run, std::string_view below) {
    return line_of({"restored", run, below});
}

bool parse_record(std::string_view text, record_contents& out, std::string& problem) {
    out = {};
    if (text.empty()) return true;
    if (text.starts_with(old_record_header)) {
        problem = "it lists the backups of an earlier version of dt1census, which kept no record of what each run "
                  "wrote";
        return false;
    }
    if (!text.starts_with(record_header)) {
        problem = "line 1 is not the header of a record of backups";
        return false;
    }
    std::size_t at = record_header.size();
    std::int64_t number = 1;
    std::set<std::string> runs;
    // The files of each run still to undo, by path below data.
    std::set<std::pair<std::string, std::string>> open;
    std::vector<record_file> files;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;  // cut short: never written whole
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        auto fail = [&](const std::string& why) {
            problem = "line " + std::to_string(number) + " " + why;
            return false;
        };
        // The check is all that follows the last tab and must match in full, so even a carriage
        // return added at the line's end fails it.
        const std::size_t last_tab = line.rfind('\t');
        if (last_tab == std::string_view::npos ||
            digest_of(line.substr(0, last_tab)).substr(0, check_length) != line.substr(last_tab + 1))
            return fail("is not as dt1census wrote it (its check fails)");
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const std::size_t tab = std::min(line.find('\t', start), last_tab);
            std::string field;
            if (!store::decode_encoded(line.substr(start, tab - start), field))
                return fail("holds a field that is not encoded as dt1census writes it");
            fields.push_back(std::move(field));
            if (tab == last_tab) break;
            start = tab + 1;
        }
        const std::string& kind = fields[0];
        if (kind == "run" && fields.size() == 5) {
            if (!is_below(fields[1]) || !runs.insert(fields[1]).second) return fail("names a run twice or badly");
            out.runs.push_back({fields[1], fields[2], fields[3], fields[4]});
        } else if (kind == "file" && fields.size() == 8) {
            record_file f{fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
            if (!runs.count(f.run)) return fail("names a run no line opened");
            // The backup must lie below its own run's directory, which also guarantees the slash
            // that undo looks for when it takes the backup's directory.
            if (!is_below(f.below) || !is_below(f.backup) || !is_digest(f.held) || !is_digest(f.written) ||
                !f.backup.starts_with(f.run + "/"))
                return fail("is not a line of a file as dt1census writes one");
            open.insert({f.run, f.below});
            files.push_back(std::move(f));
        } else if ((kind == "void" || kind == "restored") && fields.size() == 3) {
            if (!open.erase({fields[1], fields[2]})) return fail("takes back a file no line of its run names");
            // The file's last line of that run goes: a run names a file once.
            for (auto it = files.rbegin(); it != files.rend(); ++it)
                if (it->run == fields[1] && it->below == fields[2]) {
                    // The base of a reverse iterator is the element after the one it points to, so
                    // one step further gives the element itself.
                    files.erase(std::next(it).base());
                    break;
                }
        } else {
            return fail("is of a form dt1census does not write");
        }
    }
    // Handed over only on success: after a failure out.files is empty, though out.runs may hold
    // the runs read so far.
    out.files = std::move(files);
    return true;
}

// Needs at least 11 characters in `when`, or the second substr throws. Position 10 is the T and 11
// to 18 are 21:52:49, without the Z; an n of 2 gives 2026-12-25-215249-2.
std::string run_directory_name(std::string_view when, int n) {
    // 2026-12-25T21:52:49Z: the date, then the time without its colons.
    std::string name(when.substr(0, 10));
    name += '-';
    for (const char c : when.substr(11, 8))
        if (c != ':') name += c;
    if (n > 1) name += "-" + std::to_string(n);
    return name;
}

}  // namespace fixing
