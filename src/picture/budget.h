// The memory that the pictures being drawn at one time may take, shared by
// every thread that draws: a picture waits for room rather than taking the
// run past its budget, whatever the jobs and the pictures' sizes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace picture {

// Enough for a few dozen pictures of ordinary files at once, and for the
// largest picture drawn (64 MB of pixels, with what encoding it takes).
inline constexpr std::int64_t default_picture_budget = std::int64_t(512) << 20;

class picture_budget {
public:
    explicit picture_budget(std::int64_t bytes) : free_(bytes), total_(bytes) {}
    picture_budget(const picture_budget&) = delete;
    picture_budget& operator=(const picture_budget&) = delete;

    // Waits until `bytes` are free and takes them; a request larger than the
    // whole budget waits for all of it. Returns what was taken, to give back.
    std::int64_t take(std::int64_t bytes) {
        bytes = std::clamp<std::int64_t>(bytes, 0, total_);
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return free_ >= bytes; });
        free_ -= bytes;
        return bytes;
    }

    void give(std::int64_t bytes) {
        if (bytes <= 0) return;
        {
            std::lock_guard lock(mutex_);
            free_ += bytes;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t free_;
    const std::int64_t total_;
};

}  // namespace picture
