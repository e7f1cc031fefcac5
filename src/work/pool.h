// Where the walk hands its DT1 entries and messages: each entry's job run
// on a pool of worker threads, or on the calling thread alone, and every
// piece handed to the run's outputs in the order it was handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "output/ordered_writer.h"
#include "output/run_outputs.h"
#include "platform/platform.h"
#include "work/file_job.h"

// The jobs of a run and the directories its walk may hold, fitted to the
// file handles it may open (-1: no limit binds it), so that no listing or
// file fails for want of a handle, however deep the tree. directories is
// -1 when nothing needs holding back; whole_path false when the walk can't
// hold a directory at each level of the deepest path as well.
struct handle_plan {
    int jobs;
    std::int64_t directories;
    bool whole_path = true;
};
handle_plan plan_handles(std::int64_t handles, int jobs, int deepest_path);

class file_pool {
public:
    // jobs 1 runs every job on the calling thread and starts no thread.
    file_pool(int jobs, output::run_outputs& outputs, const job_options& options);
    ~file_pool();
    file_pool(const file_pool&) = delete;
    file_pool& operator=(const file_pool&) = delete;

    // A DT1 entry, named by its tree path and by its path as listed from
    // the start directory. The workers may not see it before flush().
    void submit_file(platform::file_place place, std::string_view tree_path, std::string_view listed_path);

    // Hands the entries submitted since the last flush to the workers at
    // once: one lock and one wake-up for a directory's files, rather than
    // one for each small file.
    void flush();

    // A problem of the walk's own, written in turn: a line for standard
    // error, unless `on_console` is false (the JSON and the totals have it all the same).
    void submit_problem(std::string_view line, bool on_console = true);

    // Waits until everything handed over is written; stops the workers.
    void finish();

private:
    struct job {
        platform::file_place place;
        std::uint64_t seq;
    };
    void work();
    void run(worker_state& worker, const job& j);

    output::run_outputs& outputs_;
    output::ordered_writer writer_;
    job_options options_;
    worker_state own_worker_;  // the calling thread's, for jobs 1
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable queue_changed_;
    std::deque<job> queue_;
    std::vector<job> batch_;  // submitted, not yet flushed
    std::size_t batch_limit_;
    int idle_ = 0;            // workers waiting for a job
    bool stopping_ = false;
};
