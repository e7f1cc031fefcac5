// The pictures' page, with scripts: tables sorted by any column, each
// picture's views switched in place, and, on a fixing run's page, the
// place to decide the fix: another replacement for an act index (one of
// its next nearest, or any cell of the swatch), an index, a file or tiles
// kept, every fixed view recoloured at once from the pictures the run
// wrote, and the map saved for --map with the command to run with it.
// Without scripts the page is its table, its pictures and their links.
"use strict";
(() => {
  const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));
  const el = (tag, props = {}, ...children) => {
    const e = Object.assign(document.createElement(tag), props);
    for (const c of children) e.append(c);
    return e;
  };

  // A table sorts by the column whose heading is clicked (or given Enter):
  // numbers largest first, names from A, again to turn the order round; a
  // cell's data-v, where it has one, is the number it sorts by.
  function sortable(table) {
    for (const th of table.tHead.rows[0].cells) {
      th.tabIndex = 0;
      const sort = () => {
        const body = table.tBodies[0], col = th.cellIndex;
        const now = th.getAttribute("aria-sort");
        const down = now ? now === "ascending" : th.dataset.num !== undefined;
        for (const h of th.parentNode.children) h.removeAttribute("aria-sort");
        th.setAttribute("aria-sort", down ? "descending" : "ascending");
        const key = (row) => {
          const c = row.cells[col];
          return c.dataset.v !== undefined ? Number(c.dataset.v) : c.textContent;
        };
        const rows = Array.from(body.rows);
        rows.sort((a, b) => {
          const x = key(a), y = key(b);
          const o = x < y ? -1 : x > y ? 1 : 0;
          return down ? -o : o;
        });
        for (const row of rows) body.appendChild(row);
      };
      th.addEventListener("click", sort);
      th.addEventListener("keydown", (ev) => { if (ev.key === "Enter" || ev.key === " ") { ev.preventDefault(); sort(); } });
    }
  }
  // A cell that is a number sorts as one.
  for (const c of $$("table.fix td:not([data-v])")) if (c.textContent !== "" && Number.isFinite(Number(c.textContent))) c.dataset.v = c.textContent;
  for (const t of $$("#files, table.fix")) sortable(t);

  const dataNode = document.getElementById("page-data");
  const data = dataNode ? JSON.parse(dataNode.textContent) : { palettes: [], maps: [], files: [], command: null };
  const fixing = data.maps.length > 0;
  // A fix table's map, by the name it carries: its place among the maps.
  for (const t of $$("table.fix")) t.dataset.place = data.maps.findIndex((m) => m.name === t.dataset.map);
  const first = 225, count = 30;

  // ---- The choices: one replacement an act index a map, the keeps. ----
  const choice = data.maps.map((m) => m.replacement.slice());
  const keepFile = data.files.map((f) => f.excluded);
  const keepTiles = data.files.map(() => new Set());
  let threshold = 10;

  const colourOf = (p, v) => {
    const h = data.palettes[p].colours.substr(6 * v, 6);
    return [parseInt(h.substr(0, 2), 16), parseInt(h.substr(2, 2), 16), parseInt(h.substr(4, 2), 16)];
  };
  const hex = (p, v) => "#" + data.palettes[p].colours.substr(6 * v, 6);
  // The palettes a map's difference is measured in: its own, or all it is shared by.
  const measuredIn = (m) => (data.maps[m].shared ? data.maps[m].across : data.maps[m].palette >= 0 ? [data.maps[m].palette] : []);
  // The difference of replacing act index 225 + k by v in map m: the largest
  // across its palettes, null when v is no candidate there (or unknown).
  function difference(m, k, v) {
    if (v === first + k) return 0;
    const ps = measuredIn(m);
    if (!ps.length || ps.some((p) => !data.palettes[p].differences)) return null;
    let largest = 0;
    for (const p of ps) {
      const d = data.palettes[p].differences[k][v];
      if (d < 0) return null;
      largest = Math.max(largest, d);
    }
    // A shared map takes only an index of one colour in every palette.
    if (ps.length > 1 && ps.some((p) => hex(p, v) !== hex(ps[0], v))) return null;
    return largest;
  }
  const deltaText = (d) => (d === null ? "" : d.toFixed(2));

  function chipOf(p, v) {
    const chip = el("span", { className: "chip" });
    if (p >= 0) chip.style.background = hex(p, v);
    return [chip, String(v)];
  }

  // ---- The fix tables: candidates, keep, the swatch, the marking. ----
  let selected = null;  // the row whose replacement a swatch cell sets
  function refreshRows(m) {
    for (const table of $$(`table.fix[data-place="${m}"]`)) {
      const p = Number(table.closest("section").dataset.palette);
      for (const row of table.tBodies[0].rows) {
        const idx = Number(row.dataset.index), k = idx - first, r = choice[m][k];
        const cell = row.querySelector("td.replacement");
        cell.dataset.v = r;
        cell.replaceChildren(...(r === idx ? ["kept"] : chipOf(p, r)));
        const d = r === idx ? null : difference(m, k, r);
        const dcell = row.querySelector("td.delta");
        dcell.dataset.v = d === null ? 0 : d;
        dcell.textContent = r === idx ? "keep" : deltaText(d);
        const across = data.maps[m].across;
        const cells = Array.from(row.cells).slice(4, 4 + across.length);
        let worst = -1, worstAt = -1;
        cells.forEach((c, i) => {
          const one = r === idx ? null : data.palettes[across[i]].differences[k][r];
          c.dataset.v = one === null ? 0 : one;
          c.textContent = r === idx ? "keep" : deltaText(one);
          c.classList.remove("largest");
          if (one !== null && one > worst) { worst = one; worstAt = i; }
        });
        if (worstAt >= 0) {
          cells[worstAt].classList.add("largest");
          cells[worstAt].replaceChildren(el("strong", { textContent: cells[worstAt].textContent }));
        }
        row.classList.toggle("bad", d !== null && d > threshold);
        dcell.classList.toggle("bad", d !== null && d > threshold);
        row.classList.toggle("changed", r !== data.maps[m].replacement[k]);
        for (const b of $$(".candidate button, button.keep-index", row))
          b.setAttribute("aria-pressed", String(Number(b.dataset.v) === r));
      }
    }
  }
  function choose(m, k, v) {
    if (v !== first + k && difference(m, k, v) === null && measuredIn(m).length) return false;
    choice[m][k] = v;
    refreshRows(m);
    scheduleRedraw();
    return true;
  }
  function select(row) {
    if (selected) selected.setAttribute("aria-selected", "false");
    for (const s of $$(".swatch.choosing")) s.classList.remove("choosing");
    selected = row;
    if (!row) return;
    row.setAttribute("aria-selected", "true");
    const swatch = row.closest("section").querySelector(".swatch");
    swatch.classList.add("choosing");
    const m = Number(row.closest("table").dataset.place), k = Number(row.dataset.index) - first;
    for (const s of swatch.children) s.classList.toggle("chosen", Number(s.dataset.v) === choice[m][k]);
  }
  if (fixing) {
    for (const table of $$("table.fix")) {
      const m = Number(table.dataset.place);
      for (const row of table.tBodies[0].rows) {
        const k = Number(row.dataset.index) - first;
        row.tabIndex = 0;
        row.setAttribute("aria-selected", "false");
        row.title = "Click or press Enter, then a cell of the swatch above, to choose any replacement";
        for (const span of $$("span.candidate", row)) {
          const b = el("button", { type: "button", title: "Replace with this one" });
          b.dataset.v = span.dataset.v;
          b.append(...span.childNodes);
          span.append(b);
          b.addEventListener("click", (ev) => { ev.stopPropagation(); choose(m, k, Number(b.dataset.v)); });
        }
        const keep = el("button", { type: "button", className: "keep-index", textContent: "keep",
                                    title: "Keep this act index: its pixels stay as they are" });
        keep.dataset.v = first + k;
        keep.addEventListener("click", (ev) => { ev.stopPropagation(); choose(m, k, first + k); });
        row.querySelector("td.nearest").append(" ", keep);
        row.addEventListener("click", () => select(row));
        row.addEventListener("keydown", (ev) => {
          if (ev.target === row && (ev.key === "Enter" || ev.key === " ")) { ev.preventDefault(); select(row); }
          if (ev.key === "Escape") select(null);
        });
      }
    }
    for (const section of $$("section[data-palette]")) {
      const swatch = section.querySelector(".swatch");
      for (const cell of swatch.children) {
        cell.tabIndex = 0;
        cell.setAttribute("role", "button");
        const pick = () => {
          if (!selected || selected.closest("section") !== section) return;
          const m = Number(selected.closest("table").dataset.place), k = Number(selected.dataset.index) - first;
          if (choose(m, k, Number(cell.dataset.v))) select(selected);
        };
        cell.addEventListener("click", pick);
        cell.addEventListener("keydown", (ev) => { if (ev.key === "Enter" || ev.key === " ") { ev.preventDefault(); pick(); } });
      }
    }
  }

  // ---- Each file's pictures: views, scale, before and after, zoom, keeps. ----
  const keys = {};  // by picture path: the PNG's bytes (base64) and what each entry draws
  window.dt1census_keys = (path, png, entries) => { keys[path] = { png, entries }; };

  function bytesOf(b64) {
    const s = atob(b64), out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
    return out;
  }
  // The entry of each pixel of a keyed sheet: its PNG's rows inflated (8-bit
  // indexed, every row unfiltered, as the tool writes them); null otherwise.
  async function entriesOf(b64) {
    const png = bytesOf(b64), view = new DataView(png.buffer);
    let at = 8, width = 0, height = 0;
    const idat = [];
    while (at + 12 <= png.length) {
      const length = view.getUint32(at), type = String.fromCharCode(...png.subarray(at + 4, at + 8));
      if (type === "IHDR") {
        width = view.getUint32(at + 8);
        height = view.getUint32(at + 12);
        if (png[at + 16] !== 8 || png[at + 17] !== 3 || png[at + 20] !== 0) return null;
      }
      if (type === "IDAT") idat.push(png.subarray(at + 8, at + 8 + length));
      at += 12 + length;
    }
    const rows = new Uint8Array(await new Response(new Blob(idat).stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer());
    if (rows.length !== height * (width + 1)) return null;
    const out = new Uint8Array(width * height);
    for (let y = 0; y < height; ++y) {
      if (rows[y * (width + 1)] !== 0) return null;
      out.set(rows.subarray(y * (width + 1) + 1, (y + 1) * (width + 1)), y * width);
    }
    return { width, height, pixels: out };
  }

  const marked = [255, 0, 255];
  // The colour index v takes in a view: "marked" (act pixels magenta, the
  // rest in the first palette) or a palette's place; null for a colour the
  // keyed sheet can't stand for (an index the palette leaves undefined).
  function viewColour(view, v) {
    if (view === "marked") {
      if (v >= first && v < first + count) return marked;
      if (!data.palettes.length || v >= data.palettes[0].defined) return null;
      const c = colourOf(0, v);
      return c[0] === 255 && c[1] === 0 && c[2] === 255 ? [254, 0, 255] : c;
    }
    if (v >= data.palettes[view].defined) return null;
    return colourOf(view, v);
  }
  // The file's fixed copy as the current choices make it, in `view`, as
  // RGBA: the pixels the tool draws its fixed copy's picture with.
  function preview(f, view) {
    const file = data.files[f], sheet = file.sheet;
    if (!sheet) return null;
    const entries = keys[file.section].entries, m = file.map;
    const tables = [[], []];  // [kept][entry]
    for (let e = 0; e < entries.length; ++e) {
      const [v, faded] = entries[e];
      for (const kept of [0, 1]) {
        let rgba;
        if (v === -1) rgba = [0, 0, 0, 0];
        else if (v === -2) rgba = [0, 0, 0, 255];
        else {
          const act = v >= first && v < first + count;
          const r = act && !kept ? choice[m][v - first] : v;
          const c = viewColour(view, r);
          if (!c) return null;
          rgba = [c[0], c[1], c[2], faded ? 96 : 255];
        }
        tables[kept][e] = rgba;
      }
    }
    const out = new Uint8ClampedArray(sheet.width * sheet.height * 4);
    const whole = keepFile[f];
    const keptTile = file.cells.map((_, t) => whole || keptByRun(file, t) || keepTiles[f].has(t));
    for (let i = 0; i < sheet.pixels.length; ++i) {
      const t = sheet.tileOf[i];
      const c = tables[t >= 0 && keptTile[t] ? 1 : 0][sheet.pixels[i]];
      out[4 * i] = c[0]; out[4 * i + 1] = c[1]; out[4 * i + 2] = c[2]; out[4 * i + 3] = c[3];
    }
    return out;
  }
  const keptByRun = (file, t) => file.kept.some(([a, b]) => t >= a && t <= b);

  const decoded = (f) => data.files[f].decoding || (data.files[f].decoding = (async () => {
    const file = data.files[f];
    if (!file.keys) return false;
    await new Promise((done) => {
      const s = el("script", { src: file.keys.split("/").map(encodeURIComponent).join("/") });
      s.onload = s.onerror = done;
      document.body.append(s);
    });
    if (!keys[file.section]) return false;
    const sheet = await entriesOf(keys[file.section].png);
    if (!sheet) return false;
    sheet.tileOf = new Int32Array(sheet.width * sheet.height).fill(-1);
    file.cells.forEach(([x, y, w, h], t) => {
      for (let yy = y; yy < y + h && yy < sheet.height; ++yy) sheet.tileOf.fill(t, yy * sheet.width + x, yy * sheet.width + Math.min(x + w, sheet.width));
    });
    file.sheet = sheet;
    return true;
  })());

  const pictures = [];  // each file's picture and what it shows
  for (const section of $$("section.file")) {
    const f = Number(section.dataset.file), file = data.files[f];
    const pic = section.querySelector(".pic");
    if (!pic) continue;
    const img = pic.querySelector("img");
    const views = section.querySelector(".views");
    const state = { f, section, pic, img, canvas: null, view: null, after: false, scale: 1, buttons: [] };
    pictures.push(state);
    // What each view button shows: which palette, before or after the fix.
    const path = (b) => decodeURIComponent(b.dataset.src);
    if (views) {
      views.hidden = false;
      const links = pic.nextElementSibling;
      if (links && links.classList.contains("links")) links.hidden = true;
      for (const b of $$("button", views)) {
        const src = path(b);
        let view = "marked", after = false;
        file.views.forEach((v, p) => { if (v === src) view = p; });
        file.fixedViews.forEach((v, p) => { if (v === src) { view = p; after = true; } });
        if (src === file.fixedMarked) after = true;
        Object.assign(b.dataset, { view, after });
        state.buttons.push(b);
        b.addEventListener("click", () => show(state, b));
      }
    }
    // A file the fix takes whose copy has no picture yet has after views all the same.
    if (file.fixable && file.keys && views) {
      const has = (view) => state.buttons.some((b) => b.dataset.after === "true" && b.dataset.view === String(view));
      for (const view of ["marked", ...data.palettes.map((_, p) => p)]) {
        if (has(view) || (view !== "marked" && !file.views[view])) continue;
        const b = el("button", { type: "button", textContent: view === "marked" ? "Fixed, act pixels marked" : "Fixed, in " + data.palettes[view].name });
        Object.assign(b.dataset, { view, after: true, src: "" });
        views.append(b, " ");
        state.buttons.push(b);
        b.addEventListener("click", () => show(state, b));
      }
    }
    // Before and after, in the palette shown; the scale; keeping the file.
    const tools = el("div", { className: "zoom" });
    if (fixing && file.fixable) {
      const toggle = el("button", { type: "button", className: "before-after", textContent: "Before / after",
                                    title: "The file as it is, or as the fix chosen makes it" });
      toggle.addEventListener("click", () => {
        const now = state.buttons.find((b) => b.getAttribute("aria-pressed") === "true");
        const view = now ? now.dataset.view : "marked", after = !(now && now.dataset.after === "true");
        const to = state.buttons.find((b) => b.dataset.view === view && b.dataset.after === String(after));
        if (to) show(state, to);
      });
      tools.append(toggle, " ");
    }
    for (const s of [1, 2, 4]) {
      const b = el("button", { type: "button", textContent: s + "\u00d7", title: "Each pixel " + s + " screen pixels a side" });
      b.dataset.scale = s;
      b.addEventListener("click", () => scaleTo(state, s));
      tools.append(b, " ");
    }
    if (fixing && file.fixable) {
      const box = el("input", { type: "checkbox", className: "keep-file" });
      box.addEventListener("change", () => { keepFile[f] = box.checked; markKept(state); scheduleRedraw(); });
      tools.append(" ", el("label", {}, box, " Keep this file as it is"));
    } else if (file.excluded) {
      tools.append(" ", el("span", { className: "excluded", textContent: "Kept: excluded by --exclude" }));
    }
    pic.parentNode.insertBefore(tools, pic);
    // Each tile of the list: kept by a click.
    const list = section.querySelector(".tiles");
    if (fixing && file.fixable && list) {
      for (const span of $$("span[data-tile]", list)) {
        const t = Number(span.dataset.tile);
        const box = el("input", { type: "checkbox", className: "keep-tile", title: "Keep this tile's act pixels" });
        if (keptByRun(file, t)) { box.checked = box.disabled = true; box.title = "Kept by the map's tile lines"; }
        box.addEventListener("change", () => {
          if (box.checked) keepTiles[f].add(t); else keepTiles[f].delete(t);
          markKept(state);
          scheduleRedraw();
        });
        span.prepend(el("label", {}, box, " keep "));
      }
    }
    // A tile's zoom, by a click on it.
    for (const t of $$(".t", pic)) {
      if (t.classList.contains("act")) t.tabIndex = 0;
      const zoom = (ev) => { ev.preventDefault(); zoomTile(state, Number(t.dataset.tile)); };
      t.addEventListener("click", zoom);
      t.addEventListener("keydown", (ev) => { if (ev.key === "Enter") zoom(ev); });
    }
    markKept(state);
    // Pixel-exact from the start: a whole scale, large enough to read the tile numbers.
    scaleTo(state, firstScale(state));
  }

  function markKept(state) {
    const f = state.f, file = data.files[f];
    for (const t of $$(".t", state.pic)) {
      const n = Number(t.dataset.tile);
      t.classList.toggle("kept", keepFile[f] || keptByRun(file, n) || keepTiles[f].has(n));
    }
  }

  // The smallest whole scale at which the tile numbers fit their cells, or
  // the largest that fits the page if that is more; 8 at most.
  function firstScale(state) {
    const file = data.files[state.f];
    if (!file.width) return 1;
    const room = Math.max(200, state.section.clientWidth - 4);
    let scale = Math.max(1, Math.min(4, Math.floor(room / file.width)));
    for (const [, , w, h] of file.cells) {
      const digits = String(file.cells.length - 1).length;
      while (scale < 8 && ((h + 2) * scale < 14 || (w + 2) * scale < 7 * digits + 6)) ++scale;
    }
    return scale;
  }
  function scaleTo(state, s) {
    state.scale = s;
    const file = data.files[state.f];
    if (!file.width) return;
    state.pic.style.maxWidth = "none";
    for (const e of [state.img, state.canvas]) {
      if (!e) continue;
      e.style.maxWidth = "none";
      e.style.width = file.width * s + "px";
      e.style.height = file.height * s + "px";
    }
    const wrap = state.pic.parentNode.classList.contains("scroll") ? state.pic.parentNode : null;
    if (!wrap) {
      const w = el("div", { className: "scroll" });
      w.style.overflowX = "auto";
      state.pic.parentNode.insertBefore(w, state.pic);
      w.append(state.pic);
    }
    for (const b of $$(".zoom button[data-scale]", state.section)) b.setAttribute("aria-pressed", String(Number(b.dataset.scale) === s));
    requestAnimationFrame(() => crowd(state));
  }
  // A tile number that would cover another is hidden (its tile's zoom and
  // hover still say it); the rest stay readable.
  // Each number is held against those shown near it only (a grid of 64
  // pixels), so that a file of thousands of tiles costs no more than its tiles.
  function crowd(state) {
    const grid = new Map(), size = 64;
    let hid = false;
    for (const b of $$(".t b", state.pic)) {
      b.classList.remove("hidden");
      const r = b.getBoundingClientRect();
      const text = { left: r.left, top: r.top, right: r.left + b.scrollWidth, bottom: r.top + Math.max(r.height, 12) };
      const keys = [];
      for (let gx = Math.floor(text.left / size); gx <= Math.floor(text.right / size); ++gx)
        for (let gy = Math.floor(text.top / size); gy <= Math.floor(text.bottom / size); ++gy) keys.push(gx + "," + gy);
      const near = keys.flatMap((k) => grid.get(k) || []);
      if (near.some((o) => text.left < o.right && o.left < text.right && text.top < o.bottom && o.top < text.bottom)) {
        b.classList.add("hidden");
        hid = true;
      } else {
        for (const k of keys) (grid.get(k) || grid.set(k, []).get(k)).push(text);
      }
    }
    state.pic.classList.toggle("crowded", hid);
  }

  async function show(state, b) {
    for (const o of state.buttons) o.setAttribute("aria-pressed", String(o === b));
    if (b.dataset.src) state.pic.href = state.img.src = b.dataset.src;
    state.img.alt = b.textContent;
    state.view = b.dataset.view === "marked" ? "marked" : Number(b.dataset.view);
    state.after = b.dataset.after === "true";
    await draw(state);
  }
  // The shown view, recoloured from the choices when it is one after the fix.
  async function draw(state) {
    const usePreview = state.after && data.files[state.f].fixable && (await decoded(state.f));
    const rgba = usePreview ? preview(state.f, state.view) : null;
    if (!rgba) {
      if (state.canvas) state.canvas.hidden = true;
      state.img.hidden = false;
      return;
    }
    const sheet = data.files[state.f].sheet;
    if (!state.canvas) {
      state.canvas = el("canvas", { className: "preview", width: sheet.width, height: sheet.height });
      state.img.after(state.canvas);
      scaleTo(state, state.scale);
    }
    const ctx = state.canvas.getContext("2d");
    ctx.imageSmoothingEnabled = false;
    ctx.putImageData(new ImageData(rgba, sheet.width, sheet.height), 0, 0);
    state.canvas.hidden = false;
    state.img.hidden = true;
    state.rgba = rgba;
  }
  let pending = null;
  function scheduleRedraw() {
    if (pending) return;
    pending = Promise.resolve().then(async () => {
      pending = null;
      for (const s of pictures) if (s.after) await draw(s);
      updateCommands();
    });
  }

  // The tile alone, below its cell's label strip.
  function zoomTile(state, t) {
    const [x, top, w, cellHeight] = data.files[state.f].cells[t];
    const y = top + data.labelHeight, h = Math.max(1, cellHeight - data.labelHeight);
    let box = state.section.querySelector(".zoomed");
    if (!box) {
      box = el("div", { className: "zoomed" });
      state.section.querySelector(".scroll").after(box);
    }
    const scale = Math.max(1, Math.min(16, Math.floor(512 / Math.max(w, h))));
    const c = el("canvas", { width: w * scale, height: h * scale });
    const ctx = c.getContext("2d");
    ctx.imageSmoothingEnabled = false;
    const source = state.canvas && !state.canvas.hidden ? state.canvas : state.img;
    ctx.drawImage(source, x, y, w, h, 0, 0, w * scale, h * scale);
    const close = el("button", { type: "button", textContent: "Close" });
    close.addEventListener("click", () => box.remove());
    const title = state.pic.querySelector(`.t[data-tile="${t}"]`).title;
    box.replaceChildren(el("p", { textContent: title + " (" + scale + "\u00d7) " }, close), c);
    close.focus();
  }

  // ---- The map the page saves, and the command to run with it. ----
  function rangesText(tiles) {
    const sorted = Array.from(tiles).sort((a, b) => a - b), out = [];
    for (let i = 0; i < sorted.length;) {
      let j = i;
      while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) ++j;
      out.push(j > i ? sorted[i] + "-" + sorted[j] : String(sorted[i]));
      i = j + 1;
    }
    return out.join(",");
  }
  function mapText() {
    const lines = [];
    const several = data.command.several;
    const one = data.maps.length === 1 && data.maps[0].palette >= 0 ? data.palettes[data.maps[0].palette].name : "";
    lines.push("# The map chosen on the pictures' page of dt1census" + (one ? ", in palette " + one : "") + ": give it to --map");
    data.maps.forEach((m, i) => {
      if (several) lines.push("", "palette\t" + m.name + (m.default ? "\tdefault" : ""));
      const across = m.shared ? m.across : [];
      lines.push("ActIndex\tRed\tGreen\tBlue\tReplacement\tRed\tGreen\tBlue\tDeltaE" + across.map((p) => "\tDeltaE " + data.palettes[p].name).join(""));
      const own = m.shared ? -1 : m.palette, replacementIn = m.shared ? (across.length ? across[0] : -1) : m.palette;
      for (let k = 0; k < count; ++k) {
        const v = first + k, r = choice[i][k];
        const rgb = (p, x) => (p >= 0 ? colourOf(p, x).join("\t") : "\t\t");
        const d = r === v ? "keep" : deltaText(difference(i, k, r));
        const each = across.map((p) => "\t" + (r === v ? "keep" : deltaText(data.palettes[p].differences[k][r])));
        lines.push([v, rgb(own, v), r, rgb(replacementIn, r), d].join("\t") + each.join(""));
      }
    });
    const tiles = data.command.tileLines.map(([pattern, t]) => "tile\t" + pattern + "\t" + t);
    data.files.forEach((file, f) => {
      if (!file.fixable) return;
      if (keepFile[f] && file.tiles > 0) tiles.push("tile\t" + file.tree + "\t0" + (file.tiles > 1 ? "-" + (file.tiles - 1) : ""));
      else if (keepTiles[f].size) tiles.push("tile\t" + file.tree + "\t" + rangesText(keepTiles[f]));
    });
    if (tiles.length) lines.push("", ...tiles);
    return lines.join("\n") + "\n";
  }
  // A word as the system's shell takes it.
  function quoted(word) {
    if (data.command.windows) return /^[A-Za-z0-9_\\/.:=,+-]+$/.test(word) ? word : '"' + word + '"';
    return /^[A-Za-z0-9_\/.:=,+-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
  }
  let mapPath = null;
  function commandFor(option, dir) {
    return [...data.command.words, "--map", mapPath ? mapPath.value : "dt1_map.txt", option, dir].map(quoted).join(" ");
  }
  function updateCommands() {
    if (!mapPath) return;
    document.getElementById("command-fix").textContent = commandFor("--fix", data.command.fix);
    document.getElementById("command-in-place").textContent = commandFor("--fix-in-place", data.command.backup);
  }
  if (fixing && data.command) {
    const save = el("button", { type: "button", id: "save-map", textContent: "Save the map" });
    save.addEventListener("click", () => {
      const url = URL.createObjectURL(new Blob([mapText()], { type: "text/plain" }));
      const a = el("a", { href: url, download: "dt1_map.txt" });
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    });
    const limit = el("input", { type: "number", id: "threshold", value: "10", min: "0", step: "0.5" });
    limit.addEventListener("input", () => {
      const v = Number(limit.value);
      if (Number.isFinite(v)) { threshold = v; data.maps.forEach((_, m) => refreshRows(m)); }
    });
    mapPath = el("input", { type: "text", id: "map-path", value: "dt1_map.txt", size: 40 });
    mapPath.addEventListener("input", updateCommands);
    const box = el("div", { className: "decide", id: "decide" },
      el("h2", { textContent: "Decide the fix" }),
      el("p", { textContent: "Choose another replacement in a palette's table below (one of the next nearest, or " +
        "select the row and click any cell of the swatch), keep an index, a file or its tiles; every fixed view " +
        "shows the result at once. Then save the map and run the command." }),
      el("p", {}, el("label", {}, "Mark differences past ", limit), " (CIEDE2000)"),
      el("p", {}, save, " ", el("label", {}, "saved as (from the start directory) ", mapPath)),
      el("p", { textContent: "Fixed copies, in the fix's directory:" }), el("pre", { id: "command-fix" }),
      el("p", { textContent: "Or in place, the originals kept in the backup directory (--undo puts them back):" }),
      el("pre", { id: "command-in-place" }));
    const after = document.getElementById("files");
    after.after(box);
    updateCommands();
    // A link to the page's #decide lands here, made after the page loaded.
    if (location.hash === "#decide") box.scrollIntoView();
  }

  // For a test, or a person at the console: the state and its results.
  window.dt1census_page = {
    mapText,
    // Every picture the fix takes decoded: the page itself decodes each
    // only when one of its views after the fix is first shown.
    get ready() { return Promise.all(pictures.map((s) => (data.files[s.f].fixable ? decoded(s.f) : null))); },
    async preview(f, view) {
      await decoded(f);
      const rgba = preview(f, view);
      if (!rgba) return null;
      let s = "";
      for (let i = 0; i < rgba.length; i += 8192) s += String.fromCharCode(...rgba.subarray(i, i + 8192));
      return btoa(s);
    },
    shown: () => pictures.map((s) => ({ file: s.f, canvas: !!(s.canvas && !s.canvas.hidden), scale: s.scale })),
  };
})();
