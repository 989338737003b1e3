"use strict";
// The Tarvelo console: client state, the two request functions, the pages and
// every button and form. Plain script under a strict Content-Security-Policy:
// no inline handlers, no eval, every value put into markup goes through esc().

// ---------------------------------------------------------------------------
// Client state

const CLIENT_VERSION = "1.8.0";
const vornToken = document.querySelector('meta[name="vorn-token"]')?.getAttribute("content") || "";

let appState = { profiles: [], servers: [], settings: {} };
let running = {};
let dataDir = "";
let tab = "home";
let selectedProfile = "";
let selectedServer = "";
let detectedJava = [];
let requestsState = { enabled: false, port: 0, pending: [] };
let fileLists = {};
let versions = ["26.3", "1.21.11", "1.21.10", "1.21.8", "1.21.1", "1.20.1"];
let searchHits = [];
let searchType = "mod";
let searchText = "";

// Last replies kept so a re-render shows them at once instead of flashing
// empty until the next poll answers.
let fileListsFor = "";
// What "mods" says about each content file ("folder/name" -> details), the
// duplicate-mod warnings, and the updates found by the last check (file name -> update).
let fileDetails = {};
let fileWarnings = [];
let modUpdates = {};
let lastLog = { id: "", text: "", crash: null };
let lastAuth = null;
let lastJob = null;
let actionRunning = false;
// When the console asked each server to stop; a forced stop is offered once
// a stop has not ended the server within FORCE_STOP_AFTER.
const stopAskedAt = {};
const FORCE_STOP_AFTER = 60000;
// What the last "Host as server" copied, shown on the new server's page.
let hostedSummary = null;
// Modrinth projects for mods that crashes named as missing: ID → {project,
// title}, null when Modrinth has none, "pending" while asked.
const missingModOffers = {};

const TITLES = {
  home: "Overview",
  profiles: "Play & profiles",
  explore: "Mods & modpacks",
  servers: "Server hosting",
  remote: "Connect anywhere",
  vorn: "In-game Tarvelo",
  settings: "Launcher settings",
};
const CONTENT_KINDS = ["mods", "shaderpacks", "resourcepacks"];
const LOADERS = [
  ["vanilla", "Vanilla Java"],
  ["fabric", "Fabric"],
  ["forge", "Forge (native support pending)"],
  ["neoforge", "NeoForge (native support pending)"],
  ["quilt", "Quilt (native support pending)"],
];
const SERVER_KINDS = [
  ["purpur", "Purpur"],
  ["paper", "Paper"],
  ["fabric", "Fabric"],
  ["vanilla", "Vanilla"],
  ["custom", "Custom JAR"],
];
const SEARCH_TYPES = [
  ["mod", "Mods"],
  ["modpack", "Modpacks"],
  ["shader", "Shaders"],
];
const TYPE_ICONS = { mod: "⚒", modpack: "▣", shader: "☀" };
const MINECRAFT_EULA = "https://aka.ms/MinecraftEULA";
const PLAYIT_SITE = "https://playit.gg";

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------
// Normalisation: older state files may hold null where a list belongs.

function isPlainObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function objectList(v) {
  return Array.isArray(v) ? v.filter(isPlainObject) : [];
}

function normalizeState(s) {
  const m = isPlainObject(s) ? s : {};
  return {
    ...m,
    profiles: objectList(m.profiles),
    servers: objectList(m.servers),
    settings: isPlainObject(m.settings) ? m.settings : {},
  };
}

function chosenProfile() {
  const list = appState.profiles;
  return list.find((p) => p.id === selectedProfile) || list[0] || null;
}

function chosenServer() {
  const list = appState.servers;
  return list.find((s) => s.id === selectedServer) || list[0] || null;
}

function isLive(id) {
  const r = running[id];
  return isPlainObject(r) && r.running === true;
}

// ---------------------------------------------------------------------------
// Talking to the launcher

// `record`: a successful read whose object has an "error" member of its own
// (the native job, a server's log), which is data, not a failure.
async function readReply(res, record = false) {
  let data;
  try {
    data = await res.json();
  } catch {
    throw new Error("Invalid launcher response");
  }
  const error = !(record && res.ok) && isPlainObject(data) && data.error ? String(data.error) : "";
  if (!res.ok || error) throw new Error(error || "HTTP " + res.status);
  return data;
}

async function api(path, body, options = {}) {
  const init = { method: options.method || "POST", headers: { "X-Vorn-Token": vornToken } };
  if (options.file) {
    init.body = body;  // the browser sets the multipart type with its boundary
  } else {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body === undefined ? {} : body);
  }
  return readReply(await fetch("/api/" + path, init));
}

async function query(path, { record = false } = {}) {
  return readReply(await fetch("/api/" + path), record);
}

function upload(path, file, params) {
  const form = new FormData();
  form.append("file", file, file.name);
  return api(path + "?" + new URLSearchParams(params).toString(), form, { file: true });
}

// ---------------------------------------------------------------------------
// Markup helpers

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function esc(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

function escLines(value) {
  return esc(value).replace(/\r?\n/g, "<br>");
}

function options(pairs, selected) {
  return pairs
    .map(([value, label]) => `<option value="${esc(value)}"${value === selected ? " selected" : ""}>${esc(label)}</option>`)
    .join("");
}

// The profile's own version first, then the offered ones, without repeats.
function versionOptions(current) {
  const list = [];
  for (const v of [current, ...versions]) if (typeof v === "string" && v && !list.includes(v)) list.push(v);
  return options(list.map((v) => [v, v]), current);
}

function grouped(n) {
  const value = Number(n);
  return Number.isFinite(value) ? new Intl.NumberFormat("en-US").format(value) : "0";
}

function externalLink(href, label, cls = "") {
  return `<a class="${esc(cls)}" href="${esc(href)}" target="_blank" rel="noopener noreferrer">${esc(label)}</a>`;
}

// ---------------------------------------------------------------------------
// Notifications and the dialog

function toast(message, bad) {
  const el = document.createElement("div");
  el.className = bad ? "toast bad" : "toast";
  el.setAttribute("role", bad ? "alert" : "status");
  el.textContent = message;
  const box = $("toasts");
  box.append(el);
  raiseToasts(box);
  setTimeout(() => el.remove(), 6500);
}

// The toast area is a manual popover: re-showing it puts it on top of the
// top layer, so a message stays readable above an open modal dialog.
function raiseToasts(box) {
  if (!box.showPopover) return;
  if (box.matches(":popover-open")) box.hidePopover();
  box.showPopover();
}

// Runs `work` (a request that downloads for the profile or server `id`) and
// keeps one status line up to date with how its downloads come along.
async function withDownloads(id, work) {
  const line = document.createElement("div");
  line.className = "toast";
  line.id = "downloadProgress";
  line.setAttribute("role", "status");
  let done = false;
  (async () => {
    while (!done) {
      await new Promise((resolve) => setTimeout(resolve, 400));
      let text = "";
      try {
        text = downloadText(await query("download/progress?id=" + encodeURIComponent(id)));
      } catch {
        text = "";  // the next look may answer
      }
      if (done || !text) continue;
      line.textContent = "Downloading " + text;
      if (!line.isConnected) {
        $("toasts").append(line);
        raiseToasts($("toasts"));
      }
    }
  })();
  try {
    return await work();
  } finally {
    done = true;
    line.remove();
  }
}

function modal(title, fields, submitLabel) {
  $("dialogForm").innerHTML = `
    <h2 class="dialog-title">${esc(title)}</h2>
    <div class="dialog-fields">${fields}</div>
    <div class="dialog-actions">
      <button type="button" class="btn ghost" data-close>Cancel</button>
      <button type="submit" class="btn primary">${esc(submitLabel)}</button>
    </div>`;
  $("dialog").showModal();
}

// ---------------------------------------------------------------------------
// Reading the workspace, navigation, rendering

async function sync(paint = true) {
  const data = await query("state");
  if (!isPlainObject(data) || data.version !== CLIENT_VERSION) {
    throw new Error("Version mismatch: this is not Tarvelo " + CLIENT_VERSION +
      ". Close all old Tarvelo processes before reopening.");
  }
  appState = normalizeState(data.state);
  running = isPlainObject(data.running) ? data.running : {};
  dataDir = typeof data.dataDir === "string" ? data.dataDir : "";
  if (!appState.profiles.some((p) => p.id === selectedProfile)) selectedProfile = appState.profiles[0]?.id || "";
  if (!appState.servers.some((s) => s.id === selectedServer)) selectedServer = appState.servers[0]?.id || "";
  if (paint) render();
}

function switchTab(next) {
  tab = next;
  for (const b of document.querySelectorAll("[data-tab]")) b.classList.toggle("active", b.dataset.tab === tab);
  $("breadcrumb").textContent = TITLES[tab] || TITLES.home;
  window.scrollTo(0, 0);
  render();  // also refreshes the server log and the file lists
  if (tab === "profiles" || tab === "servers" || tab === "settings") loadJava().catch((e) => toast(e.message, true));
  if (tab === "remote") reloadRequestsView().catch((e) => toast(e.message, true));
  if (tab === "vorn") loadVornStatus();
  if (tab === "profiles" || tab === "settings") refreshNative();
}

const VIEWS = {
  home: homeView,
  profiles: profilesView,
  explore: exploreView,
  servers: serversView,
  remote: remoteView,
  vorn: vornView,
  settings: settingsView,
};

function render() {
  appState = normalizeState(appState);
  const view = VIEWS[tab] || homeView;
  $("content").innerHTML = view();
  paintNative();
  if (tab === "profiles") {
    fillJavaChoices();
    if (fileListsFor === chosenProfile()?.id) paintFiles();
    loadFiles();
  }
  if (tab === "servers" || tab === "settings") fillJavaChoices();
  if (tab === "servers") {
    if (lastLog.id === chosenServer()?.id) {
      paintLog(lastLog.text);
      paintCrash($("serverCrash"), lastLog.crash, "server");
    }
    refreshLog().catch((e) => console.warn("Server log:", e.message));
    loadBackups().catch((e) => toast(e.message, true));
  }
}

// ---------------------------------------------------------------------------
// Views

function profileCard(p) {
  const selected = p.id === chosenProfile()?.id;
  return `
    <article class="card profile-card${selected ? " selected" : ""}" data-action="choose-profile" data-id="${esc(p.id)}">
      <div class="card-top">
        <div class="tile-icon" aria-hidden="true">${p.loader === "vanilla" ? "◇" : "✦"}</div>
        <span class="tag tag-accent">${esc(p.loader)}</span>
      </div>
      <h3 class="card-title">${esc(p.name)}</h3>
      <p class="muted">Minecraft ${esc(p.minecraft)}</p>
      <div class="tags">
        <span class="tag">${esc(p.ram)} MB</span>
        <span class="tag">FOV ${esc(p.fov)}</span>
        ${p.pack ? `<span class="tag tag-cyan">${esc(p.pack)}</span>` : ""}
      </div>
      <p class="card-note">${p.requiredMod ? "◈ TarveloSettings required" : "No companion mod required"}</p>
      ${p.loader === "vanilla" || p.loader === "fabric"
        ? `<button type="button" class="btn ghost small" data-action="host-profile" data-id="${esc(p.id)}">Host as server</button>`
        : ""}
      <div class="card-foot">${selected ? '<span class="chosen">SELECTED ✓</span>' : '<span class="choose">Select →</span>'}</div>
    </article>`;
}

function homeView() {
  const profiles = appState.profiles;
  const servers = appState.servers;
  const p = chosenProfile();
  return `
    <section class="hero">
      <div class="hero-text">
        <span class="eyebrow">Minecraft Java Edition · local launcher</span>
        <h1>Every world you play, ready in one place.</h1>
        <p>Keep tuned game profiles, pull mods and modpacks from Modrinth, and host servers for your friends — all from this machine, with nothing to sign up for.</p>
        <div class="hero-actions">
          <button type="button" class="btn primary" data-action="home-play">▶ Play &amp; profiles</button>
          <button type="button" class="btn ghost" data-action="home-explore">Browse mods &amp; modpacks</button>
        </div>
      </div>
      <div class="hero-art" aria-hidden="true"><div class="orb"></div><div class="cube">◆</div></div>
    </section>
    <div class="grid three metrics">
      <div class="card metric">
        <span class="metric-label">Game profiles</span>
        <strong class="metric-value" id="metricProfiles">${profiles.length}</strong>
        <span class="muted">ready to play</span>
      </div>
      <div class="card metric">
        <span class="metric-label">Hosted servers</span>
        <strong class="metric-value" id="metricServers">${servers.length}</strong>
        <span class="muted" id="metricRunning">${runningCount()} currently running</span>
      </div>
      <div class="card metric">
        <span class="metric-label">Selected profile</span>
        <strong class="metric-value metric-text">${p ? esc(p.name) : "None"}</strong>
        <span class="muted">${p ? `${esc(p.minecraft)} · ${esc(p.loader)}` : "Create a profile to start"}</span>
      </div>
    </div>
    <div class="section-head">
      <h2>Your profiles</h2>
      <button type="button" class="btn small" data-action="new-profile">+ New profile</button>
    </div>
    <div class="grid three">${profiles.slice(0, 3).map(profileCard).join("") ||
      '<div class="card empty-state"><p>No profiles yet.</p></div>'}</div>
    <div class="grid two">
      <article class="card link-card" data-action="home-remote">
        <div class="tile-icon" aria-hidden="true">⇄</div>
        <div><h3 class="card-title">Connect anywhere</h3><p class="muted">Let friends outside your network reach your server through a Playit tunnel, and approve their start requests.</p></div>
        <span class="link-arrow" aria-hidden="true">→</span>
      </article>
      <article class="card link-card" data-action="home-vorn">
        <div class="tile-icon" aria-hidden="true">◈</div>
        <div><h3 class="card-title">In-game Tarvelo</h3><p class="muted">Register the TarveloSettings companion mod and open it in game with Right Shift.</p></div>
        <span class="link-arrow" aria-hidden="true">→</span>
      </article>
    </div>`;
}

function runningCount() {
  return appState.servers.filter((s) => isLive(s.id)).length;
}

function profilesView() {
  const p = chosenProfile();
  if (!p) {
    return `
      <div class="page-head"><h1>Play &amp; profiles</h1></div>
      <div class="card empty-state">
        <div class="tile-icon big" aria-hidden="true">▶</div>
        <p class="muted">A profile holds a game version, a mod loader and your Java and memory settings.</p>
        <button type="button" class="btn primary" data-action="new-profile">Create your first profile</button>
      </div>`;
  }
  const official = appState.settings.launchMode === "official";
  return `
    <div class="page-head">
      <div><h1>Play &amp; profiles</h1><p class="muted">Choose a profile, tune it and play.</p></div>
      <button type="button" class="btn small" data-action="new-profile">+ New profile</button>
    </div>
    <div class="grid three">${appState.profiles.map(profileCard).join("")}</div>
    <div class="section-head">
      <h2>${esc(p.name)}</h2>
      <div class="button-row">
        <button type="button" class="btn ghost small" data-action="profile-folder">Open game folder</button>
        <button type="button" class="btn danger small" data-action="profile-delete">Remove profile</button>
      </div>
    </div>
    <div class="grid two">
      <form name="profileForm" class="card form-card" novalidate>
        <h3 class="card-title">Profile settings</h3>
        <label class="field">Name<input name="name" value="${esc(p.name)}" maxlength="80" autocomplete="off"></label>
        <div class="field-row">
          <label class="field">Minecraft version<select name="minecraft">${versionOptions(p.minecraft)}</select></label>
          <label class="field">Loader<select name="loader">${options(LOADERS, p.loader)}</select></label>
        </div>
        <label class="field">Java path<input name="java" list="javaChoices" value="${esc(p.java)}" placeholder="Blank: Tarvelo provides the Java this version needs" autocomplete="off"></label>
        <datalist id="javaChoices"></datalist>
        <div class="java-row">
          <small id="javaCount" class="muted">Click Detect Java to find installed versions.</small>
          <button type="button" class="btn ghost small" data-action="detect-java">Detect Java versions</button>
        </div>
        <div class="field-row three">
          <label class="field">RAM (MB)<input type="number" name="ram" min="1024" max="65536" step="256" value="${esc(p.ram)}"></label>
          <label class="field">FOV<input type="number" name="fov" min="30" max="110" value="${esc(p.fov)}"></label>
          <label class="field">Sensitivity %<input type="number" name="sensitivity" min="0" max="100" value="${esc(p.sensitivity)}"></label>
        </div>
        <label class="check"><input type="checkbox" name="requiredMod"${p.requiredMod ? " checked" : ""}><span>Require TarveloSettings on launcher play</span></label>
        <div class="form-actions"><button type="submit" class="btn primary">Save profile</button></div>
      </form>
      <div class="card play-card">
        <h3 class="card-title">Play</h3>
        <p class="muted">${official
          ? "Official launcher mode: Tarvelo prepares this profile as an installation in the official Minecraft Launcher and opens it for you."
          : "Native play: Tarvelo installs the game and launches it directly. Sign in with Microsoft under Launcher settings first."}</p>
        <button type="button" class="btn play" data-action="play">${official ? "▶ Prepare &amp; open Minecraft Launcher" : "▶ PLAY TARVELO (Native)"}</button>
        <div class="job">
          <div class="job-head">
            <div id="nativeState" class="job-state">Preparing native launch status...</div>
            <button type="button" id="nativeStop" class="btn danger small" data-action="stop-game" hidden>■ Stop game</button>
          </div>
          <div id="nativeCrash"></div>
          <pre id="nativeLog" class="job-log"></pre>
        </div>
      </div>
    </div>
    <div class="card">
      <div class="section-head inner"><h3 class="card-title">Profile files</h3>
        <div class="mod-tools">
          <button type="button" class="btn ghost small" data-action="check-updates">Check for updates</button>
          <button type="button" class="btn ghost small" data-action="update-all">Update all</button>
          <a class="btn ghost small" id="exportModpack" href="/api/modpack/export?id=${encodeURIComponent(p?.id || "")}" download>Export modpack</a>
        </div>
      </div>
      <div id="fileWarnings"></div>
      <div class="import-row">
        <select id="fileKind" aria-label="Import type">
          <option value="mods">Mod (.jar)</option>
          <option value="shaderpacks">Shader (.zip)</option>
          <option value="resourcepacks">Resource pack (.zip)</option>
          <option value="modpack">Modrinth modpack (.mrpack)</option>
        </select>
        <input type="file" id="fileImport" accept=".jar,.zip,.mrpack" aria-label="File to import">
        <button type="button" class="btn small" data-action="import-file">Import selected file</button>
      </div>
      <div class="grid three files">
        <div><h4>Mods</h4><div id="list-mods" class="file-list"></div></div>
        <div><h4>Shader packs</h4><div id="list-shaderpacks" class="file-list"></div></div>
        <div><h4>Resource packs</h4><div id="list-resourcepacks" class="file-list"></div></div>
      </div>
    </div>`;
}

function exploreView() {
  const p = chosenProfile();
  const hits = searchHits.map((hit) => `
      <article class="card hit">
        <div class="card-top">
          <div class="tile-icon" aria-hidden="true">${TYPE_ICONS[searchType] || "⚒"}</div>
          <span class="tag tag-accent">${esc(searchType)}</span>
        </div>
        <h3 class="card-title">${esc(hit.title)}</h3>
        <p class="muted hit-text">${esc(String(hit.description ?? "").slice(0, 190))}</p>
        <div class="card-foot">
          <span class="muted">⤓ ${esc(grouped(hit.downloads))}</span>
          <button type="button" class="btn small" data-action="install-project" data-project="${esc(hit.project_id)}">Install compatible</button>
        </div>
      </article>`).join("");
  return `
    <div class="page-head"><div><h1>Mods &amp; modpacks</h1><p class="muted">Search Modrinth and install releases that fit your profile.</p></div></div>
    <div class="card target">
      <div>${p
        ? `Installing into <strong>${esc(p.name)}</strong> <span class="muted">· Minecraft ${esc(p.minecraft)} · ${esc(p.loader)}</span>`
        : '<span class="muted">No profile yet — create one under Play &amp; profiles.</span>'}</div>
      <button type="button" class="btn ghost small" data-action="explore-profiles">Change profile</button>
    </div>
    <div class="search-bar">
      <select id="searchType" aria-label="Content type">${options(SEARCH_TYPES, searchType)}</select>
      <input id="searchText" type="search" value="${esc(searchText)}" placeholder="Search mods, modpacks and shaders" maxlength="100" autocomplete="off" aria-label="Search text">
      <button type="button" class="btn primary" data-action="search">Search catalog</button>
    </div>
    ${hits ? `<div class="grid three">${hits}</div>` : `
      <div class="card empty-state">
        <div class="tile-icon big" aria-hidden="true">✦</div>
        <p class="muted">Search the catalogue to see mods, modpacks and shaders for this profile.</p>
      </div>`}`;
}

function serverCard(s) {
  const selected = s.id === chosenServer()?.id;
  const live = isLive(s.id);
  return `
    <article class="card server-card${selected ? " selected" : ""}" data-action="choose-server" data-id="${esc(s.id)}">
      <div class="card-top">
        <div class="tile-icon" aria-hidden="true">▤</div>
        <span class="tag ${live ? "tag-live" : ""}" data-live="${esc(s.id)}">${live ? "LIVE" : "OFFLINE"}</span>
      </div>
      <h3 class="card-title">${esc(s.name)}</h3>
      <p class="muted">${esc(s.kind)} · Port ${esc(s.port)}</p>
    </article>`;
}

function serversView() {
  const s = chosenServer();
  const head = `
    <div class="page-head">
      <div><h1>Server hosting</h1><p class="muted">Run Minecraft servers on this machine for you and your friends.</p></div>
      <button type="button" class="btn small" data-action="new-server">+ New server</button>
    </div>`;
  if (!s) {
    return head + `
      <div class="card empty-state">
        <div class="tile-icon big" aria-hidden="true">▤</div>
        <p class="muted">No servers yet — create your first one.</p>
      </div>`;
  }
  const live = isLive(s.id);
  return head + `
    <div class="grid three">${appState.servers.map(serverCard).join("")}</div>
    <div class="section-head">
      <h2>${esc(s.name)} <span class="tag ${live ? "tag-live" : ""}" data-state="${esc(s.id)}">${live ? "RUNNING" : "STOPPED"}</span></h2>
      <button type="button" class="btn ghost small" data-action="server-folder">Open server folder</button>
    </div>
    <div class="grid two">
      <form name="serverForm" class="card form-card" novalidate>
        <h3 class="card-title">Server settings</h3>
        <label class="field">Name<input name="name" value="${esc(s.name)}" maxlength="80" autocomplete="off"></label>
        <div class="field-row">
          <label class="field">Software<select name="kind">${options(SERVER_KINDS, s.kind)}</select></label>
          <label class="field">Minecraft version<input name="minecraft" value="${esc(s.minecraft)}" list="versionChoices" autocomplete="off"></label>
        </div>
        <datalist id="versionChoices">${versions.map((v) => `<option value="${esc(v)}"></option>`).join("")}</datalist>
        <div class="field-row">
          <label class="field">RAM (MB)<input type="number" name="ram" min="1024" max="65536" step="256" value="${esc(s.ram)}"></label>
          <label class="field">Minecraft TCP port<input type="number" name="port" min="1024" max="65535" value="${esc(s.port)}"></label>
        </div>
        <label class="field">Java path<input name="java" list="javaChoices" value="${esc(s.java)}" placeholder="Blank: the system Java, or one Tarvelo provides when that is too old" autocomplete="off"></label>
        <datalist id="javaChoices"></datalist>
        <label class="check"><input type="checkbox" name="eula"${s.eula ? " checked" : ""}><span>I accept the ${externalLink(MINECRAFT_EULA, "Minecraft EULA")}</span></label>
        <label class="check"><input type="checkbox" name="restartOnCrash"${s.restartOnCrash ? " checked" : ""}><span>Restart after a crash</span></label>
        <div class="form-actions"><button type="submit" class="btn primary">Save server</button></div>
      </form>
      <div class="stack">
        <div class="card">
          <h3 class="card-title">Server JAR</h3>
          <div class="import-row">
            <input type="file" id="serverJar" accept=".jar" aria-label="Server JAR">
            <button type="button" class="btn small" data-action="import-server-jar">Import server.jar</button>
            <button type="button" class="btn small" data-action="download-server-jar"${live ? " disabled" : ""}>Download server JAR</button>
          </div>
          <p class="muted">Current: <code>${esc(s.jar || "Not installed")}</code></p>
        </div>
        <div class="card">
          <h3 class="card-title">Controls</h3>
          <div class="button-row">
            <button type="button" class="btn primary" data-action="start-server">▶ Start server</button>
            <button type="button" class="btn ghost" data-action="stop-server">■ Stop server</button>
            <button type="button" class="btn danger" data-action="kill-server" id="forceStop"${forceStopOffered(s.id) ? "" : " hidden"}>Force stop</button>
            <button type="button" class="btn danger" data-action="delete-server">Delete listing</button>
          </div>
          <p class="muted">Local players join at <code>127.0.0.1:${esc(s.port)}</code>.</p>
        </div>
      </div>
    </div>
    ${hostedMarkup(s)}
    <div class="card" id="backupsCard">
      <h3 class="card-title">Backups</h3>
      <div class="button-row">
        <button type="button" class="btn small" data-action="backup-now">Back up now</button>
      </div>
      <div id="backupList" class="file-list backups"><p class="muted">Loading backups…</p></div>
      <form name="backupForm" class="inline-form" novalidate>
        <label class="field">Back up every (hours, 0: never)<input type="number" name="backupHours" min="0" max="168" value="${esc(s.backupHours || 0)}"></label>
        <label class="field">Backups to keep (0: the default)<input type="number" name="keepBackups" min="0" max="1000" value="${esc(s.keepBackups || 0)}"></label>
        <button type="submit" class="btn small">Save schedule</button>
      </form>
    </div>
    <div id="serverCrash"></div>
    <div class="card">
      <h3 class="card-title">Live console</h3>
      <pre id="serverConsole" class="console" tabindex="0"></pre>
      <form name="commandForm" class="inline-form">
        <input name="command" maxlength="240" placeholder="say Hello from Tarvelo" autocomplete="off" aria-label="Console command">
        <button type="submit" class="btn small">Send</button>
      </form>
    </div>
    <div class="card">
      <h3 class="card-title">Whitelist</h3>
      <div class="button-row">
        <button type="button" class="btn ghost small" data-action="whitelist-on">Enable whitelist</button>
        <button type="button" class="btn ghost small" data-action="whitelist-off">Disable whitelist</button>
        <button type="button" class="btn ghost small" data-action="whitelist-list">List players</button>
      </div>
      <form name="whitelistForm" class="inline-form">
        <input name="username" maxlength="32" required placeholder="Java or Floodgate username" autocomplete="off" aria-label="Username">
        <button type="submit" class="btn small">Add to whitelist</button>
      </form>
    </div>`;
}

function forceStopOffered(id) {
  return isLive(id) && id in stopAskedAt && Date.now() - stopAskedAt[id] >= FORCE_STOP_AFTER;
}

function hostedMarkup(s) {
  if (!hostedSummary || hostedSummary.serverId !== s.id) return "";
  const list = (title, names) => `
    <div><h4>${esc(title)} (${names.length})</h4>
    ${names.length ? `<ul>${names.map((n) => `<li><code>${esc(n)}</code></li>`).join("")}</ul>` : '<p class="muted">None</p>'}</div>`;
  return `
    <div class="card" id="hostedSummary">
      <h3 class="card-title">Mods from ${esc(hostedSummary.profileName)}</h3>
      <div class="grid three">
        ${list("Copied", hostedSummary.copied)}
        ${list("Skipped (client-only, disabled or the companion mod)", hostedSummary.skipped)}
        ${list("Unknown to Modrinth, left out", hostedSummary.unknown)}
      </div>
    </div>`;
}

function backupRow(b) {
  const name = String(b.name ?? "");
  return `
    <div class="file-row backup-row" data-backup="${esc(name)}">
      <span class="file-name" title="${esc(name)}">${esc(name)}</span>
      <span class="muted">${esc(megabytes(Number(b.bytes) || 0))}</span>
      <span class="muted">${esc(b.created ?? "")}</span>
      <button type="button" class="btn ghost small" data-action="restore-backup" data-name="${esc(name)}">Restore</button>
      <button type="button" class="btn danger small" data-action="delete-backup" data-name="${esc(name)}">Delete</button>
    </div>`;
}

async function loadBackups() {
  const s = chosenServer();
  if (tab !== "servers" || !s) return;
  const id = s.id;
  const r = await query("server/backups?id=" + encodeURIComponent(id));
  const box = $("backupList");
  if (tab !== "servers" || chosenServer()?.id !== id || !box) return;
  const list = objectList(r.backups);
  box.innerHTML = list.length ? list.map(backupRow).join("") : '<p class="muted">No backups yet.</p>';
}

function requestQueueMarkup() {
  const pending = requestsState.pending;
  if (!pending.length) return '<p class="muted empty-line">No pending start requests.</p>';
  return pending.map((r) => `
      <div class="request-row">
        <div class="request-who"><strong>${esc(r.name)}</strong><small class="muted">Requests ${esc(r.serverName)}</small></div>
        <span class="tag tag-warn">WAITING</span>
        <div class="button-row">
          <button type="button" class="btn small" data-action="approve-request" data-id="${esc(r.id)}">Approve &amp; start</button>
          <button type="button" class="btn ghost small" data-action="deny-request" data-id="${esc(r.id)}">Deny</button>
        </div>
      </div>`).join("");
}

function requestStatusText() {
  return requestsState.enabled ? "LISTENING ON " + requestsState.port : "OFFLINE";
}

function remoteView() {
  const s = chosenServer();
  const on = requestsState.enabled;
  const details = s ? `
      <h3 class="card-title">${esc(s.name)} <span class="muted">· ${esc(s.kind)}</span></h3>
      <dl class="facts">
        <div><dt>Local destination</dt><dd><code>127.0.0.1:${esc(s.port)}</code></dd></div>
        <div><dt>State</dt><dd><span class="tag ${isLive(s.id) ? "tag-live" : ""}" data-state-remote="${esc(s.id)}">${isLive(s.id) ? "RUNNING" : "OFFLINE"}</span></dd></div>
      </dl>
      <form name="remoteForm" class="inline-form">
        <input name="publicAddress" value="${esc(s.publicAddress)}" placeholder="example.joinmc.link" autocomplete="off" aria-label="Public address">
        <button type="submit" class="btn small">Save address</button>
      </form>
      ${s.publicAddress ? `
        <div class="address-box">
          <code>${esc(s.publicAddress)}</code>
          <button type="button" class="btn ghost small" data-action="copy-public">Copy friend address</button>
        </div>` : ""}` : `
      <h3 class="card-title">No server yet</h3>
      <p class="muted">Create a server to see where friends connect and to share its address.</p>
      <button type="button" class="btn small" data-action="new-server">Create server</button>`;
  return `
    <div class="page-head"><div><h1>Connect anywhere</h1><p class="muted">Let friends outside your network join your server.</p></div></div>
    <div class="grid two">
      <div class="card">
        <h3 class="card-title">Reach your server through Playit</h3>
        <ol class="steps">
          <li>Start the server and wait until its console reports that it is done.</li>
          <li>Install the Playit agent and sign in to it — it is a separate program.</li>
          <li>Create a Minecraft Java tunnel to local host <code>127.0.0.1</code> and the server's port.</li>
          <li>Share the public address that Playit assigns with your friends.</li>
        </ol>
        <div class="button-row">
          ${externalLink(PLAYIT_SITE, "Playit website ↗", "btn ghost small")}
          <button type="button" class="btn small" data-action="start-playit">Launch installed agent</button>
        </div>
      </div>
      <div class="card">${details}</div>
    </div>
    <div class="card">
      <div class="section-head inner">
        <h3 class="card-title">Start requests</h3>
        <span id="requestStatus" class="tag ${on ? "tag-live" : ""}">${esc(requestStatusText())}</span>
      </div>
      <p class="muted">Friends ask for a server start on a small public page; nothing starts until you approve it here.</p>
      <form name="requestForm" class="inline-form">
        <input type="number" name="port" min="1024" max="65535" value="${esc(requestsState.port || 25570)}" aria-label="Request page port">
        <button type="submit" class="btn small"${on ? " disabled" : ""}>Enable request listener</button>
        ${on ? '<button type="button" class="btn ghost small" data-action="disable-requests">Disable request listener</button>' : ""}
      </form>
      ${on ? `<p>Request page: ${externalLink("http://127.0.0.1:" + requestsState.port + "/", "http://127.0.0.1:" + requestsState.port + "/")}</p>` : ""}
      <p class="muted small-print">Tunnel the request port separately from the gameplay port, so friends can reach this page while the server is still stopped.</p>
      <div id="requestQueue" class="request-queue">${requestQueueMarkup()}</div>
    </div>`;
}

function vornView() {
  const p = chosenProfile();
  return `
    <div class="page-head"><div><h1>In-game Tarvelo</h1><p class="muted">The TarveloSettings companion mod.</p></div></div>
    <div class="grid two">
      <div class="card">
        <h3 class="card-title">What it is</h3>
        <p class="muted">TarveloSettings is an in-game settings mod for Fabric 1.21.11. Register a build you compiled yourself; every play of a profile that requires it installs the verified copy. Open it in game with Right Shift.</p>
        <dl class="facts">
          <div><dt>Profile</dt><dd>${p ? esc(p.name) : "None"}</dd></div>
          <div><dt>Loader</dt><dd>${p ? esc(p.loader) : "—"}</dd></div>
          <div><dt>Version</dt><dd>${p ? esc(p.minecraft) : "—"}</dd></div>
        </dl>
        <div id="vornstatus" class="status-box">Checking...</div>
      </div>
      <form name="vornForm" class="card form-card">
        <h3 class="card-title">Register a compiled JAR</h3>
        <label class="field">Minecraft version<input name="minecraft" value="${esc(p ? p.minecraft : "1.21.11")}" readonly></label>
        <label class="field">TarveloSettings-Fabric-1.21.11.jar<input type="file" name="jar" accept=".jar"></label>
        <div class="button-row">
          <button type="submit" class="btn primary">Upload &amp; register</button>
          <button type="button" class="btn ghost" data-action="vorn-register-local">Register compiled JAR automatically</button>
        </div>
        <p class="warning">Registration verifies the file format and checksum, not game compatibility.</p>
      </form>
    </div>`;
}

function settingsView() {
  const st = appState.settings;
  return `
    <div class="page-head"><div><h1>Launcher settings</h1><p class="muted">How Tarvelo plays and which programs it uses.</p></div></div>
    <div class="grid two">
      <form name="settingsForm" class="card form-card">
        <h3 class="card-title">Launcher</h3>
        <label class="field">Launch mode<select name="launchMode">${options([
          ["native", "Tarvelo Native — direct Minecraft Java"],
          ["official", "Official Launcher (optional fallback)"],
        ], st.launchMode === "official" ? "official" : "native")}</select></label>
        <label class="field">Microsoft application client ID<input name="microsoftClientId" value="${esc(st.microsoftClientId)}" placeholder="00000000-0000-0000-0000-000000000000" autocomplete="off" spellcheck="false"></label>
        <p class="hint">Needs a Microsoft Entra application approved for Minecraft Services. Never enter a password here.</p>
        <label class="field">Official launcher executable (optional)<input name="launcherExe" value="${esc(st.launcherExe)}" autocomplete="off"></label>
        <label class="field">Playit agent executable<input name="playitExe" value="${esc(st.playitExe)}" autocomplete="off"></label>
        <label class="field">Accent colour<input name="accent" value="${esc(st.accent || "#a78bfa")}" pattern="#[0-9a-fA-F]{6}" maxlength="7" autocomplete="off"></label>
        <div class="form-actions"><button type="submit" class="btn primary">Save settings</button></div>
        <p class="muted small-print">Workspace folder: <code>${esc(dataDir)}</code></p>
      </form>
      <div class="card">
        <h3 class="card-title">Microsoft sign-in</h3>
        <p id="nativeAuthState" class="auth-state">Checking account...</p>
        <div id="nativeAuthCode" class="code-box" hidden></div>
        <div id="nativeAuthLink" class="auth-link"></div>
        <div class="button-row">
          <button type="button" class="btn primary" data-action="native-login">Sign into Microsoft</button>
          <button type="button" class="btn ghost" data-action="native-logout">Sign out</button>
        </div>
        <ol class="steps">
          <li>Save your Microsoft application ID in the launcher settings.</li>
          <li>Sign in and enter the device code on Microsoft's page.</li>
          <li>Play a profile natively from Play &amp; profiles.</li>
        </ol>
      </div>
      <div class="card">
        <h3 class="card-title">Java runtimes</h3>
        <p class="muted">Profiles and servers without a Java path run on the Java their Minecraft version needs, which Tarvelo downloads and verifies from Mojang's runtime catalogue.</p>
        <ul id="runtimeList" class="runtime-list"></ul>
        <form name="javaInstallForm" class="import-row">
          <input name="minecraft" list="versionChoices" placeholder="Minecraft version, e.g. 1.21.11" autocomplete="off" aria-label="Minecraft version">
          <button type="submit" class="btn small">Install Java for this version</button>
          <datalist id="versionChoices">${versions.map((v) => `<option value="${esc(v)}"></option>`).join("")}</datalist>
        </form>
      </div>
    </div>`;
}

// ---------------------------------------------------------------------------
// Side lists and the native display

async function loadJava() {
  const r = await query("java");
  detectedJava = objectList(r.runtimes);
  fillJavaChoices();
}

// A runtime Tarvelo provisioned names its catalogue component; one found on
// the system shows its version banner.
function javaLabel(j) {
  return j.component ? `Java ${j.version} provided by Tarvelo (${j.component})` : String(j.version ?? "");
}

function fillJavaChoices() {
  const list = $("javaChoices");
  if (list) {
    list.innerHTML = detectedJava
      .map((j) => `<option value="${esc(j.path)}" label="${esc(javaLabel(j))}"></option>`).join("");
  }
  const provided = $("runtimeList");
  if (provided) {
    const own = detectedJava.filter((j) => j.component);
    provided.innerHTML = own.length
      ? own.map((j) => `<li><strong>${esc(javaLabel(j))}</strong> <span class="tag">${esc(megabytes(j.size))}</span><br><code>${esc(j.path)}</code></li>`).join("")
      : `<li class="muted">No Java runtime provided yet. Tarvelo installs one on the first play that needs it.</li>`;
  }
  const count = $("javaCount");
  if (count) {
    count.textContent = detectedJava.length
      ? detectedJava.length + " detected Java runtime(s)"
      : "Click Detect Java to find installed versions.";
  }
}

function megabytes(bytes) {
  return (Number(bytes) / (1024 * 1024)).toFixed(1) + " MB";
}

async function loadFiles() {
  const p = chosenProfile();
  if (tab !== "profiles" || !p) return;
  const id = p.id;
  try {
    const r = await query("files?id=" + encodeURIComponent(id));
    if (tab !== "profiles" || chosenProfile()?.id !== id) return;  // the choice changed meanwhile
    fileLists = isPlainObject(r) ? r : {};
    if (fileListsFor !== id) modUpdates = {};
    fileListsFor = id;
    paintFiles();
    const d = await query("mods?id=" + encodeURIComponent(id));
    if (chosenProfile()?.id !== id) return;
    fileDetails = {};
    for (const f of objectList(d.files)) fileDetails[f.folder + "/" + f.name] = f;
    fileWarnings = Array.isArray(d.warnings) ? d.warnings.map(String) : [];
    paintFiles();
  } catch (e) {
    toast(e.message, true);
  }
}

function paintFiles() {
  for (const kind of CONTENT_KINDS) {
    const el = $("list-" + kind);
    if (!el) continue;
    const names = Array.isArray(fileLists[kind]) ? fileLists[kind] : [];
    el.innerHTML = names.length
      ? names.map((name) => fileRow(kind, name)).join("")
      : '<p class="muted empty-line">No files imported yet</p>';
  }
  const warn = $("fileWarnings");
  if (warn) warn.innerHTML = fileWarnings.map((w) => `<p class="file-warning">${esc(w)}</p>`).join("");
}

function fileRow(kind, name) {
  const d = fileDetails[kind + "/" + name] || {};
  const enabled = !name.endsWith(".disabled");
  const label = d.modName ? d.modName + (d.modVersion ? " " + d.modVersion : "") : name;
  const update = modUpdates[name];
  return `
    <div class="file-row${enabled ? "" : " off"}">
      <label class="file-switch" title="${enabled ? "Switch off" : "Switch on"}">
        <input type="checkbox" data-action="toggle-file" data-kind="${esc(kind)}" data-name="${esc(name)}" ${enabled ? "checked" : ""} aria-label="Enable ${esc(name)}">
      </label>
      <span class="file-name" title="${esc(name)}">${esc(label)}</span>
      ${update ? `<span class="badge update-badge" title="${esc(update.current)} → ${esc(update.latest)}">Update ${esc(update.latest)}</span>` : ""}
      <button type="button" class="btn ghost tiny" data-action="delete-file" data-kind="${esc(kind)}" data-name="${esc(name)}" aria-label="Delete ${esc(name)}">Delete</button>
    </div>`;
}

// The install reply as one line: what came along, and what was left optional.
function installedText(r) {
  let text = String(r.message || "Installed");
  const optional = Array.isArray(r.optional) ? r.optional.map(String) : [];
  if (optional.length) text += ". Optional, not installed: " + optional.join(", ");
  return text;
}

async function refreshLog() {
  const s = chosenServer();
  if (tab !== "servers" || !s) return;
  const id = s.id;
  const r = await query("log?id=" + encodeURIComponent(id), { record: true });
  if (tab !== "servers" || chosenServer()?.id !== id) return;
  let text = String(r.log ?? "");
  if (r.error) text += (text && !text.endsWith("\n") ? "\n" : "") + "[Tarvelo] " + r.error;
  lastLog = { id, text, crash: isPlainObject(r.crash) ? r.crash : null };
  paintLog(text);
  paintCrash($("serverCrash"), lastLog.crash, "server");
}

// What a crash was and what to do, with the report and, for a missing mod
// Modrinth knows, its installation one click away.
function crashMarkup(crash, kind) {
  const offer = kind === "native" && crash.missingMod ? missingModOffers[crash.missingMod] : null;
  const buttons = [
    crash.report ? `<button type="button" class="btn ghost small" data-action="open-crash-report" data-kind="${esc(kind)}">Open crash report</button>` : "",
    isPlainObject(offer) ? `<button type="button" class="btn small" data-action="install-missing-mod" data-project="${esc(offer.project)}">Install ${esc(offer.title)}</button>` : "",
  ].join("");
  return `
    <div class="crash-card" role="alert">
      <strong class="crash-cause">${esc(crash.cause)}</strong>
      <p class="crash-advice">${esc(crash.advice)}</p>
      ${buttons ? `<div class="button-row">${buttons}</div>` : ""}
    </div>`;
}

function paintCrash(box, crash, kind) {
  if (!box) return;
  const markup = isPlainObject(crash) && crash.cause ? crashMarkup(crash, kind) : "";
  if (box.dataset.markup === markup) return;
  box.dataset.markup = markup;
  box.innerHTML = markup;
}

// Asks Modrinth once per mod whether it knows the missing one by its ID;
// a failed search only means no install button.
async function lookUpMissingMod(id) {
  if (!id || id in missingModOffers) return;
  missingModOffers[id] = "pending";
  try {
    const r = await query("search?type=mod&q=" + encodeURIComponent(id));
    const hit = objectList(r.hits).find((h) => h.slug === id || h.project_id === id);
    missingModOffers[id] = hit ? { project: String(hit.project_id), title: String(hit.title || id) } : null;
  } catch {
    missingModOffers[id] = null;
  }
  paintNative();
}

// Stays pinned to the end while the reader is within 70 pixels of it.
function paintLog(text) {
  const el = $("serverConsole");
  if (!el || el.textContent === text) return;
  const pinned = el.scrollHeight - el.scrollTop - el.clientHeight <= 70;
  el.textContent = text;
  if (pinned) el.scrollTop = el.scrollHeight;
}

async function loadRequests() {
  const r = await query("requests");
  requestsState = {
    enabled: r.enabled === true,
    port: Number(r.port) || 0,
    pending: objectList(r.pending),
  };
}

// A full re-render would wipe what the user is typing into the page's forms,
// so it happens only when the listener itself changed.
async function reloadRequestsView() {
  const before = requestsState;
  await loadRequests();
  if (tab !== "remote") return;
  if (before.enabled !== requestsState.enabled || before.port !== requestsState.port) render();
  else paintRequests();
}

function paintRequests() {
  const queue = $("requestQueue");
  if (queue) queue.innerHTML = requestQueueMarkup();
  const status = $("requestStatus");
  if (status) {
    status.textContent = requestStatusText();
    status.classList.toggle("tag-live", requestsState.enabled);
  }
}

async function loadVornStatus() {
  const box = $("vornstatus");
  const p = chosenProfile();
  if (!box) return;
  try {
    if (!p) throw new Error("Create a profile first");
    const r = await query("vorn/status?profile=" + encodeURIComponent(p.id));
    const target = $("vornstatus");
    if (!target) return;
    target.textContent = String(r.message ?? "");
    target.className = r.registered === true && r.integrity === true ? "status-box info" : "status-box warn";
  } catch (e) {
    const target = $("vornstatus");
    if (!target) return;
    target.textContent = "Could not check registration: " + e.message;
    target.className = "status-box warn";
  }
}

// Sign-in and job are read side by side; one failing does not blank the other.
async function refreshNative() {
  const [auth, job] = await Promise.allSettled([query("native/auth/status"), query("native/job", { record: true })]);
  if (auth.status === "fulfilled" && isPlainObject(auth.value)) lastAuth = auth.value;
  else if (auth.status === "rejected") console.warn("Sign-in status:", auth.reason?.message);
  if (job.status === "fulfilled" && isPlainObject(job.value)) lastJob = job.value;
  else if (job.status === "rejected") console.warn("Native job:", job.reason?.message);
  paintNative();
}

function paintNative() {
  const auth = lastAuth;
  const job = lastJob;
  if (auth) {
    const line = $("nativeAuthState");
    if (line) {
      line.textContent = auth.signedIn === true
        ? "Signed in as " + auth.player
        : auth.message || "Not signed in to Minecraft Java";
    }
    const code = $("nativeAuthCode");
    if (code) {
      code.textContent = auth.userCode || "";
      code.hidden = !auth.userCode;
    }
    const link = $("nativeAuthLink");
    if (link) {
      link.replaceChildren();
      const uri = auth.verificationUri;
      if (typeof uri === "string" && uri.startsWith("https://")) {
        const a = document.createElement("a");
        a.href = uri;
        a.target = "_blank";
        a.rel = "noopener noreferrer";
        a.textContent = "Open Microsoft verification page ↗";
        link.append(a);
      }
    }
  }
  if (job) {
    const state = $("nativeState");
    if (state) {
      const download = job.running === true ? downloadText(job.download) : "";
      state.textContent = job.running === true
        ? "● " + job.phase + (download ? " " + download : "")
        : job.error ? "✕ " + job.error : job.phase || "Ready for Native Play";
      state.classList.toggle("running", job.running === true);
      state.classList.toggle("failed", job.running !== true && !!job.error);
    }
    const stop = $("nativeStop");
    if (stop) stop.hidden = job.gameRunning !== true;
    const crash = isPlainObject(job.crash) ? job.crash : null;
    paintCrash($("nativeCrash"), crash, "native");
    if (crash?.missingMod) lookUpMissingMod(String(crash.missingMod));
    const log = $("nativeLog");
    if (log) {
      const text = Array.isArray(job.lines) ? job.lines.join("\n") : "";
      if (log.textContent !== text) {
        log.textContent = text;
        log.scrollTop = log.scrollHeight;
      }
    }
  }
}

// "37 of 150 files, 38 of 150 MB" for a download under way; "" for none.
function downloadText(progress) {
  if (!isPlainObject(progress) || !(Number(progress.files) > 0)) return "";
  const mb = (n) => (Number(n) / 1e6).toFixed(Number(n) < 1e7 ? 1 : 0);
  let text = `${Number(progress.filesDone) || 0} of ${Number(progress.files)} files`;
  if (Number(progress.bytes) > 0) text += `, ${mb(progress.bytesDone || 0)} of ${mb(progress.bytes)} MB`;
  else if (Number(progress.bytesDone) > 0) text += `, ${mb(progress.bytesDone)} MB`;
  return text;
}

// ---------------------------------------------------------------------------
// Button actions

function needProfile(message) {
  const p = chosenProfile();
  if (!p) throw new Error(message);
  return p;
}

function needServer() {
  const s = chosenServer();
  if (!s) throw new Error("Create a server first");
  return s;
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Without clipboard permission, fall back to a selected text field.
    const area = document.createElement("textarea");
    area.value = text;
    area.className = "offscreen";
    document.body.append(area);
    area.select();
    const copied = document.execCommand("copy");
    area.remove();
    if (!copied) throw new Error("Could not copy the address");
  }
}

function newProfileDialog() {
  const version = chosenProfile()?.minecraft || "1.21.11";
  modal("Create Tarvelo profile", `
    <label class="field">Name<input name="name" value="New Vorn profile" maxlength="80" required autocomplete="off"></label>
    <label class="field">Minecraft version<input name="minecraft" value="${esc(version)}" readonly></label>
    <label class="field">Loader<select name="loader">${options(LOADERS, "fabric")}</select></label>
    <label class="field">RAM (MB)<input type="number" name="ram" value="6144" min="1024" max="65536" step="256" required></label>`,
  "Create profile");
  $("dialogForm").dataset.mode = "profile";
}

function newServerDialog() {
  modal("Create Minecraft server", `
    <label class="field">Name<input name="name" value="My Vorn Server" maxlength="80" required autocomplete="off"></label>
    <label class="field">Software<select name="kind">${options(SERVER_KINDS, "purpur")}</select></label>
    <label class="field">Minecraft version<input name="minecraft" value="1.21.11" required autocomplete="off"></label>
    <div class="field-row">
      <label class="field">Port<input type="number" name="port" value="25565" min="1024" max="65535" required></label>
      <label class="field">RAM (MB)<input type="number" name="ram" value="6144" min="1024" max="65536" step="256" required></label>
    </div>`,
  "Create server");
  $("dialogForm").dataset.mode = "server";
}

async function sendCommand(command) {
  const s = needServer();
  await api("server/command", { id: s.id, command });
}

// Now, and once more shortly after: the server answers a command or a start
// within moments, and the user should not wait for the next poll to see it.
function refreshLogSoon() {
  const read = () => refreshLog().catch((e) => console.warn("Server log:", e.message));
  read();
  setTimeout(read, 700);
}

async function whitelist(word) {
  const command = "whitelist " + word;
  await sendCommand(command);
  toast("Sent: " + command);
  refreshLogSoon();
}

async function resolveRequest(el, approve) {
  await api("requests/resolve", { id: el.dataset.id, approve });
  toast(approve ? "Approved — server start requested" : "Start request denied");
  await loadRequests();
  render();
}

const ACTIONS = {
  "detect-java": async () => {
    await loadJava();
    toast("Detected " + detectedJava.length + " installed Java runtime(s)");
    render();
  },
  "home-play": () => switchTab("profiles"),
  "home-explore": () => switchTab("explore"),
  "home-remote": () => switchTab("remote"),
  "home-vorn": () => switchTab("vorn"),
  "explore-profiles": () => switchTab("profiles"),
  "choose-profile": (el) => {
    selectedProfile = el.dataset.id || "";
    render();
  },
  "choose-server": (el) => {
    selectedServer = el.dataset.id || "";
    render();
  },
  "new-profile": newProfileDialog,
  "new-server": newServerDialog,
  play: async () => {
    const p = needProfile("Create a profile first");
    const official = appState.settings.launchMode === "official";
    const r = await api(official ? "profile/play" : "profile/direct-play", { id: p.id });
    const message = r.message || "Tarvelo launch started";
    toast(message);
    if (official) alert(message);
    else await refreshNative();
  },
  "stop-game": async () => {
    const r = await api("native/stop", {});
    toast(r.message || "Stopping Minecraft");
    await refreshNative();
  },
  "open-crash-report": async (el) => {
    if (el.dataset.kind === "server") await api("server/crash-report", { id: needServer().id });
    else await api("native/crash-report", {});
  },
  "install-missing-mod": async (el) => {
    const id = lastJob?.profile || needProfile("Create a profile first").id;
    const r = await api("modrinth/install", { id, project: el.dataset.project, type: "mod" });
    toast(installedText(r));
    await sync(false);
  },
  "native-login": async () => {
    await api("native/auth/start", {});
    toast("Microsoft device login started. Check the code below.");
    await refreshNative();
  },
  "native-logout": async () => {
    await api("native/auth/logout", {});
    await refreshNative();
    toast("Signed out");
  },
  "profile-folder": async () => {
    await api("profile/folder", { id: needProfile("Create a profile first").id });
  },
  "server-folder": async () => {
    await api("server/folder", { id: needServer().id });
  },
  "profile-delete": async () => {
    const p = needProfile("Create a profile first");
    if (!confirm("Remove this profile listing? Game files will remain saved.")) return;
    await api("profile/delete", { id: p.id });
    await sync();
    toast("Profile removed, files preserved");
  },
  "delete-server": async () => {
    const s = needServer();
    if (!confirm("Remove this server listing? World files remain saved.")) return;
    await api("server/delete", { id: s.id });
    await sync();
    toast("Server removed, world preserved");
  },
  "import-file": async () => {
    const file = $("fileImport")?.files?.[0];
    if (!file) throw new Error("Choose a file first");
    const p = needProfile("Create a profile first");
    const r = await withDownloads(p.id, () => upload("file/import", file, { id: p.id, kind: $("fileKind").value }));
    toast(r.message);
    await sync();
  },
  "toggle-file": async (el) => {
    const p = needProfile("Create a profile first");
    await api("file/toggle", { id: p.id, folder: el.dataset.kind, name: el.dataset.name });
    await loadFiles();
  },
  "check-updates": async () => {
    const p = needProfile("Create a profile first");
    const r = await query("mods/updates?id=" + encodeURIComponent(p.id));
    modUpdates = {};
    for (const u of objectList(r.updates)) modUpdates[u.name] = u;
    const n = Object.keys(modUpdates).length;
    toast(n ? n + (n === 1 ? " update available" : " updates available") : "All mods are up to date");
    paintFiles();
  },
  "update-all": async () => {
    const p = needProfile("Create a profile first");
    const r = await withDownloads(p.id, () => api("mods/update", { id: p.id, files: [] }));
    const failed = Array.isArray(r.failed) ? r.failed.map(String) : [];
    toast([r.message, ...failed].join("\n"), failed.length > 0);
    modUpdates = {};
    await loadFiles();
  },
  "delete-file": async (el) => {
    const p = needProfile("Create a profile first");
    if (!confirm("Delete this file from the selected profile?")) return;
    await api("file/delete", { id: p.id, kind: el.dataset.kind, name: el.dataset.name });
    toast("File deleted");
    loadFiles();
  },
  search: async () => {
    searchType = $("searchType").value;
    searchText = $("searchText").value;
    const r = await query("search?type=" + encodeURIComponent(searchType) + "&q=" + encodeURIComponent(searchText));
    searchHits = objectList(r.hits);
    render();
  },
  "install-project": async (el) => {
    const p = needProfile("Create a profile first");
    const r = await withDownloads(p.id, () => api("modrinth/install", { id: p.id, project: el.dataset.project, type: searchType }));
    toast(installedText(r));
    await sync(false);
  },
  "start-server": async () => {
    await api("server/start", { id: needServer().id });
    await sync();
    toast("Server starting — watch the console");
    setTimeout(refreshLogSoon, 1200);
  },
  "stop-server": async () => {
    const id = needServer().id;
    await api("server/stop", { id });
    stopAskedAt[id] = Date.now();
    toast("Server stop requested");
    refreshLogSoon();
  },
  "kill-server": async () => {
    const id = needServer().id;
    await api("server/kill", { id });
    delete stopAskedAt[id];
    toast("Server was forced to stop");
    refreshLogSoon();
  },
  "download-server-jar": async (el) => {
    const label = el.textContent;
    el.textContent = "Downloading…";
    try {
      const id = needServer().id;
      const r = await withDownloads(id, () => api("server/jar/download", { id }));
      await sync();
      toast(r.message);
    } finally {
      el.textContent = label;
    }
  },
  "backup-now": async () => {
    const r = await api("server/backup", { id: needServer().id });
    await loadBackups();
    toast("Backup made: " + r.name);
  },
  "restore-backup": async (el) => {
    const name = el.dataset.name || "";
    if (!confirm("Restore " + name + "? The current world is kept as a backup first.")) return;
    await api("server/restore", { id: needServer().id, name });
    await loadBackups();
    toast("Backup restored");
  },
  "delete-backup": async (el) => {
    const name = el.dataset.name || "";
    if (!confirm("Delete the backup " + name + "?")) return;
    await api("server/backup/delete", { id: needServer().id, name });
    await loadBackups();
    toast("Backup deleted");
  },
  "host-profile": async (el) => {
    const p = appState.profiles.find((x) => x.id === el.dataset.id);
    if (!p) throw new Error("Create a profile first");
    try {
      const r = await api("server/from-profile", { profileId: p.id });
      const names = (v) => (Array.isArray(v) ? v.map(String) : []);
      if (isPlainObject(r.server) && r.server.id) selectedServer = r.server.id;
      hostedSummary = { serverId: selectedServer, profileName: p.name, copied: names(r.copied), skipped: names(r.skipped), unknown: names(r.unknown) };
      toast("Server created from " + p.name + " — accept the EULA to start it");
    } finally {
      // A failed JAR download still leaves the new server to retry from its page.
      await sync(false);
      switchTab("servers");
    }
  },
  "whitelist-on": () => whitelist("on"),
  "whitelist-off": () => whitelist("off"),
  "whitelist-list": () => whitelist("list"),
  "import-server-jar": async () => {
    const file = $("serverJar")?.files?.[0];
    if (!file) throw new Error("Select a .jar first");
    const r = await upload("server/jar", file, { id: needServer().id });
    await sync();
    toast(r.message);
  },
  "approve-request": (el) => resolveRequest(el, true),
  "deny-request": (el) => resolveRequest(el, false),
  "disable-requests": async () => {
    await api("requests/disable", {});
    await loadRequests();
    render();
    toast("Request listener disabled");
  },
  "vorn-register-local": async () => {
    const p = needProfile("Select a profile first");
    const r = await api("vorn/register-local", { id: p.id });
    toast(r.message);
    await loadVornStatus();
  },
  "start-playit": async () => {
    await api("remote/playit", {});
    toast("Playit agent launched. Use your Playit dashboard for the public address");
  },
  "copy-public": async () => {
    await copyText(String(needServer().publicAddress || ""));
    toast("Address copied");
  },
};

// ---------------------------------------------------------------------------
// Form handlers. `fields` holds the form's values by name; ticked boxes only.

const numbers = (fields, names) => Object.fromEntries(names.map((n) => [n, Number(fields[n])]));

const FORMS = {
  profileForm: async (fields) => {
    const p = needProfile("Create a profile first");
    await api("profile/update", {
      ...p,
      ...fields,
      ...numbers(fields, ["ram", "fov", "sensitivity"]),
      requiredMod: "requiredMod" in fields,
    });
    await sync();
    toast("Profile saved");
  },
  serverForm: async (fields) => {
    const s = needServer();
    await api("server/update", {
      ...s,
      ...fields,
      ...numbers(fields, ["ram", "port"]),
      eula: "eula" in fields,
      restartOnCrash: "restartOnCrash" in fields,
    });
    await sync();
    toast("Server settings saved");
  },
  backupForm: async (fields) => {
    const s = needServer();
    await api("server/update", { ...s, ...numbers(fields, ["backupHours", "keepBackups"]) });
    await sync();
    toast("Backup schedule saved");
  },
  javaInstallForm: async (fields) => {
    const minecraft = String(fields.minecraft ?? "").trim();
    toast("Installing Java for Minecraft " + minecraft + "...");
    const r = await withDownloads("java:" + minecraft, () => api("java/install", { minecraft }));
    await loadJava();
    render();
    toast(`Java ${r.runtime.version} ready (${r.runtime.component})`);
  },
  settingsForm: async (fields) => {
    // Members the form does not show (older Prism paths) go back as they are.
    await api("settings", { ...appState.settings, ...fields });
    await sync();
    toast("Launcher settings saved");
  },
  commandForm: async (fields, form) => {
    await sendCommand(String(fields.command ?? ""));
    form.reset();
    refreshLogSoon();
  },
  whitelistForm: async (fields, form) => {
    const name = String(fields.username ?? "").trim();
    if (!/^[A-Za-z0-9_.-]{2,32}$/.test(name)) throw new Error("Enter a valid Java or Floodgate username");
    await sendCommand("whitelist add " + name);
    form.reset();
    toast("Whitelist add requested for " + name);
    refreshLogSoon();
  },
  remoteForm: async (fields) => {
    const s = needServer();
    await api("server/update", { ...s, publicAddress: String(fields.publicAddress ?? "") });
    await sync();
    toast("Friend address saved");
  },
  requestForm: async (fields) => {
    await api("requests/enable", { port: Number(fields.port) });
    await loadRequests();
    render();
    toast("Start request listener enabled");
  },
  vornForm: async (fields) => {
    const file = fields.jar;
    if (!(file instanceof File) || !file.name || !file.size) throw new Error("Select a compiled mod JAR");
    const p = chosenProfile();
    if (!p || p.loader !== "fabric") throw new Error("Select a Fabric game profile in Play & Profiles first");
    const r = await upload("profile/requiredmod", file, { minecraft: p.minecraft, loader: "fabric" });
    toast(r.message);
    await loadVornStatus();
  },
  dialogForm: async (fields, form) => {
    if (form.dataset.mode === "profile") {
      const r = await api("profile/create", {
        name: fields.name,
        minecraft: fields.minecraft,
        loader: fields.loader,
        java: "",
        ram: Number(fields.ram),
        fov: 80,
        sensitivity: 50,
        requiredMod: fields.loader !== "vanilla",
      });
      if (isPlainObject(r.profile) && r.profile.id) selectedProfile = r.profile.id;
      $("dialog").close();
      await sync(false);
      switchTab("profiles");
      toast("Game profile created");
    } else if (form.dataset.mode === "server") {
      await api("server/create", {
        name: fields.name,
        minecraft: fields.minecraft,
        kind: fields.kind,
        java: "",
        ram: Number(fields.ram),
        port: Number(fields.port),
        jar: "",
        eula: false,
      });
      $("dialog").close();
      await sync(false);
      switchTab("servers");
      toast("Server created — import its JAR first");
    }
  },
};

function collectFields(form) {
  const fields = {};
  for (const [name, value] of new FormData(form)) fields[name] = value;
  return fields;
}

// ---------------------------------------------------------------------------
// Global input handling: one action at a time across the console.

document.addEventListener("click", async (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const tabButton = target.closest("[data-tab]");
  if (tabButton) {
    switchTab(tabButton.dataset.tab);
    return;
  }
  if (target.closest("[data-close]")) {
    $("dialog").close();
    return;
  }
  const el = target.closest("[data-action]");
  if (!el || target.closest("a")) return;
  const action = ACTIONS[el.dataset.action];
  if (!action || actionRunning) return;
  actionRunning = true;
  el.disabled = true;
  el.classList.add("busy");
  try {
    await action(el);
  } catch (e) {
    toast(e.message, true);
  } finally {
    actionRunning = false;
    el.disabled = false;
    el.classList.remove("busy");
  }
});

document.addEventListener("submit", async (event) => {
  const form = event.target;
  const handler = form instanceof HTMLFormElement ? FORMS[form.getAttribute("name")] : null;
  if (!handler) return;
  event.preventDefault();
  const fields = collectFields(form);
  const button = event.submitter || form.querySelector('[type="submit"]');
  if (button) button.disabled = true;
  try {
    await handler(fields, form);
  } catch (e) {
    toast(e.message, true);
  } finally {
    if (button) button.disabled = false;
  }
});

document.addEventListener("keydown", (event) => {
  if (event.key === "Enter" && event.target instanceof Element && event.target.id === "searchText") {
    event.preventDefault();
    document.querySelector('[data-action="search"]')?.click();
  }
});

$("refresh").addEventListener("click", () => {
  sync().catch((e) => toast(e.message, true));
});

// ---------------------------------------------------------------------------
// Start-up and the two timers

function showStartupFailure(message) {
  $("content").innerHTML = `
    <div class="card failure">
      <div class="tile-icon big" aria-hidden="true">!</div>
      <h2>Launcher could not load</h2>
      <p>${escLines(message)}</p>
      <p class="muted">Close older copies of Tarvelo in Task Manager, then reopen the 1.8 executable.</p>
    </div>`;
}

async function startUp() {
  try {
    await sync();
    performance.mark("tarvelo-first-render");
    const r = await query("versions");
    if (Array.isArray(r.versions) && r.versions.length) {
      versions = r.versions.filter((v) => typeof v === "string");
    }
  } catch (e) {
    const message = "Tarvelo startup: " + e.message;
    toast(message, true);
    showStartupFailure(message);
  }
}

setInterval(async () => {
  try {
    if (tab === "servers") refreshLog().catch((e) => console.warn("Server log:", e.message));
    if (tab === "remote") {
      await loadRequests();
      paintRequests();
    }
    if (tab === "home" || tab === "servers" || tab === "remote") {
      await sync(false);
      paintRunning();
    }
  } catch {
    // polling stays quiet; actions report their own failures
  }
}, 4000);

setInterval(() => {
  if (tab === "profiles" || tab === "settings") refreshNative();
}, 2500);

// After a quiet state read: the counts and live tags, rewritten in place.
function paintRunning() {
  const servers = $("metricServers");
  if (servers) servers.textContent = String(appState.servers.length);
  const count = $("metricRunning");
  if (count) count.textContent = runningCount() + " currently running";
  for (const tag of document.querySelectorAll("[data-live]")) {
    const live = isLive(tag.dataset.live);
    tag.textContent = live ? "LIVE" : "OFFLINE";
    tag.classList.toggle("tag-live", live);
  }
  for (const tag of document.querySelectorAll("[data-state]")) {
    const live = isLive(tag.dataset.state);
    tag.textContent = live ? "RUNNING" : "STOPPED";
    tag.classList.toggle("tag-live", live);
  }
  const force = $("forceStop");
  const shown = chosenServer();
  if (force && shown) {
    if (!isLive(shown.id)) delete stopAskedAt[shown.id];
    force.hidden = !forceStopOffered(shown.id);
  }
  const download = document.querySelector('[data-action="download-server-jar"]');
  if (download && shown && !download.classList.contains("busy")) download.disabled = isLive(shown.id);
  for (const tag of document.querySelectorAll("[data-state-remote]")) {
    const live = isLive(tag.dataset.stateRemote);
    tag.textContent = live ? "RUNNING" : "OFFLINE";
    tag.classList.toggle("tag-live", live);
  }
}

startUp();
