// The console: each file's tree path on standard error as it is written
// (unless quiet), what the run could not do with it that its facts say
// (its tiles, its fix) and what a dry run would do, the walk's problems,
// and the progress line. A sink (output/sink.h).
#pragma once

#include <string>

#include "output/console_stream.h"
#include "output/file_result.h"
#include "output/sink.h"

namespace output {

// The console lines of a file that its facts give.
void render_console(const file_result& file, bool quiet, std::string& out);

class console_sink final : public sink {
public:
    console_sink(console_stream& stream, bool quiet) : stream_(stream), quiet_(quiet) {}
    std::unique_ptr<prepared> make_part() const override { return std::make_unique<prepared_text>(); }
    void prepare(file_result& file, const file_work& work, prepared* part) override;
    void prepare_problem(std::string_view line, bool on_console, prepared* part) override;
    void commit(const piece& p, prepared* part, const run_totals& totals, messages& say) override;
    bool close(phase p, const run_totals& totals, double seconds, messages& say) override;

private:
    console_stream& stream_;
    bool quiet_;
};

}  // namespace output
