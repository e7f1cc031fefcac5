// Where the walk hands its DT1 entries and messages: counted on a pool of
// worker threads, or on the calling thread alone, and written in the order
// they were handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "work/file_job.h"
#include "platform/platform.h"
#include "output/ordered_writer.h"

// The jobs of a run and the directories its walk may hold, fitted to the
// file handles it may open (-1: no limit binds it), so that no listing or
// file fails for want of a handle. directories is -1 when nothing needs
// holding back.
struct handle_plan {
    int jobs;
    std::int64_t directories;
};
handle_plan plan_handles(std::int64_t handles, int jobs, int deepest_path);

class census_pool {
public:
    // jobs 1 counts every file on the calling thread and starts no thread.
    census_pool(int jobs, output::output_streams streams, const census_options& options);
    ~census_pool();
    census_pool(const census_pool&) = delete;
    census_pool& operator=(const census_pool&) = delete;

    // A DT1 entry, named by its tree path and by its path as listed from the
    // start directory: its console line and record are written in turn, the
    // record ended by a line feed. The workers may not see it before flush().
    void submit_file(platform::file_place place, std::string_view tree_path, std::string_view listed_path);

    // Hands the entries submitted since the last flush to the workers at
    // once: one lock and one wake-up for a directory's files, rather than
    // one for each small file.
    void flush();

    // A line of the walk's own for standard error, written in turn.
    void submit_message(std::string_view line);

    // Waits until everything handed over is written; stops the workers.
    void finish();

    // The run's totals, once finish() has returned.
    const output::run_summary& totals() const { return writer_.totals(); }

private:
    struct job {
        platform::file_place place;
        std::uint64_t seq;
    };
    void work();
    void count(census_worker& worker, const job& j);

    output::ordered_writer writer_;
    census_options options_;
    census_worker own_worker_;  // the calling thread's, for jobs 1
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable queue_changed_;
    std::deque<job> queue_;
    std::vector<job> batch_;  // submitted, not yet flushed
    std::size_t batch_limit_;
    int idle_ = 0;            // workers waiting for a job
    bool stopping_ = false;
};
