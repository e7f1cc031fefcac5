// `--undo BACKUP`: the files that fixes in place replaced, put back from
// their backups as the record of BACKUP lists them (fixing/record.h).
//
// Newest run first, and within a run the last file first, each file that
// still holds what that run wrote is given its original back, with all it
// had (a backup linked is the original itself; a copy is copied back with
// its owner, permissions, times, ACL and attributes); its backup goes, and
// the record says so. A file changed since (by hand, or by a later run
// not undone) is kept as it is and named. A file that holds its original
// already (a run stopped between its backup and its replacement) only has
// its backup and any temporary of that run beside it removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace fixing {

struct undo_outcome {
    bool opened = false;          // BACKUP and its record could be had and read
    std::string problem;          // why not
    std::uint64_t restored = 0;   // files given their originals back (or that would be, in a dry run)
    std::uint64_t kept = 0;       // files left as they are: changed since, or the backup could not be used
    std::uint64_t settled = 0;    // files that held their originals already
    bool nothing_to_undo() const { return opened && restored == 0 && kept == 0 && settled == 0; }
};

// Undoes the fixes recorded in `dir` (as the user gave it, and `absolute`)
// into the data directory `data`, held. Each file's line for standard error (what was
// or would be restored, or why it is kept) goes to `say`. A dry run
// changes nothing and says what it would do.
undo_outcome undo_fixes(const std::string& dir, const std::string& absolute,
                        const std::shared_ptr<const platform::held_directory>& data, bool dry_run,
                        const std::function<void(const std::string&)>& say);

}  // namespace fixing
