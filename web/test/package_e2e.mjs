// The extension as the package delivers it: Debian's Chromium started by its
// own launcher (which loads every extension in /usr/share/chromium/extensions)
// with no --load-extension of ours, and the native host the package
// installed, registered by `browser-setup`. Run by
// tests/install/package_browser_test.sh, which stages the package's files
// into /usr/share inside a private mount namespace.
//
//   node web/test/package_e2e.mjs PATH/TO/STAGED/usr/bin/tallowmark present|absent
//
// "present": a page signs with the user's consent and is refused without it;
// "absent" (no staged extension): connect() fails with not-installed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, "..");
const launcher = "/usr/bin/chromium";
const [tallowmark, mode] = process.argv.slice(2);
if (!tallowmark || !["present", "absent"].includes(mode)) {
  console.error("usage: node package_e2e.mjs PATH/TO/tallowmark present|absent");
  process.exit(2);
}
const playwright = createRequire(import.meta.url)("playwright-core");

const work = mkdtempSync(path.join(tmpdir(), "tallowmark-package-e2e-"));
const answersFile = path.join(work, "answers.jsonl");
const userData = path.join(work, "chromium");
const env = {
  ...process.env,
  HOME: path.join(work, "home"),
  TALLOWMARK_HOME: path.join(work, "profile"),
  TALLOWMARK_SETTINGS: path.join(work, "settings.reg"),
  TALLOWMARK_UI: answersFile,
};
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
writeFileSync(env.TALLOWMARK_SETTINGS, '"allowLocalhost"=dword:00000001\n');

function run(...args) {
  return execFileSync(tallowmark, args, { env, encoding: "utf8" });
}

let context;
let server;
let origin;

before(async () => {
  run("demo-pki");
  run("browser-setup", "--profile", userData);
  server = createServer((request, response) => {
    response.writeHead(200, {
      "content-type": request.url === "/tallowmark.js" ? "text/javascript" : "text/html",
    });
    response.end(request.url === "/tallowmark.js"
      ? readFileSync(path.join(webDir, "tallowmark.js"))
      : `<!doctype html><meta charset="utf-8"><script type="module">
         import * as tm from "/tallowmark.js"; window.tm = tm; window.ready = true;</script>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  context = await playwright.chromium.launchPersistentContext(userData, {
    executablePath: launcher,
    headless: true,
    env,
    // Playwright turns extensions off by default; the launcher adds the
    // system folder's, and nothing else does.
    ignoreDefaultArgs: ["--disable-extensions"],
    args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await context?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

async function sign(answers) {
  writeFileSync(answersFile, answers.map((a) => JSON.stringify({ consent: a }) + "\n").join(""));
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.ready === true);
  const result = await page.evaluate(async () => {
    try {
      const control = await window.tm.connect();
      try {
        return { value: await control.call("SignData", "我同意", "CN=Alice") };
      } finally {
        control.close();
      }
    } catch (e) {
      return { code: e.code ?? String(e) };
    }
  });
  await page.close();
  return result;
}

if (mode === "present") {
  test("a page signs through the packaged extension with the user's consent", async () => {
    const result = await sign(["allow", "allow"]);
    assert.equal(result.code, undefined, `failed with ${result.code}`);
    assert.equal(result.value.status, 0);
    assert.match(result.value.out, /^MII/);
  });
  test("a denied use fails with consent-denied", async () => {
    assert.deepEqual(await sign(["allow", "deny"]), { code: "consent-denied" });
  });
} else {
  test("without the packaged extension the page is told not-installed", async () => {
    assert.deepEqual(await sign(["allow", "allow"]), { code: "not-installed" });
  });
}
