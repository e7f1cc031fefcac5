#include "output/run_outputs.h"

#include <algorithm>

namespace output {

namespace {

bool chain_holds(const std::vector<platform::dir_identity>& chain, const platform::dir_identity& id) {
    return std::find(chain.begin(), chain.end(), id) != chain.end();
}

// Whether the directory `inner` is `outer` or lies below it, by identity
// and by where each lies on the disk whatever mounts show it under;
// `outer` may not exist yet.
bool lies_inside(const std::string& inner, const std::string& outer) {
    platform::dir_identity outer_id;
    const bool outer_exists = platform::identify_directory(outer.c_str(), outer_id);
    if (outer_exists && chain_holds(platform::identity_chain(inner), outer_id)) return true;
    return platform::is_inside(inner, outer) || platform::lies_within_on_disk(inner, outer);
}

// The directory a file named `path` is in.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(platform::names_ignore_case ? "/\\" : "/");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string named(const claim& c) { return c.what + " \"" + c.path + "\""; }

// An act-colour file as a failing gate names it: a file the baseline had
// says which indices it uses now that it did not.
std::string act_fault(const file_result& file) {
    if (!file.in_baseline || !file.act_beyond_baseline) return file.tree_path;
    std::string line = file.tree_path + " (now also ";
    const char* between = "";
    for (int k = 0; k < dt1::act_colour_count; ++k)
        if (file.act_beyond_baseline & (1u << k)) {
            line += between + std::to_string(dt1::first_act_colour + k);
            between = ", ";
        }
    return line + ")";
}

// The phases, in the order outputs are made; closed in the reverse.
constexpr phase phases[] = {phase::directories, phase::named_files, phase::reports};

}  // namespace

run_outputs::run_outputs(std::vector<std::unique_ptr<sink>> sinks, console_stream& console, const baseline* judged_by)
    : sinks_(std::move(sinks)), console_(console), baseline_(judged_by), messages_(console) {
    for (const std::unique_ptr<sink>& s : sinks_) totals_.fixing |= s->fixes();
    totals_.baseline = baseline_ != nullptr;
}

bool run_outputs::check(const std::string& data, std::string& problem) const {
    std::vector<claim> dirs, files, reports;
    for (const std::unique_ptr<sink>& s : sinks_)
        for (claim& c : s->claims())
            (c.kind == claim::directory ? dirs : c.kind == claim::named_file ? files : reports).push_back(std::move(c));
    platform::dir_identity data_id;
    const bool data_exists = platform::identify_directory(data.c_str(), data_id);
    for (const claim& d : dirs) {
        if (!data_exists) break;
        // By identity: a bind mount of data, or a link to it, is data; so
        // is a directory of data that a bind mount shows elsewhere.
        if (chain_holds(platform::identity_chain(d.path), data_id) || platform::lies_within_on_disk(d.path, data)) {
            problem = named(d) + " is inside the walked tree \"" + data + "\"";
            return false;
        }
        platform::dir_identity id;
        if ((platform::identify_directory(d.path.c_str(), id) && chain_holds(platform::identity_chain(data), id)) ||
            platform::lies_within_on_disk(data, d.path)) {
            problem = named(d) + " holds the walked tree \"" + data + "\"";
            return false;
        }
    }
    for (const std::unique_ptr<sink>& s : sinks_)
        if (!s->acceptable(problem)) return false;
    for (std::size_t i = 0; i < dirs.size(); ++i)
        for (std::size_t j = i + 1; j < dirs.size(); ++j)
            if (lies_inside(dirs[i].path, dirs[j].path) || lies_inside(dirs[j].path, dirs[i].path)) {
                problem = named(dirs[i]) + " and " + named(dirs[j]) + " lie inside one another";
                return false;
            }
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j)
            if (platform::same_file(files[i].path, files[j].path)) {
                problem = named(files[j]) + " is " + named(files[i]);
                return false;
            }
    for (const claim& f : files) {
        // Written over a file of the tree, it would replace what the run counts.
        if (data_exists && lies_inside(directory_of(f.path), data)) {
            problem = named(f) + " lies inside the walked tree \"" + data + "\"";
            return false;
        }
        for (const claim& r : reports)
            if (platform::same_file(f.path, r.path)) {
                problem = named(f) + " is " + named(r);
                return false;
            }
        for (const claim& d : dirs)
            if (lies_inside(f.path, d.path)) {
                problem = named(f) + " lies inside " + named(d);
                return false;
            }
    }
    return true;
}

bool run_outputs::open() {
    for (const phase p : phases) {
        for (const std::unique_ptr<sink>& s : sinks_)
            if (!s->open(p, messages_)) {
                close_empty();
                return false;
            }
        if (p != phase::directories) continue;
        for (const std::unique_ptr<sink>& s : sinks_)
            for (const claim& c : s->claims()) {
                platform::dir_identity id;
                if (c.kind == claim::directory &&
                    platform::identify_directory(platform::absolute_path(c.path).c_str(), id))
                    own_directories_.push_back(id);
            }
    }
    return true;
}

void run_outputs::make_parts(piece& p) const {
    p.parts.clear();
    for (const std::unique_ptr<sink>& s : sinks_) p.parts.push_back(s->make_part());
}

void run_outputs::prepare(piece& p, const file_work& work) {
    if (baseline_) baseline_->judge(p.file);
    for (const bool first : {true, false})
        for (std::size_t i = 0; i < sinks_.size(); ++i)
            if (sinks_[i]->changes_facts() == first) sinks_[i]->prepare(p.file, work, p.parts[i].get());
    p.tally.add(p.file);
}

void run_outputs::prepare_problem(piece& p) {
    p.tally.add_problem();
    for (std::size_t i = 0; i < sinks_.size(); ++i)
        sinks_[i]->prepare_problem(p.problem, p.problem_on_console, p.parts[i].get());
}

void run_outputs::write_piece(piece& p) {
    totals_.add(p.tally);
    if (p.is_problem) {
        std::string_view line = p.problem;
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        faults_.add(faults_.problems, line);
    } else if (p.file.act_colours()) {
        if (!p.file.excluded && !p.file.cleared() && p.file.baseline != baseline_state::unchanged)
            faults_.add(faults_.act, act_fault(p.file));
    } else if (p.file.status == file_status::not_dt1) {
        faults_.add(faults_.not_dt1, p.file.tree_path);
    } else if (!p.file.counted() && p.file.status != file_status::other_version) {
        faults_.add(faults_.uncounted, p.file.tree_path);
    }
    for (std::size_t i = 0; i < sinks_.size(); ++i) sinks_[i]->commit(p, p.parts[i].get(), totals_, messages_);
}

void run_outputs::write(piece& p) {
    // On the writing thread, inside the ordered writer: nothing may leave
    // it. A piece that could not be written (memory) fails the run.
    messages_.begin_turn();
    try {
        write_piece(p);
    } catch (...) {
        write_failed_ = true;
        messages_.problem("not enough memory to write the outputs");
    }
}

bool run_outputs::close(double seconds) {
    messages_.end_turn();  // every piece is written: what is said now goes at once
    // Each is closed whatever the others gave: each says for itself.
    bool ok = !write_failed_;
    for (auto p = std::rbegin(phases); p != std::rend(phases); ++p)
        for (const std::unique_ptr<sink>& s : sinks_) ok &= s->close(*p, totals_, seconds, messages_);
    return ok;
}

std::string run_outputs::final_lines() const {
    std::string lines;
    for (const std::unique_ptr<sink>& s : sinks_) lines += s->final_line(totals_);
    return lines;
}

void run_outputs::close_empty() {
    for (const std::unique_ptr<sink>& s : sinks_) s->close_empty();
}

}  // namespace output
