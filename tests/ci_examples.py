#!/usr/bin/env python3
"""The CI examples of docs/ci/ as a CI service would take them, since none
is reachable here: each parses as YAML and has the shape its service reads;
each installs the .deb, runs the gate with a baseline and keeps the SARIF;
every dt1census command they give is one the README's "For scripts and CI"
shows; and those commands, run with the built binary on a copy of the
example tree, make the baseline, pass on that tree and fail on a new act
file, naming it alone.
    tests/ci_examples.py BINARY SOURCE_DIR
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("PyYAML is not installed (Debian's python3-yaml, which run-tests.sh installs): the CI examples are not checked")
    sys.exit(77)

binary, source = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def dt1census_lines(text):
    """Each dt1census command of a shell text, comments' examples too."""
    return [m.group(1).strip() for m in re.finditer(r"^[\s#-]*(dt1census\s[^\n]*)$", text, re.M)]


def load(name):
    with open(os.path.join(source, "docs", "ci", name), encoding="utf-8") as f:
        text = f.read()
    return text, yaml.safe_load(text)


def gate_sarif(command):
    words = shlex.split(command)
    return words[words.index("--sarif") + 1] if "--sarif" in words else None


commands = set()
gates = []

# GitHub Actions: triggers, the right to upload to code scanning, and steps
# that each run a shell text or use an action.
text, workflow = load("github-actions.yml")
commands.update(dt1census_lines(text))
triggers = workflow.get("on", workflow.get(True))  # YAML 1.1 reads a bare on as true
check(isinstance(triggers, dict) and "pull_request" in triggers, "github: not run on pull requests")
check(workflow.get("permissions", {}).get("security-events") == "write", "github: may not upload to code scanning")
for name, job in workflow["jobs"].items():
    steps = job["steps"]
    check(all(("run" in s) != ("uses" in s) for s in steps), f"github: a step of {name} neither runs nor uses")
    runs = "\n".join(s.get("run", "") for s in steps)
    check("apt-get install -y ./dt1census.deb" in runs, f"github: {name} does not install the .deb")
    job_gates = [c for c in dt1census_lines(runs) if "--baseline" in c and "--fail-on" in c]
    check(len(job_gates) == 1, f"github: {name} does not run one gate with a baseline")
    uploads = [s for s in steps if s.get("uses", "").startswith("github/codeql-action/upload-sarif@")]
    check(len(uploads) == 1 and uploads[0].get("if") == "always()", f"github: {name} does not always upload the SARIF")
    if job_gates and uploads:
        check(uploads[0]["with"]["sarif_file"] == gate_sarif(job_gates[0]), "github: the SARIF uploaded is not the gate's")
    gates += job_gates

# GitLab CI: a job of script lines, the SARIF its artifact whatever the gate says.
text, pipeline = load("gitlab-ci.yml")
commands.update(dt1census_lines(text))
for name, job in pipeline.items():
    lines = job.get("before_script", []) + job["script"]
    check(all(isinstance(l, str) for l in lines), f"gitlab: a line of {name} is not a command")
    check("apt-get install -y ./dt1census.deb" in lines, f"gitlab: {name} does not install the .deb")
    job_gates = [c for c in job["script"] if c.startswith("dt1census") and "--baseline" in c]
    check(len(job_gates) == 1, f"gitlab: {name} does not run one gate with a baseline")
    artifacts = job.get("artifacts", {})
    check(artifacts.get("when") == "always", f"gitlab: {name} keeps its artifacts only when it passes")
    if job_gates:
        check(gate_sarif(job_gates[0]) in artifacts.get("paths", []), f"gitlab: {name} does not keep the SARIF")
    gates += job_gates

# Each command is one the README shows its users.
with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
    readme = f.read()
section = readme.split("## For scripts and CI", 1)[1].split("\n## ", 1)[0]
documented = set(dt1census_lines(section))
for command in sorted(commands):
    check(command in documented, f'"{command}" is not in the README\'s "For scripts and CI"')
baselines = [c for c in commands if "--json" in c and "--fail-on" not in c]
check(len(baselines) == 1, "the examples do not say how the baseline is made")

# The commands themselves, with the built binary.
def run(command, cwd):
    words = shlex.split(command)
    return subprocess.run([binary] + words[1:], cwd=cwd, capture_output=True, text=True)


with tempfile.TemporaryDirectory() as tree:
    shutil.copytree(os.path.join(source, "example", "data"), os.path.join(tree, "data"))
    if baselines:
        made = run(baselines[0], tree)
        check(made.returncode == 0, f"the baseline's command failed: {made.stderr}")
    for gate in sorted(set(gates)):
        passed = run(gate, tree)
        check(passed.returncode == 0, f'"{gate}" fails on the tree of its baseline: {passed.stderr}')
        with open(os.path.join(tree, gate_sarif(gate)), encoding="utf-8") as f:
            states = {r["baselineState"] for r in json.load(f)["runs"][0]["results"]}
        check(states == {"unchanged"}, f'"{gate}": its SARIF calls {states} what the baseline holds')
        shutil.copy(os.path.join(tree, "data", "act1", "Wall2.dt1"), os.path.join(tree, "data", "act1", "new.dt1"))
        failed = run(gate, tree)
        check(failed.returncode == 3, f'"{gate}" passes a new act file')
        named = [l.strip() for l in failed.stderr.splitlines() if l.startswith("  ")]
        check(named == ["Data\\Act1\\New.dt1"], f'"{gate}" names {named}, not the new file alone')
        os.remove(os.path.join(tree, "data", "act1", "new.dt1"))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
