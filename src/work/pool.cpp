#include "work/pool.h"

#include <algorithm>

namespace {
// Files in flight for each worker: enough that none waits for the walk, and
// that the walk seldom waits for the oldest file still being counted (with
// 4, a tree of 20,000 small files took 1.06 times as long at 15 jobs).
constexpr std::size_t files_per_worker = 8;
// Fewer when the run draws: a finished file's pictures wait in its slot for
// their turn to be written, outside the budget of the pictures being drawn.
constexpr std::size_t drawn_files_per_worker = 4;

std::size_t window(int jobs, const job_options& options) {
    if (jobs <= 1) return 1;
    return (options.pictures ? drawn_files_per_worker : files_per_worker) * static_cast<std::size_t>(jobs);
}
// Beside the files and directories: the reports and the JSON file, a
// listing's, the writing thread's temporary file, and one to spare.
constexpr std::int64_t fixed_handles = 8;
// What a walk that holds data alone keeps: data, and the directory whose
// files it is handing over.
constexpr std::int64_t lean_path = 2;
}  // namespace

handle_plan plan_handles(std::int64_t handles, int jobs, int deepest_path) {
    // Each job has one file open; each file in flight may hold its directory.
    const std::int64_t in_flight = jobs > 1 ? static_cast<std::int64_t>(files_per_worker) * jobs : 1;
    if (handles < 0 || handles >= fixed_handles + jobs + in_flight + deepest_path) return {jobs, -1, true};
    const std::int64_t spare = std::max<std::int64_t>(handles - fixed_handles, lean_path + 1);
    // The whole path, with room left for a job and a directory in flight.
    const bool whole_path = spare >= deepest_path + 2;
    const std::int64_t path = whole_path ? deepest_path : lean_path;
    const int fitted = static_cast<int>(std::clamp<std::int64_t>((spare - path) / 3, 1, jobs));
    return {fitted, std::max<std::int64_t>(spare - fitted, path + 1), whole_path};
}

file_pool::file_pool(int jobs, output::run_outputs& outputs, const job_options& options)
    : outputs_(outputs),
      writer_(window(jobs, options), outputs, [&outputs](output::piece& p) { outputs.make_parts(p); }),
      options_(options),
      // Below the window: the oldest unwritten piece is then always one the
      // workers have, so a walk waiting for room never waits on its own batch.
      batch_limit_(jobs > 1 ? window(jobs, options) / 2 : 1) {
    own_worker_.options = &options_;
    if (jobs <= 1) return;
    threads_.reserve(static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
}

file_pool::~file_pool() { finish(); }

void file_pool::submit_file(platform::file_place place, std::string_view tree_path, std::string_view listed_path) {
    const std::uint64_t seq = writer_.reserve();
    output::file_result& result = writer_.at(seq).file;
    result.listed_path.assign(listed_path);
    result.tree_path.assign(tree_path);
    job j{std::move(place), seq};
    if (threads_.empty()) {
        run(own_worker_, j);
        return;
    }
    batch_.push_back(std::move(j));
    if (batch_.size() >= batch_limit_) flush();
}

void file_pool::flush() {
    if (batch_.empty()) return;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        for (job& j : batch_) queue_.push_back(std::move(j));
        wake = idle_ > 0;
    }
    batch_.clear();
    // One worker; each one that takes a job and leaves more wakes the next.
    if (wake) queue_changed_.notify_one();
}

void file_pool::submit_problem(std::string_view line, bool on_console) {
    const std::uint64_t seq = writer_.reserve();
    output::piece& p = writer_.at(seq);
    p.is_problem = true;
    p.problem_on_console = on_console;
    p.problem.assign(line);
    outputs_.prepare_problem(p);
    writer_.complete(seq);
}

void file_pool::run(worker_state& worker, const job& j) {
    output::piece& p = writer_.at(j.seq);
    // Whatever a job throws (memory it could not have), its piece is
    // completed: the writer, the walk and finish() all wait for it.
    try {
        process_file(worker, j.place, p, outputs_);
    } catch (...) {
        // Its parts emptied, the paths kept: the outputs say it could not be had.
        const std::string listed = p.file.listed_path, tree = p.file.tree_path;
        p.clear();
        p.file.listed_path = listed;
        p.file.tree_path = tree;
        p.file.status = output::file_status::cant_allocate;
        try {
            outputs_.prepare(p, {&j.place, nullptr, {}, &worker.memory, &worker.sheet});
        } catch (...) {
            p.clear();
            p.file.listed_path = listed;
            p.file.tree_path = tree;
        }
    }
    writer_.complete(j.seq);
}

void file_pool::work() {
    worker_state worker;
    worker.options = &options_;
    for (;;) {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && !stopping_) {
            ++idle_;
            queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
        }
        if (queue_.empty()) return;  // stopping, and nothing left
        job j = std::move(queue_.front());
        queue_.pop_front();
        const bool wake = !queue_.empty() && idle_ > 0;
        lock.unlock();
        if (wake) queue_changed_.notify_one();
        run(worker, j);
    }
}

void file_pool::finish() {
    flush();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queue_changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    writer_.finish();
}
