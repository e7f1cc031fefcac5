#include "fixing/backups.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#include "fixing/digest.h"
#include "fixing/record.h"
#include "platform/text.h"

namespace fixing {

namespace {

// A record is a few hundred bytes a file fixed: this is millions of them.
constexpr std::int64_t record_limit = std::int64_t(1) << 30;

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

backup_store::backup_store(std::string dir, std::string absolute_dir, bool dry_run)
    : dir_(std::move(dir)), absolute_(std::move(absolute_dir)), dry_run_(dry_run) {
    // From the start: a run stopped at any moment says what it had done.
    stop_hook_ = platform::on_stop([this] { say_stopped(); });
}

backup_store::~backup_store() { platform::forget_stop_hook(stop_hook_); }

bool backup_store::acceptable(const std::string& dir, std::string& problem) {
    if (!platform::is_directory(dir)) return true;
    const std::string record_path = dir + "/" + record_name;
    // Looked at again when it holds files: a run into it at the same time
    // may have made its record and its directory between the two looks.
    if (!platform::is_regular_file(record_path) && platform::holds_other_than(dir, "") &&
        !platform::is_regular_file(record_path)) {
        problem = "holds files that no run of dt1census backed up: give an empty directory or one that holds backups";
        return false;
    }
    if (!platform::is_regular_file(record_path)) return true;
    std::string text, why;
    record_contents contents;
    if (platform::failure unread; !platform::read_option_file(record_path, record_limit, false, text, unread)) {
        problem = "holds a record of backups that can't be read (" + platform::text_of(unread) + ")";
        return false;
    }
    // Read without the lock: another run may be writing its first line.
    if (record_header.starts_with(text)) return true;
    if (!parse_record(text, contents, why)) {
        problem = "holds a record of backups that no run will add to: its record \"" + std::string(record_name) + "\": " + why;
        return false;
    }
    return true;
}

bool backup_store::open(const std::string& data, const std::string& arguments, std::string& problem) {
    const std::string when = utc_now();
    if (dry_run_) {
        // The name the run would take, for the lines that say what it would do.
        for (int n = 1;; ++n) {
            run_ = run_directory_name(when, n);
            if (!platform::is_directory(absolute_ + "/" + run_)) break;
        }
        return true;
    }
    platform::failure why;
    out_ = platform::output_dir::open(absolute_, why);
    if (!out_) {
        problem = platform::text_of(why);
        return false;
    }
    record_ = platform::appended_file::open(*out_, record_name, true, why);
    if (!record_) {
        problem = "\"" + written_as_dir(record_name) + "\": " + platform::text_of(why);
        return false;
    }
    if (!record_->lock(why)) {
        problem = platform::text_of(why);
        return false;
    }
    const bool ok = start_run(when, data, arguments, problem);
    record_->unlock();
    return ok;
}

bool backup_store::start_run(const std::string& when, const std::string& data, const std::string& arguments,
                             std::string& problem) {
    platform::failure why;
    std::string text;
    record_contents contents;
    if (!record_->read_all(record_limit, text, why)) {
        problem = platform::text_of(why);
        return false;
    }
    if (!parse_record(text, contents, problem)) {
        problem = "its record \"" + written_as_dir(record_name) + "\": " + problem;
        return false;
    }
    // A new record starts with its header; one cut short of it is no record.
    bool ok = !text.empty() || record_->append(record_header, why);
    // A directory of the run's own, whatever other runs do at the same time,
    // and a name no earlier run had (an undo removes a directory it empties).
    std::set<std::string> named;
    for (const record_run& r : contents.runs) named.insert(r.name);
    for (int n = 1; ok; ++n) {
        run_ = run_directory_name(when, n);
        if (named.count(run_)) continue;
        bool exists = false;
        if (out_->make_new_directory(run_, exists, why)) break;
        if (!exists) ok = false;
    }
    if (ok) ok = record_->append(run_line({run_, when, data, arguments}), why) && record_->sync(why);
    if (!ok) problem = platform::text_of(why);
    return ok;
}

std::string backup_store::written_as_dir(std::string_view below) const {
    std::string path = platform::printable(dir_);
    if (!path.empty() && path.back() != '/') path += '/';
    platform::append_printable(path, below);
    return path;
}

std::string backup_store::written_as(std::string_view below) const {
    return written_as_dir(run_ + "/" + std::string(below));
}

std::string backup_store::run_directory() const { return written_as_dir(run_); }

bool backup_store::record(const std::string& line, bool durable, platform::failure& why) {
    if (!record_->lock(why)) return false;
    const bool ok = record_->append(line, why);
    record_->unlock();
    return ok && (!durable || record_->sync(why));
}

void backup_store::take_back(const std::string& backup_below, std::string_view below) {
    // Not replaced after all: its backup goes, a second name of it would
    // be the file itself, and the record's line is voided.
    platform::failure why;
    out_->remove_file(backup_below, why);
    out_->remove_empty_directories(backup_below.substr(0, backup_below.rfind('/')));
    record(void_line(run_, below), false, why);
}

in_place_result backup_store::fix(const platform::file_place& place, std::string_view below,
                                  std::string_view tree_path, std::span<const std::uint8_t> original,
                                  std::string_view fixed, const std::function<bool()>& unchanged) {
    in_place_result r;
    r.backup = written_as(below);
    platform::file_facts facts;
    if (!platform::facts_of(place, facts, r.why)) {
        r.outcome = in_place_outcome::refused;
        return r;
    }
    if (dry_run_) {
        r.outcome = in_place_outcome::would_replace;
        return r;
    }
    // From its line in the record to its replacement, or none of it: a
    // stop waits for the file's step to end.
    const platform::stop_section section;
    const std::string backup_below = run_ + "/" + std::string(below);
    const std::string temporary = platform::fresh_temporary_name();
    const record_file line{run_, std::string(below), std::string(tree_path), backup_below,
                           digest_of(as_text(original)), digest_of(fixed), temporary};
    auto refuse = [&](const char* refusal) {
        r.outcome = in_place_outcome::refused;
        r.refusal = refusal;
        return r;
    };
    auto fail = [&](const char* what, std::string path, platform::failure why) {
        r.outcome = in_place_outcome::failed;
        r.what = what;
        r.path = std::move(path);
        r.why = std::move(why);
        failed_ = true;
        return r;
    };
    platform::failure why;
    if (!record(file_line(line), true, why)) return fail("the record", written_as_dir(record_name), why);
    bool linked = false;
    if (!out_->back_up(place, facts, backup_below, as_text(original), linked, why)) {
        take_back(backup_below, below);
        return fail("the backup", r.backup, why);
    }
    if (!unchanged()) {
        take_back(backup_below, below);
        return refuse("the file changed while it was read");
    }
    switch (platform::replace_listed_file(place, facts, original, fixed, temporary.c_str(), why)) {
    case platform::replace_outcome::replaced:
        ++replaced_;
        r.outcome = in_place_outcome::replaced;
        return r;
    case platform::replace_outcome::changed:
        take_back(backup_below, below);
        return refuse("the file changed while it was fixed: the version saved meanwhile is kept");
    case platform::replace_outcome::failed: break;
    }
    take_back(backup_below, below);
    return fail("the fixed file", platform::printable(tree_path), why);
}

void backup_store::finish() {
    if (out_ && !run_.empty() && replaced_ == 0) out_->remove_empty_directories(run_);
}

void backup_store::say_stopped() const {
    if (dry_run_) return;
    const std::uint64_t n = replaced_.load();
    if (n == 0) {
        std::fputs("dt1census: stopped before any file of the tree was replaced\n", stderr);
        return;
    }
    std::fprintf(stderr,
                 "dt1census: stopped after replacing %llu file%s of the tree; %s originals are in \"%s\", "
                 "and 'dt1census --undo %s' puts %s back\n",
                 static_cast<unsigned long long>(n), n == 1 ? "" : "s", n == 1 ? "its" : "their",
                 run_directory().c_str(), platform::printable(dir_).c_str(), n == 1 ? "it" : "them");
}

}  // namespace fixing
