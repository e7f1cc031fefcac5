#include "cli/options.h"
#include "platform/text.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int max_jobs = 256;
constexpr int max_default_jobs = 16;

// A whole number from 1 to max_jobs, digits only: "4", not "+4", " 4" or "4x".
bool parse_jobs(const char* text, int& jobs) {
    if (!text || !*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > max_jobs) return false;
    }
    if (value < 1) return false;
    jobs = static_cast<int>(value);
    return true;
}

// The largest --max-delta-e: past any difference CIEDE2000 gives two colours.
constexpr double max_delta_e_limit = 1000;

// A plain decimal from 0 to max_delta_e_limit: "2", "2.5", ".5"; not
// "-1", "1e3", "nan", "2,5" or "2.".
bool parse_delta_e(const char* text, double& out) {
    const std::string_view t(text);
    const std::size_t dot = t.find('.');
    const std::string_view whole = t.substr(0, dot), fraction = dot == t.npos ? "" : t.substr(dot + 1);
    auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == s.npos; };
    if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty()) ||
        (dot != t.npos && fraction.empty()) || whole.size() > 4 || fraction.size() > 6)
        return false;
    double v = 0;
    for (const char c : whole) v = v * 10 + (c - '0');
    double scale = 0.1;
    for (const char c : fraction) v += (c - '0') * scale, scale /= 10;
    if (v > max_delta_e_limit) return false;
    out = v;
    return true;
}

// A palette's name: letters, digits, "-" and "_"; it names its pictures.
bool is_palette_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == name.npos;
}

// The NAME of "NAME=...": whatever comes before the first "=", so that a
// mistyped NAME is called one; empty when there is no "=". A file whose
// path holds an "=" is given with its NAME before it.
std::string_view name_before_equals(std::string_view arg) {
    const std::size_t eq = arg.find('=');
    return eq == arg.npos ? std::string_view() : arg.substr(0, eq);
}

std::string bad_name(std::string_view name, const char* option) {
    std::string shown;
    for (const char c : name.substr(0, 64)) shown += c >= ' ' && c <= '~' ? c : '?';
    return "invalid palette name '" + shown + "' for " + option + " (NAME=...: letters, digits, '-' and '_', 64 at most)";
}

// --palette NAME=FILE, or a FILE named by its file name without extension
// ("C:\pals\act1.pal" is act1), its other characters made "_".
palette_option palette_argument(std::string_view arg) {
    const std::size_t eq = arg.find('=');
    if (!name_before_equals(arg).empty())
        return {std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))};
    std::string_view base = arg.substr(arg.find_last_of("/\\") == arg.npos ? 0 : arg.find_last_of("/\\") + 1);
    if (const std::size_t dot = base.rfind('.'); dot != base.npos && dot > 0) base = base.substr(0, dot);
    std::string name(base.substr(0, 64));
    for (char& c : name)
        if (!is_palette_name(std::string_view(&c, 1))) c = '_';
    if (name.empty()) name = "palette";
    return {name, std::string(arg)};
}

// Palette names compare as every name of the tool does, A to Z in any case.
bool same_name(std::string_view a, std::string_view b) { return platform::equals_ignoring_case(a, b); }

// Each palette is a picture more of every file: past a few, a mistake.
constexpr std::size_t max_palettes = 16;

// A pattern longer than any tree path a run can name is a mistake.
constexpr std::size_t max_pattern_length = 4096;

// The options a word of the command line names: the long option it spells
// out or abbreviates, without any "=value".
std::vector<const option*> long_matches(const option* options, std::string_view word) {
    word = word.substr(0, word.find('='));
    std::vector<const option*> found;
    for (const option* o = options; o->name; ++o) {
        if (word == o->name) return {o};
        if (std::string_view(o->name).starts_with(word)) found.push_back(o);
    }
    return found;
}

// The edit distance between a and b, a swap of two neighbours counting as
// one edit as a typo does.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The long option a mistyped one most likely meant: the nearest within two
// edits, as git suggests a command; none when nothing is that near.
const option* nearest_option(const option* options, std::string_view word) {
    word = word.substr(0, word.find('='));
    if (word.size() > 64) return nullptr;  // no option is that long; the table stays small
    const option* best = nullptr;
    std::size_t best_distance = 3;
    for (const option* o = options; o->name; ++o)
        if (const std::size_t d = edit_distance(word, o->name); d < best_distance) {
            best = o;
            best_distance = d;
        }
    return best;
}

// The text before "=" of a long option as it was typed.
std::string typed(const char* word) {
    const std::string_view w(word);
    return std::string(w.substr(0, w.find('=')));
}

// One of act, damaged, not-dt1, problem, joined by commas.
bool parse_fail_on(std::string_view list, options& out, std::string& problem) {
    if (list.empty()) {
        problem = "--fail-on needs a list of act, damaged, not-dt1 or problem";
        return false;
    }
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view kind = list.substr(0, comma);
        if (kind == "act")
            out.fail_on_act = true;
        else if (kind == "damaged")
            out.fail_on_damaged = true;
        else if (kind == "not-dt1")
            out.fail_on_not_dt1 = true;
        else if (kind == "problem")
            out.fail_on_problem = true;
        else {
            problem = "invalid kind '" + std::string(kind) + "' for --fail-on (valid: act, damaged, not-dt1, problem)";
            return false;
        }
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// "rgb" or "bgr" in any letter case: whether it is bgr, or false with `ok` false.
bool parse_order(std::string_view text, bool& ok) {
    auto is = [&](std::string_view word) { return platform::equals_ignoring_case(text, word); };
    ok = is("rgb") || is("bgr");
    return ok && is("bgr");
}

// --palette-order ORDER or NAME=ORDER, as given.
struct order_argument {
    std::string name;  // empty: every palette
    bool bgr;
};

// The long options, each with the code getopt_long gives for it: the
// letter of its short form (-j, -h, -V, -q, -C), else one of its own.
const option long_options[] = {
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"tiles", no_argument, nullptr, 't'},
    {"pictures", required_argument, nullptr, 'p'},
    {"palette", required_argument, nullptr, 'P'},
    {"palette-order", required_argument, nullptr, 'O'},
    {"fix-palette", required_argument, nullptr, 'A'},
    {"fix-palette-default", required_argument, nullptr, 'B'},
    {"json", required_argument, nullptr, 'J'},
    {"sarif", required_argument, nullptr, 'R'},
    {"baseline", required_argument, nullptr, 'L'},
    {"fix", required_argument, nullptr, 'X'},
    {"fix-in-place", required_argument, nullptr, 'I'},
    {"undo", required_argument, nullptr, 'U'},
    {"dry-run", no_argument, nullptr, 'N'},
    {"map", required_argument, nullptr, 'M'},
    {"max-delta-e", required_argument, nullptr, 'D'},
    {"exclude", required_argument, nullptr, 'E'},
    {"fail-on", required_argument, nullptr, 'F'},
    {"summary", no_argument, nullptr, 'S'},
    {"quiet", no_argument, nullptr, 'q'},
    {"directory", required_argument, nullptr, 'C'},
    {nullptr, 0, nullptr, 0},
};

// The command line as far as it has been read.
struct reading {
    options& out;
    std::string& problem;
    bool help = false, version = false;  // answered once the whole line is found right
    // --palette-order, each as given: applied once every palette is known.
    std::vector<order_argument> orders;

    // A usage error: `why` is the problem, and the reading stops.
    bool refuse(std::string why) {
        problem = std::move(why);
        return false;
    }
};

// An option as getopt_long gave it.
struct given_option {
    int code;          // its letter in long_options
    const char* arg;   // its argument, or null
    const char* word;  // the word it came in, as typed: "--help=x", "-j", "-qx"
    bool is_long() const { return std::strncmp(word, "--", 2) == 0; }
};

// An empty argument, which getopt_long lets through as "--json=" or "-C ''".
std::string needs_argument(const given_option& o) {
    return o.is_long() ? "option '" + typed(o.word) + "' requires an argument"
                       : std::string("option requires an argument -- '") + static_cast<char>(o.code) + "'";
}

// Each takes its option's argument into the reading, or refuses it.

bool take_jobs(reading& r, const given_option& o) {
    if (parse_jobs(o.arg, r.out.jobs)) return true;
    return r.refuse(std::string("the number of jobs must be a whole number from 1 to 256, not '") +
                    (o.arg ? o.arg : "") + "'");
}

bool take_help(reading& r, const given_option&) {
    r.help = true;
    return true;
}

bool take_version(reading& r, const given_option&) {
    r.version = true;
    return true;
}

// An option without an argument that turns a part of the run on.
template <bool options::*flag>
bool take_flag(reading& r, const given_option&) {
    r.out.*flag = true;
    return true;
}

// An option whose argument is kept as given: a directory, a file or a name.
template <std::string options::*field>
bool take_text(reading& r, const given_option& o) {
    if (!*o.arg) return r.refuse(needs_argument(o));
    r.out.*field = o.arg;
    return true;
}

bool take_fail_on(reading& r, const given_option& o) { return parse_fail_on(o.arg, r.out, r.problem); }

bool take_max_delta_e(reading& r, const given_option& o) {
    if (parse_delta_e(o.arg, r.out.max_delta_e)) return true;
    return r.refuse(std::string("the largest difference must be a number from 0 to 1000 (such as 2.5), not '") +
                    o.arg + "'");
}

bool take_exclude(reading& r, const given_option& o) {
    if (!*o.arg) return r.refuse("option '" + typed(o.word) + "' requires an argument");
    if (std::strlen(o.arg) > max_pattern_length)
        return r.refuse("the pattern of '--exclude' is longer than 4096 bytes");
    r.out.exclude.emplace_back(o.arg);
    return true;
}

bool take_palette_order(reading& r, const given_option& o) {
    const std::string_view arg(o.arg);
    const std::string_view name = name_before_equals(arg);
    const std::string_view order = name.empty() ? arg : arg.substr(name.size() + 1);
    if (!name.empty() && !is_palette_name(name)) return r.refuse(bad_name(name, "--palette-order"));
    bool ok = false;
    const bool bgr = parse_order(order, ok);
    if (!ok)
        return r.refuse("invalid order '" + std::string(order) +
                        "' for --palette-order (valid: rgb, bgr, or NAME=rgb, NAME=bgr for one palette)");
    r.orders.push_back({std::string(name), bgr});
    r.out.palette_order_for_all |= name.empty();
    return true;
}

bool take_palette(reading& r, const given_option& o) {
    if (!*o.arg) return r.refuse("option '" + typed(o.word) + "' requires an argument");
    const std::string_view name = name_before_equals(o.arg);
    if (!name.empty() && !is_palette_name(name)) return r.refuse(bad_name(name, "--palette"));
    if (!name.empty() && name.size() + 1 == std::strlen(o.arg))
        return r.refuse("option '--palette' needs a FILE after '" + std::string(name) + "='");
    if (r.out.palettes.size() == max_palettes) return r.refuse("at most 16 palettes can be given");
    r.out.palettes.push_back(palette_argument(o.arg));
    return true;
}

// What each option of long_options does with what it is given.
struct option_taker {
    int code;
    bool (*take)(reading&, const given_option&);
};
constexpr option_taker takers[] = {
    {'j', take_jobs},
    {'h', take_help},
    {'V', take_version},
    {'t', take_flag<&options::act_tiles>},
    {'S', take_flag<&options::summary>},
    {'q', take_flag<&options::quiet>},
    {'N', take_flag<&options::dry_run>},
    {'F', take_fail_on},
    {'D', take_max_delta_e},
    {'E', take_exclude},
    {'O', take_palette_order},
    {'P', take_palette},
    {'p', take_text<&options::pictures>},
    {'A', take_text<&options::fix_palette>},
    {'B', take_text<&options::fix_palette_default>},
    {'J', take_text<&options::json>},
    {'R', take_text<&options::sarif>},
    {'L', take_text<&options::baseline>},
    {'X', take_text<&options::fix>},
    {'I', take_text<&options::fix_in_place>},
    {'U', take_text<&options::undo>},
    {'M', take_text<&options::map>},
    {'C', take_text<&options::directory>},
};

// Why getopt_long refused a word: ':' for an argument missing, anything
// else for an option unknown, ambiguous or given an argument it takes
// none of. `refused` is getopt's optopt.
std::string refusal(const given_option& o, int refused) {
    const char* word = o.word;
    const bool is_long = o.is_long();
    if (o.code == ':') {
        // Some getopt_long (MinGW's) say ':' for "--help=x" too.
        if (is_long && std::strchr(word, '=')) {
            const std::vector<const option*> named = long_matches(long_options, word + 2);
            if (named.size() == 1 && named[0]->has_arg == no_argument)
                return "option '" + typed(word) + "' doesn't allow an argument";
        }
        return is_long ? "option '" + typed(word) + "' requires an argument"
                       : std::string("option requires an argument -- '") + static_cast<char>(refused) + "'";
    }
    if (!is_long) return std::string("invalid option -- '") + static_cast<char>(refused) + "'";
    // A long option that takes no argument was given one.
    if (refused) return "option '" + typed(word) + "' doesn't allow an argument";
    if (long_matches(long_options, word + 2).size() > 1) return "option '" + typed(word) + "' is ambiguous";
    std::string problem = "unrecognized option '" + typed(word) + "'";
    if (const option* meant = nearest_option(long_options, word + 2))
        problem += std::string("\nDid you mean '--") + meant->name + "'?";
    return problem;
}

// Reads every option of argv into `r`, up to the first word that is none;
// false at the first that is refused.
bool read_options(int argc, char** argv, reading& r) {
    // getopt keeps its place in globals: start afresh, and say nothing itself.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int before = optind ? optind : 1;
        const int c = getopt_long(argc, argv, "+:j:hVqC:", long_options, nullptr);
        if (c == -1) return true;
        const given_option o{c, optarg, before < argc ? argv[before] : ""};
        const option_taker* taker = std::find_if(std::begin(takers), std::end(takers),
                                                 [c](const option_taker& t) { return t.code == c; });
        if (taker == std::end(takers)) return r.refuse(refusal(o, optopt));
        if (!taker->take(r, o)) return false;
    }
}

// How the options go together: each check says what is wrong in `problem`.

// --fix and --fix-in-place exclude each other; --undo goes alone;
// --dry-run goes with what it stops from writing.
bool check_fix_and_undo(const options& out, const std::vector<order_argument>& orders, std::string& problem) {
    if (!out.fix.empty() && !out.fix_in_place.empty()) {
        problem = "options '--fix' and '--fix-in-place' can't be given together";
        return false;
    }
    // An undo walks no tree and writes no report: any option of a run is a mistake with it.
    if (!out.undo.empty() && (out.fixing() || out.act_tiles || !out.pictures.empty() || !out.palettes.empty() ||
                              !out.map.empty() || !out.json.empty() || !out.sarif.empty() ||
                              !out.baseline.empty() || out.summary ||
                              !out.exclude.empty() || out.fail_on_act || out.fail_on_damaged ||
                              out.fail_on_problem || out.max_delta_e >= 0 || !out.fix_palette.empty() ||
                              !out.fix_palette_default.empty() || !orders.empty())) {
        problem = "option '--undo' goes alone, or with '-C', '-q' and '--dry-run'";
        return false;
    }
    if (out.dry_run && !out.fixing() && out.undo.empty()) {
        problem = "option '--dry-run' goes with '--fix', '--fix-in-place' or '--undo'";
        return false;
    }
    return true;
}

// Each palette's name is its own, and none is a word that names something
// else: X.dt1.fixed.png is the fixed copy's picture, and --fix-palette
// by-folder and all are no palette's.
bool check_palette_names(const options& out, std::string& problem) {
    for (std::size_t i = 0; i < out.palettes.size(); ++i) {
        const std::string& name = out.palettes[i].name;
        for (const char* word : {"fixed", "by-folder", "all"})
            if (same_name(name, word)) {
                problem = std::string("a palette can't be named '") + word + "': give it another name, as NAME=FILE";
                return false;
            }
        for (std::size_t j = 0; j < i; ++j)
            if (same_name(out.palettes[j].name, name)) {
                problem = "two palettes are named '" + name + "': give each a name of its own, as NAME=FILE";
                return false;
            }
    }
    return true;
}

// The palettes' names, for a message: "a, b".
std::string palette_names(const options& out) {
    std::string names;
    for (const palette_option& p : out.palettes) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

// Gives each palette its order. An order for one palette wins over one for
// every palette, wherever each is given; of two of the same kind, the later.
bool apply_orders(options& out, const std::vector<order_argument>& orders, std::string& problem) {
    if (!orders.empty() && out.palettes.empty()) {
        problem = "option '--palette-order' goes with '--palette'";
        return false;
    }
    for (const order_argument& o : orders) {
        bool found = false;
        for (palette_option& p : out.palettes)
            if (o.name.empty() ? !p.order_named : same_name(p.name, o.name)) {
                p.bgr = o.bgr;
                p.order_named |= !o.name.empty();
                found = true;
            }
        if (!found && !o.name.empty()) {
            problem = "no palette is named '" + o.name + "' for --palette-order (the palettes: " +
                      palette_names(out) + ")";
            return false;
        }
    }
    return true;
}

// Whether a palette of `name` is given.
bool names_a_palette(const options& out, std::string_view name) {
    for (const palette_option& p : out.palettes)
        if (same_name(p.name, name)) return true;
    return false;
}

// No palette is named `name`, for `option`. The name is shown printable:
// unlike the palettes' own, it was never checked.
std::string no_palette_named(const options& out, std::string_view name, const char* option) {
    const std::string names = palette_names(out);
    return "no palette is named '" + platform::printable(name) + "'" + option +
           (names.empty() ? std::string(" (none is given)") : " (the palettes: " + names + ")");
}

// --fix-palette names a palette given, or by-folder or all, for a fix;
// --fix-palette-default a palette given (or, without one, a map file's),
// for a fix by folder.
bool check_fix_palette(const options& out, std::string& problem) {
    if (!out.fix_palette_default.empty() && !same_name(out.fix_palette, "by-folder")) {
        problem = "option '--fix-palette-default' goes with '--fix-palette by-folder'";
        return false;
    }
    if (out.fix_palette.empty()) return true;
    if (!out.fixing()) {
        problem = "option '--fix-palette' goes with '--fix' or '--fix-in-place'";
        return false;
    }
    // "all" names the shared map, the default's default.
    if (!out.fix_palette_default.empty() && out.has_palette() && !same_name(out.fix_palette_default, "all") &&
        !names_a_palette(out, out.fix_palette_default)) {
        problem = no_palette_named(out, out.fix_palette_default, " for --fix-palette-default");
        return false;
    }
    if (same_name(out.fix_palette, "by-folder") || same_name(out.fix_palette, "all") ||
        names_a_palette(out, out.fix_palette))
        return true;
    problem = no_palette_named(out, out.fix_palette, "");
    return false;
}

// What the fix's and the pictures' options need: a use, and what to fix by.
bool check_fix_needs(const options& out, std::string& problem) {
    if (out.has_palette() && out.pictures.empty() && !out.fixing())
        problem = "option '--palette' goes with '--pictures', '--fix' or '--fix-in-place'";
    else if (!out.map.empty() && !out.fixing())
        problem = "option '--map' goes with '--fix' or '--fix-in-place'";
    else if (out.max_delta_e >= 0 && !out.fixing())
        problem = "option '--max-delta-e' goes with '--fix' or '--fix-in-place'";
    else if (out.max_delta_e >= 0 && !out.has_palette())
        problem = "option '--max-delta-e' needs '--palette': without one no difference is known";
    else if (out.fixing() && !out.has_palette() && out.map.empty())
        problem = std::string("option '") + (out.fix.empty() ? "--fix-in-place" : "--fix") +
                  "' needs '--palette' or a complete '--map'";
    else
        return true;
    return false;
}

}  // namespace

const char* usage_text() {
    return "usage: dt1census [OPTION]...\n"
           "Counts the palette indices of every DT1 file below ./data and writes\n"
           "dt1_pixels_count.txt and dt1_act_problem.txt into the current directory.\n"
           "  -j, --jobs=N       count N files at once (1 to 256; default: the CPUs\n"
           "                     this process may run on, at most 16)\n"
           "  --tiles            also write dt1_act_tiles.txt: the tiles that use the\n"
           "                     act-dependent colours 225 to 254, with their counts\n"
           "  --pictures=DIR     draw each file that uses them into DIR, act colours\n"
           "                     in magenta, with DIR/index.html listing them\n"
           "  --palette=[NAME=]FILE  the colours of the indices (768 bytes of RGB, a .act,\n"
           "                     JASC-PAL, GIMP, RIFF PAL or indexed PNG palette), for\n"
           "                     the pictures and the nearest colours of --fix;\n"
           "                     repeatable: each palette a view of the pictures\n"
           "  --palette-order=[NAME=]ORDER  the order of the 768- and 772-byte palettes,\n"
           "                     or of palette NAME alone: rgb, or bgr (blue, green, red,\n"
           "                     as those kept in tile trees usually are); repeatable\n"
           "  --fix-palette=NAME  the palette --fix chooses nearest colours in\n"
           "                     (default: the first); by-folder: each file in the palette\n"
           "                     named as a folder on its path; all: colours that suit\n"
           "                     every palette\n"
           "  --fix-palette-default=NAME  with by-folder, the palette of the files below\n"
           "                     no such folder (default: all)\n"
           "  --fix=DIR          write into DIR a copy of each act-colour file with\n"
           "                     those colours replaced, and dt1_colour_map.txt\n"
           "                     (needs --palette or a complete --map)\n"
           "  --fix-in-place=BACKUP  fix those files in the tree itself, each original\n"
           "                     first written below BACKUP and flushed to disk\n"
           "                     (needs --palette or a complete --map; not with --fix)\n"
           "  --undo=BACKUP      put back the originals of the files that fixes in place\n"
           "                     into BACKUP replaced, newest run first, keeping any file\n"
           "                     changed since (goes alone, or with -C and --dry-run)\n"
           "  --dry-run          with --fix, --fix-in-place or --undo: write the reports,\n"
           "                     say what each file would become, and change nothing else\n"
           "  --map=FILE         the replacements to use, as dt1_colour_map.txt gives them\n"
           "                     (an act index as its own replacement keeps it)\n"
           "  --max-delta-e=X    keep an act index whose nearest colour differs by more\n"
           "                     than X (CIEDE2000, 0 to 1000), rather than replace it\n"
           "  --exclude=PATTERN  neither fix nor fail on the files whose tree path\n"
           "                     matches PATTERN (Data\\Act1\\*.dt1: * within a folder,\n"
           "                     **\\ any folders, A to Z in any case); repeatable\n"
           "  --json=FILE        also write FILE: a JSON object a line for each file,\n"
           "                     each walk problem, and a summary\n"
           "  --sarif=FILE       also write FILE: SARIF 2.1.0 of each file at fault and\n"
           "                     each walk problem, for code scanning\n"
           "  --fail-on=LIST     end with status 3 when the run finds any of LIST:\n"
           "                     act, damaged, not-dt1, problem (joined by commas)\n"
           "  --baseline=FILE    the --json FILE of an earlier run: --fail-on act fails\n"
           "                     only on act colours that FILE does not hold\n"
           "  --summary          print a line of totals before \"done\"\n"
           "  -q, --quiet        no line per file on standard error (a progress\n"
           "                     line instead when it is a terminal)\n"
           "  -C, --directory=DIR  start in DIR: data is looked for there, and the\n"
           "                     reports are written there\n"
           "  -h, --help         show this help and exit (/? too)\n"
           "  -V, --version      show the version and exit\n";
}

int default_jobs(int usable_cpus) { return std::clamp(usable_cpus, 1, max_default_jobs); }

parse_outcome parse_options(int argc, char** argv, options& out, std::string& problem) {
    reading r{out, problem};
    if (!read_options(argc, argv, r)) return parse_outcome::usage_error;
    if (optind < argc) {
        // As a Windows user asks a command for its help.
        if (std::strcmp(argv[optind], "/?") == 0) return parse_outcome::help;
        problem = std::string("unexpected argument '") + argv[optind] + "'";
        return parse_outcome::usage_error;
    }
    if (!check_fix_and_undo(out, r.orders, problem) || !check_palette_names(out, problem) ||
        !apply_orders(out, r.orders, problem) || !check_fix_palette(out, problem) || !check_fix_needs(out, problem))
        return parse_outcome::usage_error;
    // A baseline changes what the gate fails on and what the SARIF calls new.
    if (!out.baseline.empty() && !out.fail_on_act && out.sarif.empty()) {
        problem = "option '--baseline' goes with '--fail-on act' or '--sarif'";
        return parse_outcome::usage_error;
    }
    if (r.help) return parse_outcome::help;
    if (r.version) return parse_outcome::version;
    return parse_outcome::run;
}
