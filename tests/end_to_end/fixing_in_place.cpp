// Fixing in place and its undo: each act-colour file of the tree replaced
// by its fixed version after its original and its record are on the disk,
// keeping all the user set on it; `--undo` puts back each file that still
// holds what a run wrote. Every case here once lost a file, or what the
// user had set on one, and said done.
#include "end_to_end.h"

#include <acl/libacl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>

namespace {

// What a test compares of a file: its bytes, and on Linux its owner,
// group and permission bits.
struct file_state {
    std::string bytes;
    unsigned uid = 0, gid = 0, mode = 0;
    bool operator==(const file_state&) const = default;
};

std::ostream& operator<<(std::ostream& out, const file_state& f) {
    return out << f.bytes.size() << " bytes, " << f.uid << ":" << f.gid << " " << std::oct << f.mode << std::dec;
}

class InPlace : public EndToEnd {
protected:
    void TearDown() override {
        for (const fs::path& m : mounted_) umount2(m.c_str(), MNT_DETACH);
        EndToEnd::TearDown();
    }

    // Act-colour files and plain ones, in data and two folders.
    void put_tree(int files = 12) {
        std::mt19937_64 rng(11);
        for (int i = 0; i < files; ++i) {
            const std::string dir = i % 3 == 0 ? "" : i % 3 == 1 ? "act1/" : "Tiles/";
            put("data/" + dir + "wall" + std::to_string(i) + ".dt1", dt1w::realistic_dt1(rng, 20'000 + 3'000 * i));
        }
        put("data/act1/plain.dt1", diamond_file(3));
        put("game.pal", test_palette());
    }

    // Every file below `rel` but the temporaries a run may leave, as a test
    // compares them (owners and modes alone on Linux).
    std::map<std::string, file_state> state_of(const fs::path& rel) {
        std::map<std::string, file_state> out;
        for (const auto& [path, bytes] : tree_of(dir_ / rel)) {
            file_state f{bytes};
            struct stat s;
            if (!on_windows && lstat((dir_ / rel / path).c_str(), &s) == 0)
                f.uid = s.st_uid, f.gid = s.st_gid, f.mode = s.st_mode & 07777;
            out[path] = f;
        }
        return out;
    }

    // The temporaries of a run below data.
    std::vector<std::string> temporaries() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "data")) {
            const std::string n = e.path().filename().string();
            if (n.size() == 17 && n.starts_with(".dt1census-")) out.push_back(e.path().string());
        }
        return out;
    }

    // The run directories below BACKUP.
    std::vector<std::string> runs_in(const fs::path& backup) {
        std::vector<std::string> out;
        if (fs::is_directory(dir_ / backup))
            for (const auto& e : fs::directory_iterator(dir_ / backup))
                if (e.is_directory()) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    run_result fix(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-q", "--fix-in-place", "backup", "--palette", "game.pal"};
        args.insert(args.end(), more.begin(), more.end());
        return run_with(args);
    }

    // Mounts, as root where the system allows; false otherwise.
    bool mount_here(const fs::path& from, const fs::path& at, const char* type = nullptr) {
        fs::create_directories(at);
        if (geteuid() != 0 || mount(from.c_str(), at.c_str(), type, type ? 0 : MS_BIND, nullptr) != 0) return false;
        mounted_.push_back(at);
        return true;
    }

    std::vector<fs::path> mounted_;
};

// The fixed files are what --fix copies, their originals below the run's
// directory of BACKUP; the undo puts the tree back byte for byte, and a
// second undo finds nothing to do.
TEST_F(InPlace, ReplacesEachFileAfterItsBackupAndUndoPutsItBack) {
    put_tree();
    ASSERT_EQ(run_with({"--fix", "fixed", "--palette", "game.pal"}).status, 0);
    const std::string read_pixels = pixels(), read_acts = acts();
    const std::map<std::string, std::string> original = tree_of(dir_ / "data"), fixed = tree_of(dir_ / "fixed");

    const run_result r = fix();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("done\n")) << r.out;
    // The reports describe the tree as it was read.
    EXPECT_EQ(pixels(), read_pixels);
    EXPECT_EQ(acts(), read_acts);
    const std::map<std::string, std::string> now = tree_of(dir_ / "data");
    ASSERT_EQ(now.size(), original.size());  // no temporary left beside the files
    std::map<std::string, std::string> expected_backups;
    for (const auto& [rel, bytes] : original) {
        SCOPED_TRACE(rel);
        if (fixed.count(rel)) expected_backups[rel] = bytes;
        EXPECT_EQ(now.at(rel), fixed.count(rel) ? fixed.at(rel) : bytes);
    }
    EXPECT_GT(expected_backups.size(), 3u);
    EXPECT_EQ(backups_in("backup"), expected_backups);
    const std::vector<std::string> runs = runs_in("backup");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(slurp(dir_ / "backup/.dt1census-backups").starts_with("dt1census backups 2\n"));
    // dt1_act_fixed.txt names where each original went.
    std::istringstream report(lf(slurp(dir_ / "dt1_act_fixed.txt")));
    std::string line;
    std::getline(report, line);
    EXPECT_EQ(line, "Dt1File\tFixedPixels\tKeptPixels\tMaxDeltaE\tWorstIndex\tBackedUpAs");
    std::set<std::string> named, expected_names;
    while (std::getline(report, line)) named.insert(line.substr(line.rfind('\t') + 1));
    for (const auto& [rel, bytes] : expected_backups) expected_names.insert("backup/" + runs[0] + "/" + rel);
    EXPECT_EQ(named, expected_names);

    // A second run finds no act colour; one more in place replaces nothing
    // and leaves no directory of its own.
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(acts(), act_header);
    ASSERT_EQ(fix().status, 0);
    EXPECT_EQ(runs_in("backup"), runs);

    const run_result undone = run_with({"--undo", "backup"});
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(undone.out, "restored " + std::to_string(expected_backups.size()) + " files from \"backup\"\ndone\n");
    EXPECT_EQ(tree_of(dir_ / "data"), original);
    EXPECT_EQ(tree_of(dir_ / "backup").size(), 1u) << "the record alone";
    const run_result again = run_with({"--undo", "backup"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "nothing to undo in \"backup\"\ndone\n");
}

// What can't be done safely is refused and said, and nothing else is lost:
// a record of an earlier version or one edited by hand, a directory of the
// user's, a link, a directory reached through one, a file with other names.
TEST_F(InPlace, RefusesWhatItCantDoSafely) {
    put("data/act1/wall.dt1", diamond_file(230));
    put("game.pal", test_palette());
    const std::string wall = slurp(dir_ / "data/act1/wall.dt1");
    // An earlier version's list says nothing of what its runs wrote.
    put_text("backup/.dt1census-backups", "dt1census backups\nact1/wall.dt1\n");
    put("backup/act1/wall.dt1", diamond_file(231));
    run_result r = fix();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dt1census: the backup directory \"backup\" holds a record of backups that no run will add to: "
                     "its record \".dt1census-backups\": it lists the backups of an earlier version of dt1census, "
                     "which kept no record of what each run wrote\nTry 'dt1census --help' for more information.\n");
    EXPECT_EQ(run_with({"--undo", "backup"}).status, 2);
    EXPECT_EQ(slurp(dir_ / "data/act1/wall.dt1"), wall);
    fs::remove_all(dir_ / "backup");

    // A record edited by hand is neither written to, replaced, nor undone from.
    ASSERT_EQ(fix().status, 0);
    const std::string fixed_wall = slurp(dir_ / "data/act1/wall.dt1");
    std::string record = slurp(dir_ / "backup/.dt1census-backups");
    record[record.find("act1/wall.dt1")] = 'A';
    put_text("backup/.dt1census-backups", record);
    put("data/act1/wall2.dt1", diamond_file(232));
    r = fix();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 3 is not as dt1census wrote it"), std::string::npos) << r.err;
    r = run_with({"--undo", "backup"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 3 is not as dt1census wrote it"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir_ / "backup/.dt1census-backups"), record);
    EXPECT_EQ(slurp(dir_ / "data/act1/wall.dt1"), fixed_wall);
    fs::remove_all(dir_ / "backup");
    fs::remove(dir_ / "data/act1/wall2.dt1");
    put("data/act1/wall.dt1", diamond_file(230));

    // A directory of the user's, or of fixed copies, is no backup directory.
    put("mine/notes.dt1", diamond_file(3));
    r = run_with({"--fix-in-place", "mine", "--palette", "game.pal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("dt1census: the backup directory \"mine\" holds files that no run of dt1census "
                                  "backed up"))
        << r.err;
    EXPECT_EQ(run_with({"--undo", "mine"}).status, 2);
    ASSERT_EQ(run_with({"--fix", "copies", "--palette", "game.pal"}).status, 0);
    EXPECT_EQ(run_with({"--fix-in-place", "copies", "--palette", "game.pal"}).status, 2);
    EXPECT_EQ(run_with({"--fix", "mine", "--palette", "game.pal"}).status, 2);
    EXPECT_EQ(slurp(dir_ / "data/act1/wall.dt1"), wall);
    if (on_windows) return;  // links, and permissions that bind root, are Linux's here

    // A directory the run can't write into keeps its file, and the run does
    // not say done; its backup goes again, and the undo finds nothing.
    if (geteuid() == 0) {
        for (const fs::path& p : {root_, dir_, dir_ / "data"}) fs::permissions(p, fs::perms::all);
        fs::permissions(dir_ / "data/act1", fs::perms::owner_write, fs::perm_options::remove);
        fs::permissions(dir_ / "data/act1/wall.dt1", fs::perms::all, fs::perm_options::add);
        fs::remove(root_ / "stdout");  // root's, from the runs before: nobody can't write them
        fs::remove(root_ / "stderr");
        r = run_with({"--fix-in-place", "b", "--palette", "game.pal"}, true);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "can't fix every file in place (backups in \"b\")\n");
        EXPECT_NE(r.err.find("can't write the fixed file \"Data\\Act1\\Wall.dt1\": Permission denied\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(dir_ / "data/act1/wall.dt1"), wall);
        EXPECT_TRUE(backups_in("b").empty());
        fs::permissions(dir_ / "data/act1", fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(run_with({"--undo", "b"}).out, "nothing to undo in \"b\"\ndone\n");
        fs::remove_all(dir_ / "b");
    }
    // A link is not replaced by a file, nor written through; nor is a file
    // reached through a link to a directory, which may lie anywhere.
    put("outside/stones.dt1", diamond_file(240));
    put("outside.dt1", diamond_file(240));
    const std::string outside = slurp(dir_ / "outside.dt1");
    fs::create_symlink("../../outside.dt1", dir_ / "data/act1/link.dt1");
    fs::create_symlink("../outside", dir_ / "data/elsewhere");
    // A file with another name outside the tree: its backup is a copy, so
    // that the other name can change and the backup not.
    fs::create_hard_link(dir_ / "data/act1/wall.dt1", dir_ / "other-name.dt1");
    r = fix();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("can't fix \"Data\\Act1\\Link.dt1\": it is a link\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("can't fix \"Data\\Elsewhere\\Stones.dt1\": it is reached through a link\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "data/act1/link.dt1"));
    EXPECT_EQ(slurp(dir_ / "outside.dt1"), outside);
    EXPECT_EQ(slurp(dir_ / "outside/stones.dt1"), outside);
    EXPECT_EQ(backups_in("backup"), (std::map<std::string, std::string>{{"act1/wall.dt1", wall}}));
    EXPECT_EQ(slurp(dir_ / "other-name.dt1"), wall);
    put("other-name.dt1", diamond_file(7));  // the other name, edited in place
    EXPECT_EQ(backups_in("backup").at("act1/wall.dt1"), wall);
}

// Owner, group, permission bits, ACL and extended attributes stay the
// file's own; a backup copied to another file system keeps its owner,
// permission bits and times; what can't be kept leaves the file as it is.
TEST_F(InPlace, KeepsWhatTheUserSetOnAFile) {
    if (on_windows) GTEST_SKIP() << "owners and ACLs are Linux's here";
    if (geteuid() != 0) GTEST_SKIP() << "owners other than the runner's need root";
    put("game.pal", test_palette());
    put("data/private.dt1", diamond_file(230));
    put("data/shared.dt1", diamond_file(231));
    put("data/acl.dt1", diamond_file(232));
    put("data/readonly.dt1", diamond_file(233));
    ASSERT_EQ(chown((dir_ / "data/private.dt1").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir_ / "data/private.dt1").c_str(), 0600), 0);
    const group* daemon_group = getgrnam("daemon");
    const gid_t shared_group = daemon_group ? daemon_group->gr_gid : 1;
    ASSERT_EQ(chown((dir_ / "data/shared.dt1").c_str(), 65534, shared_group), 0);
    ASSERT_EQ(chmod((dir_ / "data/shared.dt1").c_str(), 0660), 0);
    ASSERT_EQ(chmod((dir_ / "data/readonly.dt1").c_str(), 0444), 0);
    const char* acl_text = "user::rw-\nuser:daemon:rw-\ngroup::r--\nmask::rw-\nother::---\n";
    acl_t acl = acl_from_text(acl_text);
    ASSERT_NE(acl, nullptr);
    const bool has_acl = acl_set_file((dir_ / "data/acl.dt1").c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    const bool has_xattr =
        setxattr((dir_ / "data/acl.dt1").c_str(), "user.origin", "tiles", 5, 0) == 0;
    auto acl_of = [&](const char* rel) {
        acl_t a = acl_get_file((dir_ / rel).c_str(), ACL_TYPE_ACCESS);
        if (!a) return std::string();
        char* text = acl_to_any_text(a, nullptr, '\n', 0);
        std::string out = text ? text : "";
        acl_free(text);
        acl_free(a);
        return out;
    };
    auto xattr_of = [&](const char* rel) {
        char value[64] = {};
        const ssize_t n = getxattr((dir_ / rel).c_str(), "user.origin", value, sizeof value);
        return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
    };
    const std::string acl_before = acl_of("data/acl.dt1");
    const std::map<std::string, file_state> before = state_of("data");

    // The backup directory on a file system of its own, where a backup
    // can't be a second name of the file: a copy.
    const bool apart = mount_here("tmpfs", dir_ / "backup", "tmpfs");
    const run_result r = fix();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, file_state> after = state_of("data");
    for (const auto& [rel, was] : before) {
        SCOPED_TRACE(rel);
        EXPECT_NE(after.at(rel).bytes, was.bytes) << "not fixed";
        EXPECT_EQ(after.at(rel).uid, was.uid);
        EXPECT_EQ(after.at(rel).gid, was.gid);
        EXPECT_EQ(after.at(rel).mode, was.mode);
    }
    if (has_acl) {
        EXPECT_EQ(acl_of("data/acl.dt1"), acl_before);
    }
    if (has_xattr) {
        EXPECT_EQ(xattr_of("data/acl.dt1"), "tiles");
    }
    if (apart) {
        const std::string run = runs_in("backup").at(0);
        struct stat original, backup;
        ASSERT_EQ(stat((dir_ / "backup" / run / "private.dt1").c_str(), &backup), 0);
        EXPECT_EQ(backup.st_uid, 65534u);
        EXPECT_EQ(backup.st_mode & 07777, 0600u);
        // Its times are the original's, which the undo puts back.
        ASSERT_EQ(run_with({"--undo", "backup"}).status, 0);
        ASSERT_EQ(stat((dir_ / "data/private.dt1").c_str(), &original), 0);
        EXPECT_EQ(original.st_mtim.tv_sec, backup.st_mtim.tv_sec);
        EXPECT_EQ(state_of("data"), before);
        if (has_acl) {
            EXPECT_EQ(acl_of("data/acl.dt1"), acl_before);
        }
        if (has_xattr) {
            EXPECT_EQ(xattr_of("data/acl.dt1"), "tiles");
        }
    }

    // Fixed by a user who may not give the file its owner back: left as it is.
    for (const fs::path& p : {root_, dir_, dir_ / "data"}) fs::permissions(p, fs::perms::all);
    fs::remove_all(dir_ / "data");
    put("data/roots.dt1", diamond_file(234));
    fs::permissions(dir_ / "data", fs::perms::all);
    fs::permissions(dir_ / "data/roots.dt1", fs::perms::all);
    fs::remove(root_ / "stdout");
    fs::remove(root_ / "stderr");
    const run_result nobody = run_with({"--fix-in-place", "b2", "--palette", "game.pal"}, true);
    EXPECT_EQ(nobody.status, 1) << nobody.err;
    EXPECT_NE(nobody.err.find("can't write the fixed file \"Data\\Roots.dt1\": can't keep its owner and group (0:0)"),
              std::string::npos)
        << nobody.err;
    EXPECT_EQ(slurp(dir_ / "data/roots.dt1"), text_of(diamond_file(234)));
    struct stat s;
    ASSERT_EQ(stat((dir_ / "data/roots.dt1").c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, 0u);
}

// On Windows a file's attributes (read-only, hidden, system) stay its own,
// and its backup keeps them and its times, which the undo puts back.
TEST_F(InPlace, KeepsWindowsAttributes) {
    if (!on_windows) GTEST_SKIP() << "attributes are Windows'; Linux keeps modes and owners";
    put("game.pal", test_palette());
    put("data/hidden.dt1", diamond_file(230));
    put("data/readonly.dt1", diamond_file(231));
    // Wine's own attrib, one attribute a call.
    auto attrib = [&](const std::string& args) {
        const fs::path out = root_ / "attrib";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            setenv("WINEDEBUG", "-all", 1);
            execlp("wine", "wine", "cmd", "/c", ("attrib " + args).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string text = slurp(out);
        return text.substr(0, std::min<std::size_t>(text.find(':') == std::string::npos ? 0 : text.find(':') - 1,
                                                    text.size()));
    };
    attrib("+s data\\hidden.dt1");
    attrib("+h data\\hidden.dt1");
    attrib("+r data\\readonly.dt1");
    const std::string hidden = attrib("data\\hidden.dt1"), readonly = attrib("data\\readonly.dt1");
    ASSERT_NE(hidden.find('S'), std::string::npos) << hidden;
    ASSERT_NE(readonly.find('R'), std::string::npos) << readonly;
    // A whole second: Windows keeps times in steps of 100 ns.
    fs::last_write_time(dir_ / "data/hidden.dt1", std::chrono::floor<std::chrono::seconds>(
                                                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400)));
    const auto written = fs::last_write_time(dir_ / "data/hidden.dt1");
    const std::map<std::string, std::string> before = tree_of(dir_ / "data");
    const run_result r = fix();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tree_of(dir_ / "data"), before);
    EXPECT_EQ(attrib("data\\hidden.dt1"), hidden);
    EXPECT_EQ(attrib("data\\readonly.dt1"), readonly);
    const std::string run = runs_in("backup").at(0);
    EXPECT_EQ(fs::last_write_time(dir_ / "backup" / run / "hidden.dt1"), written);
    ASSERT_EQ(run_with({"--undo", "backup"}).status, 0);
    EXPECT_EQ(tree_of(dir_ / "data"), before);
    EXPECT_EQ(attrib("data\\hidden.dt1"), hidden);
    EXPECT_EQ(attrib("data\\readonly.dt1"), readonly);
    EXPECT_EQ(fs::last_write_time(dir_ / "data/hidden.dt1"), written);
}

// A fix says in one line what it changed, and --fail-on act judges the
// tree as the fix leaves it: only a file that still uses act colours (an
// index kept, a file not fixed) fails it; an excluded one never does.
TEST_F(InPlace, TheRunSaysWhatItChangedAndTheGateJudgesTheTreeAsLeft) {
    put("game.pal", test_palette());
    put("data/a.dt1", diamond_file(230));
    put("data/b.dt1", diamond_file(231));
    dt1w::dt1_file mixed;
    mixed.tiles.push_back({});
    mixed.tiles[0].blocks.push_back({1, dt1w::diamond_of(232)});
    mixed.tiles[0].blocks.push_back({1, dt1w::diamond_of(233)});
    put("data/mixed.dt1", dt1w::write_dt1(mixed));
    put("data/anim.dt1", diamond_file(234));
    put_text("keep.txt", "233\t\t\t\t233\n");
    const std::vector<std::string> common = {"--fail-on", "act", "--exclude", "Data\\Anim.dt1", "--json", "run.json"};
    std::vector<std::string> args = {"--map", "keep.txt"};
    args.insert(args.end(), common.begin(), common.end());
    run_result r = fix(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(r.out.starts_with("fixed 3 files in place (768 pixels changed, 256 act pixels kept); 0 files kept "
                                  "whole, 0 not fixed, 1 excluded; originals in \"backup/"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\", which 'dt1census --undo backup' puts back\ndone\n")) << r.out;
    EXPECT_NE(r.err.find("dt1census: 1 file still uses act-dependent colours after the fix (--fail-on act):\n"
                         "  Data\\Mixed.dt1\n"),
              std::string::npos)
        << r.err;
    const std::string json = slurp(dir_ / "run.json");
    EXPECT_NE(json.find("\"fixed_files\":3,\"pixels_changed\":768,\"act_pixels_kept\":256,\"files_kept_whole\":0,"
                        "\"files_not_fixed\":0"),
              std::string::npos)
        << json;
    // Run again, with every index kept: nothing left to fix, and the kept file fails the gate.
    args = {"--max-delta-e", "0"};
    args.insert(args.end(), common.begin(), common.end());
    r = fix(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "fixed 0 files in place (0 pixels changed, 256 act pixels kept); 1 file kept whole, 0 not fixed, "
                     "1 excluded\ndone\n");
    EXPECT_NE(r.err.find("dt1census: 1 file still uses act-dependent colours after the fix"), std::string::npos)
        << r.err;
    // A fix of copies leaves the tree as it was: the gate judges it so.
    r = run_with({"--fix", "fixed", "--palette", "game.pal", "--fail-on", "act", "--summary"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("dt1census: 2 files use act-dependent colours (--fail-on act):"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(", 2 fixed (512 pixels changed), 0 kept whole, 0 not fixed\n"), std::string::npos) << r.out;
}

// Another program that saves the file by renaming a new version over it
// while the run fixes it keeps its save: the run swaps the names, finds
// that what came out is not what it read, and swaps them back.
TEST_F(InPlace, NeverLosesAVersionSavedMeanwhile) {
    if (on_windows) GTEST_SKIP() << "the shim is Linux's";
#ifdef DT1CENSUS_TSAN_BUILD
    GTEST_SKIP() << "the shim can't be loaded under ThreadSanitizer";
#endif
    put_tree(6);
    put("newer.dt1", diamond_file(9));
    const std::string newer = slurp(dir_ / "newer.dt1");
    const std::map<std::string, std::string> original = tree_of(dir_ / "data");
    child_setup = [this] { setenv("DT1CENSUS_SAVE_MEANWHILE", (dir_ / "newer.dt1").c_str(), 1); };
    const run_result r = run_with({"-q", "--fix-in-place", "backup", "--palette", "game.pal"}, false,
                                  SAVE_MEANWHILE_PRELOAD);
    child_setup = nullptr;
    EXPECT_EQ(r.status, 0) << r.err;
    int saved = 0;
    for (const auto& [rel, bytes] : tree_of(dir_ / "data")) {
        SCOPED_TRACE(rel);
        if (bytes == original.at(rel)) continue;
        EXPECT_EQ(bytes, newer) << "the save made meanwhile is lost";
        ++saved;
    }
    EXPECT_GT(saved, 1);
    EXPECT_NE(r.err.find("the file changed while it was fixed: the version saved meanwhile is kept"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(backups_in("backup").empty());
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(run_with({"--undo", "backup"}).out, "nothing to undo in \"backup\"\ndone\n");

    // Where the file system can't swap two names, the fix and its undo go
    // by a second name of the file and renames instead, losing nothing.
    fs::remove_all(dir_ / "backup");
    put_tree(6);
    const std::map<std::string, file_state> before = state_of("data");
    child_setup = [] { setenv("DT1CENSUS_NO_EXCHANGE", "1", 1); };
    const run_result fixed = run_with({"-q", "--fix-in-place", "backup", "--palette", "game.pal"}, false,
                                      SAVE_MEANWHILE_PRELOAD);
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(state_of("data"), before);
    EXPECT_TRUE(temporaries().empty());
    const run_result undone = run_with({"--undo", "backup"}, false, SAVE_MEANWHILE_PRELOAD);
    child_setup = nullptr;
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(state_of("data"), before);
    EXPECT_TRUE(temporaries().empty());
}

// Stopped by Ctrl-C, or killed outright, at any moment: the tree holds each
// file's original or its fixed version; Ctrl-C says how many were replaced
// and leaves no temporary; `--undo` then restores the tree byte for byte,
// owners and modes included.
TEST_F(InPlace, StoppedAtAnyMomentUndoRestoresTheTree) {
    if (on_windows) GTEST_SKIP() << "the signals are sent to the Linux build";
    std::mt19937_64 rng(23);
    for (int i = 0; i < 40; ++i) {
        const std::string rel = "data/" + std::string(i % 4 ? "act" + std::to_string(i % 4) + "/" : "") + "t" +
                                std::to_string(i) + ".dt1";
        put(rel, dt1w::realistic_dt1(rng, 30'000 + 4'000 * i));
        chmod((dir_ / rel).c_str(), i % 3 == 0 ? 0600 : i % 3 == 1 ? 0640 : 0444);
        if (geteuid() == 0 && i % 5 == 0) {
            ASSERT_EQ(chown((dir_ / rel).c_str(), 65534, 65534), 0);
        }
    }
    put("game.pal", test_palette());
    ASSERT_EQ(run_with({"-q", "--fix", "fixed", "--palette", "game.pal"}).status, 0);
    const std::map<std::string, file_state> original = state_of("data");
    const std::map<std::string, std::string> fixed = tree_of(dir_ / "fixed");
    ASSERT_GT(fixed.size(), 10u);

    auto start = [&](int err_fd, int out_fd = -1) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_WRONLY);
            dup2(out_fd >= 0 ? out_fd : null, 1);
            dup2(err_fd >= 0 ? err_fd : null, 2);
            execl(DT1CENSUS_BINARY, "dt1census", "-q", "--fix-in-place", "backup", "--palette", "game.pal",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    auto check_tree = [&] {
        for (const auto& [rel, bytes] : tree_of(dir_ / "data")) {
            SCOPED_TRACE(rel);
            if (fs::path(rel).filename().string().starts_with(".dt1census-")) continue;  // a temporary, no DT1 file
            ASSERT_TRUE(original.count(rel));
            if (bytes == original.at(rel).bytes) continue;
            ASSERT_TRUE(fixed.count(rel) && bytes == fixed.at(rel)) << "neither the original nor its fixed version";
            ASSERT_EQ(backups_in("backup").count(rel), 1u) << "fixed, and no backup";
        }
    };
    auto undo = [&] {
        const run_result r = run_with({"--undo", "backup"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(state_of("data"), original);
        ASSERT_TRUE(backups_in("backup").empty());
    };
    const auto begun = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start(-1), &status, 0);
    const auto whole = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    check_tree();
    undo();
    if (HasFatalFailure()) return;

    std::uniform_int_distribution<long long> when(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int signal = round % 2 ? SIGKILL : SIGINT;
        const fs::path err = root_ / "stopped-err", out = root_ / "stopped-out";
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = start(err_fd, out_fd);
        close(err_fd);
        close(out_fd);
        usleep(static_cast<useconds_t>(when(rng)));
        kill(pid, signal);
        waitpid(pid, &status, 0);
        check_tree();
        if (HasFatalFailure()) return;
        if (signal == SIGINT && WIFSIGNALED(status)) {
            EXPECT_TRUE(temporaries().empty()) << ::testing::PrintToString(temporaries());
            // Said, unless the run was stopped before it had begun to fix,
            // or after it was done (a slow exit, under a sanitizer).
            const std::string said = slurp(err);
            bool untouched = true;
            for (const auto& [rel, f] : state_of("data")) untouched = untouched && original.count(rel) && f == original.at(rel);
            if (!said.empty() || (!untouched && !slurp(out).ends_with("done\n"))) {
                EXPECT_TRUE(said.starts_with("dt1census: stopped ")) << said;
            }
            EXPECT_EQ(said.find("can't"), std::string::npos) << said;
        }
        // Every other stop is let finish from where it was before the undo.
        if (round % 4 == 3) {
            waitpid(start(-1), &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            check_tree();
        }
        undo();
        if (HasFatalFailure()) return;
    }
}

// The undo puts back, newest run first, what each run wrote, and keeps a
// file changed by hand since; runs into one BACKUP at once both get
// recorded; a dry run changes nothing.
TEST_F(InPlace, UndoKeepsWhatChangedSinceAndConcurrentRunsMerge) {
    put("game.pal", test_palette());
    put("data/act1/river.dt1", diamond_file(230));
    put("data/act1/stones.dt1", diamond_file(231));
    const std::string river = slurp(dir_ / "data/act1/river.dt1"), stones = slurp(dir_ / "data/act1/stones.dt1");
    ASSERT_EQ(fix({"--exclude", "**\\Stones.dt1"}).status, 0);
    const std::string fixed_river = slurp(dir_ / "data/act1/river.dt1");
    ASSERT_NE(fixed_river, river);
    put("data/act1/river.dt1", diamond_file(12));  // edited by hand
    const std::string edited = slurp(dir_ / "data/act1/river.dt1");
    // Runs start a second apart at most: the second gets a name of its own.
    ASSERT_EQ(fix().status, 0);
    ASSERT_EQ(runs_in("backup").size(), 2u);

    const run_result dry = run_with({"--undo", "backup", "--dry-run"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_NE(dry.err.find("would restore \"Data\\Act1\\Stones.dt1\""), std::string::npos) << dry.err;
    EXPECT_EQ(dry.out, "would restore 1 file from \"backup\"\ncan't restore every file (1 kept as it is; backups in \"backup\")\n");
    EXPECT_NE(slurp(dir_ / "data/act1/stones.dt1"), stones);

    const run_result r = run_with({"--undo", "backup"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't restore \"Data\\Act1\\River.dt1\": it was changed after run "), std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(dir_ / "data/act1/stones.dt1"), stones);
    EXPECT_EQ(slurp(dir_ / "data/act1/river.dt1"), edited);
    // Its original is still there for whoever wants it.
    EXPECT_EQ(backups_in("backup"), (std::map<std::string, std::string>{{"act1/river.dt1", river}}));
    fs::remove_all(dir_ / "backup");

    // Two runs at once, each fixing half the tree into one BACKUP.
    for (int i = 0; i < 30; ++i)
        put("data/act" + std::to_string(i % 2) + "/w" + std::to_string(i) + ".dt1",
            diamond_file(static_cast<std::uint8_t>(225 + i % 30)));
    const std::map<std::string, std::string> before = tree_of(dir_ / "data");
    std::vector<std::thread> runs;
    std::vector<run_result> results(2);
    // Each run its own copy of the harness: the two write their streams apart.
    for (int half = 0; half < 2; ++half)
        runs.emplace_back([&, half] {
            const std::string other = half ? "Data\\Act0\\*" : "Data\\Act1\\*";
            const pid_t pid = fork();
            if (pid == 0) {
                if (chdir(dir_.c_str()) != 0) _exit(126);
                // What each run said, outside the tree, for the failure's message.
                const std::string said = (dir_ / ("said" + std::to_string(half))).string();
                const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(out, 1);
                dup2(out, 2);
                if (on_windows)
                    execlp("wine", "wine", wine_exe, "-q", "--fix-in-place", "backup", "--palette", "game.pal",
                           "--exclude", other.c_str(), static_cast<char*>(nullptr));
                else
                    execl(DT1CENSUS_BINARY, "dt1census", "-q", "--fix-in-place", "backup", "--palette", "game.pal",
                          "--exclude", other.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            results[static_cast<std::size_t>(half)].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
    for (std::thread& t : runs) t.join();
    EXPECT_EQ(results[0].status, 0) << slurp(dir_ / "said0");
    EXPECT_EQ(results[1].status, 0) << slurp(dir_ / "said1");
    std::size_t changed = 0;
    for (const auto& [rel, bytes] : tree_of(dir_ / "data")) changed += bytes != before.at(rel);
    // Every act-colour file fixed, by one run or the other: all but the river as edited.
    EXPECT_EQ(changed, before.size() - 1);
    const run_result both = run_with({"--undo", "backup"});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(tree_of(dir_ / "data"), before);
}

}  // namespace
