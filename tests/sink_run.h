// A run of some sinks alone, taken through their steps by the one owner of
// outputs as a run takes them (output/run_outputs.h), on the test's thread:
// opened, each file's facts prepared and committed in turn, closed; the
// console caught, and what the run says on standard output with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/run_outputs.h"
#include "scratch.h"

namespace fixtures {

class sink_run {
public:
    // With `judged_by`, each file is judged against that baseline first.
    explicit sink_run(std::vector<std::unique_ptr<output::sink>> sinks, const output::baseline* judged_by = nullptr)
        : stream_(console_.get(), false), outputs_(std::move(sinks), stream_, judged_by) {}
    // Sinks that write to the console are given the run's.
    using sinks_of_console = std::function<std::vector<std::unique_ptr<output::sink>>(output::console_stream&)>;
    explicit sink_run(const sinks_of_console& make) : stream_(console_.get(), false), outputs_(make(stream_), stream_) {}

    template <class... Sinks>
    static std::vector<std::unique_ptr<output::sink>> of(std::unique_ptr<Sinks>... sinks) {
        std::vector<std::unique_ptr<output::sink>> out;
        (out.push_back(std::move(sinks)), ...);
        return out;
    }

    bool open() {
        const caught_stdout::during catching(out_);
        return outputs_.open();
    }

    // One file, its facts as the worker made them; the facts after the
    // sinks prepared, as the ones after them read them.
    output::file_result file(const output::file_result& facts, const output::file_work& work = {}) {
        const caught_stdout::during catching(out_);
        output::piece p;
        outputs_.make_parts(p);
        p.file = facts;
        outputs_.prepare(p, work);
        outputs_.write(p);
        outputs_.end_turn();
        return p.file;
    }

    void problem(const std::string& line, bool on_console = true) {
        const caught_stdout::during catching(out_);
        output::piece p;
        outputs_.make_parts(p);
        p.is_problem = true;
        p.problem = line;
        p.problem_on_console = on_console;
        outputs_.prepare_problem(p);
        outputs_.write(p);
        outputs_.end_turn();
    }

    bool close() {
        const caught_stdout::during catching(out_);
        return outputs_.close(0.25);
    }
    // The run found no data.
    void close_empty() {
        const caught_stdout::during catching(out_);
        outputs_.close_empty();
    }

    output::run_outputs& outputs() { return outputs_; }
    // Standard error as the run left it.
    std::string console() const { return console_.text(); }
    // Standard output, as the run's steps wrote it.
    std::string said() const { return out_.text(); }

private:
    caught_stdout out_;
    caught_stream console_;
    output::console_stream stream_;
    output::run_outputs outputs_;
};

}  // namespace fixtures
