// What an earlier run found, read from its JSON Lines (--json): the
// baseline a run is judged against (--baseline FILE), so that a gate can
// be turned on for new work alone. A file is matched by its tree path: one
// moved or renamed is new. Each file the run finds at fault (act colours,
// can't be counted, not a DT1 file) is new, or unchanged when the
// baseline's line of the same tree path had the same fault: for act
// colours, when it used every act index the file uses now.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "output/file_result.h"

namespace output {

// What a file's line of the baseline, or a file now, is at fault for.
enum class fault_kind : std::uint8_t { none, act, uncounted, not_dt1 };

// The fault of a file's facts as the gates and the SARIF see it.
fault_kind fault_of(const file_result& file);

// The act indices a file uses: bit k for index 225 + k.
std::uint32_t act_mask(const dt1::palette_counts& counts);

class baseline {
public:
    // Reads the JSON Lines of a --json run: every line an object of its
    // kinds, a counted file with its 256 counts, the summary last. False,
    // with `problem` naming the line ("line 3: ..."), for anything else.
    bool read(std::string_view text, std::string& problem);

    // The file's fault against the baseline, into its facts.
    void judge(file_result& file) const;
    // Whether the baseline holds a walk problem of this message.
    bool holds_problem(std::string_view message) const;

private:
    struct entry {
        fault_kind fault = fault_kind::none;
        std::uint32_t act = 0;  // of a counted file, its act indices
    };
    // Tree paths as the JSON gives them, letter case folded where names ignore it.
    static std::string key_of(std::string_view tree_path);

    std::unordered_map<std::string, entry> files_;
    std::unordered_set<std::string> problems_;
};

}  // namespace output
