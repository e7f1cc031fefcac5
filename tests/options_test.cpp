// The command line: what each form of it asks for, every field held
// against what its row sets and nothing else, and the one-line reason
// given for each mistake.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"

namespace {

// Every field of the options, a line each, so that a row shows what it
// set and what else it changed.
std::string described(const options& o) {
    // Both sides of a comparison go through this text, so a field that isn't printed here can
    // change without a row noticing: a new option needs its place below. Numbers take the stream's
    // default form, six significant digits, and flags print as 0 or 1.
    std::ostringstream out;
    // The quotes make an empty string visible as '' and show spaces at either end of a value.
    out << "jobs " << o.jobs << "\ntiles " << o.act_tiles << "\npictures '" << o.pictures << "'\npalettes";
    // Palettes print in the order they are held, so two lists with the same entries in another
    // order compare as different. The flags show only when set: a plain one prints as
    // [game=game.pal], one with both as [game=game.pal bgr named].
    for (const palette_option& p : o.palettes)
        out << " [" << p.name << "=" << p.file << (p.bgr ? " bgr" : "") << (p.order_named ? " named" : "") << "]";
    out << "\norder for all " << o.palette_order_for_all << "\nfix palette '" << o.fix_palette << "'\nfix '" << o.fix
        << "'\nfix in place '" << o.fix_in_place << "'\nundo '" << o.undo << "'\ndry run " << o.dry_run << "\nmap '"
        << o.map << "'\nmax delta e " << o.max_delta_e << "\nexclude";
    // Each pattern is quoted on its own, so one pattern holding a space can't pass for two. With
    // none, the line is the bare word "exclude".
    for (const std::string& e : o.exclude) out << " '" << e << "'";
    // The four kinds of --fail-on print side by side, so a kind switched on by mistake shows next
    // to the one that was asked for.
    out << "\njson '" << o.json << "'\nsarif '" << o.sarif << "'\nbaseline '" << o.baseline << "'\ndirectory '" << o.directory << "'\nquiet " << o.quiet << "\nsummary " << o.summary
        << "\nfail on act " << o.fail_on_act << ", damaged " << o.fail_on_damaged << ", not-dt1 " << o.fail_on_not_dt1
        << ", problem " << o.fail_on_problem << "\n";
    return out.str();
}

// One row of the table below, filled by position: the order of the members is the order of the
// values in every row, so a new member belongs at the end or every row must change.
struct options_case {
    // What follows the program's name; the loop puts the name itself in front.
    std::vector<std::string> args;
    parse_outcome outcome;
    // When the outcome is run: what the row sets, from the defaults; the
    // rest must stay as they are.
    std::function<void(options&)> sets;
    // Compared in every row, so it must be "" wherever the parse is expected to succeed or to end
    // in help or version.
    std::string problem;  // when it is a usage error
};

// The palette a FILE gives, named by its file name.
palette_option palette(std::string name, std::string file) { return {std::move(name), std::move(file)}; }

// Each row is parsed from fresh options. A row that should run is then checked by building the
// expected options from the defaults, applying the row's `sets` and comparing both as text, so an
// option that touches a second field fails even though its own field is right.
TEST(Options, ParsesEachForm) {
    // Limits are tried from both sides: 1 and 256 jobs pass, 0 and 257 don't, and a number too
    // large for 64 bits gets the same message instead of wrapping into range. A long option may be
    // shortened while it stays unique: "--jo" is taken as --jobs but reported as typed, while
    // "--p" could be --palette or --pictures. For the suggestions, swapping two neighbouring
    // letters counts as one edit: "--fial-om" is one swap and one wrong letter from "--fail-on",
    // two edits, where counting the swap as two replacements would make three.
    const options_case cases[] = {
        {{}, parse_outcome::run, nullptr, ""},
        {{"-j", "4"}, parse_outcome::run, [](options& o) { o.jobs = 4; }, ""},
        {{"-j4"}, parse_outcome::run, [](options& o) { o.jobs = 4; }, ""},
        {{"--jobs=1"}, parse_outcome::run, [](options& o) { o.jobs = 1; }, ""},
        {{"--jobs", "256"}, parse_outcome::run, [](options& o) { o.jobs = 256; }, ""},
        {{"-h"}, parse_outcome::help, nullptr, ""},
        {{"--help", "-j", "3"}, parse_outcome::help, nullptr, ""},
        {{"-V"}, parse_outcome::version, nullptr, ""},
        {{"--version"}, parse_outcome::version, nullptr, ""},
        {{"-j", "0"}, parse_outcome::usage_error, nullptr,
         "the number of jobs must be a whole number from 1 to 256, not '0'"},
        {{"-j", "257"}, parse_outcome::usage_error, nullptr,
         "the number of jobs must be a whole number from 1 to 256, not '257'"},
        {{"--jobs=-2"}, parse_outcome::usage_error, nullptr,
         "the number of jobs must be a whole number from 1 to 256, not '-2'"},
        {{"-j", "4x"}, parse_outcome::usage_error, nullptr,
         "the number of jobs must be a whole number from 1 to 256, not '4x'"},
        {{"-j", "99999999999999999999"}, parse_outcome::usage_error, nullptr,
         "the number of jobs must be a whole number from 1 to 256, not '99999999999999999999'"},
        {{"-j"}, parse_outcome::usage_error, nullptr, "option requires an argument -- 'j'"},
        {{"--jobs"}, parse_outcome::usage_error, nullptr, "option '--jobs' requires an argument"},
        {{"--jo"}, parse_outcome::usage_error, nullptr, "option '--jo' requires an argument"},
        {{"-x"}, parse_outcome::usage_error, nullptr, "invalid option -- 'x'"},
        {{"--help=x"}, parse_outcome::usage_error, nullptr, "option '--help' doesn't allow an argument"},
        {{"--p", "x"}, parse_outcome::usage_error, nullptr, "option '--p' is ambiguous"},
        {{"--fail-on", "act,nope"}, parse_outcome::usage_error, nullptr,
         "invalid kind 'nope' for --fail-on (valid: act, damaged, not-dt1, problem)"},
        {{"--fail-on=act,damaged,problem", "--summary", "-q", "-C", "dir", "--json", "out.json"}, parse_outcome::run,
         [](options& o) {
             // fail_on_not_dt1 is left out on purpose: the list names three of the four kinds, and
             // the comparison fails if the fourth comes on with them.
             o.fail_on_act = o.fail_on_damaged = o.fail_on_problem = true;
             o.summary = o.quiet = true;
             // -C and --directory fill the same field; the row "--directory=d" covers the long
             // form.
             o.directory = "dir";
             o.json = "out.json";
         },
         ""},
        {{"--fail-on=not-dt1"}, parse_outcome::run, [](options& o) { o.fail_on_not_dt1 = true; }, ""},
        {{"--fail-on", "act"}, parse_outcome::run, [](options& o) { o.fail_on_act = true; }, ""},
        {{"--fail-on", "damaged,damaged"}, parse_outcome::run, [](options& o) { o.fail_on_damaged = true; }, ""},
        {{"--summary"}, parse_outcome::run, [](options& o) { o.summary = true; }, ""},
        {{"-q"}, parse_outcome::run, [](options& o) { o.quiet = true; }, ""},
        {{"--quiet"}, parse_outcome::run, [](options& o) { o.quiet = true; }, ""},
        {{"--directory=d"}, parse_outcome::run, [](options& o) { o.directory = "d"; }, ""},
        {{"--json", "j.json"}, parse_outcome::run, [](options& o) { o.json = "j.json"; }, ""},
        {{"--tiles"}, parse_outcome::run, [](options& o) { o.act_tiles = true; }, ""},
        {{"--sarif", "out.sarif"}, parse_outcome::run, [](options& o) { o.sarif = "out.sarif"; }, ""},
        {{"--sarif="}, parse_outcome::usage_error, nullptr, "option '--sarif' requires an argument"},
        {{"--baseline=old.json", "--fail-on", "damaged,act"}, parse_outcome::run,
         [](options& o) {
             // "act" comes second in the list here, so the check that lets --baseline through must
             // look at the whole list once parsed, not at its first word. With "damaged" alone and
             // no --sarif the same baseline is refused further down.
             o.baseline = "old.json";
             o.fail_on_act = o.fail_on_damaged = true;
         },
         ""},
        {{"--baseline", "old.json", "--sarif", "s"}, parse_outcome::run,
         [](options& o) {
             // --sarif is enough by itself to give the baseline a use; no kind of --fail-on is
             // set, and all four must stay off.
             o.baseline = "old.json";
             o.sarif = "s";
         },
         ""},
        // A baseline changes nothing else: alone it is a mistake.
        {{"--baseline", "old.json"}, parse_outcome::usage_error, nullptr,
         "option '--baseline' goes with '--fail-on act' or '--sarif'"},
        {{"--baseline", "old.json", "--fail-on", "damaged", "--json", "j"}, parse_outcome::usage_error, nullptr,
         "option '--baseline' goes with '--fail-on act' or '--sarif'"},
        {{"--undo", "bk", "--sarif", "s"}, parse_outcome::usage_error, nullptr,
         "option '--undo' goes alone, or with '-C', '-q' and '--dry-run'"},
        {{"--undo", "bk", "--baseline", "b", "--sarif", "s"}, parse_outcome::usage_error, nullptr,
         "option '--undo' goes alone, or with '-C', '-q' and '--dry-run'"},
        {{"--fail-on=not_dt1"}, parse_outcome::usage_error, nullptr,
         "invalid kind 'not_dt1' for --fail-on (valid: act, damaged, not-dt1, problem)"},
        // As Windows's commands take it, alone or after options.
        {{"/?"}, parse_outcome::help, nullptr, ""},
        {{"-j", "2", "/?"}, parse_outcome::help, nullptr, ""},
        {{"--frob"}, parse_outcome::usage_error, nullptr, "unrecognized option '--frob'"},
        // A typo names the option it most likely meant, within two edits.
        {{"--palete", "p"}, parse_outcome::usage_error, nullptr, "unrecognized option '--palete'\nDid you mean '--palette'?"},
        {{"--plaette=p"}, parse_outcome::usage_error, nullptr, "unrecognized option '--plaette'\nDid you mean '--palette'?"},
        {{"--sumary"}, parse_outcome::usage_error, nullptr, "unrecognized option '--sumary'\nDid you mean '--summary'?"},
        {{"--jsno", "x"}, parse_outcome::usage_error, nullptr, "unrecognized option '--jsno'\nDid you mean '--json'?"},
        {{"--fial-om", "act"}, parse_outcome::usage_error, nullptr, "unrecognized option '--fial-om'\nDid you mean '--fail-on'?"},
        {{"--picturesque"}, parse_outcome::usage_error, nullptr, "unrecognized option '--picturesque'"},
        {{"data"}, parse_outcome::usage_error, nullptr, "unexpected argument 'data'"},
        {{"-j", "2", "extra"}, parse_outcome::usage_error, nullptr, "unexpected argument 'extra'"},
        {{"--tiles", "--pictures", "pics", "--palette=game.pal"}, parse_outcome::run,
         [](options& o) {
             o.act_tiles = true;
             o.pictures = "pics";
             // The palette is named "game" from its file name. palette() fills the name and the
             // file alone, so the comparison also demands that bgr and order_named keep their
             // defaults when no order was given.
             o.palettes = {palette("game", "game.pal")};
         },
         ""},
        {{"--pictures=pics"}, parse_outcome::run, [](options& o) { o.pictures = "pics"; }, ""},
        {{"--pictures"}, parse_outcome::usage_error, nullptr, "option '--pictures' requires an argument"},
        {{"--pictures="}, parse_outcome::usage_error, nullptr, "option '--pictures' requires an argument"},
        {{"--palette", "game.pal"}, parse_outcome::usage_error, nullptr, "option '--palette' goes with '--pictures', '--fix' or '--fix-in-place'"},
        {{"--map", "m.txt"}, parse_outcome::usage_error, nullptr, "option '--map' goes with '--fix' or '--fix-in-place'"},
        {{"--fix", "out"}, parse_outcome::usage_error, nullptr, "option '--fix' needs '--palette' or a complete '--map'"},
        {{"--fix", "out", "--map", "m.txt"}, parse_outcome::run,
         [](options& o) {
             // A map stands in for a palette: --fix with neither is refused in the row before, and
             // here the list of palettes must stay empty.
             o.fix = "out";
             o.map = "m.txt";
         },
         ""},
        {{"--fix=out", "--palette=game.pal"}, parse_outcome::run,
         [](options& o) {
             o.fix = "out";
             o.palettes = {palette("game", "game.pal")};
         },
         ""},
        {{"--fix-in-place", "bk", "--map", "m.txt"}, parse_outcome::run,
         [](options& o) {
             // --fix-in-place has a field of its own, and `fix` must stay empty: the two options
             // aren't two spellings of one setting.
             o.fix_in_place = "bk";
             o.map = "m.txt";
         },
         ""},
        {{"--fix", "out", "--palette", "a=1.pal", "--palette", "b=2.pal", "--fix-palette", "b"}, parse_outcome::run,
         [](options& o) {
             o.fix = "out";
             // Palettes are kept in the order given on the command line, and a repeated --palette
             // adds to the list instead of replacing what was there.
             o.palettes = {palette("a", "1.pal"), palette("b", "2.pal")};
             // The palette is kept by its name, not by its place in the list.
             o.fix_palette = "b";
         },
         ""},
        {{"-t"}, parse_outcome::usage_error, nullptr, "invalid option -- 't'"},
        {{"--undo", "bk"}, parse_outcome::run, [](options& o) { o.undo = "bk"; }, ""},
        {{"--undo=bk", "--dry-run", "-C", "d", "-q"}, parse_outcome::run,
         [](options& o) {
             // All three options that may go with --undo are given at once; the rows after it add
             // --tiles, or a fix with its palette, and are refused.
             o.undo = "bk";
             o.dry_run = o.quiet = true;
             o.directory = "d";
         },
         ""},
        {{"--undo", "bk", "--tiles"}, parse_outcome::usage_error, nullptr,
         "option '--undo' goes alone, or with '-C', '-q' and '--dry-run'"},
        {{"--undo", "bk", "--fix-in-place", "b", "--palette", "p"}, parse_outcome::usage_error, nullptr,
         "option '--undo' goes alone, or with '-C', '-q' and '--dry-run'"},
        {{"--undo"}, parse_outcome::usage_error, nullptr, "option '--undo' requires an argument"},
        {{"--dry-run"}, parse_outcome::usage_error, nullptr, "option '--dry-run' goes with '--fix', '--fix-in-place' or '--undo'"},
        {{"--fix", "out", "--palette", "p", "--dry-run"}, parse_outcome::run,
         [](options& o) {
             o.fix = "out";
             // A file name without an extension is the name as it stands, so "p" gives both the
             // name and the file.
             o.palettes = {palette("p", "p")};
             o.dry_run = true;
         },
         ""},
        {{"--fix-in-place", "b", "--palette", "p", "--dry-run"}, parse_outcome::run,
         [](options& o) {
             o.fix_in_place = "b";
             o.palettes = {palette("p", "p")};
             // --dry-run only adds its flag: the fix it goes with is stored just as it would be
             // without it.
             o.dry_run = true;
         },
         ""},
        {{"--fix=out", "--palette=p", "--max-delta-e", "2.5"}, parse_outcome::run,
         [](options& o) {
             o.fix = "out";
             o.palettes = {palette("p", "p")};
             // The limit needs a palette as well as a fix: with --map in place of --palette the
             // same option is refused below, and with no fix at all it is refused with another
             // message.
             o.max_delta_e = 2.5;
         },
         ""},
        {{"--fix=out", "--palette=p", "--max-delta-e", ".5"}, parse_outcome::run,
         [](options& o) {
             o.fix = "out";
             o.palettes = {palette("p", "p")};
             // Digits before the point may be left out, so ".5" is 0.5, but not those after it:
             // "2." is refused below.
             o.max_delta_e = 0.5;
         },
         ""},
        {{"--fix=out", "--palette=p", "--max-delta-e", "1000"}, parse_outcome::run,
         [](options& o) {
             o.fix = "out";
             o.palettes = {palette("p", "p")};
             // The top of the range belongs to it: 1000 passes and 1000.5 doesn't. "1e3" is the
             // same number and is still refused, since an exponent isn't part of the accepted
             // form.
             o.max_delta_e = 1000;
         },
         ""},
        {{"--fix=out", "--palette=p", "--max-delta-e", "0"}, parse_outcome::run,
         [](options& o) {
             o.fix = "out";
             o.palettes = {palette("p", "p")};
             // The bottom of the range belongs to it too: 0 is a limit like others, while "-1" is
             // refused.
             o.max_delta_e = 0;
         },
         ""},
        {{"--fix=out", "--palette=p", "--max-delta-e", "1000.5"}, parse_outcome::usage_error, nullptr,
         "the largest difference must be a number from 0 to 1000 (such as 2.5), not '1000.5'"},
        {{"--fix=out", "--palette=p", "--max-delta-e", "-1"}, parse_outcome::usage_error, nullptr,
         "the largest difference must be a number from 0 to 1000 (such as 2.5), not '-1'"},
        {{"--fix=out", "--palette=p", "--max-delta-e", "nan"}, parse_outcome::usage_error, nullptr,
         "the largest difference must be a number from 0 to 1000 (such as 2.5), not 'nan'"},
        {{"--fix=out", "--palette=p", "--max-delta-e", "1e3"}, parse_outcome::usage_error, nullptr,
         "the largest difference must be a number from 0 to 1000 (such as 2.5), not '1e3'"},
        {{"--fix=out", "--palette=p", "--max-delta-e", "2."}, parse_outcome::usage_error, nullptr,
         "the largest difference must be a number from 0 to 1000 (such as 2.5), not '2.'"},
        {{"--fix=out", "--map=m", "--max-delta-e", "2"}, parse_outcome::usage_error, nullptr,
         "option '--max-delta-e' needs '--palette': without one no difference is known"},
        {{"--max-delta-e", "2"}, parse_outcome::usage_error, nullptr,
         "option '--max-delta-e' goes with '--fix' or '--fix-in-place'"},
        {{"--exclude", "Data\\Act1\\*", "--exclude=**\\x.dt1"}, parse_outcome::run,
         [](options& o) { o.exclude = {"Data\\Act1\\*", "**\\x.dt1"}; }, ""},
        {{"--exclude="}, parse_outcome::usage_error, nullptr, "option '--exclude' requires an argument"},
        {{"--exclude", std::string(4097, '*')}, parse_outcome::usage_error, nullptr,
         "the pattern of '--exclude' is longer than 4096 bytes"},
    };
    for (const options_case& c : cases) {
        std::string joined;
        // The arguments joined by spaces serve only to name the row in a failure message; the
        // parser never sees this string.
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // The program's name takes argv[0], as it would for main, so the row's arguments start at
        // index 1.
        std::vector<std::string> text{"dt1census"};
        text.insert(text.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of `text`, which must be complete by now: adding to
        // it afterwards could move the strings and leave these pointers dangling. It must also
        // outlive the parse.
        for (std::string& a : text) argv.push_back(a.data());
        // argv ends in a null pointer, as main's does. It isn't counted: for "-j 4" `text` holds 3
        // strings and argv 4 entries, and the count passed is 3.
        argv.push_back(nullptr);
        options opts;
        std::string problem;
        EXPECT_EQ(parse_options(static_cast<int>(text.size()), argv.data(), opts, problem), c.outcome);
        // The fields are compared only when the program would go on to run; after help, version or
        // a mistake nothing is claimed about them.
        if (c.outcome == parse_outcome::run) {
            options want;
            // Rows that expect plain defaults pass nullptr, and calling an empty std::function
            // would throw.
            if (c.sets) c.sets(want);
            // As one field stands on each line or close to it, a failure is printed as a
            // difference between lines that points to the field.
            EXPECT_EQ(described(opts), described(want));
        }
        // Outside the condition, so a parse that succeeds must also leave no message behind.
        EXPECT_EQ(problem, c.problem);
    }
}

// --palette NAME=FILE, or a FILE named by its file name; names that clash
// or that a picture's name would take are refused.
TEST(Options, PalettesAndTheirNames) {
    struct palette_case {
        std::vector<std::string> args;
        // The expected palettes in the order given. Left empty in a row that expects a problem,
        // where they aren't looked at.
        std::vector<std::pair<std::string, std::string>> palettes;  // name, file
        std::string problem;
    };
    // A name taken from a file drops the directories, after either kind of slash, and the
    // extension, and a space becomes "_": "pals/Act 2.gpl" gives "Act_2". A name typed before "="
    // isn't mended that way, so "a b=p.pal" is refused. Names clash regardless of letter case:
    // act1.pal and other/ACT1.bin can't go together. The last row gives 17 palettes, one more than
    // allowed.
    const palette_case cases[] = {
        {{"--palette", "act1.pal"}, {{"act1", "act1.pal"}}, ""},
        {{"--palette", "pals/Act 2.gpl"}, {{"Act_2", "pals/Act 2.gpl"}}, ""},
        {{"--palette", "C:\\pals\\act3.act"}, {{"act3", "C:\\pals\\act3.act"}}, ""},
        {{"--palette", "town=act1.pal", "--palette", "sewer=act2.pal"}, {{"town", "act1.pal"}, {"sewer", "act2.pal"}}, ""},
        // Before the first "=", a NAME: a path that holds one is given after its NAME.
        {{"--palette", "a=C:\\x=y\\a.pal"}, {{"a", "C:\\x=y\\a.pal"}}, ""},
        {{"--palette", "C:\\x=y\\a.pal"}, {},
         "invalid palette name 'C:\\x' for --palette (NAME=...: letters, digits, '-' and '_', 64 at most)"},
        {{"--palette", "<b>x</b>=p.pal"}, {},
         "invalid palette name '<b>x</b>' for --palette (NAME=...: letters, digits, '-' and '_', 64 at most)"},
        {{"--palette", "a b=p.pal"}, {},
         "invalid palette name 'a b' for --palette (NAME=...: letters, digits, '-' and '_', 64 at most)"},
        {{"--palette", "town="}, {}, "option '--palette' needs a FILE after 'town='"},
        {{"--palette", "act1.pal", "--palette", "other/ACT1.bin"}, {},
         "two palettes are named 'ACT1': give each a name of its own, as NAME=FILE"},
        {{"--palette", "fixed.pal"}, {}, "a palette can't be named 'fixed': give it another name, as NAME=FILE"},
        {{"--palette", "a.pal", "--palette-order", "bgr"}, {{"a", "a.pal"}}, ""},
        {{"--palette", "a.pal", "--palette-order", "grb"}, {},
         "invalid order 'grb' for --palette-order (valid: rgb, bgr, or NAME=rgb, NAME=bgr for one palette)"},
        {{"--palette", "a.pal", "--palette-order", "b=bgr"}, {}, "no palette is named 'b' for --palette-order (the palettes: a)"},
        {{"--palette", "a.pal", "--palette-order", "a+=bgr"}, {},
         "invalid palette name 'a+' for --palette-order (NAME=...: letters, digits, '-' and '_', 64 at most)"},
        {{"--palette-order", "bgr"}, {}, "option '--palette-order' goes with '--palette'"},
        {{"--palette", "a=1.pal", "--palette", "b=2.pal", "--fix-palette", "b"}, {{"a", "1.pal"}, {"b", "2.pal"}}, ""},
        {{"--palette", "a=1.pal", "--fix-palette", "c"}, {}, "no palette is named 'c' (the palettes: a)"},
        // Matched by letter case alone, A to Z: a control character is no
        // letter, and the message shows it printable.
        {{"--palette", "a=p1.pal", "--palette", "0=p2.pal", "--fix-palette", "\x10"}, {},
         "no palette is named '?' (the palettes: a, 0)"},
        {{"--palette", "p1=x", "--palette", "p2=x", "--palette", "p3=x", "--palette", "p4=x", "--palette", "p5=x",
          "--palette", "p6=x", "--palette", "p7=x", "--palette", "p8=x", "--palette", "p9=x", "--palette", "p10=x",
          "--palette", "p11=x", "--palette", "p12=x", "--palette", "p13=x", "--palette", "p14=x", "--palette", "p15=x",
          "--palette", "p16=x", "--palette", "p17=x"},
         {}, "at most 16 palettes can be given"},
    };
    for (const palette_case& c : cases) {
        std::vector<std::string> text{"dt1census", "--fix", "out"};
        // A palette is refused unless something uses it, so each row needs an option in front.
        // Rows with --fix-palette get --fix, the others --pictures. The search is for the exact
        // word: a row written as "--fix-palette=b" would get --pictures instead. This replaces
        // `text` whole, so it has to come before the pointers are taken.
        if (std::find(c.args.begin(), c.args.end(), "--fix-palette") == c.args.end()) text = {"dt1census", "--pictures", "p"};
        text.insert(text.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const std::string& a : text) joined += a + " ";
        SCOPED_TRACE(joined);
        std::vector<char*> argv;
        for (std::string& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        options opts;
        std::string problem;
        const parse_outcome outcome = parse_options(static_cast<int>(text.size()), argv.data(), opts, problem);
        // Checked before the outcome, so that an unexpected refusal shows its reason first.
        EXPECT_EQ(problem, c.problem);
        // A refused row is done once its message matches; its list of palettes is only a
        // placeholder.
        if (!c.problem.empty()) continue;
        EXPECT_EQ(outcome, parse_outcome::run);
        // Stops the test on a mismatch, because the loop below would otherwise index past the end
        // of a shorter list.
        ASSERT_EQ(opts.palettes.size(), c.palettes.size());
        for (std::size_t i = 0; i < c.palettes.size(); ++i) {
            EXPECT_EQ(opts.palettes[i].name, c.palettes[i].first);
            EXPECT_EQ(opts.palettes[i].file, c.palettes[i].second);
        }
    }
}

// --palette-order for every palette, or NAME=ORDER for one, in any letter
// case: one for a palette wins over one for all, wherever each is given;
// of two of a kind, the later.
TEST(Options, AnOrderForEachPalette) {
    struct order_case {
        std::vector<std::string> orders;
        // By position: a, b and c are the palettes the loop always gives, in that order.
        std::vector<bool> bgr;  // of the palettes a, b, c
        // Whether an order without a name was given, whatever it was: "Rgb" alone sets it though
        // no palette turns bgr, while "b=bgr" leaves it unset.
        bool for_all;
    };
    // "bgr" with "b=rgb" gives true, false, true in both orders of writing: the order for all
    // reaches a and c, and b keeps its own. With "a=bgr" then "a=rgb" both are for a, so the later
    // one counts and a ends as rgb.
    const order_case cases[] = {
        {{}, {false, false, false}, false},
        {{"bgr"}, {true, true, true}, true},
        {{"BGR"}, {true, true, true}, true},
        {{"Rgb"}, {false, false, false}, true},
        {{"b=bgr"}, {false, true, false}, false},
        {{"B=BgR", "c=bgr"}, {false, true, true}, false},
        {{"bgr", "b=rgb"}, {true, false, true}, true},
        {{"b=rgb", "bgr"}, {true, false, true}, true},
        {{"bgr", "rgb"}, {false, false, false}, true},
        {{"a=bgr", "a=rgb"}, {false, false, false}, false},
    };
    for (const order_case& c : cases) {
        // The first palette takes its name from its file, the other two are given theirs, so
        // orders are matched against both sorts of name.
        std::vector<std::string> text{"dt1census", "--pictures", "p", "--palette", "a.pal", "--palette", "b=x.act",
                                      "--palette", "c=y.pal"};
        // Each order becomes an option of its own after the three palettes, in the order the row
        // lists them, which is what decides between two of a kind.
        for (const std::string& o : c.orders) text.insert(text.end(), {"--palette-order", o});
        std::string joined;
        for (const std::string& a : text) joined += a + " ";
        SCOPED_TRACE(joined);
        std::vector<char*> argv;
        for (std::string& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        options opts;
        std::string problem;
        // Every row here is valid, so a refusal ends the test and prints the parser's reason.
        ASSERT_EQ(parse_options(static_cast<int>(text.size()), argv.data(), opts, problem), parse_outcome::run)
            << problem;
        // The three palettes are indexed next, so their number must be right first.
        ASSERT_EQ(opts.palettes.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(opts.palettes[i].bgr, c.bgr[i]) << i;
        EXPECT_EQ(opts.palette_order_for_all, c.for_all);
    }
}

// The default is the number of CPUs held between 1 and 16: 16 passes as it is, 64 comes down to
// 16, and 0 still gives one job. The upper limit is for the default alone, as -j accepts up to
// 256.
TEST(Options, DefaultJobsFollowTheUsableCpus) {
    EXPECT_EQ(default_jobs(1), 1);
    EXPECT_EQ(default_jobs(2), 2);
    EXPECT_EQ(default_jobs(16), 16);
    EXPECT_EQ(default_jobs(64), 16);
    EXPECT_EQ(default_jobs(0), 1);
}

}  // namespace
