#!/usr/bin/env bash
# The hook of .pre-commit-hooks.yaml under the pre-commit framework, as a
# repository of tiles uses it: `pre-commit try-repo` of this source tree in
# a throwaway git repository, with the built dt1census first on the PATH.
# A tree without act colours passes; one with them fails, naming the file;
# arguments set in the repository's configuration replace the hook's.
# Skips (status 77) when pre-commit is not installed.
#   tests/pre_commit_hook.sh BINARY SOURCE_DIR
set -euo pipefail
binary="$1" source="$2"
command -v pre-commit >/dev/null ||
    { echo "pre-commit is not installed (Debian's pre-commit, which run-tests.sh installs): the hook is not tried"; exit 77; }
git -C "$source" rev-parse --git-dir >/dev/null 2>&1 ||
    { echo "$source is no git repository: pre-commit can't try its hook"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/repo/data/act1"
ln -s "$binary" "$work/bin/dt1census"
export PATH="$work/bin:$PATH" PRE_COMMIT_HOME="$work/cache" HOME="$work"
git config --global user.name test
git config --global user.email test@example.invalid
# The source tree may belong to another user than the one running the tests.
git config --global --add safe.directory '*'
cd "$work/repo"
git init -q
cp "$source/example/data/objects3.dt1" data/plain.dt1  # no act colour
printf 'dt1_*.txt\n' >.gitignore
git add -A
git commit -qm "tiles without act colours"

try() { pre-commit try-repo "$source" dt1census --all-files "$@" >"$work/out" 2>&1; }
fail() { echo "$1"; cat "$work/out"; exit 1; }

try || fail "a tree without act colours failed the hook"
grep -q "Passed" "$work/out" || fail "the hook did not run"

cp "$source/example/data/act1/Wall2.dt1" data/act1/wall2.dt1
git add -A
if try; then fail "a tree with act colours passed the hook"; fi
grep -qF 'Data\Act1\Wall2.dt1' "$work/out" || fail "the failing hook did not name the file"

# The repository's own arguments: a baseline that holds the file lets it pass.
dt1census -q --json dt1-baseline.json >/dev/null
cat >.pre-commit-config.yaml <<YAML
repos:
  - repo: $source
    rev: $(git -C "$source" rev-parse HEAD)
    hooks:
      - id: dt1census
        args: [-q, --fail-on, act, --baseline, dt1-baseline.json]
YAML
git add -A
pre-commit run dt1census --all-files >"$work/out" 2>&1 ||
    fail "a tree whose act colours the baseline holds failed the hook"
grep -q "Passed" "$work/out" || fail "the hook did not run"
echo "the hook passes and fails as it should"
