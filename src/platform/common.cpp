// What every system does alike: Allegro's start and its search, the handle
// budget, and the files the tool writes, built on std::filesystem and the
// few calls each system's file gives (platform::os).
#include "platform/platform.h"
#include "platform/text.h"

#include <allegro.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr int directory_bit = 16;  // FA_DIREC
constexpr int any_attribute = -1;

// Names are UTF-8 on Windows, as Allegro gives them; elsewhere libstdc++
// passes a char8_t path's bytes through unconverted, so that a name that is
// not UTF-8 still names its file.
fs::path native(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }

std::string text_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

void start_library() {
    install_allegro(search_needs_system_driver ? SYSTEM_AUTODETECT : SYSTEM_NONE, &errno, atexit);
}

bool list_directory(listing& out) {
    out.names.clear();
    out.entries.clear();
    al_ffblk search;
    errno = 0;
    // "*.*" lists every entry, "." and ".." among them, so a search that
    // finds nothing at all could not read the directory.
    if (al_findfirst("*.*", &search, any_attribute) != 0) {
        const int error = errno ? errno : ENOENT;
        al_findclose(&search);
        errno = error;
        return false;
    }
    do {
        // Whether an entry is a regular file is the system's to say.
        out.add(search.name, (search.attrib & directory_bit) != 0, false);
    } while (al_findnext(&search) == 0);
    al_findclose(&search);
    os::finish_listing(out);
    return true;
}

bool handle_budget::acquire(std::int64_t path_holds) {
    if (unlimited_) return true;
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return free_ > 0 || taken_ <= path_holds; });
    if (free_ <= 0) return false;
    --free_;
    ++taken_;
    return true;
}

void handle_budget::release() {
    if (unlimited_) return;
    {
        std::lock_guard lock(mutex_);
        ++free_;
        --taken_;
    }
    released_.notify_all();
}

file_place place_of(std::shared_ptr<const held_directory> dir, const char* name, bool listed_regular,
                    bool through_link) {
    return {std::move(dir), name, listed_regular, through_link};
}

std::string error_text(int error) { return std::strerror(error); }

namespace {

// What a library said of a failure, and the errno it failed with: ": " before each.
std::string library_words(const failure& why) {
    if (why.detail.empty()) return {};
    return ": " + why.detail + (why.system_error ? std::string(": ") + std::strerror(why.system_error) : "");
}

}  // namespace

std::string text_of(const failure& why) {
    const auto number = [](std::int64_t n) { return std::to_string(n); };
    const std::string system = std::strerror(why.system_error);
    switch (why.code) {
    case reason::none: return {};
    case reason::system: return system;
    case reason::described: return why.detail;
    case reason::link_in_the_way: return "a link is in the way";
    case reason::mount_in_the_way: return "a mount is in the way";
    case reason::not_regular: return "not a regular file";
    case reason::too_large: return "holds " + number(why.size) + " bytes, more than " + number(why.limit);
    case reason::wrong_size: return "holds " + number(why.size) + " bytes, not " + number(why.limit);
    case reason::too_many_temporaries: return "too many files written at once";
    case reason::not_below: return "not a path below the directory";
    case reason::is_link: return "it is a link";
    case reason::through_link: return "it is reached through a link";
    case reason::other_contents: return "it holds other contents";
    case reason::backup_is_file: return "its backup is the file itself";
    case reason::owner_not_kept:
        return "can't keep its owner and group (" + number(why.size) + ":" + number(why.limit) + "): " + system;
    case reason::permissions_not_kept: return "can't keep its permissions and ACL" + library_words(why);
    case reason::attributes_not_kept: return "can't keep its extended attributes" + library_words(why);
    case reason::times_not_kept: return "can't keep its times: " + system;
    case reason::not_put_back_after_fix:
        return "the file changed while it was fixed, and could not be put back: it is \"" + why.detail +
               "\" beside it now" + (why.system_error ? " (" + system + ")" : "");
    case reason::not_put_back_after_restore:
        return "the file changed while it was restored, and could not be put back: its backup's name holds it "
               "now (" + system + ")";
    case reason::record_not_cut_back: return system + " (and the record could not be cut back)";
    }
    return system;
}

std::string fresh_temporary_name() {
    char name[temporary_name_length + 1];
    os::temporary_name(name);
    return name;
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(native(path), ec);
    return ec ? path : text_of(p);
}

namespace os {

bool close_stream(std::FILE*& file, int& error) {
    errno = 0;
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    error = errno;
    if (std::fclose(file) != 0 && ok) ok = false, error = errno;
    file = nullptr;
    return ok;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const std::int64_t n = os::write_some(fd, bytes.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace os

bool make_directories(const std::string& path, failure& why) {
    std::error_code ec;
    fs::create_directories(native(path), ec);
    if (!ec && fs::is_directory(native(path), ec)) return true;
    if (!ec) {
        why = system_failure(ENOTDIR);
        return false;
    }
    // An errno, as std::filesystem gives most; Windows' own codes are worded
    // by the library, as they always were.
#ifdef _WIN32
    const bool errno_value = ec.category() == std::generic_category();
#else
    const bool errno_value = ec.category() == std::generic_category() || ec.category() == std::system_category();
#endif
    why = errno_value ? system_failure(ec.value()) : failure{reason::described, 0, 0, 0, ec.message()};
    return false;
}

bool is_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(native(path), ec);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(native(path), ec));
}

bool is_inside(const std::string& path, const std::string& dir) {
    std::error_code ec;
    const fs::path inner = fs::weakly_canonical(fs::absolute(native(path), ec), ec);
    if (ec) return false;
    const fs::path outer = fs::weakly_canonical(fs::absolute(native(dir), ec), ec);
    if (ec) return false;
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::vector<dir_identity> identity_chain(const std::string& path) {
    std::vector<dir_identity> chain;
    std::error_code ec;
    fs::path at = fs::absolute(native(path), ec);
    if (ec) return chain;
    dir_identity id;
    // Made where its nearest existing ancestor is.
    while (!identify_directory(text_of(at).c_str(), id)) {
        if (!at.has_relative_path()) return chain;
        at = at.parent_path();
    }
    std::string up = text_of(at);
    // Each step up by "..", which goes where the directory really lies; a
    // bound on the steps, should a file system loop.
    for (int steps = 0; steps < 4096; ++steps) {
        if (!chain.empty() && chain.back() == id) break;  // the root is its own parent
        chain.push_back(id);
        up += "/..";
        if (!identify_directory(up.c_str(), id)) break;
    }
    return chain;
}

bool holds_other_than(const std::string& dir, std::string_view name) {
    std::error_code ec;
    for (fs::directory_iterator it(native(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = text_of(it->path().filename());
        // A temporary of a run killed outright is a run's, not the user's.
        if (entry.size() == temporary_name_length && entry.starts_with(temporary_prefix)) continue;
        if (entry != name) return true;
    }
    return false;
}

bool same_file(const std::string& a, const std::string& b) {
    dir_identity ia, ib;
    if (identify_directory(a.c_str(), ia) && identify_directory(b.c_str(), ib)) return ia == ib;
    std::error_code ec;
    const fs::path pa = fs::weakly_canonical(fs::absolute(native(a), ec), ec);
    if (ec) return false;
    const fs::path pb = fs::weakly_canonical(fs::absolute(native(b), ec), ec);
    if (ec) return false;
    const std::string ta = text_of(pa), tb = text_of(pb);
    return names_ignore_case ? equals_ignoring_case(ta, tb) : ta == tb;
}

bool read_option_file(const std::string& path, std::int64_t max_bytes, bool exact, std::string& bytes,
                      failure& why) {
    return os::read_opened(os::open_existing(path), max_bytes, exact, bytes, why);
}

namespace os {

bool read_opened(int fd, std::int64_t max_bytes, bool exact, std::string& bytes, failure& why) {
    if (fd < 0) {
        why = system_failure(errno);
        return false;
    }
    const bool read = read_limited(fd, max_bytes, exact, bytes, why);
    close_file(fd);
    return read;
}

bool read_limited(int fd, std::int64_t max_bytes, bool exact, std::string& bytes, failure& why) {
    file_stamp st;
    if (!stamp_of(fd, st)) {
        why = system_failure(errno);
        return false;
    }
    if (!st.regular) {
        why = {reason::not_regular};
        return false;
    }
    const auto size_failure = [&](std::int64_t size) {
        why = {exact ? reason::wrong_size : reason::too_large, 0, size, max_bytes};
        return false;
    };
    if (st.size > max_bytes || (exact && st.size != max_bytes)) return size_failure(st.size);
    // One byte more than the size says, to see a file that has grown since.
    bytes.assign(static_cast<std::size_t>(st.size) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::int64_t n = os::read_some(fd, bytes.data() + got, static_cast<unsigned>(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = system_failure(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // It changed while it was read.
    // In 64 bits: a limit past what a 32-bit size_t holds must not wrap.
    const auto read = static_cast<std::int64_t>(got);
    if (read > max_bytes || (exact && read != max_bytes)) return size_failure(read);
    bytes.resize(got);
    return true;
}

bool split_below(std::string_view below, std::vector<std::string_view>& parts, failure& why) {
    parts.clear();
    while (true) {
        const std::size_t slash = below.find('/');
        const std::string_view part = below.substr(0, slash);
        bool refused = part.empty() || part == "." || part == ".." || part.find('\0') != part.npos;
#ifdef _WIN32
        refused = refused || part.find_first_of("\\:") != part.npos;
#endif
        if (refused) {
            why = {reason::not_below};
            return false;
        }
        parts.push_back(part);
        if (slash == below.npos) return true;
        below.remove_prefix(slash + 1);
    }
}

void temporary_name(char (&name)[temporary_name_length + 1]) {
    // Unpredictable enough that two runs rarely meet, and one that does
    // takes another (the file is created exclusively); lower case only,
    // since Windows takes "aB" and "Ab" for one name.
    static const std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(process_id()) << 32);
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = seed + (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    x ^= x >> 31;
    constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::memcpy(name, temporary_prefix.data(), temporary_prefix.size());
    for (std::size_t i = temporary_prefix.size(); i < temporary_name_length; ++i) {
        name[i] = digits[x % digits.size()];
        x /= digits.size();
    }
    name[temporary_name_length] = '\0';
}

// The temporaries in flight. Process-wide, because a signal handler can
// reach nothing else; a fixed array of slots, claimed and given back with
// atomics only, because the handler may run on any thread at any moment
// and must neither lock nor allocate. A slot is read by the handler only
// once it is registered, and its directory stays valid until it is freed.
namespace {

constexpr int free_slot = 0, filling_slot = 1, registered_slot = 2;
static_assert(std::atomic<int>::is_always_lock_free);

struct temporary_slot {
    std::atomic<int> state{free_slot};
    std::intptr_t where = 0;
    bool tree = false;  // a stage: a directory, removed with what it holds
    char name[temporary_name_length + 1] = {};
};

// Far more than a run writes at once: one temporary a worker and a few reports.
constexpr int temporary_slots = 4096;
temporary_slot temporaries[temporary_slots];
std::atomic<int> slots_used{0};  // how far the handler has to look

}  // namespace

int register_temporary(std::intptr_t where, const char* name, bool tree) {
    for (int i = 0; i < temporary_slots; ++i) {
        int expected = free_slot;
        temporary_slot& slot = temporaries[i];
        if (!slot.state.compare_exchange_strong(expected, filling_slot, std::memory_order_acquire)) continue;
        slot.where = where;
        slot.tree = tree;
        std::strncpy(slot.name, name, temporary_name_length);
        slot.name[temporary_name_length] = '\0';
        int used = slots_used.load();
        while (used < i + 1 && !slots_used.compare_exchange_weak(used, i + 1)) {
        }
        slot.state.store(registered_slot, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot >= 0) temporaries[slot].state.store(free_slot, std::memory_order_release);
}

void remove_temporaries() {
    const int used = slots_used.load();
    for (int i = 0; i < used; ++i) {
        temporary_slot& slot = temporaries[i];
        int expected = registered_slot;
        // Taken, so that a second signal or the exit after it doesn't remove it again.
        if (slot.state.compare_exchange_strong(expected, filling_slot, std::memory_order_acquire))
            remove_temporary(slot.where, slot.name, slot.tree);
    }
}

// The stop of a run by a signal: the sections under way, and what the run
// says once stopped. Process-wide, as the list of temporaries is: the
// thread a stop arrives on can reach nothing else.
namespace {

struct stop_state {
    std::mutex mutex;
    std::condition_variable changed;
    int sections = 0;
    // The hooks, by the number on_stop gave; their own lock, held while
    // they run, so that one is never forgotten while it runs.
    std::mutex hooks_mutex;
    std::map<int, std::function<void()>> hooks;
    int next_hook = 0;
};

// Never destroyed: a stop may arrive while the process exits, after the
// destructors of statics have begun.
stop_state& stop_of_run() {
    static stop_state* const state = new stop_state;
    return *state;
}

std::atomic<bool> stop_begun{false};
// For a handler, which may not lock: the sections open (on the run's one
// thread), and the signal that came during one, to be acted on at its end.
std::atomic<int> sections_open{0};
std::atomic<int> deferred_signal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
// The sections a thread is in: one inside another never waits, or its
// thread would hold the outer one for ever.
thread_local int sections_here = 0;

// Long enough for any file's backup and replacement; a step stuck past it
// (a file system that no longer answers) is not waited for.
constexpr auto longest_section = std::chrono::seconds(20);

}  // namespace

void stop_run() {
    stop_state& s = stop_of_run();
    {
        std::unique_lock lock(s.mutex);
        stop_begun = true;
        s.changed.wait_for(lock, longest_section, [&] { return s.sections == 0; });
    }
    remove_temporaries();
    std::lock_guard lock(s.hooks_mutex);
    for (const auto& [number, say] : s.hooks) say();
}

bool stop_from_handler(int signal) {
    if (sections_open.load() > 0) {
        deferred_signal.store(signal);
        return false;
    }
    stop_begun = true;
    remove_temporaries();
    return true;
}

}  // namespace os

stop_section::stop_section() {
    os::stop_state& s = os::stop_of_run();
    std::unique_lock lock(s.mutex);
    // The process ends soon: this step never begins.
    if (os::stop_begun && os::sections_here == 0)
        for (;;) s.changed.wait(lock);
    ++s.sections;
    ++os::sections_here;
    ++os::sections_open;
}

stop_section::~stop_section() {
    os::stop_state& s = os::stop_of_run();
    {
        std::lock_guard lock(s.mutex);
        --s.sections;
        --os::sections_here;
    }
    s.changed.notify_all();
    // A signal the handler left for the end of this step.
    if (--os::sections_open == 0)
        if (const int signal = os::deferred_signal.exchange(0); signal && os::stop_from_handler(signal))
            os::die_of(signal);
}

bool stopping() { return os::stop_begun.load(std::memory_order_relaxed); }

int on_stop(std::function<void()> say) {
    os::stop_state& s = os::stop_of_run();
    std::lock_guard lock(s.hooks_mutex);
    s.hooks.emplace(s.next_hook, std::move(say));
    return s.next_hook++;
}

void forget_stop_hook(int number) {
    os::stop_state& s = os::stop_of_run();
    std::lock_guard lock(s.hooks_mutex);
    s.hooks.erase(number);
}

std::int64_t read_fully(int fd, std::uint8_t* bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t chunk = std::min<std::size_t>(size - got, std::size_t(1) << 30);
        const std::int64_t n = os::read_some(fd, reinterpret_cast<char*>(bytes + got), static_cast<unsigned>(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

bool still_holds(const file_place& place, std::span<const std::uint8_t> bytes) {
    const int fd = open_for_reading(place);
    if (fd < 0) return false;
    std::uint8_t chunk[64 * 1024];
    std::size_t at = 0;
    bool same = false;
    for (;;) {
        const std::int64_t got = read_fully(fd, chunk, sizeof chunk);
        if (got < 0) break;
        if (got == 0) {
            same = at == bytes.size();
            break;
        }
        const auto n = static_cast<std::size_t>(got);
        if (n > bytes.size() - at || std::memcmp(chunk, bytes.data() + at, n) != 0) break;
        at += n;
    }
    close_file(fd);
    return same;
}

std::int64_t read_fully_at(int fd, std::int64_t offset, std::uint8_t* bytes, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t chunk = std::min<std::size_t>(size - got, std::size_t(1) << 30);
        const std::int64_t n = os::read_some_at(fd, offset + static_cast<std::int64_t>(got),
                                                reinterpret_cast<char*>(bytes + got), static_cast<unsigned>(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

}  // namespace platform
