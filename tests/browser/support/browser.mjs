// One headless Chromium per test file, pages that collect every console
// error, page error and Content-Security-Policy violation, and helpers for
// the things every flow checks (toasts, screenshots, horizontal overflow).
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const screenshotDir = process.env.TARVELO_SCREENSHOTS || join(process.cwd(), "screenshots");
export const WIDTHS = [
  { name: "wide", width: 1360, height: 880 },
  { name: "medium", width: 980, height: 880 },
  { name: "narrow", width: 600, height: 880 },
];
export const PAGES = ["home", "profiles", "explore", "servers", "remote", "vorn", "settings"];

export async function startBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
  });
}

// A console page with its problem collectors. `tolerated` lists API paths
// this build does not serve yet: failed loads of exactly those are kept apart
// (and printed) instead of failing the suite.
export async function openConsole(browser, url, { tolerated = [], viewport = WIDTHS[0] } = {}) {
  const context = await browser.newContext({ viewport: { width: viewport.width, height: viewport.height } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url.replace(/\/$/, "") });
  const page = await context.newPage();
  const problems = [];
  const toleratedSeen = [];
  const refusals = [];
  const requests = [];
  await page.exposeFunction("__reportViolation", (text) => problems.push("CSP violation: " + text));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__reportViolation(`${e.violatedDirective} blocked ${e.blockedURI} at ${e.sourceFile}:${e.lineNumber}`);
    });
  });
  page.on("console", (msg) => {
    if (msg.type() !== "error") return;
    const where = msg.location()?.url || "";
    if (tolerated.some((p) => where.includes("/api/" + p))) toleratedSeen.push(where);
    // Chromium logs every non-2xx fetch; the API's deliberate 400 refusals
    // are what the error-toast checks provoke, so they are counted apart.
    else if (msg.text().includes("status of 400") && new URL(where).pathname.startsWith("/api/")) refusals.push(where);
    else problems.push(`console error: ${msg.text()} (${where})`);
  });
  page.on("pageerror", (err) => problems.push("page error: " + err.message));
  page.on("request", (req) => requests.push({ method: req.method(), url: req.url(), at: Date.now() }));
  page.on("dialog", (d) => d.accept());
  return { context, page, problems, toleratedSeen, refusals, requests };
}

export async function gotoConsole(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => performance.getEntriesByName("tarvelo-first-render").length > 0);
}

export async function nav(page, tab) {
  await page.click(`.sidebar [data-tab="${tab}"]`);
}

// Waits for a toast with exactly this text; bad = the error style.
export async function expectToast(page, text, { bad = false } = {}) {
  const toast = page.locator(bad ? ".toast.bad" : ".toast:not(.bad)", { hasText: text });
  await toast.first().waitFor({ timeout: 15000 });
  const texts = await toast.allTextContents();
  assert.ok(texts.includes(text), `toast "${text}" not found among ${JSON.stringify(texts)}`);
}

export async function clearToasts(page) {
  await page.evaluate(() => document.getElementById("toasts").replaceChildren());
}

export async function noHorizontalOverflow(page, label) {
  const { scroll, width } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    width: document.documentElement.clientWidth,
  }));
  assert.ok(scroll <= width, `${label}: page is ${scroll}px wide in a ${width}px window`);
}

// Every page at every width: a screenshot each, and none may overflow.
export async function screenshotAllPages(page, prefix) {
  await mkdir(screenshotDir, { recursive: true });
  await clearToasts(page);
  for (const size of WIDTHS) {
    await page.setViewportSize({ width: size.width, height: size.height });
    for (const tab of PAGES) {
      await nav(page, tab);
      if (tab === "profiles") await page.waitForSelector("#list-mods > *");
      await page.waitForTimeout(80);
      await noHorizontalOverflow(page, `${tab} at ${size.width}px`);
      await page.screenshot({ path: join(screenshotDir, `${prefix}-${tab}-${size.name}.png`), animations: "disabled" });
    }
  }
  await page.setViewportSize({ width: WIDTHS[0].width, height: WIDTHS[0].height });
}

export function assertNoProblems(session) {
  if (session.refusals.length) console.log(`# ${session.refusals.length} API refusals (status 400), each shown as a toast`);
  if (session.toleratedSeen.length) {
    console.log(`# not in this build yet, their failed loads ignored: ${[...new Set(session.toleratedSeen)].join(", ")}`);
  }
  assert.deepEqual(session.problems, [], "console errors or CSP violations");
}

// Checks one page's named parts: buttons by data-action (with their label
// where given, null = present only), elements by id, forms with their fields.
export async function checkPageParts(page, tab, { actions = {}, ids = [], forms = {}, texts = [] }) {
  await nav(page, tab);
  for (const [action, label] of Object.entries(actions)) {
    const el = page.locator(`#content [data-action="${action}"]`).first();
    assert.ok(await el.count(), `${tab}: no ${action} button`);
    if (label !== null) assert.equal((await el.textContent()).trim(), label, `${tab}: ${action} label`);
  }
  for (const id of ids) assert.equal(await page.locator(`#${id}`).count(), 1, `${tab}: no #${id}`);
  for (const [form, fields] of Object.entries(forms)) {
    for (const field of fields) {
      assert.equal(await page.locator(`form[name="${form}"] [name="${field}"]`).count(), 1, `${tab}: ${form} lacks ${field}`);
    }
  }
  const content = await page.textContent("#content");
  for (const text of texts) assert.ok(content.includes(text), `${tab}: no text ${JSON.stringify(text)}`);
}
