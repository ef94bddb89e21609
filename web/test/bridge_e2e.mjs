// End to end: pages on 127.0.0.1 call the control through the unpacked
// extension and the native host in headless Chromium, with the user's
// answers scripted through TALLOWMARK_UI.
//
//   node web/test/bridge_e2e.mjs PATH/TO/tallowmark
//
// Exits 77 (skipped) when Chromium or playwright-core (web/test/node_modules,
// from `npm ci` in web/test) is missing.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "..");
const extensionDir = path.join(webDir, "extension");
const chromiumPath = process.env.TALLOWMARK_CHROMIUM ?? "/usr/bin/chromium";
const tallowmark = process.argv[2];

let playwright;
try {
  playwright = createRequire(import.meta.url)("playwright-core");
} catch {
  playwright = null;
}
if (!tallowmark || !existsSync(tallowmark)) {
  console.error("usage: node bridge_e2e.mjs PATH/TO/tallowmark");
  process.exit(2);
}
if (!existsSync(chromiumPath) || !playwright) {
  console.log(`skipped: needs ${chromiumPath} and playwright-core (run tools/web-setup.sh)`);
  process.exit(77);
}

const work = mkdtempSync(path.join(tmpdir(), "tallowmark-bridge-"));
const home = path.join(work, "home");
const settingsFile = path.join(work, "settings.reg");
const answersFile = path.join(work, "answers.jsonl");
const logFile = path.join(work, "ui.log");
const userData = path.join(work, "chromium");
const env = {
  ...process.env,
  TALLOWMARK_HOME: home,
  TALLOWMARK_SETTINGS: settingsFile,
  TALLOWMARK_UI: answersFile,
  TALLOWMARK_UI_LOG: logFile,
  // The hosts' connection slots and dialog queue: this test's own.
  XDG_RUNTIME_DIR: path.join(work, "run"),
};
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;

function run(...args) {
  return execFileSync(tallowmark, args, { env, encoding: "utf8" });
}

// Every host reads the answers, settings and log afresh when a page
// connects, so each case sets its own.
function setUp({ answers = [], settings = ['"allowLocalhost"=dword:00000001'] } = {}) {
  writeFileSync(answersFile, answers.map((a) => JSON.stringify({ consent: a }) + "\n").join(""));
  writeFileSync(settingsFile, settings.join("\n") + "\n");
  writeFileSync(logFile, "");
}

function transcript() {
  return readFileSync(logFile, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

// A test page that loads the page library; `tm` is the module.
const pageHtml = `<!doctype html><meta charset="utf-8"><title>bridge test</title>
<script type="module">import * as tm from "/tallowmark.js"; window.tm = tm; window.ready = true;</script>`;

function serve(host) {
  const server = createServer((request, response) => {
    const demo = { "/demo/": "index.html", "/demo/demo.js": "demo.js" }[request.url];
    if (request.url === "/tallowmark.js") {
      // A sandboxed document's origin is opaque: its module loads are
      // cross-origin.
      response.writeHead(200, {
        "content-type": "text/javascript", "access-control-allow-origin": "*",
      });
      response.end(readFileSync(path.join(webDir, "tallowmark.js")));
    } else if (demo) {
      const type = demo.endsWith(".js") ? "text/javascript" : "text/html; charset=utf-8";
      response.writeHead(200, { "content-type": type });
      response.end(readFileSync(path.join(webDir, "demo", demo)));
    } else if (request.url === "/sandboxed/") {
      response.writeHead(200, {
        "content-type": "text/html; charset=utf-8",
        "content-security-policy": "sandbox allow-scripts",
      });
      response.end(pageHtml);
    } else {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(pageHtml);
    }
  });
  return new Promise((resolve) => server.listen(0, host, () => resolve(server)));
}

let context;
let server;
let otherServer;
let origin;

async function openPage(at = origin, where = "/") {
  const page = await context.newPage();
  await page.goto(`${at}${where}`);
  await page.waitForFunction(() => window.ready === true);
  return page;
}

// Runs `body(tm, arg)` in the page; a TallowmarkError comes back as {code}.
function inPage(page, body, arg) {
  return page.evaluate(
    async ([source, value]) => {
      const fn = new Function("tm", "arg", `return (${source})(tm, arg);`);
      try {
        return { value: await fn(window.tm, value) };
      } catch (e) {
        return { code: e.code ?? String(e), elapsed: e.elapsed };
      }
    },
    [body.toString(), arg],
  );
}

before(async () => {
  run("demo-pki");
  run("browser-setup", "--profile", userData);
  server = await serve("127.0.0.1");
  otherServer = await serve("127.0.0.2");
  origin = `http://127.0.0.1:${server.address().port}`;
  context = await playwright.chromium.launchPersistentContext(userData, {
    executablePath: chromiumPath,
    headless: true,
    env,
    args: [
      "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run",
      `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`,
    ],
  });
});

after(async () => {
  await context?.close();
  server?.close();
  otherServer?.close();
  rmSync(work, { recursive: true, force: true });
});

beforeEach(() => setUp());

test("a page signs a text the user allows; the signature verifies over the code page 936 bytes", async () => {
  setUp({ answers: ["allow", "allow"] });
  const page = await openPage();
  const text = "我同意支付 1,280.00 元";
  const result = await inPage(page, async (tm, text) => {
    const control = await tm.connect();
    const reply = await control.call("SignData", text, "CN=Alice");
    control.close();
    return reply;
  }, text);
  await page.close();
  assert.equal(result.code, undefined, `failed with ${result.code}`);
  assert.equal(result.value.status, 0);

  const gbk = Buffer.from(execFileSync("iconv", ["-f", "UTF-8", "-t", "CP936"], { input: text }));
  const signature = Buffer.from(result.value.out, "base64");
  writeFileSync(path.join(work, "signed.gbk"), gbk);
  writeFileSync(path.join(work, "signature.der"), signature);
  const roots = JSON.parse(run("store", "list", "ROOT", "--json")).certificates;
  const cas = JSON.parse(run("store", "list", "CA", "--json")).certificates;
  const chain = [
    run("store", "export", "ROOT", roots.find((c) => c.subject.endsWith("CN=Test Root")).thumbprint),
    run("store", "export", "CA", cas.find((c) => c.subject.endsWith("CN=Test CA")).thumbprint),
  ].join("");
  writeFileSync(path.join(work, "chain.pem"), chain);
  execFileSync("openssl", [
    "smime", "-verify", "-inform", "DER", "-in", path.join(work, "signature.der"),
    "-content", path.join(work, "signed.gbk"), "-CAfile", path.join(work, "chain.pem"),
    "-purpose", "any", "-out", path.join(work, "verified.out"),
  ], { stdio: ["ignore", "ignore", "pipe"] });
  assert.deepEqual(readFileSync(path.join(work, "verified.out")), gbk);

  const shown = transcript();
  assert.deepEqual(shown.map((line) => [line.kind, line.method, line.origin, line.answer]), [
    ["consent", "connect", origin, "allow"],
    ["consent", "SignData", origin, "allow"],
  ]);
  assert.equal(shown[1].certificate, "C=CN, O=Org, CN=Alice");
  assert.equal(shown[1].summary, `text, ${gbk.length} bytes: ${text}`);
});

test("a denied use fails with consent-denied and gives no signature", async () => {
  setUp({ answers: ["allow", "deny"] });
  const page = await openPage();
  const result = await inPage(page, async (tm) => {
    const control = await tm.connect();
    try {
      return await control.call("SignData", "pay 1000", "CN=Alice");
    } finally {
      control.close();
    }
  });
  await page.close();
  assert.equal(result.code, "consent-denied");
  assert.equal(result.value, undefined);
  assert.deepEqual(transcript().map((line) => [line.method, line.answer]), [
    ["connect", "allow"], ["SignData", "deny"],
  ]);
});

test("an origin outside allowedOrigins is refused without a dialog", async () => {
  setUp({
    answers: ["allow", "allow"],
    settings: ['"allowLocalhost"=dword:00000001', '"allowedOrigins"="https://bank.example"'],
  });
  const page = await openPage();
  const result = await inPage(page, async (tm) => (await tm.connect()).call("Base64Encode", "x"));
  await page.close();
  assert.equal(result.code, "origin-denied");
  assert.deepEqual(transcript(), []);
});

test("a 5 MB Base64 result arrives whole", async () => {
  setUp({ answers: ["allow"] });
  const page = await openPage();
  const size = 3_750_000;  // 5,000,000 Base64 characters
  const result = await inPage(page, async (tm, size) => {
    const control = await tm.connect();
    const { status, out } = await control.call("Base64Encode", "abc".repeat(size / 3));
    control.close();
    return { status, out };
  }, size);
  await page.close();
  assert.equal(result.code, undefined, `failed with ${result.code}`);
  assert.equal(result.value.status, 0);
  const expected = Buffer.from("abc".repeat(size / 3)).toString("base64");
  assert.equal(result.value.out.replace(/\s/g, ""), expected);
});

test("two pages each have their own control", async () => {
  setUp({ answers: ["always"] });  // remembered: the second page is not asked
  const first = await openPage();
  const second = await openPage();
  const a = await inPage(first, async (tm) => {
    window.control = await tm.connect();
    return window.control.call("SetBase64Input", "page one's text");
  });
  const b = await inPage(second, async (tm) => {
    const control = await tm.connect();
    await control.call("EncodeBase64Input");
    return control.call("GetBase64Output");
  });
  const c = await inPage(first, async () => {
    await window.control.call("EncodeBase64Input");
    return window.control.call("GetBase64Output");
  });
  await first.close();
  await second.close();
  assert.equal(a.code, undefined, `first page failed with ${a.code}`);
  assert.equal(b.code, undefined, `second page failed with ${b.code}`);
  assert.equal(c.value.out.trim(), Buffer.from("page one's text").toString("base64"));
  assert.ok(!String(b.value.out ?? "").includes(c.value.out.trim()), "the second page saw the first's text");
  assert.deepEqual(transcript().map((line) => [line.method, line.answer]), [["connect", "always"]]);
});

test("without the extension a page learns not-installed within 2 s", async () => {
  // The extension only runs on https:, localhost and 127.0.0.1 pages.
  const page = await openPage(`http://127.0.0.2:${otherServer.address().port}`);
  const result = await inPage(page, async (tm) => {
    const started = performance.now();
    try {
      await tm.connect();
      return "connected";
    } catch (e) {
      e.elapsed = performance.now() - started;
      throw e;
    }
  });
  await page.close();
  assert.equal(result.code, "not-installed");
  assert.ok(result.elapsed < 2500, `took ${result.elapsed} ms`);
});

test("a malformed call is rejected and the control goes on", async () => {
  setUp({ answers: ["allow"] });
  const page = await openPage();
  const result = await inPage(page, async (tm) => {
    const control = await tm.connect();
    const codes = [];
    for (const bad of [["NoSuchMethod"], ["Base64Encode", 1], ["Base64Encode", "a", "b"]]) {
      try {
        await control.call(...bad);
        codes.push("resolved");
      } catch (e) {
        codes.push(e.code);
      }
    }
    const after = await control.call("Base64Encode", "abc");
    control.close();
    return { codes, after };
  });
  await page.close();
  assert.deepEqual(result.value.codes, ["rejected", "rejected", "rejected"]);
  assert.deepEqual(result.value.after, { status: 0, out: "YWJj\n" });
});

test("the demo page signs its form and shows the verification", async () => {
  setUp({ answers: ["allow"] });  // this origin was always allowed to connect above
  const page = await context.newPage();
  await page.goto(`${origin}/demo/`);
  await page.click("button[type=submit]");
  await page.waitForFunction(() => /field: |error/.test(document.getElementById("verification").textContent));
  const shown = await page.textContent("#verification");
  await page.close();
  assert.match(shown, /VerifyToResult: status 0/);
  assert.match(shown, /signer: .*Alice/);
  assert.match(shown, /field: 收款人：张三/);
  assert.match(shown, /field: 金额：1,280.00 元/);
  const asked = transcript();
  assert.deepEqual(asked.map((line) => [line.method, line.answer]), [["SignSource", "allow"]]);
  assert.equal(asked[0].summary, "form, 2 fields: 收款人：张三; 金额：1,280.00 元 | 0 files");
});

test("a sandboxed document of an allowed site is refused as the opaque origin it is", async () => {
  setUp({ answers: ["allow", "allow"] });
  const page = await openPage(origin, "/sandboxed/");
  assert.equal(await page.evaluate(() => window.origin), "null");
  const result = await inPage(page, async (tm) => {
    try {
      await tm.connect();
      return "connected";
    } catch (e) {
      return { code: e.code, message: e.message };
    }
  });
  await page.close();
  assert.equal(result.value.code, "origin-denied");
  assert.match(result.value.message, /沙盒/);
  assert.deepEqual(transcript(), [], "nothing is asked, and the site's grants do not apply");
});

test("a reply of over 100 MB arrives whole", async () => {
  setUp({ answers: ["allow"] });
  const page = await openPage();
  // Each byte 01 comes back as the six characters \u0001 in the reply line.
  const bytes = 17_500_000;
  const result = await inPage(page, async (tm, bytes) => {
    const control = await tm.connect();
    const base64 = btoa("\x01".repeat(bytes));
    const { status, out } = await control.call("Base64Decode", base64);
    control.close();
    return { status, length: out.length, whole: /^\x01*$/.test(out) };
  }, bytes);
  await page.close();
  assert.equal(result.code, undefined, `failed with ${result.code}`);
  assert.deepEqual(result.value, { status: 0, length: bytes, whole: true });
  const line = JSON.stringify({ method: "Base64Decode", status: 0, out: "\x01".repeat(bytes) });
  assert.ok(line.length > 100_000_000, `${line.length} bytes`);
});
