// The yardstick of the end-to-end benchmark: the tool written the plain way,
// step by step as its behaviour is described, with stdio for every file, one
// counter table and one formatted write per cell. It trusts every offset in
// the file, so it is for the benchmark's well-formed trees only.
#include <allegro.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// Both reports are opened by main before the scan starts, and the functions below write to them
// without a check.
FILE* pixel_report;
FILE* act_report;
// One directory name per nesting level. scan_directory fills the entry of its own depth, so while
// a directory is scanned, entries 0 to its depth spell the path to it.
char dir_stack[25][256];
std::uint32_t pixel_counts[256];
// The widths add up to 256, the one length census_file accepts for a block of format 1.
const int diamond_row_widths[15] = {4, 8, 12, 16, 20, 24, 28, 32, 28, 24, 20, 16, 12, 8, 4};

// Copies the bytes because fields may lie at unaligned offsets, such as the length at h + 10.
std::int32_t i32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Joins the stacked names with backslashes and capitalises the file's first letter: "Data",
// "Tiles" and "floor.dt1" give Data\Tiles\Floor.dt1.
void write_path(FILE* out, int depth, const char* name) {
    for (int d = 0; d <= depth; ++d) std::fprintf(out, "%s\\", dir_stack[d]);
    std::fprintf(out, "%c%s", std::toupper(static_cast<unsigned char>(name[0])), name + 1);
}

// Opens the name relative to the current directory, so scan_directory must have entered it first.
// The report row is left without its newline, which the caller adds on each way out.
void census_file(int depth, const char* name) {
    write_path(stderr, depth, name);
    std::fprintf(stderr, "\n");
    write_path(pixel_report, depth, name);
    FILE* in = std::fopen(name, "rb");
    if (!in) {
        std::fprintf(pixel_report, "\tERROR, can't open the DT1 file\n");
        return;
    }
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    auto* buf = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    if (!buf) {
        std::fclose(in);
        std::fprintf(pixel_report, "\tERROR, can't allocate %li bytes\n", size);
        return;
    }
    if (std::fread(buf, 1, static_cast<std::size_t>(size), in) != static_cast<std::size_t>(size)) {}
    std::fclose(in);
    if (i32(buf) != 7 || i32(buf + 4) != 6) {
        std::free(buf);
        return;
    }
    // The table is shared by all files, so it starts from zero for each.
    std::memset(pixel_counts, 0, sizeof pixel_counts);
    for (std::int32_t i = 0; i < i32(buf + 268); ++i) {
        const std::uint8_t* tile = buf + i32(buf + 272) + 96 * i;
        if (i32(tile + 8) == 0 || i32(tile + 12) == 0) continue;
        const std::int32_t table = i32(tile + 72);
        for (std::int32_t j = 0; j < i32(tile + 80); ++j) {
            const std::uint8_t* h = buf + table + 20 * j;
            const int format = h[8] | h[9] << 8;
            const std::int32_t length = i32(h + 10);
            // The data offset is relative to the tile's block table, not to the start of the file.
            const std::uint8_t* data = buf + table + i32(h + 16);
            if (format == 1) {
                if (length != 256) continue;
                for (int row = 0; row < 15; ++row)
                    for (int x = 0; x < diamond_row_widths[row]; ++x) pixel_counts[*data++]++;
                continue;
            }
            // The length covers the pairs as well as the pixels. With 7 bytes 2 3 a b c 0 0,
            // remaining goes 7, 5, 2, 0 and three pixels are counted; the skip of 2 adds none.
            for (std::int32_t remaining = length; remaining > 0;) {
                const int advance = data[0], n = data[1];
                data += 2;
                remaining -= 2;
                if (advance == 0 && n == 0) continue;
                for (int k = 0; k < n; ++k) pixel_counts[*data++]++;
                remaining -= n;
            }
        }
    }
    // Index 0 is counted but not written, which matches the header's columns 1 to 255.
    for (int c = 1; c <= 255; ++c) std::fprintf(pixel_report, "\t%lu", (unsigned long)pixel_counts[c]);
    int k = 0;
    // Counts distinct colours, not pixels: 225 used ten times and 230 once give 2.
    for (int c = 225; c <= 254; ++c) k += pixel_counts[c] != 0;
    if (k) {
        write_path(act_report, depth, name);
        std::fprintf(act_report, " \t%i\n", k);
    }
    std::free(buf);
}

bool is_dt1(const char* name) {
    const std::size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".dt1") == 0;
}

// Expects the process to be in the directory already. Its files are reported before its
// subdirectories, hence two passes; the depth limit is the size of dir_stack.
void scan_directory(int depth, const char* name) {
    if (depth >= 25) return;
    std::snprintf(dir_stack[depth], sizeof dir_stack[depth], "%s", name);
    dir_stack[depth][0] = static_cast<char>(std::toupper(static_cast<unsigned char>(dir_stack[depth][0])));
    al_ffblk info;
    if (al_findfirst("*.*", &info, -1) == 0) {
        do {
            if (!is_dt1(info.name)) continue;
            census_file(depth, info.name);
            std::fprintf(pixel_report, "\n");
        } while (al_findnext(&info) == 0);
    }
    al_findclose(&info);
    if (al_findfirst("*.*", &info, -1) == 0) {
        do {
            // Skipping names that begin with a dot keeps "." and ".." from recursing.
            if (!(info.attrib & 16) || info.name[0] == '.') continue;
            if (chdir(info.name) != 0) continue;
            scan_directory(depth + 1, info.name);
            // Back to the parent, since the next entry's name is relative to it.
            if (chdir("..") != 0) {}
        } while (al_findnext(&info) == 0);
    }
    al_findclose(&info);
}

}  // namespace

int main() {
    install_allegro(SYSTEM_AUTODETECT, &errno, atexit);
    pixel_report = std::fopen("dt1_pixels_count.txt", "w");
    act_report = std::fopen("dt1_act_problem.txt", "w");
    if (!pixel_report || !act_report) return 1;
    std::fprintf(pixel_report, "Dt1File");
    for (int i = 1; i <= 255; ++i) std::fprintf(pixel_report, "\t%i", i);
    std::fprintf(pixel_report, "\n");
    std::fprintf(act_report, "Dt1File\tnb_colors\n");
    std::fprintf(act_report, "\nThese DT1 are using act-dependant colors (225 to 254) :\n\n");
    // Entered only after the reports are opened, so they land in the starting directory.
    if (chdir("data") != 0) return 1;
    scan_directory(0, "data");
    std::fclose(pixel_report);
    std::fclose(act_report);
    std::printf("done\n");
    return 0;
}
