// Writes a tree of realistic DT1 files below DIR/data, the same tree for the
// same flags: the input of the end-to-end benchmark and of the example.
//
//   dt1_tree_gen --out DIR [--megabytes M] [--files N] [--dirs N] [--seed S]
//                [--far ahead|behind]
//
// --far writes each file sparse, 2.4 GB in apparent size: its pixel data
// 2 GB ahead of its tables, or its tables 2 GB ahead of the data (the
// data behind them), as a hostile or broken tree may hold.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dt1_writer.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::string out;
    double megabytes = 10;
    long files = 20, dirs = -1;
    unsigned long long seed = 1;
    std::string far;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--out") out = value;
        else if (flag == "--megabytes") megabytes = std::atof(value);
        else if (flag == "--files") files = std::atol(value);
        else if (flag == "--dirs") dirs = std::atol(value);
        else if (flag == "--seed") seed = std::strtoull(value, nullptr, 10);
        else if (flag == "--far") far = value;
        else {
            std::fprintf(stderr, "dt1_tree_gen: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    if (out.empty() || files < 1 || megabytes <= 0 || (!far.empty() && far != "ahead" && far != "behind")) {
        std::fprintf(stderr,
                     "usage: dt1_tree_gen --out DIR [--megabytes M] [--files N] [--dirs N] "
                     "[--seed S] [--far ahead|behind]\n");
        return 2;
    }
    if (dirs < 1) dirs = files / 8 + 1;

    std::mt19937_64 rng(seed);
    static const char* top_names[] = {"Tiles", "act1", "ACT2", "Expansion", "town"};
    static const char* sub_names[] = {"Floor", "wall", "Cave", "outdoor", "Jail", "ruins", "Tomb"};
    const fs::path data = fs::path(out) / "data";
    std::vector<fs::path> places{data};
    std::vector<int> depth{0};
    for (long d = 0; d < dirs; ++d) {
        fs::path parent = data;
        int level = 1;
        if (d >= 5) {  // a few top folders, the rest nested below earlier ones
            const std::size_t at = 1 + rng() % (places.size() - 1);
            if (depth[at] < 5) {
                parent = places[at];
                level = depth[at] + 1;
            }
        }
        const std::string name = (d < 5 ? std::string(top_names[d])
                                        : std::string(sub_names[rng() % 7]) + std::to_string(d));
        places.push_back(parent / name);
        depth.push_back(level);
    }
    for (const fs::path& p : places) fs::create_directories(p);

    // Sizes spread as in real trees, log-normally around the mean: for a mean
    // of 500 KB most files fall between 100 KB and 2 MB, a few reach 3 MB.
    const double mean = megabytes * 1e6 / static_cast<double>(files);
    std::lognormal_distribution<double> spread(-0.28, 0.75);  // mean 1
    static const char* stems[] = {"floor", "Wall", "objects", "Treegroups", "BRIDGE", "stairs"};
    for (long f = 0; f < files; ++f) {
        const fs::path& dir = places[static_cast<std::size_t>(f) % places.size()];
        std::string name = std::string(stems[rng() % 6]) + std::to_string(f);
        name += (rng() % 5 == 0) ? ".DT1" : ".dt1";
        const double factor = std::clamp(spread(rng), 0.1, 6.0);
        const auto size = static_cast<std::size_t>(mean * factor);
        const dt1w::bytes file = dt1w::realistic_dt1(rng, size);
        if (far.empty())
            dt1w::save((dir / name).string(), file);
        else
            dt1w::save_sparse((dir / name).string(),
                              dt1w::far_data(file, 2'000'000'000,
                                             far == "ahead" ? dt1w::far_side::ahead : dt1w::far_side::behind,
                                             2'400'000'000));
    }
    return 0;
}
