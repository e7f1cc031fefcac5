#!/usr/bin/env python3
"""The documents show each report as the tool writes it, column by column.

Runs the built dt1census on a copy of example/ (with --tiles and a fix by
copies, then a fix in place, then a fix by copies with a map shared by three
palettes) and holds the header line of every report it
wrote against the example header lines of the README and the man page: the
lines of their examples (the README's fenced blocks, the man page's .nf
blocks) whose first two fields are those of a report's header must be that
header, a field "..." standing for the run of fields it leaves out, and
each must be shown. Each record shown under a header (a line starting with
a tree path or an index) has as many fields as the header.

    tests/reports_documented.py BINARY SOURCE_DIR
"""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

binary, source = str(Path(sys.argv[1]).resolve()), Path(sys.argv[2])
REPORTS = ["dt1_pixels_count.txt", "dt1_act_problem.txt", "dt1_act_tiles.txt", "dt1_act_fixed.txt",
           "dt1_colour_map.txt"]


def run(where, *args):
    done = subprocess.run([binary, "-q", *args], cwd=where, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"dt1census {' '.join(args)} ended with {done.returncode}: {done.stderr}")


def headers():
    """Each report's header, as fields; the fixed report's in both forms."""
    found = {}
    with tempfile.TemporaryDirectory() as tmp:
        # And a map shared by three palettes, a difference column each.
        three = [a for n in (1, 2, 3) for a in ("--palette", f"act{n}=pal")] + ["--fix-palette", "all"]
        for kind, fix in (("copies", ["--fix", "fixed", "--palette", "pal"]),
                          ("in place", ["--fix-in-place", "backup", "--palette", "pal"]),
                          ("all palettes", ["--fix", "fixed", *three])):
            where = Path(tmp) / kind.replace(" ", "-")
            shutil.copytree(source / "example" / "data", where / "data")
            (where / "pal").write_bytes(bytes(range(256)) * 3)
            run(where, "--tiles", *fix)
            for name in REPORTS:
                with open(where / name, newline="") as f:
                    # A map of several begins with the line naming its first.
                    line = next(l for l in f if not l.startswith("palette\t"))
                    found.setdefault(name, []).append(line.rstrip("\r\n").split("\t"))
    return found


def example_blocks(doc):
    """The lines of each example block of a document."""
    blocks, block = [], None
    for line in (source / doc).read_text(encoding="utf-8").splitlines():
        opens = line.startswith("```") if doc.endswith(".md") else line.startswith(".nf")
        closes = line.startswith("```") if doc.endswith(".md") else line.startswith(".fi")
        if block is None and opens:
            block = []
        elif block is not None and closes:
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(line)
    return blocks


def same(shown, written):
    """Whether the fields shown are the header written, "..." eliding a run."""
    if "..." not in shown:
        return shown == written
    cut = shown.index("...")
    before, after = shown[:cut], shown[cut + 1:]
    return (len(before) + len(after) < len(written) and written[:len(before)] == before and
            written[len(written) - len(after):] == after)


def is_record(fields):
    return fields[0].startswith("Data\\") or fields[0].isdigit()


failed = False
written = headers()
for doc in ("README.md", "man/dt1census.1"):
    shown = {name: 0 for name in REPORTS}
    for block in example_blocks(doc):
        header = None
        for line in block:
            fields = line.split("\t")
            name = next((n for n, hs in written.items() if any(fields[:2] == h[:2] for h in hs)), None)
            if name:
                shown[name] += 1
                header = next((h for h in written[name] if same(fields, h)), None)
                if header is None:
                    print(f"{doc} shows the header of {name} as {fields}; the tool writes "
                          f"{' or '.join(map(str, written[name]))}")
                    failed = True
            elif header and is_record(fields) and "..." not in fields and len(fields) != len(header):
                print(f"{doc} shows a record of {len(fields)} fields under a header of {len(header)}: {line!r}")
                failed = True
    for name, times in shown.items():
        if not times:
            print(f"{doc} shows no example header of {name}")
            failed = True
sys.exit(1 if failed else 0)
