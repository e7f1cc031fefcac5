// A file of act colours in a real tree, data/act1/wall.dt1, as the census
// read it, for the sinks that work on the file itself (the fixed copies,
// the fix in place): its bytes, its counted form, its directory held as a
// run holds it, and the facts and work a worker would hand the sinks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "counted.h"
#include "dt1_writer.h"
#include "file_results.h"
#include "output/sink.h"
#include "platform/platform.h"

namespace fixtures {

class act_file_in_tree {
public:
    // In the working directory `here`, which it comes back to.
    void make(const std::filesystem::path& here) {
        platform::start_library();
        dt1w::dt1_file f;
        f.tiles.push_back({});
        f.tiles[0].blocks.push_back({1, dt1w::diamond_of(230)});
        original_ = dt1w::write_dt1(f);
        std::filesystem::create_directories("data/act1");
        dt1w::save("data/act1/wall.dt1", original_);
        counted_ = count(original_);
        ASSERT_TRUE(counted_);
        ASSERT_TRUE(platform::enter_directory("data"));
        ASSERT_TRUE(platform::enter_directory("act1"));
        act1_ = platform::hold_working_directory(nullptr, "act1", handles_, 0);
        std::filesystem::current_path(here);
        ASSERT_TRUE(act1_);
    }

    // The facts of `name` of data/act1 as its job made them, before a sink
    // fixed it.
    output::file_result facts(const std::string& name = "wall.dt1") const {
        output::file_result f = fixed_file();
        f.listed_path = "data/act1/" + name;
        std::string shown = name;
        shown[0] = static_cast<char>(shown[0] - 32);
        f.tree_path = "Data\\Act1\\" + shown;
        f.copy_written = false;
        f.written_as.clear();
        return f;
    }

    // The work of `name` of data/act1, as its census read it (the bytes of
    // wall.dt1 whatever the name) with `copy_` its fixed copy.
    output::file_work work(const std::string& name = "wall.dt1") {
        place_ = platform::place_of(act1_, name.c_str(), name == "wall.dt1");
        output::file_work w;
        w.place = &place_;
        w.file = &*counted_;
        w.fixed = {reinterpret_cast<const std::uint8_t*>(copy_.data()), copy_.size()};
        return w;
    }

    const dt1w::bytes& original() const { return original_; }
    const std::string copy_ = "the fixed copy";

private:
    dt1w::bytes original_;
    std::optional<dt1::counted_file> counted_;
    platform::handle_budget handles_{-1};
    std::shared_ptr<const platform::held_directory> act1_;
    platform::file_place place_;
};

}  // namespace fixtures
