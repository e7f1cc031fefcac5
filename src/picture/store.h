// The pictures of a run and their index page, written below one directory.
//
// A file's picture goes where its tree path says: Data\Act1\Wall2.dt1 to
// DIR/Data/Act1/Wall2.dt1.png, with "~2", "~3" ... before ".png" for a later
// file of the same tree path, or one whose name a directory holds. A part
// of the tree path that would step out of DIR ("." or "..", or empty) is
// written with "_" before it, a directory whose name ends in ".png" with "_"
// after it. A name too long for the file system keeps its start and a
// short hash of the tree path; a path too long is put right in DIR so.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "picture/draw.h"
#include "picture/page.h"
#include "platform/platform.h"
#include "store/staged_dir.h"

namespace picture {

// In the pictures' directory: the page, and the list of the pictures the
// run wrote, so that the next run removes those it does not draw again.
inline constexpr const char* index_page_name = "index.html";
inline constexpr const char* picture_list_name = ".dt1census-pictures";

// The list of the pictures a run wrote, in DIR, so that the next run into
// DIR removes those it does not draw again, and nothing else.
inline constexpr std::string_view manifest_header = "dt1census pictures\n";

// The list's text: the header, then a path below DIR a line, its bytes
// outside [A-Za-z0-9._~/-] percent-encoded.
std::string manifest_text(const std::vector<std::string>& paths);

// The paths of a list's text, leaving out any a run could not have written
// (not ending in ".png", or with a part that is empty, "." or "..", or holds
// "\\" or ":"); none, when the header is not there.
std::vector<std::string> manifest_paths(std::string_view text);

// The picture's path below DIR, with "/" between its parts, before ".png".
std::string picture_path(std::string_view tree_path);

// The n-th choice (from 1, which has no "~n") of the picture's path below
// DIR, ".png" and all, fitted to the system's limits on names and paths
// when DIR/ measures dir_length.
std::string fitted_picture_path(std::string_view tree_path, int n, std::size_t dir_length);

class picture_store {
public:
    explicit picture_store(std::string dir);

    // Whether `dir` holds files but no list of a run's pictures: a
    // directory of the user's, whose files a run must neither mix its
    // pictures and page with nor overwrite.
    static bool holds_files_not_of_a_run(const std::string& dir);
    picture_store(const picture_store&) = delete;
    picture_store& operator=(const picture_store&) = delete;

    // Creates DIR when missing, reads the last run's list of pictures, and
    // makes the stage the pictures are written into until write_index()
    // puts them in place at once: a run cut short leaves DIR as it was.
    // False, with `why` set, when DIR can't be had.
    bool create(platform::failure& why);

    // Columns the page's table has after its own (the figures of a fix,
    // say); each picture's facts give their cells.
    void set_extra_headings(std::vector<std::string> headings) { parts_.extra_headings = std::move(headings); }
    // A fixing run's maps and the command the page shows to run with its map.
    void set_fixing(std::vector<page_map> maps, page_command command) {
        parts_.maps = std::move(maps);
        parts_.command = std::move(command);
    }
    // The names of the palettes each picture has a view in.
    void set_view_names(std::vector<std::string> names) { parts_.view_names = std::move(names); }

    // Writes one file's pictures, in walk order; a file without a picture
    // (files.marked empty) has its section on the page, saying why
    // (facts.not_drawn). False when one can't be written; the store
    // remembers the failure, and `problem` says it the first time its cause
    // is met (empty after). Once a picture can't be staged (a full disk),
    // none is, and the page puts nothing in place. Beside X.dt1.png go
    // X.dt1.fixed.png, X.dt1.NAME.png and X.dt1.fixed.NAME.png, and, of a
    // keyed picture, X.dt1.keys.js (keys_script).
    bool write(std::string_view tree_path, const picture_facts& facts, const picture_files& files,
               std::string& problem);

    // Writes DIR/index.html (with the palettes' swatches), removes the
    // pictures the last run into DIR listed and this one did not write, and
    // lists this run's: the page and the list are staged with the pictures
    // and all put in place together, or, when anything could not be
    // staged, nothing, and DIR keeps the last run's page and pictures.
    // False, having said why in lines given to `say`, when the page, the
    // list or a picture can't be written.
    bool write_index(std::vector<palette_swatch> swatches, const std::function<void(const std::string&)>& say);

    bool failed() const { return failed_; }

private:
    std::string dir_;
    store::staged_dir staged_;
    std::size_t dir_length_ = 0;  // of "DIR/", as the system measures paths
    std::set<std::string> taken_;  // paths given so far, as the file system compares them
    std::vector<picture_entry> entries_;
    page_parts parts_;
    std::set<platform::failure> said_;  // the causes of failures said so far, each once
    bool failed_ = false;
};

}  // namespace picture
