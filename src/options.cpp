/*
 * Turns the command line into an options record, or into the reason why it can't be used.
 * parse_options lets getopt_long split the arguments, checks each value as it comes, and tests
 * what concerns several options only once all are read. It prints nothing and never exits: the
 * outcome it returns tells the caller whether to show usage_text, the version or the problem, or
 * to run. After a usage error the record may be partly filled.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace {

// The usage text and the message for a bad -j spell this limit out as a number, so they must
// change with it.
constexpr int max_jobs = 256;
constexpr int max_default_jobs = 16;

// A whole number from 1 to max_jobs, digits only: "4", not "+4", " 4" or "4x".
bool parse_jobs(const char* text, int& jobs) {
    if (!text || !*text) return false;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked at each digit, so value never passes 2569 (256 * 10 + 9) and a long run of
        // digits can't overflow it.
        if (value > max_jobs) return false;
    }
    // Refuses "0" and "000"; leading zeros are otherwise accepted, so "007" gives 7.
    if (value < 1) return false;
    jobs = static_cast<int>(value);
    return true;
}

// "-j/--jobs" for 'j'; "--pictures" for an option with no short form.
std::string option_name(const option* options, int letter) {
    // The entry with a null name ends the table; without it this loop would run past the end.
    for (const option* o = options; o->name; ++o) {
        if (o->val != letter) continue;
        if (letter == 'j') return std::string("-j/--") + o->name;
        return std::string("--") + o->name;
    }
    return std::string("-") + static_cast<char>(letter);
}

}  // namespace

const char* usage_text() {
    return "usage: dt1census [-j N] [--tiles] [--pictures DIR [--palette FILE]] [-h] [-V]\n"
           "Counts the palette indices of every DT1 file below ./data and writes\n"
           "dt1_pixels_count.txt and dt1_act_problem.txt into the current directory.\n"
           "  -j, --jobs=N       count N files at once (1 to 256; default: the CPUs\n"
           "                     this process may run on, at most 16)\n"
           "  --tiles            also write dt1_act_tiles.txt: the tiles that use the\n"
           "                     act-dependent colours 225 to 254, with their counts\n"
           "  --pictures=DIR     draw each file that uses them into DIR, act colours\n"
           "                     in magenta, with DIR/index.html listing them\n"
           "  --palette=FILE     colour the pictures from FILE (768 bytes: 256 RGB)\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n";
}

// A count of 0 or less gives 1 job, 6 gives 6, and 64 gives 16.
int default_jobs(int usable_cpus) { return std::clamp(usable_cpus, 1, max_default_jobs); }

parse_outcome parse_options(int argc, char** argv, options& out, std::string& problem) {
    static const option long_options[] = {
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"tiles", no_argument, nullptr, 't'},
        {"pictures", required_argument, nullptr, 'p'},
        {"palette", required_argument, nullptr, 'P'},
        {nullptr, 0, nullptr, 0},
    };
    // getopt keeps its place in globals: start afresh, and say nothing itself.
    optind = 0;
    opterr = 0;
    bool help = false, version = false;
    for (;;) {
        // The "+" stops at the first argument that is no option; the ":" after it has a missing
        // value reported as ':' and not as '?'. The letters t, p and P are absent here, so they
        // only serve as codes for the long options.
        const int c = getopt_long(argc, argv, "+:j:hV", long_options, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'j':
            if (!parse_jobs(optarg, out.jobs)) {
                problem = std::string("the number of jobs must be a whole number from 1 to 256, not \"") +
                          (optarg ? optarg : "") + "\"";
                return parse_outcome::usage_error;
            }
            break;
        case 'h':
            help = true;
            break;
        case 'V':
            version = true;
            break;
        case 't':
            out.act_tiles = true;
            break;
        case 'p':
        case 'P':
            // getopt accepts "--pictures=" with nothing after it. It is refused here because an
            // empty string means "not given" in the check of --palette below.
            if (!*optarg) {
                problem = std::string("option ") + option_name(long_options, c) + " needs a value";
                return parse_outcome::usage_error;
            }
            (c == 'p' ? out.pictures : out.palette) = optarg;
            break;
        case ':':
            problem = std::string("option ") + option_name(long_options, optopt) + " needs a value";
            return parse_outcome::usage_error;
        // For an unknown long option optopt is 0 and optind has already moved past the word, which
        // is therefore argv[optind - 1].
        default:
            // A long option is named by its word, a short one by its letter.
            problem = std::string("unknown option ") +
                      (optopt ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]));
            return parse_outcome::usage_error;
        }
    }
    if (optind < argc) {
        problem = std::string("unexpected argument \"") + argv[optind] + "\"";
        return parse_outcome::usage_error;
    }
    // Tested after the loop, so the two options may come in either order.
    if (!out.palette.empty() && out.pictures.empty()) {
        problem = "--palette goes with --pictures";
        return parse_outcome::usage_error;
    }
    // Reached only when the whole line is valid: "--help extra" is still a usage error. With both
    // given, help wins over version.
    if (help) return parse_outcome::help;
    if (version) return parse_outcome::version;
    return parse_outcome::run;
}
