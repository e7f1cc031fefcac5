// output/: the outputs of a run, one sink each (output/sink.h), and the one
// owner of them all: the checks that keep them apart from the walked tree
// and from each other, made before anything is created; their opening in
// an order that empties nothing before every directory is had; each piece
// prepared on the worker that made it and committed in walk order; the
// run's totals and the faults a gate names; their closing, which says
// whether the run's outputs are whole; and the messages of it all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/baseline.h"
#include "output/console_stream.h"
#include "output/messages.h"
#include "output/ordered_writer.h"
#include "output/piece.h"
#include "output/sink.h"
#include "output/totals.h"
#include "platform/platform.h"

namespace output {

class run_outputs final : public piece_sink {
public:
    // The sinks in the order the plan lists them; `progress`, a progress
    // line on standard error. With `judged_by`, each file is judged
    // against that baseline before the sinks read it (valid while this is).
    run_outputs(std::vector<std::unique_ptr<sink>> sinks, console_stream& console,
                const baseline* judged_by = nullptr);
    run_outputs(const run_outputs&) = delete;
    run_outputs& operator=(const run_outputs&) = delete;

    // Whether what the sinks would write keeps apart from the walked tree
    // `data` and from each other: no directory of theirs is data, inside it
    // or above it, nor inside another's; no file an option names is a
    // report, another such file, inside a directory of theirs or inside
    // data; and what each
    // finds there already it may write into. Names are compared as the
    // file system does, directories by identity and by where they lie on
    // the disk whatever mounts show them under. False, with `problem`
    // saying which, when they do not: a usage error, had before anything
    // is created.
    bool check(const std::string& data, std::string& problem) const;

    // Creates every output, phase by phase (sink.h). False, once the sink
    // that could not has said why, when any can't be; what was opened is
    // then closed as it is.
    bool open();

    // The directories the run writes into, once open() has made them: the
    // walk enters none of them, whatever link leads there.
    const std::vector<platform::dir_identity>& own_directories() const { return own_directories_; }

    // Gives a slot of the ordered writer its sinks' parts.
    void make_parts(piece& p) const;

    // Any thread, before the piece is completed: what it adds to the totals
    // and each sink's part of it; a file's sinks that change its facts first.
    void prepare(piece& p, const file_work& work);
    void prepare_problem(piece& p);

    // In walk order, on the one thread that writes.
    void write(piece& p) override;
    bool turn_has_output() const override { return console_.has_batch(); }
    void end_turn() override { messages_.end_turn(); }

    // Closes each output, whatever the others gave (the run took
    // `seconds`). False, once each that could not has said why, when any
    // of them may be incomplete.
    bool close(double seconds);

    // Closes what was opened as it is, headers alone: the run found no data.
    void close_empty();

    // What the sinks say of the whole run before "done" (what a fix changed).
    std::string final_lines() const;

    // The totals of every piece written; complete once the pieces are.
    const run_totals& totals() const { return totals_; }
    // The first files and problems of each kind, for a failing gate to name.
    const fault_list& faults() const { return faults_; }
    // What the run says besides its outputs goes through here.
    messages& say() { return messages_; }

private:
    void write_piece(piece& p);

    std::vector<std::unique_ptr<sink>> sinks_;
    console_stream& console_;
    const baseline* baseline_;
    messages messages_;
    std::vector<platform::dir_identity> own_directories_;
    // Written by the writing thread with every piece: on cache lines of
    // their own, or each piece would take the workers' lines from them.
    alignas(64) run_totals totals_;
    fault_list faults_;
    bool write_failed_ = false;
};

}  // namespace output
