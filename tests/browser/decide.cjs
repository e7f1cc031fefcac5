// Drives Debian's headless Chromium (puppeteer-core) over a fixing run's
// pictures' page opened from the disk, as a person deciding the fix would:
// clicks and keys choose replacements and keeps, a heading sorts, the
// threshold marks, the map is saved by its button; then reports, as JSON,
// what the page shows: the saved map, the commands, each fixed view's
// preview pixels, and the layout at 800, 1280 and 2560 pixels.
//   node decide.cjs NODE_MODULES CHROMIUM PAGE DOWNLOADS OUT.json [SCREENSHOT.png]
"use strict";
const path = require("path");
const fs = require("fs");
const [modules, chromium, page, downloads, out, screenshot] = process.argv.slice(2);
const puppeteer = require(path.join(modules, "puppeteer-core"));

// What a page's layout gets wrong: headings broken inside a word or wider
// than their cell, the page wider than the window, tile numbers that cover
// each other; and how many tile numbers each file shows.
function measure() {
  const problems = [];
  const rectsOf = (node, from, to) => {
    const r = document.createRange();
    r.setStart(node, from);
    r.setEnd(node, to);
    return Array.from(r.getClientRects()).filter((q) => q.width > 0);
  };
  for (const th of document.querySelectorAll("#files th, table.fix th")) {
    const walker = document.createTreeWalker(th, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const m of n.textContent.matchAll(/[^\s\u00ad]+(\u00ad[^\s\u00ad]+)*/g)) {
        const tops = new Set(rectsOf(n, m.index, m.index + m[0].length).map((q) => Math.round(q.top)));
        if (tops.size > 1) problems.push("broken heading word: " + m[0].replace(/\u00ad/g, ""));
      }
    }
    if (th.scrollWidth > th.clientWidth + 1) problems.push("heading wider than its cell: " + th.textContent);
  }
  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth) problems.push("the page scrolls sideways: " + root.scrollWidth);
  const labels = {};
  for (const section of document.querySelectorAll("section.file")) {
    const shown = [];
    const all = section.querySelectorAll(".pic .t b");
    for (const b of all) {
      if (b.classList.contains("hidden")) continue;
      const r = rectsOf(b.firstChild, 0, b.firstChild.length)[0];
      for (const o of shown)
        if (r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom)
          problems.push("tile numbers overlap in " + section.id + ": " + b.textContent);
      shown.push(r);
    }
    labels[section.querySelector("h2").textContent] = shown.length + " of " + all.length;
  }
  return { problems, labels };
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
           ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
  });
  const report = { errors: [] };
  try {
    const tab = await browser.newPage();
    tab.on("pageerror", (e) => report.errors.push(e.message));
    tab.on("requestfailed", (r) => report.errors.push("failed to load " + r.url()));
    tab.on("request", (r) => { if (!r.url().startsWith("file:") && !r.url().startsWith("blob:") && !r.url().startsWith("data:")) report.errors.push("not the run's own file: " + r.url()); });
    const cdp = await tab.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await tab.setViewport({ width: 1280, height: 900 });
    await tab.goto("file://" + page, { waitUntil: "load" });
    await tab.evaluate(() => window.dt1census_page.ready);
    const settle = () => tab.evaluate(() => new Promise((r) => setTimeout(r, 50)));

    // The first fix table: 225 takes its second next nearest, by a click.
    const row = (index) => `table.fix[data-place="0"] tr[data-index="${index}"]`;
    await tab.click(row(225) + " .candidate:nth-of-type(2) button");
    // 226 takes index 100, by keys alone: the row, then the swatch's cell.
    await tab.focus(row(226));
    await tab.keyboard.press("Enter");
    await tab.evaluate(() => {
      const t = document.querySelector('table.fix[data-place="0"]');
      t.closest("section").querySelector('.swatch span[data-v="100"]').focus();
    });
    await tab.keyboard.press("Enter");
    // 227 is kept.
    await tab.click(row(227) + " button.keep-index");
    // A file kept whole, and a tile of another, by their boxes.
    await tab.evaluate(() => {
      for (const s of document.querySelectorAll("section.file"))
        if (s.querySelector("h2").textContent.endsWith("Keep.dt1")) s.querySelector("input.keep-file").click();
    });
    await tab.evaluate(() => {
      for (const s of document.querySelectorAll("section.file"))
        if (s.querySelector("h2").textContent.endsWith("Tiles.dt1")) s.querySelector("input.keep-tile").focus();
    });
    await tab.keyboard.press("Space");
    await settle();
    report.chosen = await tab.evaluate(() =>
      Array.from(document.querySelectorAll('table.fix[data-place="0"] tbody tr'), (r) => r.dataset.index + ":" + r.querySelector("td.replacement").dataset.v + ":" + r.querySelector("td.delta").textContent).slice(0, 3));

    // Sorting by the difference, largest first, then the other way.
    const sortBy = async (col) => {
      await tab.click(`table.fix[data-place="0"] thead th:nth-child(${col})`);
      return tab.evaluate(() => Array.from(document.querySelectorAll('table.fix[data-place="0"] tbody td.delta'), (c) => Number(c.dataset.v)));
    };
    report.sorted = [await sortBy(3), await sortBy(3)];
    report.sortedIndex = await tab.evaluate(() => {
      document.querySelector('table.fix[data-place="0"] thead th:nth-child(1)').click();
      return Array.from(document.querySelectorAll('table.fix[data-place="0"] tbody tr'), (r) => Number(r.dataset.index));
    });
    // Marked past the threshold the person types.
    const marked = async (value) => {
      await tab.click("#threshold", { clickCount: 3 });
      await tab.keyboard.type(value);
      return tab.evaluate(() => Array.from(document.querySelectorAll('table.fix[data-place="0"] tbody tr'),
                                           (r) => [Number(r.querySelector("td.delta").dataset.v), r.classList.contains("bad")]));
    };
    report.marked = { "0": await marked("0"), "100": await marked("100") };

    // Before and after: the first fixable file's after view is the preview's canvas.
    await tab.evaluate(() => document.querySelector("section.file button.before-after").click());
    await settle();
    report.shown = await tab.evaluate(() => window.dt1census_page.shown()[0]);
    // At 1x, 2x and 4x the preview is that many screen pixels a picture's
    // pixel, never smoothed; a click on a tile zooms on it alone.
    report.scales = await tab.evaluate(async () => {
      const section = document.querySelector("section.file"), out = [];
      const canvas = section.querySelector("canvas.preview");
      for (const s of [1, 2, 4]) {
        section.querySelector(`.zoom button[data-scale="${s}"]`).click();
        out.push(canvas.clientWidth / canvas.width);
      }
      out.push(getComputedStyle(canvas).imageRendering);
      section.querySelector('.pic .t[data-tile="1"]').click();
      const zoomed = section.querySelector(".zoomed canvas");
      const data = JSON.parse(document.getElementById("page-data").textContent);
      const cell = data.files[Number(section.dataset.file)].cells[1];
      out.push(zoomed ? [zoomed.width / cell[2], zoomed.height / (cell[3] - data.labelHeight)] : null);
      return out;
    });

    // The map, saved by its button.
    const before = new Set(fs.readdirSync(downloads));
    await tab.click("#save-map");
    // Done once the file is there and Chromium's partial file is gone (the
    // two are side by side for a moment on a busy machine).
    const done = () => {
      const names = fs.readdirSync(downloads).filter((n) => !before.has(n));
      return names.length > 0 && names.every((n) => !n.endsWith(".crdownload"));
    };
    for (let i = 0; i < 300 && !done(); ++i) await new Promise((r) => setTimeout(r, 100));
    const saved = fs.readdirSync(downloads).filter((n) => !before.has(n));
    report.savedAs = saved;
    report.map = saved.length ? fs.readFileSync(path.join(downloads, saved[0]), "utf8") : "";
    report.commands = await tab.evaluate(() => [document.getElementById("command-fix").textContent,
                                                 document.getElementById("command-in-place").textContent]);

    // Every fixed view's pixels, as the page previews them.
    report.previews = await tab.evaluate(async () => {
      const data = JSON.parse(document.getElementById("page-data").textContent), out = [];
      for (let f = 0; f < data.files.length; ++f) {
        const file = data.files[f];
        if (!file.fixable || !file.keys) continue;
        for (const view of ["marked", ...data.palettes.map((_, p) => p)])
          out.push({ tree: file.tree, section: file.section, view: view === "marked" ? "" : data.palettes[view].name,
                     rgba: await window.dt1census_page.preview(f, view) });
      }
      return out;
    });

    report.layout = {};
    for (const width of [800, 1280, 2560]) {
      await tab.setViewport({ width, height: 900 });
      await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      report.layout[width] = await tab.evaluate(measure);
    }
    if (screenshot) {
      await tab.setViewport({ width: 1280, height: 900 });
      await tab.evaluate(() => document.getElementById("decide").scrollIntoView());
      await tab.screenshot({ path: screenshot });
      // And the sections of the files, from the first, for a person to look at.
      await tab.evaluate(() => document.querySelector("section.file").scrollIntoView());
      await tab.screenshot({ path: screenshot.replace(/\.png$/, "-files.png"), fullPage: false });
    }
  } catch (e) {
    report.errors.push(String(e && e.stack || e));
  } finally {
    await browser.close();
  }
  fs.writeFileSync(out, JSON.stringify(report));
})();
