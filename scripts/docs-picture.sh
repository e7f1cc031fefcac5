#!/usr/bin/env bash
# Makes the pictures the README shows: docs/treegroups0-tiles.png, one
# file's picture from a --pictures run on a copy of the example tree, and
# docs/page.png, its page with a palette and a fix, as headless Chromium
# shows it at 1280 x 900, and docs/decide.png, the same page at the
# palette's table where replacements are chosen, the page's script's
# controls in it (both skipped when there is no Chromium).
#   scripts/docs-picture.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/run-example.sh" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$here/example/data" "$work/"
(cd "$work" && "$here/build/dt1census" --pictures pictures >/dev/null 2>&1)
mkdir -p "$here/docs"
cp "$work/pictures/Data/Treegroups0.DT1.png" "$here/docs/treegroups0-tiles.png"
echo "made $here/docs/treegroups0-tiles.png"
# A palette of distinct colours, the same every time.
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 37 + 11) % 256 for i in range(768)))" > "$work/act1.pal"
(cd "$work" && "$here/build/dt1census" --pictures page --fix fixed --palette act1.pal >/dev/null 2>&1)
chromium="$(command -v chromium || command -v chromium-browser || true)"
if [ -n "$chromium" ]; then
    sandbox=()
    [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
    "$chromium" --headless --disable-gpu "${sandbox[@]}" --hide-scrollbars --window-size=1280,900 \
        --user-data-dir="$work/profile" --virtual-time-budget=5000 --screenshot="$here/docs/page.png" \
        "file://$work/page/index.html" >/dev/null 2>&1
    echo "made $here/docs/page.png"
    # Deciding: a replacement chosen and a row selected, through the page's
    # script, driven by puppeteer-core (./run-tests.sh installs it).
    modules="$here/build/browser/node_modules"
    if [ -d "$modules/puppeteer-core" ] && command -v node >/dev/null; then
        node -e '
const [modules, chromium, page, shot, root] = process.argv.slice(1);
const puppeteer = require(modules + "/puppeteer-core");
(async () => {
  const b = await puppeteer.launch({ executablePath: chromium, headless: true, args: root === "0" ? ["--no-sandbox"] : [] });
  const tab = await b.newPage();
  await tab.setViewport({ width: 1280, height: 900 });
  await tab.goto("file://" + page);
  await tab.evaluate(() => window.dt1census_page.ready);
  await tab.click("table.fix tr[data-index=\"226\"] .candidate:nth-of-type(3) button");
  await tab.click("table.fix tr[data-index=\"228\"] td.delta");
  await tab.evaluate(() => window.scrollTo(0, document.querySelector("#palette-act1 h2").offsetTop - 8));
  await tab.screenshot({ path: shot });
  await b.close();
})();' "$modules" "$chromium" "$work/page/index.html" "$here/docs/decide.png" "$(id -u)"
        echo "made $here/docs/decide.png"
    fi
fi
