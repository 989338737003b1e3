// A crashed game through the console: the stand-in game crashes the way a
// test file tells it, the play panel shows the cause, the fix, the report and
// an install offer for a missing mod, and "Stop game" ends a game that hangs.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { mkdtemp } from "node:fs/promises";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  assertNoProblems, clearToasts, expectToast, gotoConsole, nav, noHorizontalOverflow, openConsole, screenshotDir, startBrowser, WIDTHS,
} from "../support/browser.mjs";
import { consoleToken, startLauncher } from "../support/launcher.mjs";
import { MOD_FILE, PLAYABLE, Upstream } from "../support/upstream.mjs";

let upstream, launcher, browser, session, page, profile, gameDir;

async function post(path, body) {
  const token = await consoleToken(launcher.url);
  const res = await fetch(new URL("/api/" + path, launcher.url), {
    method: "POST",
    headers: { "X-Vorn-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  const reply = await res.json();
  assert.equal(res.status, 200, JSON.stringify(reply));
  return reply;
}

async function read(path) {
  return (await fetch(new URL("/api/" + path, launcher.url))).json();
}

// How the stand-in game crashes on its next start (tests/support/fake_game).
function crashNext(how, text) {
  writeFileSync(join(gameDir, "fake-game-crash"), how + "\n" + text);
}

async function play() {
  await nav(page, "profiles");
  await page.click('.profile-card:has-text("Vorn Vanilla")');
  await page.click('[data-action="play"]');
  await expectToast(page,
    "Tarvelo native game installation and launch queued. Watch the progress panel (no Prism or official launcher needed).");
}

before(async () => {
  assert.ok(process.env.FAKE_GAME_JAR && existsSync(process.env.FAKE_GAME_JAR), "the stand-in game JAR is built");
  const workDir = await mkdtemp("/tmp/tarvelo-crash-upstream-");
  upstream = new Upstream(workDir);
  upstream.gameJar = readFileSync(process.env.FAKE_GAME_JAR);
  launcher = await startLauncher({ env: upstream.env(await upstream.listen()) });

  // Signed in and a playable vanilla profile, through the API.
  const state = (await read("state")).state;
  profile = state.profiles.find((p) => p.name === "Vorn Vanilla");
  await post("settings", { ...state.settings, microsoftClientId: "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0" });
  await post("profile/update", { ...profile, minecraft: PLAYABLE, requiredMod: false });
  await post("native/auth/start", {});
  for (let i = 0; i < 300 && !(await read("native/auth/status")).signedIn; i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok((await read("native/auth/status")).signedIn, "signed in");
  gameDir = join(launcher.dataDir, "profiles", profile.id);
  mkdirSync(gameDir, { recursive: true });

  browser = await startBrowser();
  session = await openConsole(browser, launcher.url);
  page = session.page;
  await gotoConsole(page, launcher.url);
});

after(async () => {
  await browser?.close();
  await launcher?.stop();
  await upstream?.close();
});

test("a crash shows its cause, its fix and opens its report", async () => {
  crashNext("report", "---- Minecraft Crash Report ----\n// Uh... Did I do that?\n\n" +
    "Time: 2026-12-15 11:02:41\nDescription: Unexpected error\n\n" +
    "java.lang.OutOfMemoryError: Java heap space\n\tat java.base/java.util.Arrays.copyOf(Arrays.java:3537)\n");
  await play();
  await page.waitForSelector('#nativeCrash .crash-cause:text-is("The game ran out of memory")', { timeout: 30000 });
  assert.equal(await page.textContent("#nativeCrash .crash-advice"),
    `Raise the profile's RAM from ${profile.ram} MB to ${profile.ram + 2048} MB, and close other programs.`);
  assert.equal(await page.textContent("#nativeState"),
    "✕ Minecraft exited with error: exit status 255. See tarvelo-game.log in the profile folder");
  const lines = (await page.textContent("#nativeLog")).split("\n");
  assert.ok(lines.some((l) => l.endsWith("  Crash: The game ran out of memory")), "the cause in the job's lines");
  assert.equal(await page.locator('#nativeCrash [data-action="install-missing-mod"]').count(), 0);
  assert.ok(await page.isHidden("#nativeStop"));
  await clearToasts(page);
  mkdirSync(screenshotDir, { recursive: true });
  for (const size of WIDTHS) {
    await page.setViewportSize({ width: size.width, height: size.height });
    await noHorizontalOverflow(page, `crash card at ${size.width}px`);
    await page.locator(".play-card").screenshot({ path: join(screenshotDir, `crash-card-${size.name}.png`), animations: "disabled" });
  }
  await page.setViewportSize({ width: WIDTHS[0].width, height: WIDTHS[0].height });

  await page.click('#nativeCrash [data-action="open-crash-report"]');
  let opened = [];
  for (let i = 0; i < 100 && !opened.length; i++) {
    opened = await launcher.opened();
    await page.waitForTimeout(50);
  }
  assert.equal(opened.length, 1);
  assert.ok(opened[0].startsWith(join(gameDir, "crash-reports", "crash-")) && opened[0].endsWith("-client.txt"), opened[0]);
  assert.ok(existsSync(opened[0]));
});

test("a missing mod is offered for installation", async () => {
  crashNext("log", "[12:00:01] [main/ERROR]: Incompatible mods found!\n" +
    "\t - Mod 'Sodium Extra' (sodium-extra) 0.5.4 requires version 0.5.0 or later of mod 'Sodium' (sodium), which is missing!\n");
  await play();
  await page.waitForSelector('#nativeCrash .crash-cause:text-is("Sodium Extra needs the mod Sodium, which is not installed")',
    { timeout: 30000 });
  assert.equal(await page.textContent("#nativeCrash .crash-advice"),
    "Install Sodium into the profile's mods folder, or remove Sodium Extra.");
  assert.equal(await page.locator('#nativeCrash [data-action="open-crash-report"]').count(), 0, "no report to open");
  const install = page.locator('#nativeCrash [data-action="install-missing-mod"]');
  await install.waitFor({ timeout: 10000 });
  assert.equal(await install.textContent(), "Install Sodium");
  const search = upstream.requests.filter((r) => r.path === "/v2/search").at(-1);
  assert.equal(search.query.get("query"), "sodium");
  // Mods need a loader; the stand-in upstream only plays vanilla, so the
  // profile turns Fabric for the installation and back afterwards.
  await post("profile/update", { ...profile, minecraft: PLAYABLE, requiredMod: false, loader: "fabric" });
  await install.click();
  await expectToast(page, "Installed " + MOD_FILE);
  assert.ok(existsSync(join(gameDir, "mods", MOD_FILE)));
  await post("profile/update", { ...profile, minecraft: PLAYABLE, requiredMod: false });
});

test("Stop game ends a game that hangs", async () => {
  rmSync(join(gameDir, "fake-game-crash"));
  writeFileSync(join(gameDir, "fake-game-hold"), "");
  await play();
  await page.waitForSelector("#nativeStop:not([hidden])", { timeout: 30000 });
  assert.equal((await page.textContent("#nativeStop")).trim(), "■ Stop game");
  assert.equal(await page.textContent("#nativeCrash"), "", "the last crash is gone with the new job");
  await page.click("#nativeStop");
  await expectToast(page, "Stopping Minecraft");
  await page.waitForSelector('#nativeState:text-is("✕ Minecraft was stopped")', { timeout: 15000 });
  assert.ok(await page.isHidden("#nativeStop"));
  const job = await read("native/job");
  assert.equal(job.phase, "Failed");
  assert.equal(job.lines.at(-1), "ERROR: Minecraft was stopped");
  rmSync(join(gameDir, "fake-game-hold"));
});

test("no console error or CSP violation", () => {
  assertNoProblems(session);
});
