// Writes the seed corpus of the fuzzer into a directory: small realistic
// files and a few of each kind of damage.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "dt1_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    std::mt19937_64 rng(99);
    int n = 0;
    auto save = [&](const dt1w::bytes& b) { dt1w::save(dir + "/seed" + std::to_string(n++), b); };
    for (std::size_t size : {600u, 2000u, 5000u, 12000u, 30000u}) save(dt1w::realistic_dt1(rng, size));

    dt1w::dt1_file f;
    f.tiles.push_back({});
    f.tiles[0].blocks.push_back({1, dt1w::diamond_of(230)});
    f.tiles[0].blocks.push_back({0x1001, dt1w::rle_rows({{{3, {225, 226, 227}}}, {}, {{0, {254}}}})});
    const dt1w::bytes small = dt1w::write_dt1(f);
    save(small);
    save(dt1w::bytes(small.begin(), small.begin() + 300));
    f.tiles[0].blocks[0].data_offset = -20;
    save(dt1w::write_dt1(f));
    f.tile_count = 3;
    save(dt1w::write_dt1(f));

    // Tiles sharing one block table: counted once for each tile while the
    // file stays within the bounds, damaged past them.
    dt1w::dt1_file shared;
    shared.tiles.resize(40);
    shared.tiles[0].blocks.push_back({1, dt1w::diamond_of(226)});
    shared.tiles[0].blocks.push_back({0x1001, dt1w::rle_rows({{{1, {240, 241}}}, {}})});
    for (std::size_t i = 1; i < shared.tiles.size(); ++i) {
        shared.tiles[i].block_table_offset = 276 + 96 * 40;
        shared.tiles[i].block_count = 2;
    }
    save(dt1w::write_dt1(shared));

    // A diamond laid over the pairs of a run-length block: its act colours
    // are pixels to it and pairs to the census, so the file is not fixed.
    dt1w::dt1_file over;
    over.tiles.push_back({});
    over.tiles[0].blocks.push_back({0x1001, dt1w::rle_rows({{{230, dt1w::bytes(200, 9)}}, {{0, dt1w::bytes(60, 240)}}})});
    over.tiles[0].blocks.push_back({1, {}, 256, 40});
    save(dt1w::write_dt1(over));
    return 0;
}
