# What the whole-run benchmarks share, sourced after `here` is set: the
# arguments [--quick] [ROUNDS], the Release build in build-bench/, and
# benchmark tree a (a tenth of its size with --quick), generated once.
scale=1
[ "${1:-}" = "--quick" ] && { scale=10; shift; }
rounds="${1:-5}"
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDT1CENSUS_TESTS=OFF -DDT1CENSUS_BENCH=ON >/dev/null
cmake --build "$build" --target dt1census dt1_tree_gen -j "$(nproc)" >/dev/null

trees="$here/bench-trees"
mkdir -p "$trees"
a="$trees/v2-a-$((1000 / scale))-$((2000 / scale))-60"
[ -d "$a/data" ] || "$build/dt1_tree_gen" --out "$a" --megabytes $((1000 / scale)) --files $((2000 / scale)) --dirs 60 --seed 42 >/dev/null
