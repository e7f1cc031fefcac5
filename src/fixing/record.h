// The record of a backup directory: what every fix in place into it did,
// so that `--undo` can take it back. Plain functions over its text.
//
// A text file, BACKUP/.dt1census-backups, that runs only ever add lines
// to, each under an exclusive lock: concurrent runs merge, and none loses
// another's lines. After its header, a line a step:
//
//   run       NAME  WHEN  DATA  ARGUMENTS                      CHECK
//   file      RUN  BELOW  TREE-PATH  BACKUP  HELD  WRITTEN  TEMPORARY  CHECK
//   void      RUN  BELOW                                       CHECK
//   restored  RUN  BELOW                                       CHECK
//
// separated by tabs, each field percent-encoded as the lists of written
// files are (so that no name can hold a tab or a line feed of its own).
// A `run` line opens a run: its name (the directory below BACKUP that holds
// its backups), when it started (UTC), the data directory it fixed and its
// arguments. A `file` line is written and on the disk before the file's
// backup is made and before the file is replaced: the file's path below
// data as listed and its tree path, its backup below BACKUP, the SHA-256
// of what it held and of what it is given, and the name of the temporary
// its new contents are written to first (which a run killed outright may
// leave beside it). A `void` line takes a file line back (the file was not
// replaced after all); a `restored` line says an undo put the file back.
// CHECK is the first 16 hex digits of the SHA-256 of the line before it:
// a record edited by hand is refused, never written to or replaced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fixing {

inline constexpr std::string_view record_header = "dt1census backups 2\n";
// What an earlier version kept there: a list of paths, with no word of
// what each run wrote, from which no undo can be sure of anything.
inline constexpr std::string_view old_record_header = "dt1census backups\n";

struct record_run {
    std::string name;       // the directory below BACKUP that holds its backups
    std::string when;       // 2026-12-25T21:52:49Z
    std::string data;       // the data directory it fixed, as an absolute path
    std::string arguments;  // its command line, the arguments joined by spaces
};

struct record_file {
    std::string run;
    std::string below;      // below data, as listed: act1/wall.dt1
    std::string tree_path;  // Data\Act1\Wall.dt1
    std::string backup;     // below BACKUP: RUN/act1/wall.dt1
    std::string held;       // SHA-256 of the original
    std::string written;    // SHA-256 of what replaced it
    std::string temporary;  // the name its new contents were written to first, in its directory
};

// The lines, each with its check and line feed.
std::string run_line(const record_run& run);
std::string file_line(const record_file& file);
std::string void_line(std::string_view run, std::string_view below);
std::string restored_line(std::string_view run, std::string_view below);

// What a record says: its runs in the order they began, and the files each
// replaced that no undo has put back yet, in the order they were recorded.
struct record_contents {
    std::vector<record_run> runs;
    std::vector<record_file> files;
};

// Reads a record's text. An empty text is an empty record. False, with
// `problem` saying which line and why, for text that is not a record as
// runs write it: another header (an earlier version's list among them), a
// line whose check fails, one of a form no run writes. A last line without
// its line feed, which a write cut short by a full disk can leave, is a
// line that is not there.
bool parse_record(std::string_view text, record_contents& out, std::string& problem);

// The name of the run directory that starts at `when` (2026-12-25T21:52:49Z
// gives 2026-12-25-215249), the n-th one of that second from 2 on with
// "-n" after it: sorted by name, runs sort by time.
std::string run_directory_name(std::string_view when, int n);

}  // namespace fixing
