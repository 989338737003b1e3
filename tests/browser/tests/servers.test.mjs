// Server hosting and start requests through the console: a real Java server
// process (the fake server JAR), its live console, and the public request page.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  assertNoProblems, checkPageParts, clearToasts, expectToast, gotoConsole, nav, noHorizontalOverflow, openConsole, screenshotDir, startBrowser, WIDTHS,
} from "../support/browser.mjs";
import { hasRead, startLauncher } from "../support/launcher.mjs";

const fakeServerJar = process.env.FAKE_SERVER_JAR;
let launcher, browser, session, page, gamePort, requestPort;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

before(async () => {
  assert.ok(fakeServerJar && existsSync(fakeServerJar), "the fake server JAR is built");
  gamePort = await freePort();
  requestPort = await freePort();
  launcher = await startLauncher();
  browser = await startBrowser();
  const tolerated = [];
  if (!(await hasRead(launcher.url, "native/job"))) tolerated.push("native/job");
  session = await openConsole(browser, launcher.url, { tolerated });
  page = session.page;
  await gotoConsole(page, launcher.url);
});

after(async () => {
  await browser?.close();
  await launcher?.stop();
});

function state() {
  return JSON.parse(readFileSync(join(launcher.dataDir, "state.json"), "utf8"));
}

const consoleText = () => page.textContent("#serverConsole");

async function waitForLog(text) {
  await page.waitForFunction((t) => document.getElementById("serverConsole")?.textContent.includes(t), text,
    { timeout: 20000 });
}

test("create a server, import its JAR, accept the EULA", async () => {
  await nav(page, "servers");
  assert.equal(await page.textContent("#content .empty-state p"), "No servers yet — create your first one.");
  await page.click('[data-action="new-server"]');
  assert.equal(await page.textContent("#dialogForm h2"), "Create Minecraft server");
  assert.equal(await page.inputValue('#dialogForm [name="name"]'), "My Vorn Server");
  assert.equal(await page.inputValue('#dialogForm [name="kind"]'), "purpur");
  assert.equal(await page.inputValue('#dialogForm [name="port"]'), "25565");
  await page.fill('#dialogForm [name="name"]', "Friends SMP");
  await page.selectOption('#dialogForm [name="kind"]', "vanilla");
  await page.fill('#dialogForm [name="minecraft"]', "1.20.4");
  await page.fill('#dialogForm [name="port"]', String(gamePort));
  await page.fill('#dialogForm [name="ram"]', "1024");
  await page.click('#dialogForm button[type="submit"]');
  await expectToast(page, "Server created — import its JAR first");
  assert.equal(await page.textContent("#breadcrumb"), "Server hosting");
  assert.ok((await page.textContent(".server-card")).includes(`Port ${gamePort}`));
  assert.equal(await page.textContent(".server-card [data-live]"), "OFFLINE");
  assert.ok((await page.textContent("#content")).includes("Not installed"));

  await page.click('[data-action="start-server"]');
  await expectToast(page, "Accept the Minecraft EULA for this server before starting", { bad: true });

  await page.click('[data-action="import-server-jar"]');
  await expectToast(page, "Select a .jar first", { bad: true });
  await page.setInputFiles("#serverJar", fakeServerJar);
  await page.click('[data-action="import-server-jar"]');
  await expectToast(page, "Server JAR imported");
  assert.equal(state().servers[0].jar, "server.jar");

  await page.check('[name="serverForm"] [name="eula"]');
  await page.click('[name="serverForm"] button[type="submit"]');
  await expectToast(page, "Server settings saved");
  assert.equal(state().servers[0].eula, true);
  await checkPageParts(page, "servers", {
    actions: { "new-server": "+ New server", "choose-server": null, "server-folder": "Open server folder",
      "import-server-jar": "Import server.jar", "start-server": "▶ Start server", "stop-server": "■ Stop server",
      "delete-server": "Delete listing", "whitelist-on": "Enable whitelist", "whitelist-off": "Disable whitelist",
      "whitelist-list": "List players" },
    ids: ["serverJar", "serverConsole"],
    forms: { serverForm: ["name", "kind", "minecraft", "ram", "port", "java", "eula"], commandForm: ["command"],
      whitelistForm: ["username"] },
    texts: ["STOPPED", `127.0.0.1:${gamePort}`],
  });
  assert.deepEqual(await page.locator('[name="serverForm"] [name="kind"] option').evaluateAll((o) => o.map((e) => [e.value, e.textContent])),
    [["purpur", "Purpur"], ["paper", "Paper"], ["fabric", "Fabric"], ["vanilla", "Vanilla"], ["custom", "Custom JAR"]]);
  assert.equal(await page.getAttribute("#serverJar", "accept"), ".jar");
  const eulaLink = page.locator('[name="serverForm"] a');
  assert.equal(await eulaLink.getAttribute("target"), "_blank");
  assert.ok((await eulaLink.getAttribute("rel")).includes("noreferrer"));
});

test("start it, watch the live console, send a command, whitelist a name", async () => {
  // A long start-up log, so the console has something to scroll.
  writeFileSync(join(launcher.dataDir, "servers", state().servers[0].id, "fake-server.txt"), "flood=20000\n");
  await page.click('[data-action="start-server"]');
  await expectToast(page, "Server starting — watch the console");
  await waitForLog("Done (");
  assert.ok((await consoleText()).startsWith("[Tarvelo] Preparing Minecraft server..."));
  await page.waitForSelector('[data-state]:text-is("RUNNING")');

  await page.fill('[name="commandForm"] [name="command"]', "say <b>hello</b> friends");
  await page.click('[name="commandForm"] button[type="submit"]');
  await waitForLog("Command: say <b>hello</b> friends");
  assert.equal(await page.inputValue('[name="commandForm"] [name="command"]'), "");
  assert.equal(await page.locator("#serverConsole b").count(), 0, "log text is never markup");

  const sent = () => session.requests.filter((r) => r.url.endsWith("/api/server/command")).length;
  const before = sent();
  for (const bad of ["a", "bad name"]) {
    await page.fill('[name="whitelistForm"] [name="username"]', bad);
    await page.click('[name="whitelistForm"] button[type="submit"]');
    await expectToast(page, "Enter a valid Java or Floodgate username", { bad: true });
  }
  assert.equal(sent(), before, "refused names are never sent");
  await page.fill('[name="whitelistForm"] [name="username"]', "  Alex_01 ");
  await page.click('[name="whitelistForm"] button[type="submit"]');
  await expectToast(page, "Whitelist add requested for Alex_01");
  await waitForLog("Command: whitelist add Alex_01");

  await page.click('[data-action="whitelist-on"]');
  await expectToast(page, "Sent: whitelist on");
  await waitForLog("Command: whitelist on");

  // The console follows new output while the reader is at its end, and stays
  // put once the reader has scrolled up.
  const scroll = () => page.$eval("#serverConsole", (el) => ({
    top: el.scrollTop, gap: el.scrollHeight - el.scrollTop - el.clientHeight }));
  assert.ok((await scroll()).gap <= 1, "pinned to the end");
  await page.$eval("#serverConsole", (el) => { el.scrollTop = 0; });
  await page.fill('[name="commandForm"] [name="command"]', "list");
  await page.click('[name="commandForm"] button[type="submit"]');
  await waitForLog("Command: list");
  assert.equal((await scroll()).top, 0, "stays where the reader scrolled to");
  await page.$eval("#serverConsole", (el) => { el.scrollTop = el.scrollHeight - el.clientHeight - 60; });
  await page.fill('[name="commandForm"] [name="command"]', "seed");
  await page.click('[name="commandForm"] button[type="submit"]');
  await waitForLog("Command: seed");
  assert.ok((await scroll()).gap <= 1, "within 70 pixels of the end it follows");

  // While it runs its JAR cannot be replaced, and a forced stop is not offered
  // before a stop has been asked for.
  assert.ok(await page.isDisabled('[data-action="download-server-jar"]'));
  assert.ok(await page.isHidden("#forceStop"));

  // While it runs the listing cannot be edited.
  await page.click('[name="serverForm"] button[type="submit"]');
  await expectToast(page, "Stop server before editing", { bad: true });
});

test("the server pages at every width, none wider than the window", async () => {
  await clearToasts(page);
  for (const size of WIDTHS) {
    await page.setViewportSize({ width: size.width, height: size.height });
    for (const tab of ["servers", "remote"]) {
      await nav(page, tab);
      await page.waitForTimeout(80);
      await noHorizontalOverflow(page, `${tab} at ${size.width}px`);
      await page.screenshot({ path: join(screenshotDir, `hosting-${tab}-${size.name}.png`), animations: "disabled" });
    }
  }
  await page.setViewportSize({ width: WIDTHS[0].width, height: WIDTHS[0].height });
});

test("stop it; the console shows the exit", async () => {
  await nav(page, "servers");
  await page.click('[data-action="stop-server"]');
  await expectToast(page, "Server stop requested");
  await waitForLog("[Tarvelo] Server exited. No automatic restart.");
  await page.waitForSelector('[data-state]:text-is("STOPPED")', { timeout: 10000 });
});

test("back up now, see it listed, delete it; the schedule and crash restarts are saved", async () => {
  await nav(page, "servers");
  await page.waitForSelector('[data-state]:text-is("STOPPED")', { timeout: 10000 });
  assert.ok(await page.isEnabled('[data-action="download-server-jar"]'));
  await page.waitForSelector('#backupList:has-text("No backups yet.")');
  await page.click('[data-action="backup-now"]');
  const row = page.locator("#backupList .backup-row");
  await row.first().waitFor({ timeout: 15000 });
  assert.equal(await row.count(), 1);
  const name = await row.getAttribute("data-backup");
  assert.match(name, /^backup-.*\.zip$/);
  await expectToast(page, "Backup made: " + name);
  const text = await row.textContent();
  assert.ok(text.includes(" MB") && /\d{4}-\d{2}-\d{2}/.test(text), text);
  assert.ok(existsSync(join(launcher.dataDir, "servers", state().servers[0].id, "backups", name)));

  await page.click(`#backupList [data-action="delete-backup"][data-name="${name}"]`);
  await expectToast(page, "Backup deleted");
  await page.waitForSelector('#backupList:has-text("No backups yet.")');
  assert.ok(!existsSync(join(launcher.dataDir, "servers", state().servers[0].id, "backups", name)));

  await page.fill('[name="backupForm"] [name="backupHours"]', "6");
  await page.fill('[name="backupForm"] [name="keepBackups"]', "4");
  await page.click('[name="backupForm"] button[type="submit"]');
  await expectToast(page, "Backup schedule saved");
  assert.equal(state().servers[0].backupHours, 6);
  assert.equal(state().servers[0].keepBackups, 4);

  await page.check('[name="serverForm"] [name="restartOnCrash"]');
  await page.click('[name="serverForm"] button[type="submit"]');
  await expectToast(page, "Server settings saved");
  assert.equal(state().servers[0].restartOnCrash, true);
  await page.uncheck('[name="serverForm"] [name="restartOnCrash"]');
  // The first save's toast, still showing, must not stand for the second.
  await clearToasts(page);
  await page.click('[name="serverForm"] button[type="submit"]');
  await expectToast(page, "Server settings saved");
  assert.equal(state().servers[0].restartOnCrash, undefined);
  assert.equal(state().servers[0].backupHours, 6, "the settings form keeps the schedule");
});

test("a crashed server shows its cause, its fix and opens its report", async () => {
  const folder = join(launcher.dataDir, "servers", state().servers[0].id);
  writeFileSync(join(folder, "fake-server.txt"), "crash=report\n");
  writeFileSync(join(folder, "fake-server-crash.txt"), "---- Minecraft Crash Report ----\n" +
    "Description: Exception in server tick loop\n\njava.lang.OutOfMemoryError: Java heap space\n");
  await nav(page, "servers");
  await page.click('[data-action="start-server"]');
  await expectToast(page, "Server starting — watch the console");
  await page.waitForSelector('#serverCrash .crash-cause:text-is("The server ran out of memory")', { timeout: 20000 });
  const advice = "Raise the server's RAM from 1024 MB to 4096 MB, and close other programs.";
  assert.equal(await page.textContent("#serverCrash .crash-advice"), advice);
  await waitForLog("[Tarvelo] Crash: The server ran out of memory. " + advice);
  assert.ok((await consoleText()).includes(advice + "\n[Tarvelo] Server exited. No automatic restart."));

  await page.click('#serverCrash [data-action="open-crash-report"]');
  const report = join(folder, "crash-reports", "crash-2026-12-15_12.00.00-server.txt");
  let opened = [];
  for (let i = 0; i < 100 && !opened.includes(report); i++) {
    opened = await launcher.opened();
    await page.waitForTimeout(50);
  }
  assert.ok(opened.includes(report), JSON.stringify(opened));
  writeFileSync(join(folder, "fake-server.txt"), "");
});

test("save and copy the friend address", async () => {
  await nav(page, "remote");
  await page.fill('[name="remoteForm"] [name="publicAddress"]', "friends-smp.example.gg");
  await page.click('[name="remoteForm"] button[type="submit"]');
  await expectToast(page, "Friend address saved");
  assert.equal(state().servers[0].publicAddress, "friends-smp.example.gg");
  await page.click('[data-action="copy-public"]');
  await expectToast(page, "Address copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "friends-smp.example.gg");
});

test("enable the request listener, submit a request on the public page, approve it", async () => {
  await nav(page, "remote");
  assert.equal(await page.textContent("#requestStatus"), "OFFLINE");
  assert.equal(await page.textContent("#requestQueue"), "No pending start requests.");
  assert.equal(await page.inputValue('[name="requestForm"] [name="port"]'), "25570");
  await page.fill('[name="requestForm"] [name="port"]', String(gamePort));
  await page.click('[name="requestForm"] button[type="submit"]');
  await expectToast(page, "Request port must differ from Minecraft server gameplay ports", { bad: true });

  await page.fill('[name="requestForm"] [name="port"]', String(requestPort));
  await page.click('[name="requestForm"] button[type="submit"]');
  await expectToast(page, "Start request listener enabled");
  assert.equal(await page.textContent("#requestStatus"), `LISTENING ON ${requestPort}`);
  assert.ok(await page.isDisabled('[name="requestForm"] button[type="submit"]'));
  assert.ok((await page.textContent("#content")).includes(`http://127.0.0.1:${requestPort}/`));

  const visitor = await page.context().newPage();
  await visitor.goto(`http://127.0.0.1:${requestPort}/`);
  await visitor.selectOption('select[name="server"]', { label: "Friends SMP" });
  await visitor.fill('input[name="name"]', "Alex_01");
  await visitor.click('button[type="submit"]');
  await visitor.waitForSelector("text=Request sent");
  await visitor.close();

  // The queue reloads on its own while the page is open.
  await page.waitForSelector('#requestQueue .request-row', { timeout: 10000 });
  const row = await page.textContent("#requestQueue .request-row");
  for (const part of ["Alex_01", "Requests Friends SMP", "WAITING", "Approve & start", "Deny"]) {
    assert.ok(row.includes(part), `queue row shows ${part}`);
  }
  await checkPageParts(page, "remote", {
    actions: { "start-playit": "Launch installed agent", "copy-public": "Copy friend address",
      "disable-requests": "Disable request listener", "approve-request": "Approve & start", "deny-request": "Deny" },
    ids: ["requestStatus", "requestQueue"],
    forms: { remoteForm: ["publicAddress"], requestForm: ["port"] },
    texts: ["Friends SMP", `127.0.0.1:${gamePort}`, "OFFLINE", "friends-smp.example.gg"],
  });
  await page.click('[data-action="approve-request"]');
  await expectToast(page, "Approved — server start requested");
  // The toast comes first; the queue is read again and drawn right after.
  await page.waitForFunction(
    () => document.querySelector("#requestQueue").textContent === "No pending start requests.",
    null, { timeout: 10000 });

  await nav(page, "servers");
  await waitForLog("Done (");
  await page.click('[data-action="stop-server"]');
  await expectToast(page, "Server stop requested");
  await waitForLog("[Tarvelo] Server exited. No automatic restart.");

  await nav(page, "remote");
  await page.click('[data-action="disable-requests"]');
  await expectToast(page, "Request listener disabled");
  assert.equal(await page.textContent("#requestStatus"), "OFFLINE");
});

test("delete the listing; the world folder stays", async () => {
  const id = state().servers[0].id;
  await nav(page, "servers");
  await page.waitForSelector('[data-state]:text-is("STOPPED")', { timeout: 10000 });
  await page.click('[data-action="delete-server"]');
  await expectToast(page, "Server removed, world preserved");
  assert.equal(await page.textContent("#content .empty-state p"), "No servers yet — create your first one.");
  assert.ok(existsSync(join(launcher.dataDir, "servers", id, "server.jar")));
});

test("no console error or CSP violation", () => {
  assertNoProblems(session);
});
