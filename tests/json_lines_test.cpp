// The JSON Lines output, read back with the same library: key order,
// values, what each file's facts and its fix give, names that are not
// valid UTF-8, and the sink that writes a line a piece and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_results.h"
#include "output/json_lines.h"
#include "output/text_reports.h"
#include "output/totals.h"
#include "sink_run.h"
#include "walk/names.h"

namespace {

using json = nlohmann::ordered_json;
using output::file_result;
using output::file_status;

// Builds the records for the case tables. Only what the parameters cover is set; whatever else the
// record holds, such as its excluded flag, keeps its default, so a test that needs it sets it
// afterwards.
file_result make(std::string listed, std::string tree, std::optional<std::int64_t> size, file_status status,
                 std::string damage = {}, std::int64_t tiles = 0, const dt1::palette_counts* counts = nullptr,
                 std::vector<dt1::act_tile> act_tiles = {}) {
    file_result f;
    f.listed_path = std::move(listed);
    f.tree_path = std::move(tree);
    f.size = size;
    f.status = status;
    f.damage = std::move(damage);
    f.tiles = tiles;
    // A null pointer leaves the default counts, which the tests below expect to add up to 0
    // pixels.
    if (counts) f.counts = *counts;
    f.act_tiles = std::move(act_tiles);
    return f;
}

// One line, checked to be exactly one "\n"-terminated line, parsed strictly
// (the parser rejects invalid UTF-8).
json parse_line(const std::string& text) {
    // Needed beside the next check: for an empty text find gives npos, and size() - 1 wraps to
    // that same value, so the two would compare equal.
    EXPECT_FALSE(text.empty());
    // The first line feed has to be the last character, which rules out both a second line and a
    // missing end.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    return json::parse(text);
}

// The json alias is ordered_json, which keeps keys in the order they were read, so this list is
// the order in the text and comparing it checks order as well as presence.
std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

// Starts from a text that already holds a line, to show that append_file_line adds to the end and
// leaves what is there alone. The 7 characters of that line are cut off before the rest is parsed.
json file_line(const file_result& file, bool act_tiles = false) {
    std::string out = "before\n";
    EXPECT_TRUE(output::append_file_line(out, file, act_tiles));
    EXPECT_EQ(out.substr(0, 7), "before\n");
    return parse_line(out.substr(7));
}

// U+FFFD, the replacement character, in UTF-8. The tables below expect one for each byte that is
// not part of a well-formed sequence.
const std::string fffd = "\xEF\xBF\xBD";

// Both paths must come out as valid UTF-8, and only a path that had to be changed for it also gets
// its raw bytes in hex. Replacement goes byte by byte: E2 82 before an x is one cut sequence but
// gives two replacement characters, and the x stays.
TEST(JsonLines, NamesThatAreNotUtf8KeepTheirBytes) {
    struct {
        const char* what;
        std::string name;      // the file's name in data/
        std::string text;      // what the path's text ends with
        bool with_bytes;
    } cases[] = {
        {"ascii", "floor.dt1", "floor.dt1", false},
        {"two and three bytes", "\xC3\xA9t\xE2\x82\xAC.dt1", "\xC3\xA9t\xE2\x82\xAC.dt1", false},
        {"four bytes, highest", "\xF4\x8F\xBF\xBF.dt1", "\xF4\x8F\xBF\xBF.dt1", false},
        {"lone continuation", "\x80x.dt1", fffd + "x.dt1", true},
        {"latin-1", "\xE9t\xE9.dt1", fffd + "t" + fffd + ".dt1", true},
        {"truncated before ascii", "\xE2\x82x.dt1", fffd + fffd + "x.dt1", true},
        {"truncated at the end", "x.dt1\xF0\x9F\x98", "x.dt1" + fffd + fffd + fffd, true},
        {"overlong two bytes", "\xC0\xAF.dt1", fffd + fffd + ".dt1", true},
        {"overlong three bytes", "\xE0\x80\xAF.dt1", fffd + fffd + fffd + ".dt1", true},
        {"overlong four bytes", "\xF0\x80\x80\xAF.dt1", fffd + fffd + fffd + fffd + ".dt1", true},
        {"high surrogate", "\xED\xA0\x80.dt1", fffd + fffd + fffd + ".dt1", true},
        {"low surrogate", "\xED\xBF\xBF.dt1", fffd + fffd + fffd + ".dt1", true},
        {"past U+10FFFF", "\xF4\x90\x80\x80.dt1", fffd + fffd + fffd + fffd + ".dt1", true},
        {"never in UTF-8", "\xF5\xFE\xFF.dt1", fffd + fffd + fffd + ".dt1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "data/set1/" + c.name;
        // Capitalised from the raw name, so the tree path holds the same bad bytes as the listed
        // path.
        const std::string tree_path = "Data\\Set1\\" + walk::capitalised(c.name);
        file_result file;
        file.listed_path = path;
        file.tree_path = tree_path;
        file.size = 10;
        file.status = file_status::other_version;
        const json line = file_line(file);
        EXPECT_EQ(line["path"], "data/set1/" + c.text);
        // Here the expected text is capitalised after its bytes were replaced, while the record's
        // name was capitalised before. Both orders have to give the same result.
        EXPECT_EQ(line["tree_path"], "Data\\Set1\\" + walk::capitalised(c.text));
        if (c.with_bytes) {
            std::string hex;
            // The unsigned type matters: where char is signed, E9 would be passed on as a negative
            // int and print as ffffffe9, of which the buffer would keep only "ff".
            for (unsigned char b : path) {
                // Room for two hex digits and the terminating null.
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            // The bytes are those of the whole listed path, the data/set1/ before the name
            // included. value() gives "" when the key is missing, so the check then fails cleanly;
            // operator[] on a const object needs the key to exist.
            EXPECT_EQ(line.value("path_bytes", ""), hex);
        } else {
            EXPECT_FALSE(line.contains("path_bytes"));
        }
    }
}

// JSON allows no raw character below 0x20 inside a string, so these must be escaped and come back
// unchanged. 0x7F lies above that limit and may stand as it is.
TEST(JsonLines, ControlCharactersAndQuotesRoundTrip) {
    const std::string name = "a\x01\t\n\x1F\x7F\"\\b.dt1";
    const std::string path = "data/" + name;
    file_result file;
    file.listed_path = path;
    file.tree_path = "Data\\A\x01\t\n\x1F\x7F\"\\b.dt1";
    file.status = file_status::cant_open;
    std::string out;
    ASSERT_TRUE(output::append_file_line(out, file, false));
    // Stops before the last character, the line feed that ends the line. Writing i + 1 < size()
    // also avoids the wrap that size() - 1 would have on an empty text.
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        EXPECT_GE(static_cast<unsigned char>(out[i]), 0x20) << "raw control byte at " << i;
    const json line = parse_line(out);
    EXPECT_EQ(line["path"], path);
    EXPECT_EQ(line["tree_path"], file.tree_path);
    EXPECT_FALSE(line.contains("path_bytes"));  // valid UTF-8, however odd
}

TEST(JsonLines, FileRecordsOfEachStatus) {
    dt1::palette_counts counts{};
    // The indices are chosen around the act colours, which run from 225 to 254. The 14, 2 and 1 at
    // 225, 230 and 254 make 17 act pixels in 3 colours; the 10 at 255 and the counts at 0 to 2 are
    // pixels but not act pixels.
    counts[0] = 5;
    counts[1] = 4294967295u;  // the total passes 32 bits
    counts[2] = 4294967295u;
    counts[225] = 14;
    counts[230] = 2;
    counts[254] = 1;
    counts[255] = 10;
    // Tile 3 with direction -1, orientation 2, main index 4 and sub-index 5, as the expected JSON
    // below spells out. The negative direction shows that the sign survives.
    dt1::act_tile tile{3, {-1, 2, 4, 5}, {}};
    // act_counts starts at palette index 225, so position 0 is 225, position 5 is 230, and
    // position 29, used for the other tile, is 254, the last act colour.
    tile.act_counts[0] = 14;
    tile.act_counts[5] = 2;
    dt1::act_tile other{7, {0, 0, 0, 0}, {}};
    other.act_counts[29] = 1;
    const std::vector<dt1::act_tile> tiles{tile, other};

    // The keys that begin a file's line whatever its status. The size stays among them even when
    // it is unknown, and is then null.
    const std::vector<std::string> head{"type", "path", "tree_path", "size", "status"};
    // Works on a copy of head, so one case's keys don't leak into the next.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> k = head;
        k.insert(k.end(), more.begin(), more.end());
        return k;
    };
    const std::vector<std::string> counted_keys{"tiles", "pixels", "act_pixels", "act_colors", "counts"};
    // The act tiles come after the counts, and only when the caller asks for them.
    std::vector<std::string> with_tiles = counted_keys;
    with_tiles.push_back("act_tiles");

    // The status is the text in the JSON, which is coarser than the enum: a file that changed
    // while it was read is also "cant_read", and only its error tells the two apart. The size 1LL
    // << 40 is 1099511627776, so it also checks that sizes beyond 32 bits are written whole.
    struct {
        const char* status;
        file_result file;
        bool with_act_tiles;
        std::string error;
        std::vector<std::string> keys;
    } cases[] = {
        {"counted", make("d/a.dt1", "Data\\A.dt1", 900, file_status::counted, {}, 2, &counts), false, "",
         with(counted_keys)},
        {"counted", make("d/a.dt1", "Data\\A.dt1", 900, file_status::counted, {}, 2, &counts, tiles), true, "",
         with(with_tiles)},
        {"damaged", make("d/a.dt1", "Data\\A.dt1", 40, file_status::damaged, "tile 0: record at 276 is cut short"),
         false, "tile 0: record at 276 is cut short", with({"error"})},
        {"cant_open", make("d/a.dt1", "Data\\A.dt1", std::nullopt, file_status::cant_open), false,
         "can't open the DT1 file", with({"error"})},
        {"cant_allocate", make("d/a.dt1", "Data\\A.dt1", 1LL << 40, file_status::cant_allocate), false,
         "can't allocate 1099511627776 bytes", with({"error"})},
        {"cant_read", make("d/a.dt1", "Data\\A.dt1", 900, file_status::cant_read), false, "can't read the DT1 file",
         with({"error"})},
        {"cant_read", make("d/a.dt1", "Data\\A.dt1", 900, file_status::changed), false,
         "the file changed while it was read", with({"error"})},
        {"other_version", make("d/a.dt1", "Data\\A.dt1", 900, file_status::other_version), false, "", head},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const json line = file_line(c.file, c.with_act_tiles);
        // Compares the whole list, so it also fails on a key that should be absent, such as an
        // error for another version or act_tiles when they were not asked for.
        EXPECT_EQ(keys(line), c.keys);
        EXPECT_EQ(line["type"], "file");
        EXPECT_EQ(line["status"], c.status);
        EXPECT_EQ(line["path"], "d/a.dt1");
        EXPECT_EQ(line["tree_path"], "Data\\A.dt1");
        // An unknown size must be an explicit null, not a 0 that could pass for an empty file.
        if (c.file.size) {
            EXPECT_EQ(line["size"], *c.file.size);
        } else {
            EXPECT_TRUE(line["size"].is_null());
        }
        if (!c.error.empty()) {
            EXPECT_EQ(line["error"], c.error);
        }
        // The other statuses have no counts, and reading a missing key of a const object is
        // undefined, so the checks below must not run for them.
        if (c.file.status != file_status::counted) continue;

        EXPECT_EQ(line["tiles"], 2);
        // The 2ull makes the sum 64 bits wide, giving 8589934622. In 32-bit arithmetic twice
        // 4294967295 would wrap to 4294967294.
        EXPECT_EQ(line["pixels"], 2ull * 4294967295u + 5 + 14 + 2 + 1 + 10);
        EXPECT_EQ(line["act_pixels"], 17);
        EXPECT_EQ(line["act_colors"], 3);
        // All 256 entries are written, zeros included, so a position in the array is the palette
        // index. It is an ASSERT because the loop below indexes the array without checking its
        // length.
        ASSERT_EQ(line["counts"].size(), 256u);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(line["counts"][i], counts[i]) << "index " << i;
        if (!c.with_act_tiles) continue;

        // The act-tile report's columns, as the report lays them out.
        const json expected_tiles = json::parse(R"([
            {"tile":3,"direction":-1,"orientation":2,"main_index":4,"sub_index":5,
             "act_pixels":16,"act_colors":{"225":14,"230":2}},
            {"tile":7,"direction":0,"orientation":0,"main_index":0,"sub_index":0,
             "act_pixels":1,"act_colors":{"254":1}}])");
        // Each tile lists only the colours it has, keyed by palette index as text: 14 at 225 and 2
        // at 230 make its 16 act pixels.
        EXPECT_EQ(line["act_tiles"], expected_tiles);
        ASSERT_EQ(line["act_tiles"].size(), 2u);
        // Checks the order of the keys as well, here for a tile and below for its colours, which
        // go up by palette index.
        EXPECT_EQ(keys(line["act_tiles"][0]), keys(expected_tiles[0]));
        EXPECT_EQ(keys(line["act_tiles"][0]["act_colors"]), (std::vector<std::string>{"225", "230"}));
        // The same tile as a row of the tab-separated report, to hold the two outputs to the same
        // numbers in the same order: 3, -1, 2, 4, 5, then 16 pixels and the colours as index:count
        // pairs.
        std::string report_line;
        output::append_act_tile(report_line, "Data\\A.dt1", tile);
        EXPECT_EQ(report_line, "Data\\A.dt1\t3\t-1\t2\t4\t5\t16\t225:14,230:2\n");
    }
}

// Having asked and found none must differ from not having asked: the first gives an empty array,
// the second no key at all.
TEST(JsonLines, ActTilesAskedForButNoneIsAnEmptyArray) {
    const file_result file = make("d/a.dt1", "Data\\A.dt1", 900, file_status::counted, {}, 1);
    const json line = file_line(file, true);
    // An ASSERT, because the next line reads the key from a const object and needs it to be there.
    ASSERT_TRUE(line.contains("act_tiles"));
    EXPECT_EQ(line["act_tiles"], json::array());
    EXPECT_EQ(line["act_colors"], 0);
    EXPECT_EQ(line["pixels"], 0);
}

TEST(JsonLines, ErrorTextIsTheRecordsOwn) {
    // The reports and the JSON say a file's error in the same words.
    struct {
        // The body is what follows the tree path in the pixel report: a tab, "ERROR, ", the bare
        // error text and a line feed. For another version both it and the error are empty.
        file_result file;
        std::string body;
        const char* error;
    } cases[] = {
        {make("a", "A", std::nullopt, file_status::cant_open), "\tERROR, can't open the DT1 file\n",
         "can't open the DT1 file"},
        {make("a", "A", 123, file_status::cant_allocate), "\tERROR, can't allocate 123 bytes\n",
         "can't allocate 123 bytes"},
        {make("a", "A", 9, file_status::cant_read), "\tERROR, can't read the DT1 file\n", "can't read the DT1 file"},
        {make("a", "A", 9, file_status::changed), "\tERROR, the file changed while it was read\n",
         "the file changed while it was read"},
        {make("a", "A", 9, file_status::damaged, "tile 2: header at 900 is cut short"),
         "\tERROR, tile 2: header at 900 is cut short\n", "tile 2: header at 900 is cut short"},
        {make("a", "A", 9, file_status::other_version), "", ""},  // another version: the tree path alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(output::error_text(c.file), c.error);
        output::report_lines text;
        output::render_reports(c.file, false, text);
        // The body brings its own line feed and one more follows, so an error's entry ends with
        // two of them, while another version's is just the tree path and one.
        EXPECT_EQ(text.pixel, "A" + c.body + "\n");
    }
}

// A message may come with or without a line feed at its end; the one at the end is dropped, and
// quotes and backslashes come back unchanged. As with paths, the raw bytes are added only when the
// message is not valid UTF-8.
TEST(JsonLines, ProblemLines) {
    struct {
        std::string message;
        std::string text;
        bool with_bytes;
    } cases[] = {
        {"can't list the directory \"Data\\Set1\": Permission denied\n",
         "can't list the directory \"Data\\Set1\": Permission denied", false},
        {"no line feed", "no line feed", false},
        {"can't enter the directory \"Data\\\xE9\": x\n", "can't enter the directory \"Data\\" + fffd + "\": x",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        ASSERT_TRUE(output::append_problem_line(out, c.message));
        const json line = parse_line(out);
        EXPECT_EQ(line["type"], "problem");
        EXPECT_EQ(line["message"], c.text);
        if (c.with_bytes) {
            EXPECT_EQ(keys(line), (std::vector<std::string>{"type", "message", "message_bytes"}));
            const std::string bytes = line["message_bytes"];
            // Two hex digits for each byte of the message, less the line feed that was dropped.
            EXPECT_EQ(bytes.size(), 2 * (c.message.size() - 1));
            // The backslash and the quote around the bad byte must appear as single raw bytes,
            // which shows that the hex is taken from the message itself and not from its escaped
            // JSON form.
            EXPECT_NE(bytes.find("5ce922"), std::string::npos);  // \ é "
        } else {
            EXPECT_EQ(keys(line), (std::vector<std::string>{"type", "message"}));
        }
    }
}

// Each record has a different size, so a file left out or added twice shows in the byte total: 100
// + 50 + 20 + 7 + 3 + 8 + 200 + 12 and the excluded 10 make 410. The file of unknown size adds
// nothing to it but still counts as a file.
TEST(JsonLines, SummaryAddsUpFilesAndProblems) {
    dt1::palette_counts act{};
    act[225] = 1000;
    act[9] = 5;
    dt1::palette_counts plain{};
    plain[9] = 5;
    output::run_totals first;
    for (const file_result& f :
         {make("a", "A", 100, file_status::counted, {}, 1, &act), make("b", "B", 50, file_status::counted, {}, 1, &plain),
          make("c", "C", 20, file_status::damaged, "x"), make("d", "D", std::nullopt, file_status::cant_open),
          make("e", "E", 7, file_status::cant_allocate), make("f", "F", 3, file_status::cant_read),
          make("g", "G", 8, file_status::other_version), make("h", "H", 200, file_status::counted, {}, 1, &act),
          make("i", "I", 12, file_status::not_dt1)})
        first.add(f);
    // An excluded file is still one of the 10 files, its size is in the bytes and its status is
    // counted, which is why not_dt1 is 2. The excluded count comes on top of those.
    file_result excluded = make("j", "J", 10, file_status::not_dt1);
    excluded.excluded = true;
    first.add(excluded);
    // A problem has a count of its own and does not add to the files.
    first.add_problem();

    std::string out;
    ASSERT_TRUE(output::append_summary_line(out, first, 1.23449));
    const json line = parse_line(out);
    // The 3 under cant_open are the files that couldn't be opened, allocated or read, taken
    // together. The act pixels are 1000 from each of two files; the 5 at index 9 are outside the
    // act colours and don't count.
    EXPECT_EQ(line, json::parse(R"({"type":"summary","files":10,"counted":3,"act_files":2,"act_pixels":2000,
        "damaged":1,"cant_open":3,"other_version":1,"not_dt1":2,"problems":1,"excluded":1,"bytes":410,"seconds":1.234})"));
    EXPECT_EQ(keys(line), (std::vector<std::string>{"type", "files", "counted", "act_files", "act_pixels",
                                                    "damaged", "cant_open", "other_version", "not_dt1", "problems",
                                                    "excluded", "bytes", "seconds"}));
    // Looks at the text, because parsing can't tell 1.234 from 1.2340. The brace shows that the
    // number ends there and that it is the last value.
    EXPECT_NE(out.find("\"seconds\":1.234}"), std::string::npos) << out;

    out.clear();
    // Totals that nothing was added to must still give a whole, valid line.
    ASSERT_TRUE(output::append_summary_line(out, {}, 0));
    EXPECT_EQ(parse_line(out)["files"], 0);
}

// Each file of the table: its status and error, what its fix did, or
// nothing of a fix in a run that fixes nothing.
TEST(JsonLines, EachFileOfTheTableAndWhatItsFixDid) {
    // delta_e begins at index 225, like the act counts. The 40.0 at 245 is larger than the 7.5 at
    // 230, so the expected 7.5 shows that only colours the file really had replaced are
    // considered, not the whole map.
    fixing::colour_map map;
    map.has_colours = true;
    map.delta_e[0] = 1.234;   // 225
    map.delta_e[5] = 7.5;     // 230, the worst the file's fix replaced
    map.delta_e[20] = 40.0;   // 245, which it did not
    const fixing::fix_maps maps = fixing::one_map(map);
    // The object is split in two because a dry run puts its "dry_run" key between the halves. The
    // second half carries the closing brace.
    const std::string fixed = R"("fixed":{"path":"fixed/set1/floor.dt1","pixels":16,"kept":0,)";
    const std::string difference = R"("largest_difference":7.5,"worst_index":230})";
    // An empty fix means that the line must hold no key of a fix at all.
    struct expected {
        const char* status;
        std::string error, fix;  // what the line holds after its counts: its keys as the text has them
    };
    const std::map<std::string, expected> cases = {
        {"cant open", {"cant_open", "can't open the DT1 file", ""}},
        {"cant allocate", {"cant_allocate", "can't allocate 3000000000 bytes", ""}},
        {"cant read", {"cant_read", "can't read the DT1 file", ""}},
        {"changed", {"cant_read", "the file changed while it was read", ""}},
        {"damaged", {"damaged", "tile 0: record at 276 is cut short", ""}},
        {"other version", {"other_version", "", ""}},
        {"not DT1", {"not_dt1", "", ""}},
        {"counted, no act colour", {"counted", "", ""}},
        {"act colours", {"counted", "", ""}},
        {"fixed", {"counted", "", fixed + difference}},
        {"not fixed", {"counted", "", R"("fix_error":"a run-length pair is an act colour")"}},
        {"counted, nothing more for want of memory", {"counted", "", R"("fix_error":"not enough memory")"}},
        {"fixed, its copy not written",
         {"counted", "", R"("fix_error":"\"fixed/set1/floor.dt1\": No space left on device")"}},
        {"fixed in a dry run", {"counted", "", fixed + R"("dry_run":true,)" + difference}},
        {"fixed in place",
         {"counted", "",
          R"("fixed":{"backup":"backup/2026-12-25-215249/set1/floor.dt1","pixels":16,"kept":0,)" + difference}},
        {"every act pixel kept", {"counted", "", R"("kept":16)"}},
        {"excluded", {"counted", "", ""}},
    };
    for (const fixtures::named_result& c : fixtures::file_results()) {
        SCOPED_TRACE(c.name);
        // The loop goes over the shared fixtures, so a result added there needs an entry in this
        // table, or the test stops here.
        ASSERT_TRUE(cases.count(c.name));
        const expected& want = cases.at(c.name);
        const output::fix_context fixing{"fixed/", &maps, c.file.in_place};
        std::string text;
        ASSERT_TRUE(output::append_file_line(text, c.file, true, &fixing));
        const json line = parse_line(text);
        EXPECT_EQ(line["status"], want.status);
        EXPECT_EQ(line.value("error", ""), want.error);
        // Where the key is absent value() gives "", so a record without such a problem matches
        // whether or not the key is written.
        EXPECT_EQ(line.value("act_tiles_error", ""), c.file.act_tiles_problem);
        EXPECT_EQ(line.value("excluded", false), c.file.excluded);
        if (c.file.counted()) {
            EXPECT_EQ(line["act_tiles"].size(), c.file.act_tiles.size());
        }
        // The fix's keys end the line, before its bytes when it has them.
        if (want.fix.empty()) {
            // None of the three keys that can tell of a fix may appear, including for a counted
            // file with act colours that was not fixed.
            EXPECT_FALSE(line.contains("fixed") || line.contains("fix_error") || line.contains("kept")) << text;
        } else {
            // Compares the raw text, which pins the order of the keys and the form of the numbers
            // as well as their values. The comma before and the brace and line feed after show
            // that these keys come last.
            EXPECT_TRUE(text.ends_with("," + want.fix + "}\n")) << text;
        }
        // A run that fixes nothing says nothing of a fix.
        std::string unfixed;
        // The same record without a fix context. Fields that a fix left in it must not show.
        ASSERT_TRUE(output::append_file_line(unfixed, c.file, true));
        const json plain = parse_line(unfixed);
        EXPECT_FALSE(plain.contains("fixed") || plain.contains("fix_error") || plain.contains("kept")) << unfixed;
    }
    // Without a palette no difference is known; a copy named by the run's
    // directory alone is below it as the file is below data.
    output::file_result copy = fixtures::fixed_file();
    // With no written path of its own, the copy's path has to be built from the directory given in
    // the context, "out/", and the file's place below data: out/set1/floor.dt1.
    copy.written_as.clear();
    // An empty map has no colours, so the largest difference must be null and the worst index left
    // out, not given as a difference of 0.
    const fixing::fix_maps no_colours = fixing::one_map({});
    // This variable has the namespace's name, but fixing:: further down still means the namespace,
    // since the lookup before :: passes over variables.
    const output::fix_context fixing{"out/", &no_colours, false};
    std::string text;
    ASSERT_TRUE(output::append_file_line(text, copy, false, &fixing));
    EXPECT_TRUE(text.ends_with(R"(,"fixed":{"path":"out/set1/floor.dt1","pixels":16,"kept":0,"largest_difference":null}})"
                               "\n"))
        << text;
    // Of several maps, the one the file took, by its name, and its difference.
    fixing::fix_maps by_folder = fixing::one_map({});
    // The first map has no colours and the second, "act2", has them. A line that used the wrong
    // map would therefore give null in place of 7.5.
    by_folder.by = fixing::fix_by::folder;
    by_folder.maps.push_back({"act2", map});
    // Counts from 0, so this picks the second map.
    copy.fix_map = 1;
    const output::fix_context several{"out/", &by_folder, false};
    text.clear();
    ASSERT_TRUE(output::append_file_line(text, copy, false, &several));
    EXPECT_TRUE(text.ends_with(R"("largest_difference":7.5,"worst_index":230,"palette":"act2"}})"
                               "\n"))
        << text;
}

// The sink, as a run takes it: a line a piece in the order they are
// committed, and the summary last, of the run's totals.
TEST(JsonLines, TheSinkWritesALineAPieceAndTheSummaryLast) {
    // Declared before the sinks, so it is destroyed after them, once they are done with their
    // files.
    fixtures::scratch_dir here;
    fixtures::sink_run run(
        fixtures::sink_run::of(std::make_unique<output::json_sink>("run.json", false, std::nullopt)));
    ASSERT_TRUE(run.open());
    const std::string problem = "can't enter the directory \"Data\\Self\": it loops back to \"Data\"\n";
    run.file(fixtures::act_file());
    run.problem(problem, false);
    run.file(fixtures::file_of(output::file_status::damaged));
    ASSERT_TRUE(run.close());
    // Built with the same functions the sink should use, whose form the tests above check. What is
    // tested here is that the sink writes each piece once, in order, with nothing between.
    std::string expected;
    ASSERT_TRUE(output::append_file_line(expected, fixtures::act_file(), false));
    ASSERT_TRUE(output::append_problem_line(expected, problem));
    ASSERT_TRUE(output::append_file_line(expected, fixtures::file_of(output::file_status::damaged), false));
    // The time has to be a known value, 0.25, for the file to be compared byte for byte.
    ASSERT_TRUE(output::append_summary_line(expected, run.outputs().totals(), 0.25));
    EXPECT_EQ(fixtures::slurp("run.json"), expected);
    EXPECT_EQ(run.outputs().totals().files, 2u);
    EXPECT_EQ(run.outputs().totals().problems, 1u);

    // One that can't be created says so and why, and the run goes no further.
    fixtures::fs::create_directory("taken.json");
    fixtures::sink_run refused(
        fixtures::sink_run::of(std::make_unique<output::json_sink>("taken.json", false, std::nullopt)));
    EXPECT_FALSE(refused.open());
    // Only the start is compared, because the reason that follows depends on the system.
    EXPECT_TRUE(refused.console().starts_with("dt1census: can't create \"taken.json\": ")) << refused.console();
    EXPECT_TRUE(refused.outputs().say().any_failed());
}

}  // namespace
