// Microsoft sign-in with the device code shown in the console, against the
// local TLS fakes of Microsoft, Xbox Live and Minecraft Services; then the
// play block and the companion-mod page where this build serves them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { mkdtemp } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { assertNoProblems, expectToast, gotoConsole, nav, openConsole, startBrowser } from "../support/browser.mjs";
import { consoleToken, hasAction, hasRead, startLauncher } from "../support/launcher.mjs";
import { PLAYABLE, PLAYER, RUNTIME, USER_CODE, Upstream } from "../support/upstream.mjs";

const CLIENT_ID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
let upstream, launcher, browser, session, page, serves, workDir;

// A companion-mod JAR as its build makes it: fabric.mod.json at the root.
function companionJar() {
  const dir = join(workDir, "companion");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "fabric.mod.json"),
    JSON.stringify({ schemaVersion: 1, id: "tarvelosettings", version: "1.0.0", depends: { minecraft: "1.21.11" } }));
  execFileSync("jar", ["--create", "--file", join(workDir, "companion.jar"), "-C", dir, "fabric.mod.json"]);
  return readFileSync(join(workDir, "companion.jar"));
}

before(async () => {
  workDir = await mkdtemp("/tmp/tarvelo-upstream-");
  upstream = new Upstream(workDir);
  // The stand-in game client (tests/support/fake_game), built with the tests.
  if (process.env.FAKE_GAME_JAR) upstream.gameJar = readFileSync(process.env.FAKE_GAME_JAR);
  const address = await upstream.listen();
  launcher = await startLauncher({ env: upstream.env(address) });
  const token = await consoleToken(launcher.url);
  serves = {
    job: await hasRead(launcher.url, "native/job"),
    vorn: await hasRead(launcher.url, "vorn/status?profile=x"),
    directPlay: await hasAction(launcher.url, "profile/direct-play", token),
  };
  const tolerated = [];
  if (!serves.job) tolerated.push("native/job");
  if (!serves.vorn) tolerated.push("vorn/status");
  browser = await startBrowser();
  session = await openConsole(browser, launcher.url, { tolerated });
  page = session.page;
  await gotoConsole(page, launcher.url);
});

after(async () => {
  await browser?.close();
  await launcher?.stop();
  await upstream?.close();
});

test("sign in with the device code shown", async () => {
  await nav(page, "settings");
  await page.waitForSelector('#nativeAuthState:text-is("Not signed in to Minecraft Java")');
  assert.ok(await page.isHidden("#nativeAuthCode"));

  await page.click('[data-action="native-login"]');
  await expectToast(page,
    "Enter your Microsoft Entra public application client ID in Launcher settings first (GUID format)", { bad: true });

  await page.fill('[name="microsoftClientId"]', CLIENT_ID);
  await page.click('[name="settingsForm"] button[type="submit"]');
  await expectToast(page, "Launcher settings saved");

  await page.click('[data-action="native-login"]');
  await expectToast(page, "Microsoft device login started. Check the code below.");
  await page.waitForSelector(`#nativeAuthCode:text-is("${USER_CODE}")`, { timeout: 8000 });
  assert.equal(await page.textContent("#nativeAuthState"), "Open the Microsoft verification page and enter the displayed code");
  const link = page.locator("#nativeAuthLink a");
  assert.equal(await link.textContent(), "Open Microsoft verification page ↗");
  assert.equal(await link.getAttribute("href"), "https://www.microsoft.com/link");
  assert.equal(await link.getAttribute("target"), "_blank");
  assert.ok((await link.getAttribute("rel")).includes("noreferrer"));

  // The launcher polls Microsoft every 5 seconds at the least.
  await page.waitForSelector(`#nativeAuthState:text-is("Signed in as ${PLAYER}")`, { timeout: 30000 });
  assert.ok(await page.isHidden("#nativeAuthCode"));
  assert.equal(await page.locator("#nativeAuthLink a").count(), 0);
  const devicePosts = upstream.requests.filter((r) => r.path === "/consumers/oauth2/v2.0/devicecode");
  assert.equal(new URLSearchParams(devicePosts[0].body).get("client_id"), CLIENT_ID);
});

test("Play and watch the progress panel to Finished", async (t) => {
  if (!serves.directPlay || !serves.job || !upstream.gameJar) {
    t.skip("needs profile/direct-play, native/job and the stand-in game JAR");
    return;
  }
  await nav(page, "profiles");
  await page.click('.profile-card:has-text("Vorn Vanilla")');
  await page.selectOption('[name="profileForm"] [name="minecraft"]', PLAYABLE);
  await page.click('[name="profileForm"] button[type="submit"]');
  await expectToast(page, "Profile saved");
  await page.waitForSelector('#nativeState:text-is("Ready for Native Play")', { timeout: 8000 });

  await page.click('[data-action="play"]');
  await expectToast(page,
    "Tarvelo native game installation and launch queued. Watch the progress panel (no Prism or official launcher needed).");
  await page.waitForSelector('#nativeState:text-is("Finished")', { timeout: 30000 });
  const lines = (await page.textContent("#nativeLog")).split("\n");
  for (const text of ["Loading official Minecraft and Fabric manifests...", "Downloading/verifying Minecraft game JAR...",
    `Installing Java 17 (${RUNTIME.component} ${RUNTIME.version}): 3 files, 0 MB`,
    `Java 17 (${RUNTIME.component} ${RUNTIME.version}) installed`,
    `Launching Minecraft Java ${PLAYABLE} vanilla as ${PLAYER}...`, "Minecraft exited normally"]) {
    assert.ok(lines.some((l) => /^\d\d:\d\d:\d\d  /.test(l) && l.endsWith(text)), `progress line ${text}`);
  }
  assert.ok(upstream.requests.some((r) => r.host === "piston-data.mojang.com"), "the game JAR came from the fake");
});

test("the settings page lists the provided Java and installs one ahead of time", async (t) => {
  if (!serves.directPlay || !upstream.gameJar) {
    t.skip("needs the played game and its Java runtime");
    return;
  }
  await nav(page, "settings");
  const label = `Java ${RUNTIME.version} provided by Tarvelo (${RUNTIME.component})`;
  await page.waitForSelector(`#runtimeList li:has-text("${label}")`, { timeout: 30000 });
  const item = await page.textContent("#runtimeList li");
  assert.match(item, /\d+\.\d MB/);
  assert.ok(item.includes(`runtimes/${RUNTIME.component}/bin/java`), item);

  // No Java 21 runtime in this catalogue: a clear refusal.
  await page.fill('[name="javaInstallForm"] [name="minecraft"]', "1.21.11");
  await page.click('[name="javaInstallForm"] button[type="submit"]');
  await expectToast(page, "No Java runtime for Minecraft 1.21.11 is offered for this platform; install Java 21 yourself",
    { bad: true });
  await page.fill('[name="javaInstallForm"] [name="minecraft"]', PLAYABLE);
  await page.click('[name="javaInstallForm"] button[type="submit"]');
  await expectToast(page, `Java ${RUNTIME.version} ready (${RUNTIME.component})`);

  // The profile form offers it too.
  await nav(page, "profiles");
  await page.waitForFunction((l) => [...document.querySelectorAll("#javaChoices option")].some((o) => o.label === l),
    label, { timeout: 30000 });
});

test("sign out", async () => {
  await nav(page, "settings");
  await page.click('[data-action="native-logout"]');
  await expectToast(page, "Signed out");
  assert.equal(await page.textContent("#nativeAuthState"), "Signed out; tokens cleared from memory");
});

test("a verification address that is not https shows no link", async () => {
  await page.route("**/api/native/auth/status", (route) => route.fulfill({
    json: { signedIn: false, state: "waiting", message: "Open the Microsoft verification page and enter the displayed code",
      userCode: "ABCD-1234", verificationUri: "http://www.microsoft.com/link" },
  }));
  await page.waitForSelector('#nativeAuthCode:text-is("ABCD-1234")', { timeout: 8000 });
  assert.equal(await page.locator("#nativeAuthLink a").count(), 0);
  await page.unroute("**/api/native/auth/status");
});

test("play without a sign-in is refused with the launcher's message", async (t) => {
  if (!serves.directPlay) {
    t.skip("this build does not serve profile/direct-play yet");
    return;
  }
  await nav(page, "profiles");
  await page.click('.profile-card:has-text("Vorn Fabric 1.21.11")');
  await page.click('[data-action="play"]');
  await expectToast(page,
    "Not signed into Minecraft Java. Open Tarvelo → Launcher settings → Microsoft sign-in first (an approved Minecraft Services app registration is required)",
    { bad: true });
});

test("the play block shows the native job state", async (t) => {
  if (!serves.job) {
    t.skip("this build does not serve native/job yet");
    return;
  }
  await nav(page, "profiles");
  await page.waitForFunction(() => document.getElementById("nativeState")?.textContent !== "Preparing native launch status...",
    null, { timeout: 8000 });
  const job = await (await fetch(launcher.url + "api/native/job")).json();
  const expected = job.running ? "● " + job.phase : job.error ? "✕ " + job.error : job.phase || "Ready for Native Play";
  assert.equal(await page.textContent("#nativeState"), expected);
});

test("register the companion mod and see its status", async (t) => {
  if (!serves.vorn) {
    t.skip("this build does not serve vorn/status yet");
    return;
  }
  await nav(page, "profiles");
  await page.click('.profile-card:has-text("Vorn Fabric 1.21.11")');
  await nav(page, "vorn");
  await page.waitForSelector("#vornstatus.warn", { timeout: 8000 });
  assert.equal(await page.textContent("#vornstatus"), "No TarveloSettings JAR registered for this profile");

  await page.click('[data-action="vorn-register-local"]');
  const missing = page.locator(".toast.bad", {
    hasText: "Built mod not found next to Tarvelo EXE. First extract the complete ZIP and run Build-TarveloSettings.bat: ",
  });
  await missing.first().waitFor({ timeout: 8000 });

  await page.setInputFiles('[name="vornForm"] [name="jar"]',
    { name: "TarveloSettings-Fabric-1.21.11.jar", mimeType: "application/java-archive", buffer: companionJar() });
  await page.click('[name="vornForm"] button[type="submit"]');
  await expectToast(page,
    "Registered TarveloSettings JAR for Fabric 1.21.11. File integrity verified; in-game compatibility still needs testing");
  await page.waitForSelector("#vornstatus.info", { timeout: 8000 });
  assert.equal(await page.textContent("#vornstatus"),
    "JAR registered for fabric 1.21.11 (file checksum OK; game compatibility untested)");
});

test("no console error or CSP violation", () => {
  assertNoProblems(session);
});
