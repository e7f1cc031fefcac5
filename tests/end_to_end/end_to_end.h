// What the end-to-end tests share: the built dt1census run in a temporary
// tree, its reports and console streams read back, and the expected records
// and pictures worked out independently. Each end-to-end test program is one
// file that includes this once.
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "damaged_files.h"
#include "dt1_writer.h"
#include "reference_census.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace fs = std::filesystem;

namespace {

// The helpers are inline, so that a test program that uses only some of them
// draws no unused-function warning.

// With DT1CENSUS_WINE_EXE set, the tests run that Windows build under Wine
// instead, and expect what Windows gives: CRLF line ends, and listings in the
// order its search returns them (sorted, letter case aside).
const char* const wine_exe = std::getenv("DT1CENSUS_WINE_EXE");
const bool on_windows = wine_exe != nullptr;

// DT1CENSUS_JOBS=N runs every case with -j N; unset, with the default jobs.
inline std::vector<std::string> jobs_arguments() {
    const char* jobs = std::getenv("DT1CENSUS_JOBS");
    if (!jobs) return {};
    return {"-j", jobs};
}

struct run_result {
    int status;
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file's bytes as slurp() gives them back.
inline std::string text_of(const dt1w::bytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Every file below `root`, by its path below it, with its bytes.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = slurp(e.path());
    return files;
}

inline std::string pixel_header() {
    std::string h = "Dt1File";
    for (int i = 1; i <= 255; ++i) h += "\t" + std::to_string(i);
    return h + "\n";
}

const std::string act_header =
    "Dt1File\tnb_colors\n\nThese DT1 are using act-dependant colors (225 to 254) :\n\n";

// A record of a counted file: the path, 255 counts, the walk's line feed.
inline std::string counted(const std::string& path, const std::map<int, unsigned>& used) {
    std::string r = path;
    for (int i = 1; i <= 255; ++i) {
        auto it = used.find(i);
        r += "\t" + std::to_string(it == used.end() ? 0u : it->second);
    }
    return r + "\n";
}

inline std::string cant_open(const std::string& path) {
    return path + "\tERROR, can't open the DT1 file\n\n";
}

// A listed name as the reports show it: first letter capitalised.
inline std::string report_name(std::string name) {
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
    return name;
}

inline dt1w::bytes diamond_file(std::uint8_t index) {
    dt1w::dt1_file f;
    f.tiles.push_back({});
    f.tiles[0].blocks.push_back({1, dt1w::diamond_of(index)});
    return dt1w::write_dt1(f);
}

// A palette where each act index's colour sits one step from a colour of
// its own (225 + k next to 100 + k), so that the nearest colours are known.
inline std::vector<std::uint8_t> test_palette() {
    std::vector<std::uint8_t> p(768);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = static_cast<std::uint8_t>(i);
        p[3 * i + 1] = static_cast<std::uint8_t>((i * 5) % 256);
        p[3 * i + 2] = static_cast<std::uint8_t>((i * 11) % 256);
    }
    for (int k = 0; k < 30; ++k) {
        const int act = 225 + k, mine = 100 + k;
        for (int c = 0; c < 3; ++c) p[3 * act + c] = p[3 * mine + c];
        p[3 * act] = static_cast<std::uint8_t>(p[3 * mine] ^ 1);
    }
    return p;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dt1census-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "run";
        fs::create_directories(dir_);
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Writes a file below the run directory, making its directories.
    void put(const fs::path& rel, const dt1w::bytes& content) {
        fs::create_directories((dir_ / rel).parent_path());
        dt1w::save((dir_ / rel).string(), content);
    }

    void mkdir(const fs::path& rel) { fs::create_directories(dir_ / rel); }

    // Writes a text file below the run directory, making its directories.
    void put_text(const fs::path& rel, const std::string& text) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << text;
    }

    // The backups a fix in place kept below `backup`, each run's directory
    // left out: path below data, and bytes. Every run's, newest last.
    std::map<std::string, std::string> backups_in(const fs::path& backup) {
        std::map<std::string, std::string> out;
        if (!fs::is_directory(dir_ / backup)) return out;
        std::vector<fs::path> runs;
        for (const auto& e : fs::directory_iterator(dir_ / backup))
            if (e.is_directory()) runs.push_back(e.path());
        std::sort(runs.begin(), runs.end());
        for (const fs::path& run : runs)
            for (const auto& [rel, bytes] : tree_of(run)) out[rel] = bytes;
        return out;
    }

    // Makes `rel` a directory a run of --pictures wrote into before (its
    // list of pictures, empty), so that what else it holds is the test's.
    void put_pictures_list(const fs::path& rel) { put_text(rel / ".dt1census-pictures", "dt1census pictures\n"); }

    // As root, unprivileged = true runs the tool as nobody, so that
    // permissions bind it.
    // preload, when given, is loaded into the tool with LD_PRELOAD.
    run_result run(bool unprivileged = false, const char* preload = nullptr) {
        return run_with(jobs_arguments(), unprivileged, preload);
    }

    // The tool run with these arguments (and nothing else).
    run_result run_with(const std::vector<std::string>& args, bool unprivileged = false,
                        const char* preload = nullptr) {
        const fs::path out = root_ / "stdout", err = root_ / "stderr";
        // A copy that nobody may run, wherever the build tree lies.
        const fs::path binary = unprivileged ? root_ / "dt1census" : fs::path(DT1CENSUS_BINARY);
        if (unprivileged) fs::copy_file(DT1CENSUS_BINARY, binary, fs::copy_options::overwrite_existing);
        // Under a loaded machine Wine may fail to start a process at all:
        // STATUS_DLL_INIT_FAILED (0xC0000142, exit status 66), with nothing
        // written, before any of the tool runs. Such a start is tried again.
        // Wine may also fail to find the program it was asked to start,
        // saying so in its own words on standard output.
        auto not_started = [](const run_result& r) {
            return (r.status == 66 && r.out.empty() && r.err.empty()) ||
                   r.out.starts_with("Application could not be started");
        };
        for (int start = 0;; ++start) {
            run_result r = run_once(args, unprivileged, preload, out, err, binary);
            if (!on_windows || !not_started(r) || start == 2) return r;
        }
    }

private:
    run_result run_once(const std::vector<std::string>& args, bool unprivileged, const char* preload,
                        const fs::path& out, const fs::path& err, const fs::path& binary) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(125);
            if (chdir(dir_.c_str()) != 0) _exit(126);
            alarm(120);  // a run that hangs fails its test instead of the suite
            if (preload) {
                setenv("LD_PRELOAD", preload, 1);
                setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);  // the sanitizer build
            }
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            if (child_setup) child_setup();
            std::vector<std::string> argv_text;
            if (on_windows) {
                setenv("WINEDEBUG", "-all", 1);
                argv_text = {"wine", wine_exe};
            } else {
                argv_text = {"dt1census"};
            }
            argv_text.insert(argv_text.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (on_windows)
                execvp("wine", argv.data());
            else
                execv(binary.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, lf(slurp(out)), lf(slurp(err))};
    }

protected:
    // The reports and console streams as written, with CRLF made LF on
    // Windows once it is checked that every line feed has its CR.
    std::string lf(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (on_windows && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            if (on_windows && text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += "<bare LF>";
            out += text[i];
        }
        return out;
    }
    std::string pixels() { return lf(slurp(dir_ / "dt1_pixels_count.txt")); }
    std::string acts() { return lf(slurp(dir_ / "dt1_act_problem.txt")); }

    // The names of a directory in the order a listing returns them.
    std::vector<std::string> listed(const fs::path& rel) {
        std::vector<std::string> names;
        DIR* d = opendir((dir_ / rel).c_str());
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) names.push_back(e->d_name);
        closedir(d);
        std::erase(names, ".");
        std::erase(names, "..");
        if (on_windows) {
            auto lower = [](std::string n) {
                for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return n;
            };
            std::sort(names.begin(), names.end(),
                      [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
        }
        return names;
    }

    fs::path root_, dir_;
    // Run in the tool's process before it starts, its streams in place:
    // for limits, the environment, or other streams.
    std::function<void()> child_setup;
};

// The tiles of the act-colour tests: each tile one run-length block of
// rows, placed at (x, y); the pixels it draws are worked out here.
struct test_tile {
    int x, y;
    std::vector<std::vector<dt1w::run>> rows;
    std::int32_t direction = 0, orientation = 0, main_index = 0, sub_index = 0;
};

inline dt1w::bytes tiles_file(const std::vector<test_tile>& tiles) {
    dt1w::dt1_file f;
    for (const test_tile& t : tiles) {
        dt1w::tile tile;
        tile.direction = t.direction, tile.orientation = t.orientation;
        tile.main_index = t.main_index, tile.sub_index = t.sub_index;
        dt1w::block b{0x1001, dt1w::rle_rows(t.rows)};
        b.x = static_cast<std::int16_t>(t.x);
        b.y = static_cast<std::int16_t>(t.y);
        tile.blocks.push_back(b);
        f.tiles.push_back(tile);
    }
    return dt1w::write_dt1(f);
}

struct rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const rgba&) const = default;
};

// The picture a file of these tiles should have: cells as wide as the
// widest box and as tall as the tallest of their row, 8 a row, each under a
// label strip of 7 pixels, 2 pixels apart; magenta
// for 225 to 254, grey v / 2 + 64 or the palette's colour for the rest, at
// alpha 96 in a tile without any act colour.
struct expected_picture {
    int width = 0, height = 0;
    std::vector<rgba> pixels;
    std::vector<bool> label;  // pixels of the label strips: black or clear
};

// Unmarked (mark_act false), act pixels have their palette's colours too,
// as a view of the file in that palette shows them. An index past the
// palette's `defined` colours is a checker of black and white squares of
// 2 pixels, by its place on the picture.
inline expected_picture expect_picture(const std::vector<test_tile>& tiles, const std::vector<std::uint8_t>* palette,
                                       bool mark_act = true, int defined = 256) {
    struct placed { int x, y, v; };
    std::vector<std::vector<placed>> drawn(tiles.size());
    int cell_w = static_cast<int>(4 * std::to_string(tiles.size() - 1).size() - 1);
    const int rows = static_cast<int>((tiles.size() + 7) / 8);
    std::vector<int> row_h(static_cast<std::size_t>(rows), 0);
    std::vector<std::array<int, 2>> origin(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        int min_x = 1 << 20, min_y = 1 << 20, max_x = -(1 << 20), max_y = -(1 << 20);
        for (std::size_t r = 0; r < tiles[i].rows.size(); ++r) {
            int cx = tiles[i].x;
            for (const dt1w::run& run : tiles[i].rows[r]) {
                cx += run.advance;
                for (std::uint8_t v : run.pixels) {
                    const int x = cx++, y = tiles[i].y + static_cast<int>(r);
                    drawn[i].push_back({x, y, v});
                    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
                }
            }
        }
        origin[i] = {min_x, min_y};
        if (!drawn[i].empty()) {
            cell_w = std::max(cell_w, max_x - min_x + 1);
            row_h[i / 8] = std::max(row_h[i / 8], max_y - min_y + 1);
        }
    }
    const int columns = static_cast<int>(std::min<std::size_t>(tiles.size(), 8));
    std::vector<int> row_top(static_cast<std::size_t>(rows), 0);
    for (int r = 1; r < rows; ++r) row_top[r] = row_top[r - 1] + 7 + row_h[r - 1] + 2;
    expected_picture e;
    e.width = columns * (cell_w + 2) - 2;
    e.height = row_top.back() + 7 + row_h.back();
    e.pixels.assign(static_cast<std::size_t>(e.width * e.height), {0, 0, 0, 0});
    e.label.assign(e.pixels.size(), false);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const int left = static_cast<int>(i % 8) * (cell_w + 2), top = row_top[i / 8];
        for (int y = top; y < top + 7; ++y)
            for (int x = left; x < left + cell_w; ++x) e.label[static_cast<std::size_t>(y * e.width + x)] = true;
        const bool act = std::any_of(drawn[i].begin(), drawn[i].end(),
                                     [](const placed& p) { return p.v >= 225 && p.v <= 254; });
        for (const placed& p : drawn[i]) {
            rgba c;
            const int x = left + p.x - origin[i][0], y = top + 7 + p.y - origin[i][1];
            if (mark_act && p.v >= 225 && p.v <= 254)
                c = {255, 0, 255, 255};
            else if (palette && p.v >= defined)
                c = (x / 2 + y / 2) % 2 ? rgba{255, 255, 255, 255} : rgba{0, 0, 0, 255};
            else if (palette)
                c = {(*palette)[3 * p.v], (*palette)[3 * p.v + 1], (*palette)[3 * p.v + 2], 255};
            else
                c = {static_cast<std::uint8_t>(p.v / 2 + 64), static_cast<std::uint8_t>(p.v / 2 + 64),
                     static_cast<std::uint8_t>(p.v / 2 + 64), 255};
            if (!act) c.a = 96;
            e.pixels[static_cast<std::size_t>(y * e.width + x)] = c;
        }
    }
    return e;
}

// Decodes the PNG at `path` and holds it against the expected picture.
// color_type 3 is indexed, 6 RGBA.
inline void expect_png(const fs::path& path, const expected_picture& e, int color_type = 3) {
    SCOPED_TRACE(path.string());
    const std::string png = slurp(path);
    ASSERT_FALSE(png.empty());
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                static_cast<int>(png.size()), &w, &h, &channels, 4);
    ASSERT_NE(data, nullptr) << stbi_failure_reason();
    // Indexed colour: the colour type in the header, right after the width,
    // height and bit depth of IHDR.
    EXPECT_EQ(png.size() > 25 ? static_cast<int>(static_cast<unsigned char>(png[25])) : -1, color_type);
    EXPECT_EQ(w, e.width);
    EXPECT_EQ(h, e.height);
    int wrong = 0;
    for (int i = 0; w == e.width && h == e.height && i < w * h; ++i) {
        const rgba got{data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]};
        const bool ok = e.label[i] ? got == rgba{0, 0, 0, 0} || got == rgba{0, 0, 0, 255} : got == e.pixels[i];
        if (!ok && wrong++ < 5) ADD_FAILURE() << "pixel " << i % w << "," << i / w;
    }
    stbi_image_free(data);
}

const std::vector<test_tile> wall_tiles = {
    // Tile 0: no act colour. Tile 1: a wall reaching up from its origin.
    {0, 0, {{{0, {10, 11, 12}}}, {{1, {13}}}}},
    {8, -40, {{{0, {230, 230, 40}}}, {{2, {225}}, {1, {254, 254}}}, {}, {{0, {255}}}}, 3, 1, 2, 14},
    {-4, 0, {{{0, {9}}}}},
};
const std::vector<test_tile> floor_tiles = {{0, 0, {{{0, {240}}}}, 1, 0, 0, 0}};

}  // namespace
