// The built launcher, started for one test file with its own data folder,
// runtime folder (single-instance lock) and a PATH that puts stub programs
// (xdg-open) first, so opening a folder records its argument instead.
import { spawn } from "node:child_process";
import { chmod, mkdir, mkdtemp, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const binary = process.env.TARVELO_BINARY;
if (!binary) throw new Error("TARVELO_BINARY is not set (run through run.mjs)");

export async function writeScript(path, body) {
  await writeFile(path, "#!/bin/sh\n" + body + "\n");
  await chmod(path, 0o755);
}

// Starts the launcher; resolves once it printed its TARVELO_URL line.
export async function startLauncher({ env = {}, prepare } = {}) {
  const root = await mkdtemp(join(tmpdir(), "tarvelo-browser-"));
  const dataDir = join(root, "data");
  const runtimeDir = join(root, "runtime");
  const stubDir = join(root, "stubs");
  await mkdir(dataDir, { recursive: true });
  await mkdir(runtimeDir, { recursive: true, mode: 0o700 });
  await mkdir(stubDir, { recursive: true });
  const opened = join(root, "opened.txt");
  await writeScript(join(stubDir, "xdg-open"), `printf '%s\\n' "$1" >> '${opened}'`);
  if (prepare) await prepare({ root, dataDir, stubDir });

  const child = spawn(binary, ["-no-browser"], {
    env: {
      ...process.env,
      HOME: root,
      TARVELO_DATA_DIR: dataDir,
      XDG_RUNTIME_DIR: runtimeDir,
      PATH: stubDir + ":" + process.env.PATH,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (d) => { log += d; });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("launcher stayed silent:\n" + log)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("TARVELO_URL "));
      if (line) {
        clearTimeout(timer);
        resolve(line.slice("TARVELO_URL ".length).trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`launcher ended with ${code}:\n${log}`));
    });
  });
  child.stdout.resume();
  return {
    url,
    root,
    dataDir,
    stubDir,
    log: () => log,
    opened: async () => (await readFile(opened, "utf8").catch(() => "")).split("\n").filter(Boolean),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    },
  };
}

// Probes which optional endpoints this build has (a read it lacks is a 405).
export async function hasRead(url, path) {
  const res = await fetch(new URL("/api/" + path, url));
  await res.arrayBuffer();
  return res.status !== 405;
}

export async function hasAction(url, path, token) {
  const res = await fetch(new URL("/api/" + path, url), {
    method: "POST",
    headers: { "X-Vorn-Token": token, "Content-Type": "application/json" },
    body: "{}",
  });
  const body = await res.text();
  return !body.includes("Unknown action");
}

export async function consoleToken(url) {
  const page = await (await fetch(url)).text();
  const m = page.match(/name="vorn-token" content="([0-9a-f]+)"/);
  if (!m) throw new Error("no token in the console page");
  return m[1];
}
