// Runs the console's browser suite with node's built-in test runner:
//   node run.mjs --binary PATH --fake-server-jar PATH --fake-game-jar PATH --screenshots DIR
// Each *.test.mjs file starts its own launcher and its own headless Chromium.
import { spawn } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({
  options: {
    binary: { type: "string" },
    "fake-server-jar": { type: "string" },
    "fake-game-jar": { type: "string" },
    screenshots: { type: "string", default: join(here, "screenshots") },
    chromium: { type: "string", default: process.env.CHROMIUM || "/usr/bin/chromium" },
  },
});
if (!values.binary || !existsSync(values.binary)) {
  console.error("run.mjs: --binary must name the built tarvelo-ostrel");
  process.exit(2);
}
if (!existsSync(join(here, "node_modules", "playwright-core"))) {
  console.error("run.mjs: playwright-core is missing; run scripts/deps (npm ci in tests/browser)");
  process.exit(2);
}
if (!existsSync(values.chromium)) {
  console.error(`run.mjs: no Chromium at ${values.chromium}; run scripts/deps`);
  process.exit(2);
}

const files = readdirSync(join(here, "tests")).filter((f) => f.endsWith(".test.mjs")).sort()
  .map((f) => join(here, "tests", f));
// The files mostly wait on timers and child processes, so they run side by
// side (Debian's older node has no such flag and keeps its own default).
const concurrency = Number(process.versions.node.split(".")[0]) >= 20 ? ["--test-concurrency=4"] : [];
const child = spawn(process.execPath, ["--test", ...concurrency, ...files], {
  cwd: here,
  stdio: "inherit",
  env: {
    ...process.env,
    TARVELO_BINARY: values.binary,
    FAKE_SERVER_JAR: values["fake-server-jar"] || "",
    FAKE_GAME_JAR: values["fake-game-jar"] || "",
    TARVELO_SCREENSHOTS: values.screenshots,
    CHROMIUM: values.chromium,
  },
});
child.on("exit", (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
