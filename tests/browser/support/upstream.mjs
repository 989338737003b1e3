// A local HTTPS fake of the upstream services the console reaches through the
// launcher: the version manifest and one installable game version, Modrinth
// search, versions and CDN, and the Microsoft, Xbox Live and Minecraft
// Services sign-in chain. The CA and the
// server certificate (valid for every upstream host name) are made at run
// time with the openssl command-line tool.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync, realpathSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";

const HOSTS = [
  "piston-meta.mojang.com", "piston-data.mojang.com", "libraries.minecraft.net",
  "resources.download.minecraft.net", "launcher.mojang.com", "launchermeta.mojang.com",
  "meta.fabricmc.net", "maven.fabricmc.net", "api.modrinth.com", "cdn.modrinth.com",
  "github.com", "gitlab.com", "raw.githubusercontent.com", "objects.githubusercontent.com",
  "release-assets.githubusercontent.com", "login.microsoftonline.com",
  "user.auth.xboxlive.com", "xsts.auth.xboxlive.com", "api.minecraftservices.com",
];

export const USER_CODE = "WXYZ-2468";
export const PLAYER = "Steve";
export const RELEASES = ["1.21.11", "1.21.10", "1.21.9", "1.21.4", "1.20.4"];
export const MOD_FILE = "sodium-fabric-0.6.13+mc1.21.11.jar";
export const MOD_BYTES = Buffer.from("PK\u0003\u0004 a stand-in mod archive for the console tests");
// The one release the fake can install and run natively (Java 17 suffices).
export const PLAYABLE = "1.20.4";
const ASSET = Buffer.from('{"language.name":"English"}');

const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");

// The Java runtime the playable version names, as the runtime catalogue
// describes one: a stand-in bin/java that reports the catalogue's version and
// runs the machine's own Java, a plain file, folders and a link.
export const RUNTIME = { component: "java-runtime-gamma", version: "17.0.15" };
const CATALOGUE = "piston-meta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

function runtimeFiles() {
  const java = realpathSync(execFileSync("sh", ["-c", "command -v java"]).toString().trim());
  const files = {
    "bin/java": { bytes: Buffer.from(`#!/bin/sh
for a in "$@"; do
  if [ "$a" = -version ]; then echo 'openjdk version "${RUNTIME.version}" 2025-04-15' >&2; exit 0; fi
done
exec '${java}' "$@"
`), executable: true },
    "release": { bytes: Buffer.from(`JAVA_VERSION="${RUNTIME.version}"\n`), executable: false },
    "legal/java.base/LICENSE": { bytes: Buffer.from("L".repeat(2000)), executable: false },
  };
  const served = new Map();
  const entries = { bin: { type: "directory" }, legal: { type: "directory" }, "legal/java.base": { type: "directory" },
    "legal/java.desktop": { type: "link", target: "java.base" } };
  for (const [path, f] of Object.entries(files)) {
    const url = `piston-data.mojang.com/v1/objects/${sha1(f.bytes)}/${path.split("/").pop()}`;
    served.set(url, f.bytes);
    entries[path] = { type: "file", executable: f.executable,
      downloads: { raw: { sha1: sha1(f.bytes), size: f.bytes.length, url: "https://" + url } } };
  }
  const manifest = Buffer.from(JSON.stringify({ files: entries }));
  const manifestUrl = `piston-meta.mojang.com/v1/packages/${sha1(manifest)}/manifest.json`;
  served.set(manifestUrl, manifest);
  const build = { manifest: { sha1: sha1(manifest), size: manifest.length, url: "https://" + manifestUrl },
    version: { name: RUNTIME.version, released: "2025-04-15T00:00:00+00:00" } };
  served.set(CATALOGUE, Buffer.from(JSON.stringify({ linux: { [RUNTIME.component]: [build] }, "windows-x64": {}, "mac-os": {} })));
  return served;
}


function openssl(dir, args) {
  execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
}

// A CA and a server certificate for every upstream host, in `dir`.
export function makeCertificates(dir) {
  openssl(dir, ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tarvelo browser test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  openssl(dir, ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=upstream fake"]);
  writeFileSync(join(dir, "server.ext"),
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" +
    "subjectAltName=" + HOSTS.map((h) => "DNS:" + h).join(",") + "\n");
  openssl(dir, ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
    "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"]);
  return {
    ca: join(dir, "ca.pem"),
    key: readFileSync(join(dir, "server.key")),
    cert: readFileSync(join(dir, "server.pem")),
  };
}

function hit(id, slug, title, downloads) {
  return {
    project_id: id, project_type: "mod", slug, author: "someone", title,
    description: `${title} <b>rewrites</b> the rendering engine & fixes lighting. `.repeat(6),
    categories: ["optimization"], versions: ["1.21.10", "1.21.11"], downloads,
    icon_url: `https://cdn.modrinth.com/data/${id}/icon.png`, latest_version: "1.21.11",
  };
}

export class Upstream {
  constructor(dir) {
    this.certs = makeCertificates(dir);
    this.requests = [];
    this.tokenPolls = 0;
    this.gameJar = null;  // set to serve PLAYABLE for native play
    this.pendingPolls = 0;  // token polls answered "authorization_pending" first
    this.server = createServer({ key: this.certs.key, cert: this.certs.cert }, (req, res) => {
      let body = "";
      req.on("data", (d) => { body += d; });
      req.on("end", () => {
        const url = new URL(req.url, "https://" + req.headers.host);
        this.requests.push({ method: req.method, host: url.hostname, path: url.pathname, query: url.searchParams, body });
        this.answer(req.method, url, res);
      });
    });
  }

  async listen() {
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    return "127.0.0.1:" + this.server.address().port;
  }

  close() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  // What the launcher needs to send every upstream host here.
  env(address) {
    return { TARVELO_TEST_UPSTREAM_CA: this.certs.ca, TARVELO_TEST_UPSTREAM_ADDRESS: address };
  }

  answer(method, url, res) {
    const json = (value, status = 200) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(value));
    };
    const route = `${method} ${url.hostname}${url.pathname}`;
    if (route === "GET piston-meta.mojang.com/mc/game/version_manifest_v2.json") {
      const versions = [{ id: "26.1-snapshot-2", type: "snapshot" }, ...RELEASES.map((id) => ({ id, type: "release" }))]
        .map((v) => ({ ...v, url: `https://piston-meta.mojang.com/v1/packages/${sha1(v.id)}/${v.id}.json` }));
      return json({ latest: { release: RELEASES[0] }, versions });
    }
    this.runtime ??= runtimeFiles();
    if (method === "GET" && this.runtime.has(url.hostname + url.pathname)) {
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      return res.end(this.runtime.get(url.hostname + url.pathname));
    }
    if (this.gameJar) {
      const index = Buffer.from(JSON.stringify({ objects: { "minecraft/lang/en_us.json": { hash: sha1(ASSET), size: ASSET.length } } }));
      if (route === `GET piston-meta.mojang.com/v1/packages/${sha1(PLAYABLE)}/${PLAYABLE}.json`) {
        return json({
          id: PLAYABLE, type: "release", mainClass: "FakeGame", assets: "12",
          arguments: { game: ["--username", "${auth_player_name}", "--version", "${version_name}"], jvm: [] },
          assetIndex: { id: "12", url: `https://piston-meta.mojang.com/v1/packages/${sha1(index)}/12.json`, sha1: sha1(index),
            size: index.length, totalSize: ASSET.length },
          downloads: { client: { url: `https://piston-data.mojang.com/v1/objects/${sha1(this.gameJar)}/client.jar`,
            sha1: sha1(this.gameJar), size: this.gameJar.length } },
          libraries: [],
          javaVersion: { component: "java-runtime-gamma", majorVersion: 17 },
        });
      }
      if (route === `GET piston-meta.mojang.com/v1/packages/${sha1(index)}/12.json`) return json(JSON.parse(index));
      if (route === `GET piston-data.mojang.com/v1/objects/${sha1(this.gameJar)}/client.jar`) {
        res.writeHead(200, { "Content-Type": "application/java-archive" });
        return res.end(this.gameJar);
      }
      if (route === `GET resources.download.minecraft.net/${sha1(ASSET).slice(0, 2)}/${sha1(ASSET)}`) {
        res.writeHead(200, { "Content-Type": "application/octet-stream" });
        return res.end(ASSET);
      }
    }
    if (route === "GET api.modrinth.com/v2/search") {
      const type = JSON.parse(url.searchParams.get("facets") || "[[]]")[0][0];
      const hits = type === "project_type:mod"
        ? [hit("AANobbMI", "sodium", "Sodium", 61234567), hit("gvQqBUqZ", "lithium", "Lithium", 28000123)]
        : [];
      return json({ hits, offset: 0, limit: 24, total_hits: hits.length });
    }
    if (route === "GET api.modrinth.com/v2/project/AANobbMI/version") {
      const sha512 = createHash("sha512").update(MOD_BYTES).digest("hex");
      return json([{
        version_number: "0.6.13",
        files: [{ url: `https://cdn.modrinth.com/data/AANobbMI/versions/1/${MOD_FILE}`, filename: MOD_FILE,
          primary: true, hashes: { sha512 }, size: MOD_BYTES.length }],
      }]);
    }
    if (route.startsWith("GET api.modrinth.com/v2/project/")) return json([]);
    if (route === `GET cdn.modrinth.com/data/AANobbMI/versions/1/${MOD_FILE}`) {
      res.writeHead(200, { "Content-Type": "application/java-archive" });
      return res.end(MOD_BYTES);
    }
    if (route === "POST login.microsoftonline.com/consumers/oauth2/v2.0/devicecode") {
      return json({ device_code: "devcode-browser", user_code: USER_CODE,
        verification_uri: "https://www.microsoft.com/link", expires_in: 900, interval: 1 });
    }
    if (route === "POST login.microsoftonline.com/consumers/oauth2/v2.0/token") {
      this.tokenPolls += 1;
      if (this.tokenPolls <= this.pendingPolls) return json({ error: "authorization_pending", error_description: "waiting" }, 400);
      return json({ token_type: "Bearer", access_token: "ms-access-browser", expires_in: 3600 });
    }
    if (route === "POST user.auth.xboxlive.com/user/authenticate") {
      return json({ Token: "xbl-user-browser", DisplayClaims: { xui: [{ uhs: "userhash" }] } });
    }
    if (route === "POST xsts.auth.xboxlive.com/xsts/authorize") {
      return json({ Token: "xsts-browser", DisplayClaims: { xui: [{ uhs: "xstshash" }] } });
    }
    if (route === "POST api.minecraftservices.com/authentication/login_with_xbox") {
      return json({ username: "a1b2", access_token: "mc-access-browser", token_type: "Bearer", expires_in: 86400 });
    }
    if (route === "GET api.minecraftservices.com/minecraft/profile") {
      return json({ id: "069a79f444e94726a5befca90e38aaf5", name: PLAYER, skins: [] });
    }
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("not faked: " + route);
  }
}
