// The page: keeps the versions of the open DiskFile's bytes and shows what
// vfimg's core (the module made by createVfimg) says about them. Every
// change is a call that returns new bytes; undo goes back one version.
"use strict";

const $ = (id) => document.getElementById(id);

const state = {
  vfimg: null,        // the core's module
  heapAtStart: 0,     // its memory when new, to notice a grown one
  fileName: "",
  versions: [],       // [{bytes, label}], the last one current
  savedAt: -1,        // the version last downloaded (or opened)
  image: 1,
  listing: null,
  slot: -1,           // the chosen file
  sort: {key: "slot", dir: 1},
  pending: [],        // files to put in: {name, data, binary, mode}
  cursor: -1,         // the cluster named under the map
  bits: [],
};

const current = () => state.versions[state.versions.length - 1].bytes;
const changed = () => state.versions.length - 1 !== state.savedAt;

function say(text) {
  $("status").textContent = text;
  $("error").hidden = true;
}

function complain(text) {
  $("error").textContent = text;
  $("error").hidden = false;
}

// The page asks for nothing over any network. Without fetch, the core's
// loader decodes its embedded WebAssembly itself instead of trying to fetch
// its data: URL (which the Content-Security-Policy refuses).
window.fetch = undefined;

async function startModule() {
  state.vfimg = await createVfimg();
  state.heapAtStart = state.vfimg.HEAPU8.length;
  state.bits = state.vfimg.attributeBits();
}

// A module whose memory grew for a large input is replaced by a new one, so
// the tab gives that memory back.
async function renewModuleIfGrown() {
  if (state.vfimg.HEAPU8.length > 4 * state.heapAtStart) await startModule();
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// ---- opening

async function openFile(file) {
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    complain(`${file.name} could not be read: ${e.message}`);
    return;
  }
  const refusal = refuseReason(bytes);
  if (refusal) {
    bytes = null;
    await renewModuleIfGrown();
    complain(`${file.name} is not a DiskFile: ${refusal}`);
    return;
  }
  if (changed() && !confirm("The open DiskFile has changes that were not downloaded. Open another one?")) return;
  state.fileName = file.name;
  state.versions = [{bytes, label: "opened"}];
  state.savedAt = 0;
  state.image = 1;
  state.slot = -1;
  state.cursor = -1;
  state.pending = [];
  render();
  say(`Opened ${file.name}: ${state.layout.images.length} image(s).`);
}

// Why the bytes are no DiskFile the page can open, or "" when they are one.
function refuseReason(bytes) {
  if (bytes.length === 0) return "the file is empty";
  const layout = state.vfimg.layout(bytes);
  if (layout.images.some((image) => image.whole)) return "";
  return layout.problems.length ? layout.problems.join("; ") : "no image found";
}

function openNew(bytes, name, label) {
  state.fileName = name;
  state.versions = [{bytes, label}];
  state.savedAt = -1;
  state.image = 1;
  state.slot = -1;
  render();
}

// ---- changes and undo

// Takes a call's result: new bytes become a new version (also after a
// failure, when a command changed something before it stopped).
function commit(result, label) {
  const bytes = result.bytes;
  const grew = bytes && !sameBytes(bytes, current());
  if (grew) state.versions.push({bytes, label});
  if (result.ok) say(grew ? `${label}: done.` : `${label}: nothing changed.`);
  else complain(`${label}: ${result.message.trim() || "failed"}`);
  render();
  return result.ok;
}

function undo() {
  if (state.versions.length < 2) return;
  const undone = state.versions.pop();
  if (state.savedAt >= state.versions.length) state.savedAt = -1;
  render();
  say(`Undone: ${undone.label}.`);
}

function download() {
  saveBlob(new Blob([current()], {type: "application/octet-stream"}), state.fileName);
  state.savedAt = state.versions.length - 1;
  renderButtons();
  say(`Downloaded ${state.fileName}.`);
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// ---- rendering

function render() {
  state.layout = state.vfimg.layout(current());
  const count = state.layout.images.length;
  if (state.image > count) state.image = Math.max(1, count);
  state.listing = JSON.parse(state.vfimg.listing(current(), state.image));
  if (state.listing.ok && !state.listing.entries.some((e) => e.slot === state.slot)) state.slot = -1;
  for (const id of ["images-section", "files", "put-section", "check-section", "map-section"]) $(id).hidden = false;
  // Once a DiskFile is open, one dropped anywhere but on the put-in zone opens.
  $("open-zone").hidden = true;
  renderImages();
  renderFiles();
  renderPending();
  renderFindings();
  renderMap();
  renderButtons();
}

function renderButtons() {
  $("undo-button").disabled = state.versions.length < 2;
  $("undo-button").textContent = state.versions.length < 2 ? "Undo" : `Undo ${state.versions[state.versions.length - 1].label}`;
  $("download-button").disabled = state.versions.length === 0;
  $("download-button").textContent = changed() ? "Download (changed)" : "Download";
}

function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function renderImages() {
  $("file-name").textContent = state.fileName;
  const body = $("images-table").tBodies[0];
  body.replaceChildren();
  for (const image of state.layout.images) {
    const tr = document.createElement("tr");
    const chosen = image.number === state.image;
    tr.setAttribute("aria-selected", String(chosen));
    const td = document.createElement("td");
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = image.number;
    b.setAttribute("aria-pressed", String(chosen));
    b.setAttribute("aria-label", `Image ${image.number}${chosen ? ", chosen" : ""}`);
    b.addEventListener("click", () => chooseImage(image.number));
    td.appendChild(b);
    tr.appendChild(td);
    tr.addEventListener("click", (e) => { if (e.target === tr || e.target.tagName === "TD") chooseImage(image.number); });
    cell(tr, image.name ?? "", "name");
    cell(tr, image.media ?? "");
    cell(tr, image.protected ? "protected" : "writable");
    cell(tr, `${image.size} bytes`, "num");
    body.appendChild(tr);
  }
  const chosen = state.layout.images[state.image - 1];
  $("image-name").value = chosen && chosen.name ? chosen.name : "";
  for (const p of state.layout.problems) say(`Warning: ${p}`);
}

function chooseImage(n) {
  state.image = n;
  state.slot = -1;
  state.cursor = -1;
  render();
  say(`Image ${n} chosen.`);
}

function sortedEntries() {
  const {key, dir} = state.sort;
  return [...state.listing.entries].sort((a, b) => {
    const x = a[key], y = b[key];
    const order = typeof x === "number" ? x - y : String(x).localeCompare(String(y));
    return order * dir || a.slot - b.slot;
  });
}

function faultySlots() {
  return new Set(state.listing.ok ? state.listing.findings.filter((f) => f.slot >= 0 && !f.note).map((f) => f.slot) : []);
}

function renderFiles() {
  const body = $("files-table").tBodies[0];
  body.replaceChildren();
  const l = state.listing;
  $("files-text").textContent = l.ok ? l.files : "";
  if (!l.ok) {
    $("volume-label").textContent = "";
    $("volume-letters").textContent = "";
    $("free-clusters").textContent = "";
    complain(`Image ${state.image} does not mount: ${l.message.trim()}`);
    renderChosen();
    return;
  }
  $("volume-label").textContent = l.volume.label;
  $("volume-letters").textContent = l.volume.letters ?? "";
  $("free-clusters").textContent = l.volume.free;
  setBoxes($("volume-boxes"), "volume", l.volume.attribute ?? 0);
  const faulty = faultySlots();
  for (const e of sortedEntries()) {
    const tr = document.createElement("tr");
    tr.dataset.slot = e.slot;
    if (e.deleted) tr.classList.add("deleted");
    if (faulty.has(e.slot)) tr.classList.add("fault");
    const chosen = e.slot === state.slot;
    tr.setAttribute("aria-selected", String(chosen));
    const td = document.createElement("td");
    td.className = "name";
    const b = document.createElement("button");
    b.type = "button";
    b.className = "entry";
    b.textContent = e.name;
    b.setAttribute("aria-pressed", String(chosen));
    b.setAttribute("aria-label", `${e.hostName}${e.deleted ? " (deleted)" : ""}${faulty.has(e.slot) ? ", has a problem" : ""}`);
    b.addEventListener("click", () => chooseFile(e.slot));
    td.appendChild(b);
    tr.appendChild(td);
    tr.addEventListener("click", (ev) => { if (ev.target.tagName === "TD") chooseFile(e.slot); });
    cell(tr, e.mark === " " ? "" : e.mark);
    cell(tr, e.letters, "name");
    cell(tr, e.clusters, "num");
    cell(tr, e.sectors, "num");
    cell(tr, e.bytes, "num");
    body.appendChild(tr);
  }
  for (const th of $("files-table").tHead.rows[0].cells) {
    th.setAttribute("aria-sort", th.dataset.key === state.sort.key ? (state.sort.dir > 0 ? "ascending" : "descending") : "none");
  }
  renderChosen();
}

function chosenEntry() {
  return state.listing && state.listing.ok ? state.listing.entries.find((e) => e.slot === state.slot) : undefined;
}

function chooseFile(slot) {
  state.slot = state.slot === slot ? -1 : slot;
  renderFiles();
  renderMap();
  const e = chosenEntry();
  if (e) {
    const first = state.listing.map.cells.findIndex((c) => c.slot === e.slot && c.position === 0);
    if (first >= 0) showCluster(first);
  }
  const button = document.querySelector(`#files-table tr[data-slot="${slot}"] button`);
  if (button) button.focus();
}

function renderChosen() {
  const e = chosenEntry();
  const live = e && !e.deleted;
  $("chosen").textContent = e ? `Chosen: ${e.hostName}${e.deleted ? " (deleted)" : ""}, ${e.bytes} bytes` +
      (e.binary ? `, binary from &H${e.loadAddress.toString(16).toUpperCase().padStart(4, "0")}, ${e.binaryLength} bytes` : "")
    : "No file chosen.";
  for (const id of ["load-button", "text-button", "delete-button", "rename-button", "rename-input"]) $(id).disabled = !live;
  $("bload-button").disabled = !live || !e.binary;
  $("attr-boxes").disabled = !e;
  $("attr-button").disabled = !e;
  $("rename-input").value = live ? e.hostName : "";
  setBoxes($("attr-boxes"), "attr", e ? e.attribute : 0);
}

// Check boxes for the attribute letters; D is shown as itself, A is D clear.
function setBoxes(fieldset, prefix, value) {
  if (fieldset.querySelectorAll("input").length === 0) {
    for (const b of state.bits) {
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.id = `${prefix}-${b.letter}`;
      box.dataset.bit = b.bit;
      label.append(box, ` ${b.letter}`);
      fieldset.appendChild(label);
    }
  }
  for (const box of fieldset.querySelectorAll("input")) box.checked = (value & Number(box.dataset.bit)) !== 0;
}

// The attribute the boxes give: the bits without a letter keep their value.
function boxesValue(fieldset, old) {
  let value = old;
  for (const box of fieldset.querySelectorAll("input")) {
    const bit = Number(box.dataset.bit);
    value = box.checked ? value | bit : value & ~bit;
  }
  return value;
}

// ---- taking files out

function takeOut(mode) {
  const e = chosenEntry();
  if (!e) return;
  const r = state.vfimg.take(current(), state.image, e.slot, mode === "text" ? "load" : mode);
  if (!r.ok) {
    complain(`${e.hostName}: ${r.message}`);
    return;
  }
  if (mode === "text") {
    const lineEnd = /Win/.test(navigator.platform) ? "\r\n" : "\n";
    saveBlob(new Blob([state.vfimg.asText(r.data, lineEnd)], {type: "text/plain;charset=utf-8"}), `${e.hostName}.txt`);
  } else {
    saveBlob(new Blob([r.data], {type: "application/octet-stream"}), e.hostName);
  }
  say(`Took out ${e.hostName} (${mode === "bload" ? "BLOAD" : mode === "text" ? "text" : "LOAD"}).`);
}

function zipAll() {
  if (!state.listing.ok) return;
  const members = [];
  const taken = new Set();
  const refused = [];
  for (const e of state.listing.entries) {
    if (e.deleted) continue;
    const r = state.vfimg.take(current(), state.image, e.slot, "load");
    if (!r.ok) { refused.push(`${e.hostName}: ${r.message}`); continue; }
    let name = e.hostName;
    for (let k = 2; taken.has(name); k++) name = `${e.hostName}~${k}`;
    taken.add(name);
    members.push({name, data: r.data});
  }
  const base = state.fileName.replace(/\.[^.]*$/, "") || "diskfile";
  saveBlob(makeZip(members), `${base}-${state.image}.zip`);
  say(`${members.length} file(s) in the ZIP.` + (refused.length ? ` Left out: ${refused.join("; ")}` : ""));
}

// ---- putting files in

async function addPending(files) {
  for (const f of files) {
    state.pending.push({name: f.name, data: new Uint8Array(await f.arrayBuffer()), binary: false, mode: ""});
  }
  renderPending();
  say(`${files.length} file(s) ready to store; check the names, then Store.`);
}

function renderPending() {
  const body = $("put-table").tBodies[0];
  body.replaceChildren();
  $("put-table").hidden = state.pending.length === 0;
  $("store-button").disabled = state.pending.length === 0 || !state.listing || !state.listing.ok;
  const first = new Map();
  const live = new Set(state.listing && state.listing.ok ? state.listing.entries.filter((e) => !e.deleted).map((e) => e.name.slice(0, 6) + e.name.slice(7)) : []);
  state.pending.forEach((p, i) => {
    const packed = state.vfimg.packedName(p.name);
    const tr = document.createElement("tr");
    cell(tr, p.name);
    const td = cell(tr, packed, "name");
    if (first.has(packed)) {
      const note = document.createElement("span");
      note.className = "clash";
      note.textContent = ` same name as ${first.get(packed)}: not stored`;
      td.appendChild(note);
    } else {
      first.set(packed, p.name);
      if (live.has(packed)) td.append(" (replaces the stored file)");
    }
    cell(tr, p.data.length, "num");
    const bin = document.createElement("input");
    bin.type = "checkbox";
    bin.checked = p.binary;
    bin.setAttribute("aria-label", `${p.name} as a binary file (BSAVE)`);
    bin.addEventListener("change", () => { p.binary = bin.checked; });
    tr.appendChild(document.createElement("td")).appendChild(bin);
    const mode = document.createElement("input");
    mode.value = p.mode;
    mode.size = 10;
    mode.placeholder = "P, RE, &HC000";
    mode.setAttribute("aria-label", `${p.name}: mode letters, or start address for BSAVE`);
    mode.addEventListener("input", () => { p.mode = mode.value; });
    tr.appendChild(document.createElement("td")).appendChild(mode);
    const drop = document.createElement("button");
    drop.type = "button";
    drop.textContent = "✕";
    drop.setAttribute("aria-label", `Do not store ${p.name}`);
    drop.addEventListener("click", () => { state.pending.splice(i, 1); renderPending(); });
    tr.appendChild(document.createElement("td")).appendChild(drop);
    body.appendChild(tr);
  });
}

// SAVE with the files as text, then BSAVE with the binary ones: one
// command each, so SAVE's own refusals (a name twice, a write-protected
// file, a full disk) come with its words.
function storePending() {
  let bytes = current();
  let text = "";
  let ok = true;
  for (const binary of [false, true]) {
    const files = state.pending.filter((p) => p.binary === binary);
    if (files.length === 0) continue;
    const r = state.vfimg.store(bytes, state.image, files, binary);
    text += r.message;
    ok = ok && r.ok;
    bytes = r.bytes;
  }
  $("store-text").textContent = text;
  state.pending = [];
  commit({ok, bytes, message: text}, "store");
}

// ---- check and repair

function renderFindings() {
  const list = $("findings");
  list.replaceChildren();
  if (!state.listing.ok) return;
  for (const f of state.listing.findings) {
    const li = document.createElement("li");
    if (f.note) li.className = "note";
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = f.text;
    b.addEventListener("click", () => {
      if (f.image !== state.image && f.image > 0) chooseImage(f.image);
      if (f.slot >= 0 && f.slot !== state.slot) chooseFile(f.slot);
      if (f.cluster >= 0) { showCluster(f.cluster); $("map").focus(); }
    });
    li.appendChild(b);
    list.appendChild(li);
  }
}

function runMaintenance(kind) {
  const r = kind === "chkdsk" ? state.vfimg.repair(current(), state.image)
                              : state.vfimg.clean(current(), state.image, $("clean-fill").value.trim());
  $("check-text").textContent = r.message;
  commit(r, kind === "chkdsk" ? "CHKDSK" : "CLEAN");
}

// ---- the cluster map

const colours = {free: "#ffffff", reserved: "#8c8c8c", lost: "#303030"};

function fileColour(slot) {
  return `hsl(${(slot * 137.508) % 360}, 62%, 62%)`;
}

function mapGeometry() {
  const map = state.listing.map;
  const rows = map.heads * map.perSide;
  const width = Math.max(300, Math.min(1060, $("map-section").clientWidth - 4));
  const size = Math.max(7, Math.floor((width - 34) / map.cylinders));
  return {map, rows, size, left: 30, top: 16};
}

function cellPlace(g, cell) {
  const sub = Math.floor((cell.record - 1) / g.map.sectorsPerCluster);
  const row = cell.head * g.map.perSide + sub;
  return {x: g.left + cell.cylinder * g.size, y: g.top + row * g.size};
}

function renderMap() {
  const canvas = $("map");
  if (!state.listing.ok) {
    canvas.width = 0;
    return;
  }
  const g = mapGeometry();
  canvas.width = g.left + g.map.cylinders * g.size + 2;
  canvas.height = g.top + g.rows * g.size + 2;
  const c = canvas.getContext("2d");
  c.fillStyle = "#fbfbf8";
  c.fillRect(0, 0, canvas.width, canvas.height);
  c.fillStyle = "#333";
  c.font = "10px sans-serif";
  for (let cyl = 0; cyl < g.map.cylinders; cyl += 10) c.fillText(String(cyl), g.left + cyl * g.size, 11);
  for (let h = 0; h < g.map.heads; h++) c.fillText(`H${h}`, 2, g.top + (h * g.map.perSide + 0.5 * g.map.perSide) * g.size + 4);
  const chosen = state.slot;
  const chain = [];
  g.map.cells.forEach((cellInfo, n) => {
    const p = cellPlace(g, cellInfo);
    let fill = cellInfo.use === "file" ? fileColour(cellInfo.slot) : colours[cellInfo.use];
    c.globalAlpha = chosen >= 0 && cellInfo.slot !== chosen ? 0.35 : 1;
    c.fillStyle = fill;
    c.fillRect(p.x, p.y, g.size - 1, g.size - 1);
    c.globalAlpha = 1;
    c.strokeStyle = "#999";
    c.strokeRect(p.x + 0.5, p.y + 0.5, g.size - 2, g.size - 2);
    if (cellInfo.faults.length) {
      c.strokeStyle = "#d00000";
      c.lineWidth = 2;
      c.beginPath();
      c.moveTo(p.x + 1, p.y + 1); c.lineTo(p.x + g.size - 2, p.y + g.size - 2);
      c.moveTo(p.x + g.size - 2, p.y + 1); c.lineTo(p.x + 1, p.y + g.size - 2);
      c.stroke();
      c.lineWidth = 1;
    }
    if (chosen >= 0 && cellInfo.slot === chosen) chain[cellInfo.position] = {n, p};
    if (n === state.cursor) {
      c.strokeStyle = "#f0a000";
      c.lineWidth = 2;
      c.strokeRect(p.x - 1, p.y - 1, g.size + 1, g.size + 1);
      c.lineWidth = 1;
    }
  });
  const steps = chain.filter(Boolean);
  if (steps.length) {
    c.strokeStyle = "#000";
    c.lineWidth = 2;
    c.beginPath();
    steps.forEach(({p}, i) => {
      const x = p.x + g.size / 2, y = p.y + g.size / 2;
      if (i === 0) c.moveTo(x, y); else c.lineTo(x, y);
    });
    c.stroke();
    c.lineWidth = 1;
    c.fillStyle = "#000";
    c.font = `${Math.max(7, g.size - 4)}px sans-serif`;
    steps.forEach(({p}, i) => {
      c.fillText(String(i + 1), p.x + 1, p.y + g.size - 2);
    });
  }
  canvas.setAttribute("aria-label", `Cluster map of image ${state.image}: ${g.map.cells.length} clusters, ` +
    `${g.map.cells.filter((x) => x.use === "free").length} free, ${g.map.cells.filter((x) => x.faults.length).length} with problems`);
  renderLegend();
}

function renderLegend() {
  const legend = $("legend");
  legend.replaceChildren();
  const add = (colour, text) => {
    const span = document.createElement("span");
    const i = document.createElement("i");
    i.style.background = colour;
    span.append(i, text);
    legend.appendChild(span);
  };
  add(colours.free, "free");
  add(colours.reserved, "reserved");
  add(colours.lost, "in use, reached by no file");
  add("linear-gradient(45deg, #fff 40%, #d00000 40% 60%, #fff 60%)", "problem found here");
  add(fileColour(1), "a file (one colour each)");
}

function clusterAt(x, y) {
  const g = mapGeometry();
  return g.map.cells.findIndex((cellInfo) => {
    const p = cellPlace(g, cellInfo);
    return x >= p.x && x < p.x + g.size && y >= p.y && y < p.y + g.size;
  });
}

function describeCluster(n) {
  const cellInfo = state.listing.map.cells[n];
  let text = `Cluster ${n} (H${cellInfo.head} C${cellInfo.cylinder} R${cellInfo.record}): `;
  if (cellInfo.use === "file") {
    const e = state.listing.entries.find((x) => x.slot === cellInfo.slot);
    text += `${e ? e.hostName : "slot " + cellInfo.slot}, cluster ${cellInfo.position + 1} of its chain`;
  } else if (cellInfo.use === "lost") {
    text += `in use but reached by no file (chain from cluster ${cellInfo.lostHead})`;
  } else {
    text += cellInfo.use;
  }
  if (cellInfo.faults.length) text += `; problem: ${cellInfo.faults.join(", ")}`;
  return text;
}

function showCluster(n) {
  if (!state.listing.ok || n < 0 || n >= state.listing.map.cells.length) return;
  state.cursor = n;
  $("map-info").textContent = describeCluster(n);
  renderMap();
}

function mapKeys(ev) {
  if (!state.listing.ok) return;
  const cells = state.listing.map.cells;
  const perCylinder = state.listing.map.heads * state.listing.map.perSide;
  const moves = {ArrowRight: perCylinder, ArrowLeft: -perCylinder, ArrowDown: 1, ArrowUp: -1, Home: -cells.length, End: cells.length};
  if (ev.key === "Enter" && state.cursor >= 0) {
    const slot = cells[state.cursor].slot;
    if (slot >= 0) chooseFile(slot);
    $("map").focus();
    ev.preventDefault();
    return;
  }
  if (!(ev.key in moves)) return;
  ev.preventDefault();
  const start = state.cursor < 0 ? 0 : state.cursor;
  showCluster(Math.max(0, Math.min(cells.length - 1, start + moves[ev.key])));
}

// ---- the new dialog, for a DiskFile or an image

let dialogFor = "diskfile";

function openDialog(kind) {
  dialogFor = kind;
  $("new-title").textContent = kind === "diskfile" ? "New DiskFile" : "Add an image";
  $("new-ok").textContent = kind === "diskfile" ? "Create" : "Add";
  $("new-dialog").showModal();
  $("new-name").focus();
}

function dialogClosed() {
  if ($("new-dialog").returnValue !== "ok") return;
  const media = $("new-media").value, name = $("new-name").value, protect = $("new-protect").checked;
  if (dialogFor === "diskfile") {
    if (changed() && !confirm("The open DiskFile has changes that were not downloaded. Make a new one?")) return;
    const r = state.vfimg.newDiskFile(media, name, protect);
    if (!r.ok) { complain(r.message); return; }
    openNew(r.bytes, `${name.trim() || "new"}.d88`, "new");
    say(`New ${media} DiskFile made; download it to keep it.`);
  } else {
    commit(state.vfimg.addImage(current(), media, name, protect), "add image");
    state.image = state.layout.images.length;
    render();
  }
}

// ---- wiring

function dropZone(zone, onFiles) {
  zone.addEventListener("dragover", (e) => { e.preventDefault(); zone.classList.add("over"); });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    e.stopPropagation();
    zone.classList.remove("over");
    if (e.dataTransfer.files.length) onFiles([...e.dataTransfer.files]);
  });
}

function wire() {
  $("open-input").addEventListener("change", (e) => {
    if (e.target.files.length) openFile(e.target.files[0]);
    e.target.value = "";
  });
  dropZone($("open-zone"), (files) => openFile(files[0]));
  dropZone($("put-zone"), addPending);
  // A DiskFile dropped anywhere else opens.
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    if (e.dataTransfer.files.length) openFile(e.dataTransfer.files[0]);
  });
  $("put-input").addEventListener("change", (e) => { addPending([...e.target.files]); e.target.value = ""; });
  $("new-button").addEventListener("click", () => openDialog("diskfile"));
  $("add-image-button").addEventListener("click", () => openDialog("image"));
  $("new-dialog").addEventListener("close", dialogClosed);
  $("undo-button").addEventListener("click", undo);
  $("download-button").addEventListener("click", download);
  $("load-button").addEventListener("click", () => takeOut("load"));
  $("bload-button").addEventListener("click", () => takeOut("bload"));
  $("text-button").addEventListener("click", () => takeOut("text"));
  $("zip-button").addEventListener("click", zipAll);
  $("delete-button").addEventListener("click", () => {
    const e = chosenEntry();
    if (e) commit(state.vfimg.removeFile(current(), state.image, e.slot), `delete ${e.hostName}`);
  });
  $("rename-button").addEventListener("click", () => {
    const e = chosenEntry();
    if (e) commit(state.vfimg.renameFile(current(), state.image, e.slot, $("rename-input").value.trim()), `rename ${e.hostName}`);
  });
  $("rename-input").addEventListener("keydown", (ev) => { if (ev.key === "Enter") $("rename-button").click(); });
  $("attr-button").addEventListener("click", () => {
    const e = chosenEntry();
    if (e) commit(state.vfimg.setAttribute(current(), state.image, e.slot, boxesValue($("attr-boxes"), e.attribute)), `attributes of ${e.hostName}`);
  });
  $("volume-button").addEventListener("click", () => {
    const v = state.listing.volume;
    commit(state.vfimg.setVolumeAttribute(current(), state.image, boxesValue($("volume-boxes"), v.attribute ?? 0)), "volume attribute");
  });
  $("store-button").addEventListener("click", storePending);
  $("chkdsk-button").addEventListener("click", () => runMaintenance("chkdsk"));
  $("clean-button").addEventListener("click", () => runMaintenance("clean"));
  $("remove-image-button").addEventListener("click", () => commit(state.vfimg.removeImage(current(), state.image), `remove image ${state.image}`));
  $("image-name-button").addEventListener("click", () => commit(state.vfimg.setImageName(current(), state.image, $("image-name").value), "image name"));
  $("image-protect-button").addEventListener("click", () => {
    const image = state.layout.images[state.image - 1];
    commit(state.vfimg.setImageProtect(current(), state.image, !image.protected), "write protection");
  });
  for (const th of $("files-table").tHead.rows[0].cells) {
    th.querySelector("button").addEventListener("click", () => {
      const key = th.dataset.key;
      state.sort = state.sort.key === key ? {key, dir: -state.sort.dir} : {key, dir: 1};
      renderFiles();
    });
  }
  const map = $("map");
  map.addEventListener("mousemove", (e) => {
    if (!state.listing || !state.listing.ok) return;
    const r = map.getBoundingClientRect();
    const n = clusterAt(e.clientX - r.left, e.clientY - r.top);
    if (n >= 0) $("map-info").textContent = describeCluster(n);
    map.title = n >= 0 ? describeCluster(n) : "";
  });
  map.addEventListener("click", (e) => {
    const r = map.getBoundingClientRect();
    const n = clusterAt(e.clientX - r.left, e.clientY - r.top);
    if (n >= 0) {
      showCluster(n);
      const slot = state.listing.map.cells[n].slot;
      if (slot >= 0 && slot !== state.slot) chooseFile(slot);
    }
  });
  map.addEventListener("keydown", mapKeys);
  window.addEventListener("resize", () => { if (state.listing && state.listing.ok) renderMap(); });
  window.addEventListener("beforeunload", (e) => {
    if (state.versions.length && changed()) {
      e.preventDefault();
      e.returnValue = "";
    }
  });
  document.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key === "z" && !/INPUT|TEXTAREA/.test(document.activeElement.tagName)) {
      e.preventDefault();
      undo();
    }
  });
}

// Should the core stop on something it cannot handle, the page says so and
// starts a new core; the DiskFile's versions stay as they were.
function coreFailed(error) {
  complain(`That failed inside vfimg: ${error}. Nothing was changed; the last version is still here.`);
  startModule().catch(() => {});
}

startModule().then(() => {
  window.addEventListener("error", (e) => coreFailed(e.message));
  window.addEventListener("unhandledrejection", (e) => coreFailed(e.reason));
  wire();
  document.body.dataset.ready = "true";
  document.body.dataset.readyMs = String(Math.round(performance.now()));
}, (e) => complain(`The page could not start: ${e}`));
