// memory/: the run's one memory budget, shared by every folder that
// allocates for a file. Whatever a job holds beyond its fixed
// buffers (a file read whole, a fixed copy, a picture being drawn) is
// taken from it first, so that the run's memory is bounded by the budget
// and the jobs' buffers, whatever the jobs and the files' sizes.
//
// A job takes its memory through its share. A job that holds nothing waits
// its turn for room; one that holds memory and asks for more waits while
// other jobs that hold memory may give some back, and is refused when all
// of them are waiting too (none would ever give any back) or when what it
// asks can never fit beside what it holds. So a run never waits for ever,
// and a refusal names memory, never a hang.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace memory {

// Enough for a few dozen pictures of ordinary files at once, and for the
// largest picture drawn (128 MB with what encoding it takes) beside the
// file it is drawn from.
inline constexpr std::int64_t default_budget = std::int64_t(512) << 20;

// The budget for a process that has `room` bytes left for it (none
// known when negative): three quarters of it, so that what the jobs
// allocate beside it (their windows, the results, the pictures waiting to
// be written, the allocator's own) fits too.
inline std::int64_t budget_for_room(std::int64_t room) {
    return room < 0 ? default_budget : std::min(default_budget, room - room / 4);
}

class budget {
public:
    explicit budget(std::int64_t bytes) : free_(std::max<std::int64_t>(bytes, 0)), total_(free_) {}
    budget(const budget&) = delete;
    budget& operator=(const budget&) = delete;

    std::int64_t total() const { return total_; }

    // What one job holds; all of it given back when the share goes.
    class share {
    public:
        explicit share(budget* b = nullptr) : budget_(b) {}
        ~share() { give(held_); }
        share(const share&) = delete;
        share& operator=(const share&) = delete;

        // Takes from `b` from now on; only while it holds nothing.
        void use(budget* b) {
            if (held_ == 0) budget_ = b;
        }

        // Takes `bytes` more (none without a budget). False, taking
        // nothing, when they can't be had (above).
        bool take(std::int64_t bytes) {
            if (bytes <= 0 || !budget_) return true;
            if (!budget_->take(bytes, held_)) return false;
            held_ += bytes;
            return true;
        }
        // Gives `bytes` of what it holds back.
        void give(std::int64_t bytes) {
            bytes = std::clamp<std::int64_t>(bytes, 0, held_);
            if (bytes == 0 || !budget_) return;
            held_ -= bytes;
            budget_->give(bytes, held_ == 0);
        }
        std::int64_t held() const { return held_; }

    private:
        budget* budget_;
        std::int64_t held_ = 0;
    };

private:
    bool take(std::int64_t bytes, std::int64_t held) {
        if (bytes > total_ - held) return false;  // can never fit
        std::unique_lock lock(mutex_);
        if (held == 0) {
            // In turn: a large request is not passed for ever by small ones.
            const std::uint64_t ticket = next_ticket_++;
            freed_.wait(lock, [&] { return ticket == serving_ && free_ >= bytes; });
            ++serving_;
            ++holders_;
            free_ -= bytes;
            freed_.notify_all();  // the next in turn may fit too
            return true;
        }
        ++waiting_holders_;
        freed_.notify_all();  // a holder waiting may now be the last
        freed_.wait(lock, [&] { return free_ >= bytes || waiting_holders_ == holders_; });
        --waiting_holders_;
        if (free_ < bytes) {
            // Every job that holds memory waits: none would give any back.
            freed_.notify_all();
            return false;
        }
        free_ -= bytes;
        return true;
    }

    void give(std::int64_t bytes, bool holds_nothing_now) {
        {
            std::lock_guard lock(mutex_);
            free_ += bytes;
            if (holds_nothing_now) --holders_;
        }
        freed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t free_;
    const std::int64_t total_;
    std::int64_t holders_ = 0;          // shares that hold memory
    std::int64_t waiting_holders_ = 0;  // of them, those waiting for more
    std::uint64_t next_ticket_ = 0, serving_ = 0;
};

}  // namespace memory
