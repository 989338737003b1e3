// Profiles, Java, profile files, settings and the catalogue, driven through
// the console as a user would.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { mkdtemp } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  assertNoProblems, clearToasts, expectToast, gotoConsole, nav, openConsole, startBrowser,
} from "../support/browser.mjs";
import { consoleToken, hasRead, startLauncher, writeScript } from "../support/launcher.mjs";
import { MOD_FILE, RELEASES, Upstream } from "../support/upstream.mjs";

let upstream, launcher, browser, session, page;
const tolerated = [];

before(async () => {
  upstream = new Upstream(await mkdtemp("/tmp/tarvelo-upstream-"));
  const address = await upstream.listen();
  launcher = await startLauncher({ env: upstream.env(address) });
  browser = await startBrowser();
  if (!(await hasRead(launcher.url, "native/job"))) tolerated.push("native/job");
  if (!(await hasRead(launcher.url, "vorn/status?profile=x"))) tolerated.push("vorn/status");
  session = await openConsole(browser, launcher.url, { tolerated });
  page = session.page;
});

after(async () => {
  await browser?.close();
  await launcher?.stop();
  await upstream?.close();
});

function state() {
  return JSON.parse(readFileSync(join(launcher.dataDir, "state.json"), "utf8"));
}

const cardTitles = () => page.locator("#content .profile-card .card-title").allTextContents();

test("first start shows the two default profiles, each start-up request once", async () => {
  await gotoConsole(page, launcher.url);
  const firstRender = await page.evaluate(() => performance.getEntriesByName("tarvelo-first-render")[0].startTime);
  console.log(`# first render ${firstRender.toFixed(1)} ms after navigation start`);
  // Stay inside the start-up window, counted from the page's own start: on
  // this page the first timer that reads anything fires 4 s after the script runs.
  await page.waitForLoadState("networkidle");
  const pageStart = await page.evaluate(() => performance.timeOrigin);
  const atStart = session.requests.filter((r) => r.at - pageStart < 3500 && r.url.startsWith(launcher.url));
  const seen = new Map();
  for (const r of atStart) seen.set(`${r.method} ${r.url}`, (seen.get(`${r.method} ${r.url}`) || 0) + 1);
  for (const [key, n] of seen) assert.equal(n, 1, `${key} requested ${n} times at start-up`);
  assert.ok(seen.has(`GET ${launcher.url}api/state`), "state read at start-up");
  assert.ok(seen.has(`GET ${launcher.url}api/versions`), "versions read at start-up");

  // Once more with the browser warm, which is what a user reopening sees.
  await page.reload();
  await page.waitForFunction(() => performance.getEntriesByName("tarvelo-first-render").length > 0);
  const warm = await page.evaluate(() => performance.getEntriesByName("tarvelo-first-render")[0].startTime);
  console.log(`# first render after a reload ${warm.toFixed(1)} ms`);

  assert.equal(await page.textContent("#breadcrumb"), "Overview");
  assert.deepEqual(await cardTitles(), ["Vorn Vanilla", "Vorn Fabric 1.21.11"]);
  assert.equal(await page.textContent("#metricProfiles"), "2");
  assert.equal(await page.textContent("#metricServers"), "0");
  assert.equal(await page.textContent("#metricRunning"), "0 currently running");
  assert.equal(await page.locator(".profile-card.selected .chosen").textContent(), "SELECTED ✓");
  assert.equal(await page.locator(".profile-card .choose").textContent(), "Select →");
  assert.deepEqual(await page.locator(".sidebar [data-tab]").evaluateAll((els) => els.map((e) => e.dataset.tab)),
    ["home", "profiles", "explore", "servers", "remote", "vorn", "settings"]);
  assert.equal(await page.getAttribute("#refresh", "title"), "Refresh data");
});

test("create, edit, select and remove a profile", async () => {
  await page.click('[data-action="new-profile"]');
  assert.equal(await page.textContent("#dialogForm h2"), "Create Tarvelo profile");
  assert.equal(await page.inputValue('#dialogForm [name="name"]'), "New Vorn profile");
  assert.equal(await page.inputValue('#dialogForm [name="minecraft"]'), "1.21.11");
  await page.fill('#dialogForm [name="name"]', "Skyblock <Run> & co");
  await page.fill('#dialogForm [name="ram"]', "4096");
  // A refusal while the dialog is open is shown above it; the dialog stays.
  await page.fill('#dialogForm [name="name"]', "   ");
  await page.click('#dialogForm button[type="submit"]');
  await expectToast(page, "Profile name must be 1–80 characters", { bad: true });
  // Shown as a popover after the dialog opened, the toast area sits above
  // the dialog in the top layer instead of under its backdrop.
  assert.ok(await page.$eval("#toasts", (el) => el.matches(":popover-open")), "the toast area is on top");
  assert.ok(await page.isVisible("#dialog"));

  await page.fill('#dialogForm [name="name"]', "Skyblock <Run> & co");
  await page.click('#dialogForm button[type="submit"]');
  await expectToast(page, "Game profile created");
  assert.equal(await page.textContent("#breadcrumb"), "Play & profiles");
  assert.deepEqual(await cardTitles(), ["Vorn Vanilla", "Vorn Fabric 1.21.11", "Skyblock <Run> & co"]);
  assert.equal(await page.locator(".profile-card.selected .card-title").textContent(), "Skyblock <Run> & co");
  const created = state().profiles[2];
  assert.deepEqual(
    { name: created.name, minecraft: created.minecraft, loader: created.loader, java: created.java, ram: created.ram,
      fov: created.fov, sensitivity: created.sensitivity, requiredMod: created.requiredMod },
    { name: "Skyblock <Run> & co", minecraft: "1.21.11", loader: "fabric", java: "", ram: 4096, fov: 80,
      sensitivity: 50, requiredMod: true });

  // The version picker offers the launcher's release list, not the built-in one.
  const offered = await page.locator('[name="profileForm"] [name="minecraft"] option').allTextContents();
  assert.deepEqual(offered, RELEASES);
  await page.fill('[name="profileForm"] [name="name"]', "Skyblock Hardcore");
  await page.selectOption('[name="profileForm"] [name="minecraft"]', "1.21.4");
  await page.fill('[name="profileForm"] [name="fov"]', "95");
  await page.fill('[name="profileForm"] [name="sensitivity"]', "40");
  await page.uncheck('[name="profileForm"] [name="requiredMod"]');
  await page.click('[name="profileForm"] button[type="submit"]');
  await expectToast(page, "Profile saved");
  const edited = state().profiles[2];
  assert.equal(edited.id, created.id);
  assert.deepEqual([edited.name, edited.minecraft, edited.fov, edited.sensitivity, edited.requiredMod, edited.ram],
    ["Skyblock Hardcore", "1.21.4", 95, 40, false, 4096]);

  // The launcher's refusal reaches the user as an error toast.
  await page.fill('[name="profileForm"] [name="fov"]', "200");
  await page.click('[name="profileForm"] button[type="submit"]');
  await expectToast(page, "FOV must be 30–110", { bad: true });
  assert.equal(state().profiles[2].fov, 95);

  await page.click('.profile-card:has-text("Vorn Vanilla")');
  assert.equal(await page.locator(".profile-card.selected .card-title").textContent(), "Vorn Vanilla");
  assert.equal(await page.textContent("#content .section-head h2"), "Vorn Vanilla");

  await page.click('.profile-card:has-text("Skyblock Hardcore")');
  await page.click('[data-action="profile-delete"]');
  await expectToast(page, "Profile removed, files preserved");
  assert.deepEqual(await cardTitles(), ["Vorn Vanilla", "Vorn Fabric 1.21.11"]);
  assert.equal(await page.locator(".profile-card.selected .card-title").textContent(), "Vorn Vanilla");
  assert.equal(state().profiles.length, 2);
  assert.ok(existsSync(join(launcher.dataDir, "profiles", created.id)), "the profile's folder stays");
});

test("detect Java lists the installed runtimes as suggestions", async () => {
  await clearToasts(page);
  await page.click('[data-action="detect-java"]');
  // Each runtime is probed with a time-out, so a busy machine may list fewer
  // than a quiet one: the toast, the count line and the suggestions must agree.
  const toast = page.locator(".toast:not(.bad)", { hasText: /^Detected \d+ installed Java runtime\(s\)$/ });
  await toast.first().waitFor({ timeout: 30000 });
  const count = Number((await toast.first().textContent()).match(/\d+/)[0]);
  assert.ok(count > 0, "this machine has a Java");
  assert.equal(await page.textContent("#javaCount"), `${count} detected Java runtime(s)`);
  const suggestions = await page.locator("#javaChoices option").evaluateAll((els) => els.map((e) => [e.value, e.label]));
  assert.equal(suggestions.length, count);
  for (const [path, version] of suggestions) {
    assert.ok(path.endsWith("java"), path);
    assert.match(version, /version "\d+/);
  }
});

test("import and delete a mod file, refusals shown as toasts", async () => {
  await page.click('.profile-card:has-text("Vorn Fabric 1.21.11")');
  const id = state().profiles[1].id;
  await page.waitForSelector("#list-mods .empty-line");
  assert.equal(await page.textContent("#list-mods"), "No files imported yet");

  await page.click('[data-action="import-file"]');
  await expectToast(page, "Choose a file first", { bad: true });

  await page.setInputFiles("#fileImport", { name: "pack.zip", mimeType: "application/zip", buffer: Buffer.from("PK") });
  await page.click('[data-action="import-file"]');
  await expectToast(page, "Mods must be .jar files", { bad: true });

  await page.setInputFiles("#fileImport", { name: "fastmod.jar", mimeType: "application/java-archive", buffer: Buffer.from("jar bytes") });
  await page.click('[data-action="import-file"]');
  await expectToast(page, "fastmod.jar imported");
  await page.waitForSelector('#list-mods .file-name:text-is("fastmod.jar")');
  const stored = join(launcher.dataDir, "profiles", id, "mods", "fastmod.jar");
  assert.equal(readFileSync(stored, "utf8"), "jar bytes");

  // Switched off, the file carries the name the game skips; switched on, its own again.
  await page.click('#list-mods [data-action="toggle-file"][data-name="fastmod.jar"]');
  await page.waitForSelector('#list-mods .file-row.off [data-name="fastmod.jar.disabled"]');
  assert.equal(existsSync(stored + ".disabled"), true);
  assert.equal(existsSync(stored), false);
  await page.click('#list-mods [data-action="toggle-file"][data-name="fastmod.jar.disabled"]');
  await page.waitForSelector('#list-mods .file-row:not(.off) [data-name="fastmod.jar"]');
  assert.equal(readFileSync(stored, "utf8"), "jar bytes");

  await page.click('#list-mods [data-action="delete-file"][data-name="fastmod.jar"]');
  await expectToast(page, "File deleted");
  await page.waitForSelector("#list-mods .empty-line");
  assert.equal(existsSync(stored), false);
});

test("open game folder hands the profile folder to the file manager", async () => {
  const id = state().profiles[1].id;
  await page.click('[data-action="profile-folder"]');
  await page.waitForFunction(() => !document.querySelector('[data-action="profile-folder"]').disabled);
  for (let i = 0; i < 50 && !(await launcher.opened()).length; i++) await page.waitForTimeout(50);
  assert.deepEqual(await launcher.opened(), [join(launcher.dataDir, "profiles", id)]);
});

test("save settings; the play button follows the launch mode", async () => {
  const agent = join(launcher.root, "playit-agent");
  const ran = join(launcher.root, "playit-ran.txt");
  await writeScript(agent, `echo started > '${ran}'`);
  await nav(page, "settings");
  assert.equal(await page.textContent("#breadcrumb"), "Launcher settings");
  assert.deepEqual(await page.locator('[name="launchMode"] option').allTextContents(),
    ["Tarvelo Native — direct Minecraft Java", "Official Launcher (optional fallback)"]);
  assert.equal(await page.inputValue('[name="accent"]'), "#a78bfa");
  assert.ok((await page.textContent("#content")).includes(launcher.dataDir), "the workspace folder is shown");

  await page.fill('[name="launcherExe"]', "/opt/games/Minecraft.Windows.exe");
  await page.click('[name="settingsForm"] button[type="submit"]');
  await expectToast(page,
    "Select MinecraftLauncher.exe for Java Edition, not the Minecraft for Windows / Bedrock executable", { bad: true });

  await page.fill('[name="launcherExe"]', "");
  await page.selectOption('[name="launchMode"]', "official");
  await page.fill('[name="playitExe"]', agent);
  await page.fill('[name="accent"]', "#6ee7e4");
  await page.click('[name="settingsForm"] button[type="submit"]');
  await expectToast(page, "Launcher settings saved");
  const settings = state().settings;
  assert.equal(settings.launchMode, "official");
  assert.equal(settings.playitExe, agent);
  assert.equal(settings.accent, "#6ee7e4");

  await nav(page, "profiles");
  assert.equal(await page.textContent('[data-action="play"]'), "▶ Prepare & open Minecraft Launcher");
  await nav(page, "settings");
  await page.selectOption('[name="launchMode"]', "native");
  await clearToasts(page);  // the first save's toast must not stand for this one
  await page.click('[name="settingsForm"] button[type="submit"]');
  await expectToast(page, "Launcher settings saved");
  await nav(page, "profiles");
  assert.equal(await page.textContent('[data-action="play"]'), "▶ PLAY TARVELO (Native)");

  // The tunnel agent starts from Connect anywhere.
  await nav(page, "remote");
  assert.ok(await page.isVisible('[data-action="new-server"]:text-is("Create server")'), "no-server hint");
  await page.click('[data-action="start-playit"]');
  await expectToast(page, "Playit agent launched. Use your Playit dashboard for the public address");
  for (let i = 0; i < 50 && !existsSync(ran); i++) await page.waitForTimeout(50);
  assert.ok(existsSync(ran), "the agent ran");
});

test("search the catalogue and install a result", async () => {
  await nav(page, "profiles");
  await page.click('.profile-card:has-text("Vorn Fabric 1.21.11")');
  await nav(page, "explore");
  assert.ok((await page.textContent("#content .target")).includes("Vorn Fabric 1.21.11"));
  await page.selectOption("#searchType", "mod");
  await page.fill("#searchText", "sodium & friends");
  await page.press("#searchText", "Enter");
  await page.waitForSelector(".hit");
  const search = upstream.requests.filter((r) => r.path === "/v2/search").at(-1);
  assert.equal(search.query.get("query"), "sodium & friends");
  assert.equal(search.query.get("facets"), '[["project_type:mod"]]');
  assert.deepEqual(await page.locator(".hit .card-title").allTextContents(), ["Sodium", "Lithium"]);
  const text = await page.locator(".hit .hit-text").first().textContent();
  assert.equal(text.length, 190);
  assert.ok(text.startsWith("Sodium <b>rewrites</b>"), "descriptions are text, not markup");
  assert.ok((await page.locator(".hit").first().textContent()).includes("61,234,567"));

  await page.click('.hit:has-text("Sodium") [data-action="install-project"]');
  await expectToast(page, "Installed " + MOD_FILE);
  const id = state().profiles[1].id;
  assert.ok(existsSync(join(launcher.dataDir, "profiles", id, "mods", MOD_FILE)));

  await page.click('.hit:has-text("Lithium") [data-action="install-project"]');
  await expectToast(page, "No compatible release found for this Minecraft version and loader", { bad: true });
});

test("the companion-mod form refuses bad input before sending", async () => {
  await nav(page, "profiles");
  await page.click('.profile-card:has-text("Vorn Vanilla")');
  await nav(page, "vorn");
  const before = session.requests.length;
  await page.click('[name="vornForm"] button[type="submit"]');
  await expectToast(page, "Select a compiled mod JAR", { bad: true });
  await page.setInputFiles('[name="vornForm"] [name="jar"]',
    { name: "TarveloSettings-Fabric-1.21.11.jar", mimeType: "application/java-archive", buffer: Buffer.from("PK") });
  await page.click('[name="vornForm"] button[type="submit"]');
  await expectToast(page, "Select a Fabric game profile in Play & Profiles first", { bad: true });
  assert.equal(session.requests.slice(before).filter((r) => r.url.includes("requiredmod")).length, 0);
});

test("a profile's own version leads its picker even when not offered", async () => {
  const token = await consoleToken(launcher.url);
  const reply = await fetch(launcher.url + "api/profile/create", {
    method: "POST",
    headers: { "X-Vorn-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify({ name: "Old times", minecraft: "1.16.5", loader: "vanilla", ram: 2048, fov: 70, sensitivity: 50 }),
  });
  const { profile } = await reply.json();
  await page.click("#refresh");
  await nav(page, "profiles");
  await page.click(`.profile-card[data-id="${profile.id}"]`);
  const offered = await page.locator('[name="profileForm"] [name="minecraft"] option').allTextContents();
  assert.deepEqual(offered, ["1.16.5", ...RELEASES]);
  assert.equal(await page.inputValue('[name="profileForm"] [name="minecraft"]'), "1.16.5");
  await page.click('[data-action="profile-delete"]');
  await expectToast(page, "Profile removed, files preserved");
});

test("a modpack import shows how its downloads come along, then its result", async () => {
  await nav(page, "profiles");
  await page.click('.profile-card:has-text("Vorn Fabric 1.21.11")');
  const id = state().profiles[1].id;
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route("**/api/file/import*", async (route) => {
    await held;
    await route.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ ok: true, message: "Imported Slow Pack (3 verified downloads)." }) });
  });
  const asked = [];
  await page.route("**/api/download/progress*", (route) => {
    asked.push(new URL(route.request().url()).searchParams.get("id"));
    return route.fulfill({ status: 200, contentType: "application/json",
      body: JSON.stringify({ files: 3, filesDone: 1, bytes: 3000000, bytesDone: 1000000 }) });
  });
  await page.selectOption("#fileKind", "modpack");
  await page.setInputFiles("#fileImport", { name: "slow.mrpack", mimeType: "application/zip", buffer: Buffer.from("PK") });
  await page.click('[data-action="import-file"]');
  await page.waitForSelector('#downloadProgress:text-is("Downloading 1 of 3 files, 1.0 of 3.0 MB")');
  release();
  await expectToast(page, "Imported Slow Pack (3 verified downloads).");
  await page.waitForSelector("#downloadProgress", { state: "detached" });
  await page.unroute("**/api/file/import*");
  await page.unroute("**/api/download/progress*");
  assert.ok(asked.length > 0 && asked.every((a) => a === id), "the progress asked for was the profile's");
});

test("one action at a time: a second button does nothing while one runs", async () => {
  await nav(page, "profiles");
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route("**/api/java", async (route) => {
    await held;
    await route.continue();
  });
  const before = session.requests.length;
  await page.click('[data-action="detect-java"]');
  assert.ok(await page.isDisabled('[data-action="detect-java"]'), "the running action's button is disabled");
  await page.click('[data-action="profile-folder"]');
  await page.waitForTimeout(200);
  release();
  await page.waitForFunction(() => !document.querySelector('[data-action="detect-java"]')?.disabled);
  await page.unroute("**/api/java");
  const sent = session.requests.slice(before).map((r) => new URL(r.url).pathname);
  assert.ok(sent.includes("/api/java"));
  assert.ok(!sent.includes("/api/profile/folder"), "the second action never ran");
});

test("no console error or CSP violation", () => {
  assertNoProblems(session);
});
