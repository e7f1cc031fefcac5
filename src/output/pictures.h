// The pictures of --pictures DIR and their page: each act-colour file drawn
// on the worker (act pixels marked, a view in each palette, its fixed
// copy's beside it), named and staged in walk order, and the page written
// with every file's section once the walk is done (picture/store.h). A sink.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fixing/fix_maps.h"
#include "fixing/palette.h"
#include "output/sink.h"
#include "picture/store.h"

namespace output {

// What the run draws with.
struct picture_settings {
    std::string dir;  // as given
    // The colours act pixels are marked in and of which indices, or null:
    // greys.
    const fixing::palette_rgb* palette = nullptr;
    int palette_defined = fixing::all_colours;
    // Every palette of the run, each a view of every picture.
    const std::vector<fixing::named_palette>* palettes = nullptr;
    // A fixing run's maps: the page's swatches show their choices, its
    // table the fix's figures.
    const fixing::fix_maps* fix_maps = nullptr;
    // What the page says to run with the map it saves.
    picture::page_command command;
};

class pictures_sink final : public sink {
public:
    explicit pictures_sink(picture_settings settings);
    std::vector<claim> claims() const override { return {{claim::directory, settings_.dir, "the pictures' directory"}}; }
    bool acceptable(std::string& problem) const override;
    bool open(phase p, messages& say) override;
    std::unique_ptr<prepared> make_part() const override;
    void prepare(file_result& file, const file_work& work, prepared* part) override;
    void commit(const piece& p, prepared* part, const run_totals& totals, messages& say) override;
    bool close(phase p, const run_totals& totals, double seconds, messages& say) override;

private:
    std::vector<picture::palette_swatch> swatches() const;
    std::vector<picture::page_map> page_maps() const;
    // The choices of `map` under the swatch of `palette`.
    picture::swatch_table choices_of(const fixing::named_map& map, const fixing::named_palette& palette) const;

    picture_settings settings_;
    picture::picture_store store_;
    // For the page's swatch: the pixels and files of each act index.
    std::array<std::uint64_t, dt1::act_colour_count> act_index_pixels_{}, act_index_files_{};
};

}  // namespace output
