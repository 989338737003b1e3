// The console's look and names: the texts and element names of every page,
// screenshots of every page at three widths without horizontal overflow, and
// the start-up failure and empty-workspace edge cases.
import assert from "node:assert/strict";
import { mkdtemp } from "node:fs/promises";
import { after, before, test } from "node:test";

import {
  assertNoProblems, checkPageParts, expectToast, gotoConsole, nav, openConsole, screenshotAllPages, startBrowser,
} from "../support/browser.mjs";
import { consoleToken, hasRead, startLauncher } from "../support/launcher.mjs";
import { Upstream } from "../support/upstream.mjs";

let upstream, launcher, browser, session, page, token;
const tolerated = [];

before(async () => {
  upstream = new Upstream(await mkdtemp("/tmp/tarvelo-upstream-"));
  const address = await upstream.listen();
  launcher = await startLauncher({ env: upstream.env(address) });
  token = await consoleToken(launcher.url);
  browser = await startBrowser();
  if (!(await hasRead(launcher.url, "native/job"))) tolerated.push("native/job");
  if (!(await hasRead(launcher.url, "vorn/status?profile=x"))) tolerated.push("vorn/status");
  session = await openConsole(browser, launcher.url, { tolerated });
  page = session.page;
  await gotoConsole(page, launcher.url);
  // Search results, so the catalogue page has cards to show.
  await nav(page, "explore");
  await page.fill("#searchText", "sodium");
  await page.click('[data-action="search"]');
  await page.waitForSelector(".hit");
});

after(async () => {
  await browser?.close();
  await launcher?.stop();
  await upstream?.close();
});

// Set-up through the API, for pages that show a server and a request queue.
async function post(path, body) {
  const res = await fetch(launcher.url + "api/" + path, {
    method: "POST",
    headers: { "X-Vorn-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const reply = await res.json();
  assert.ok(res.ok, JSON.stringify(reply));
  return reply;
}

test("the shell and every page carry their names and texts", async () => {
  const shell = await page.textContent(".shell");
  for (const text of ["TARVELO", "OSTREL / BETA 1.8", "WORKSPACE", "LOCAL WORKSPACE", "No remote account required",
    "BUILD 1.8.0"]) assert.ok(shell.includes(text), `shell text ${text}`);
  const titles = { home: "Overview", profiles: "Play & profiles", explore: "Mods & modpacks", servers: "Server hosting",
    remote: "Connect anywhere", vorn: "In-game Tarvelo", settings: "Launcher settings" };
  for (const [tab, title] of Object.entries(titles)) {
    await nav(page, tab);
    assert.equal(await page.textContent("#breadcrumb"), title);
    assert.equal(await page.locator(".sidebar .active").getAttribute("data-tab"), tab);
    assert.equal(await page.locator(`.sidebar [data-tab="${tab}"] .nav-label`).textContent(), title);
  }

  await checkPageParts(page, "home", {
    actions: { "home-play": null, "home-explore": null, "new-profile": "+ New profile", "choose-profile": null,
      "home-remote": null, "home-vorn": null },
  });
  await checkPageParts(page, "profiles", {
    actions: { "new-profile": "+ New profile", "choose-profile": null, "profile-folder": "Open game folder",
      "profile-delete": "Remove profile", "detect-java": "Detect Java versions", play: "▶ PLAY TARVELO (Native)",
      "import-file": "Import selected file" },
    ids: ["nativeState", "nativeLog", "fileKind", "fileImport", "list-mods", "list-shaderpacks", "list-resourcepacks"],
    forms: { profileForm: ["name", "minecraft", "loader", "java", "ram", "fov", "sensitivity", "requiredMod"] },
    texts: ["Require TarveloSettings on launcher play"],
  });
  assert.deepEqual(await page.locator("#fileKind option").evaluateAll((o) => o.map((e) => e.value)),
    ["mods", "shaderpacks", "resourcepacks", "modpack"]);
  assert.equal(await page.getAttribute("#fileImport", "accept"), ".jar,.zip,.mrpack");
  assert.deepEqual(await page.locator('[name="profileForm"] [name="loader"] option').evaluateAll((o) => o.map((e) => [e.value, e.textContent])),
    [["vanilla", "Vanilla Java"], ["fabric", "Fabric"], ["forge", "Forge (native support pending)"],
      ["neoforge", "NeoForge (native support pending)"], ["quilt", "Quilt (native support pending)"]]);
  await checkPageParts(page, "explore", {
    actions: { "explore-profiles": "Change profile", search: "Search catalog", "install-project": "Install compatible" },
    ids: ["searchType", "searchText"],
  });
  assert.deepEqual(await page.locator("#searchType option").evaluateAll((o) => o.map((e) => [e.value, e.textContent])),
    [["mod", "Mods"], ["modpack", "Modpacks"], ["shader", "Shaders"]]);
  await checkPageParts(page, "servers", { actions: { "new-server": "+ New server" } });
  await checkPageParts(page, "remote", {
    actions: { "start-playit": "Launch installed agent", "new-server": "Create server" },
    ids: ["requestStatus", "requestQueue"],
    forms: { requestForm: ["port"] },
  });
  await checkPageParts(page, "vorn", {
    actions: { "vorn-register-local": "Register compiled JAR automatically" },
    ids: ["vornstatus"],
    forms: { vornForm: ["jar"] },
    texts: ["TarveloSettings-Fabric-1.21.11.jar", "Right Shift"],
  });
  assert.equal(await page.getAttribute('[name="vornForm"] [name="jar"]', "accept"), ".jar");
  await checkPageParts(page, "settings", {
    actions: { "native-login": "Sign into Microsoft", "native-logout": "Sign out" },
    ids: ["nativeAuthState", "nativeAuthCode", "nativeAuthLink", "runtimeList"],
    forms: { settingsForm: ["launchMode", "microsoftClientId", "launcherExe", "playitExe", "accent"],
      javaInstallForm: ["minecraft"] },
  });

  await nav(page, "home");
  await page.click('[data-action="new-profile"]');
  await page.click('#dialogForm [data-close]');
  assert.equal(await page.isVisible("#dialog"), false, "Cancel closes the dialog");
});

test("set up a server for the screenshots", async () => {
  await post("server/create", { name: "Friends SMP", kind: "paper", minecraft: "1.21.11", ram: 4096, port: 25599,
    publicAddress: "friends-smp.example.gg" });
  await page.click("#refresh");
  await nav(page, "servers");
  await page.waitForSelector(".server-card");
});

test("every page at every width, none wider than the window", async () => {
  await screenshotAllPages(page, "workspace");
});

test("a state read from another version stops the console", async () => {
  const other = await openConsole(browser, launcher.url, { tolerated });
  await other.page.route("**/api/state", async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    await route.fulfill({ response, json: { ...body, version: "1.7.9" } });
  });
  await other.page.goto(launcher.url);
  await other.page.waitForSelector(".failure");
  assert.equal(await other.page.textContent(".failure h2"), "Launcher could not load");
  const message = "Tarvelo startup: Version mismatch: this is not Tarvelo 1.8.0. Close all old Tarvelo processes before reopening.";
  assert.equal(await other.page.textContent(".failure p"), message);
  await expectToast(other.page, message, { bad: true });
  await other.context.close();
  assertNoProblems(other);
});

test("a workspace with null lists renders as empty", async () => {
  const other = await openConsole(browser, launcher.url, { tolerated });
  await other.page.route("**/api/state", async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    await route.fulfill({ response, json: { ...body, state: { profiles: null, servers: [null, 3], settings: null } } });
  });
  await gotoConsole(other.page, launcher.url);
  assert.equal(await other.page.textContent("#metricProfiles"), "0");
  assert.equal(await other.page.textContent("#metricServers"), "0");
  assert.ok((await other.page.textContent(".metric:nth-child(3)")).includes("None"));
  await nav(other.page, "profiles");
  assert.equal(await other.page.textContent('[data-action="new-profile"]'), "Create your first profile");
  await nav(other.page, "explore");
  await other.page.fill("#searchText", "sodium");
  await other.page.click('[data-action="search"]');
  await other.page.click('.hit:has-text("Sodium") [data-action="install-project"]');
  await expectToast(other.page, "Create a profile first", { bad: true });
  await other.context.close();
  assertNoProblems(other);
});

test("no console error or CSP violation", () => {
  assertNoProblems(session);
});
