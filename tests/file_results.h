// The facts of one file in every state a sink must say apart, one table
// that each sink's test holds its own output against: a status the table
// gains is a case every sink's test must answer for.
#pragma once

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "output/file_result.h"

namespace fixtures {

inline constexpr const char* file_tree_path = "Data\\Set1\\Floor.dt1";

inline output::file_result file_of(output::file_status status, std::optional<std::int64_t> size = 1000) {
    output::file_result f;
    f.listed_path = "data/set1/floor.dt1";
    f.tree_path = file_tree_path;
    f.status = status;
    f.size = size;
    return f;
}

// Counted, 100 pixels of 7, 14 of 225 and 2 of 230, in its act tile 1.
inline output::file_result act_file() {
    output::file_result f = file_of(output::file_status::counted);
    f.tiles = 2;
    f.counts[7] = 100;
    f.counts[225] = 14;
    f.counts[230] = 2;
    dt1::act_tile tile{1, {0, 2, 3, 4}, {}};
    tile.act_counts[0] = 14;
    tile.act_counts[5] = 2;
    f.act_tiles = {tile};
    return f;
}

// The act file fixed: its 16 act pixels replaced, its copy written.
inline output::file_result fixed_file() {
    output::file_result f = act_file();
    f.fix_tried = true;
    f.fix = {dt1::fix_status::fixed, {}, 16, 0, ""};
    f.fix.fixed_pixels[0] = 14;
    f.fix.fixed_pixels[5] = 2;
    f.copy_written = true;
    f.written_as = "fixed/set1/floor.dt1";
    return f;
}

struct named_result {
    const char* name;
    output::file_result file;
};

inline std::vector<named_result> file_results() {
    using output::file_status;
    std::vector<named_result> c;
    c.push_back({"cant open", file_of(file_status::cant_open, std::nullopt)});
    c.push_back({"cant allocate", file_of(file_status::cant_allocate, 3000000000)});
    c.push_back({"cant read", file_of(file_status::cant_read)});
    c.push_back({"changed", file_of(file_status::changed)});
    output::file_result damaged = file_of(file_status::damaged);
    damaged.damage = "tile 0: record at 276 is cut short";
    c.push_back({"damaged", damaged});
    c.push_back({"other version", file_of(file_status::other_version)});
    // Named .dt1 but of another kind: the same bare record, its own status.
    c.push_back({"not DT1", file_of(file_status::not_dt1)});
    output::file_result plain = file_of(file_status::counted);
    plain.counts[7] = 100;
    c.push_back({"counted, no act colour", plain});
    c.push_back({"act colours", act_file()});
    c.push_back({"fixed", fixed_file()});
    output::file_result refused = act_file();
    refused.fix_tried = true;
    refused.fix = {dt1::fix_status::refused, {}, 0, 0, ""};
    std::strcpy(refused.fix.problem, "a run-length pair is an act colour");
    c.push_back({"not fixed", refused});
    // No memory for the whole file: counted, and each piece of work that
    // needed its bytes refused by name.
    output::file_result no_room = act_file();
    no_room.fix_tried = true;
    no_room.fix = {dt1::fix_status::refused, {}, 0, 0, ""};
    no_room.act_tiles.clear();
    no_room.refusal = no_room.act_tiles_problem = no_room.bytes_problem = "not enough memory";
    c.push_back({"counted, nothing more for want of memory", no_room});
    output::file_result unwritten = fixed_file();
    unwritten.copy_written = false;
    unwritten.copy_problem = "\"fixed/set1/floor.dt1\": No space left on device";
    c.push_back({"fixed, its copy not written", unwritten});
    output::file_result would = fixed_file();
    would.copy_written = false;
    would.would_write = true;
    c.push_back({"fixed in a dry run", would});
    output::file_result in_place = fixed_file();
    in_place.in_place = true;
    in_place.written_as = "backup/2026-12-25-215249/set1/floor.dt1";
    c.push_back({"fixed in place", in_place});
    output::file_result kept = act_file();
    kept.fix_tried = true;
    kept.fix = {dt1::fix_status::all_kept, {}, 0, 16, ""};
    c.push_back({"every act pixel kept", kept});
    output::file_result excluded = act_file();
    excluded.excluded = true;
    c.push_back({"excluded", excluded});
    return c;
}

// The case of the table named `name`.
inline output::file_result file_named(std::string_view name) {
    for (named_result& c : file_results())
        if (name == c.name) return std::move(c.file);
    throw std::logic_error("no such case");
}

}  // namespace fixtures
