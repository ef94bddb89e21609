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
import { rmSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { servePageLibrary, signOnPage, throwawayUser } from "./e2e_support.mjs";

const launcher = "/usr/bin/chromium";
const [tallowmark, mode] = process.argv.slice(2);
if (!tallowmark || !["present", "absent"].includes(mode)) {
  console.error("usage: node package_e2e.mjs PATH/TO/tallowmark present|absent");
  process.exit(2);
}
const playwright = createRequire(import.meta.url)("playwright-core");

const { work, answersFile, env, run } = throwawayUser(tallowmark, "tallowmark-package-e2e-");
const userData = path.join(work, "chromium");

let context;
let server;
let origin;

before(async () => {
  run("demo-pki");
  run("browser-setup", "--profile", userData);
  ({ server, origin } = await servePageLibrary());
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
  return signOnPage(await context.newPage(), origin, answersFile, answers);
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
