// The backup directory of a fix in place, and the fix of each file there.
//
// Each run keeps its originals in a directory of its own below BACKUP,
// named for the time it started (BACKUP/2026-12-25-215249/act1/wall.dt1),
// and adds what it does to the record BACKUP/.dt1census-backups
// (fixing/record.h), so that `--undo` can put back, newest run first, each
// file that still holds what that run wrote. For each file, in this order:
// its line in the record, on the disk; its backup (a second name of the
// file itself when it has no other, else a copy keeping what the user set
// on it), on the disk; a second read, which must give what the fix was
// made from; its replacement, swapped in so that nothing saved over it
// meanwhile is lost, keeping what the user set on it. A file not replaced
// after all gets its backup taken back and a line that voids its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace fixing {

enum class in_place_outcome {
    replaced,       // fixed in the tree, its original in the run's directory
    would_replace,  // a dry run: it would be
    refused,        // left as it is on purpose (a link, changed meanwhile): `refusal` or `why` says why
    failed,         // could not be done (its backup, the record, the replacement): `what`, `path` and `why`
};

struct in_place_result {
    in_place_outcome outcome = in_place_outcome::failed;
    std::string backup;   // where its original goes, as the reports name it
    // Refused: the fix's own reason (the file changed), or when none, `why`
    // the file is none a fix may touch (a link, not a regular file).
    const char* refusal = nullptr;
    // Failed: what could not be written ("the backup", "the record", "the
    // fixed file"), its path as the reports name it, and `why`.
    const char* what = "the fixed file";
    std::string path;
    platform::failure why;
};

class backup_store {
public:
    // `dir` as the user gave it, for the paths the reports name, and made
    // absolute, for writing after the walk has moved the working directory.
    // A dry run creates, changes and removes nothing.
    backup_store(std::string dir, std::string absolute_dir, bool dry_run);
    ~backup_store();
    backup_store(const backup_store&) = delete;
    backup_store& operator=(const backup_store&) = delete;

    // Whether `dir` could be a backup directory: missing, empty, or holding
    // a record runs wrote and nobody edited. False, with `problem` saying
    // why (files of the user's and no record; an earlier version's list; a
    // line edited), before anything is created.
    static bool acceptable(const std::string& dir, std::string& problem);

    // Creates BACKUP when missing and the run's directory in it, and records
    // the run (when, the data directory, `arguments`) before any file is
    // replaced. A dry run only reads the record. False, with `problem` set,
    // when any of it can't be had.
    bool open(const std::string& data, const std::string& arguments, std::string& problem);

    // Fixes the listed file `place` in the tree, `below` data as listed
    // (act1/wall.dt1), from `original` (what the census read) to `fixed`.
    // `unchanged` reads the file a second time and says whether it still
    // holds `original`. Any thread.
    in_place_result fix(const platform::file_place& place, std::string_view below, std::string_view tree_path,
                        std::span<const std::uint8_t> original, std::string_view fixed,
                        const std::function<bool()>& unchanged);

    // Where a file's original goes, as the reports name it: BACKUP as given,
    // the run's directory, the path below data.
    std::string written_as(std::string_view below) const;
    // The run's directory, as the reports name it.
    std::string run_directory() const;
    const std::string& given() const { return dir_; }

    // The run's directory goes when it holds nothing: no file was replaced.
    void finish();

    std::uint64_t replaced() const { return replaced_.load(); }
    // A file the run tried to replace could not be, for a reason other than
    // a refusal: the run's fixing is not whole.
    bool failed() const { return failed_.load(); }

private:
    // A path below BACKUP, as the reports name it.
    std::string written_as_dir(std::string_view below) const;
    // Under the record's lock: reads it, makes the run's directory and
    // records the run. False, with `problem` the message, when it can't.
    bool start_run(const std::string& when, const std::string& data, const std::string& arguments,
                   std::string& problem);
    bool record(const std::string& line, bool durable, platform::failure& why);
    void take_back(const std::string& backup_below, std::string_view below);
    void say_stopped() const;

    std::string dir_, absolute_;
    bool dry_run_;
    std::string run_;  // the run's directory below BACKUP
    std::unique_ptr<platform::output_dir> out_;
    std::unique_ptr<platform::appended_file> record_;
    std::atomic<std::uint64_t> replaced_{0};
    std::atomic<bool> failed_{false};
    int stop_hook_ = -1;
};

// The record's name, in BACKUP. (Not six letters after the prefix: that is
// a temporary's form, which a run removes as its own leftover.)
inline constexpr const char* record_name = ".dt1census-backups";
static_assert(std::string_view(record_name).size() != platform::temporary_name_length);

}  // namespace fixing
