/*
 * Gathers console text in a batch that reaches the stream only on flush() or finish(), with a
 * redrawn progress line kept below it. say() erases a shown progress line first, so the next
 * progress() call redraws it at once instead of waiting out the 100 ms.
 */
#include "output/console_stream.h"

namespace output {

void console_stream::add(std::string_view text) {
    if (!failed_) batch_.append(text);
}

void console_stream::say(std::string_view text) {
    if (text.empty()) return;
    if (progress_shown_) {
        add("\r\033[K");  // the line goes above the progress, which is drawn again below
        progress_shown_ = false;
    }
    add(text);
}

void console_stream::progress(std::uint64_t files, std::uint64_t bytes) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (progress_shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double megabytes = static_cast<double>(bytes) / 1e6;
    char line[128];
    std::snprintf(line, sizeof line, "\r%llu file%s, %.1f MB, %.1f MB/s\033[K", static_cast<unsigned long long>(files),
                  files == 1 ? "" : "s", megabytes, seconds > 0 ? megabytes / seconds : 0.0);
    add(line);
    progress_shown_ = true;
}

void console_stream::flush() {
    // The first failed write is remembered, and add() then drops what follows. The batch is
    // emptied either way, so it can't grow behind a closed pipe.
    if (!failed_ && !write_console(stream_, batch_)) failed_ = true;
    batch_.clear();
}

void console_stream::finish() {
    if (progress_shown_) add("\r\033[K");
    progress_shown_ = false;
    flush();
}

bool write_console(std::FILE* console, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), console) == text.size();
}

}  // namespace output
