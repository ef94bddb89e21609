// End to end in Firefox ESR: pages on 127.0.0.1 call the control through
// the extension (installed as a temporary add-on over WebDriver BiDi, the
// way ESR takes an unsigned one) and the native host that `browser-setup`
// registers for Firefox, with the user's answers scripted through
// TALLOWMARK_UI.
//
//   node web/test/bridge_firefox_e2e.mjs PATH/TO/tallowmark
//
// Exits 77 (skipped) when Firefox or puppeteer-core (web/test/node_modules,
// from `npm ci` in web/test) is missing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { servePageLibrary, signOnPage, throwawayUser, webDir } from "./e2e_support.mjs";

const tallowmark = process.argv[2];
const firefoxPath = process.env.TALLOWMARK_FIREFOX ??
  ["/usr/bin/firefox-esr", "/usr/bin/firefox"].find((p) => existsSync(p));

let puppeteer;
try {
  puppeteer = createRequire(import.meta.url)("puppeteer-core");
} catch {
  puppeteer = null;
}
if (!tallowmark || !existsSync(tallowmark)) {
  console.error("usage: node bridge_firefox_e2e.mjs PATH/TO/tallowmark");
  process.exit(2);
}
if (!firefoxPath || !puppeteer) {
  console.log("skipped: needs Firefox (/usr/bin/firefox-esr) and puppeteer-core " +
              "(run tools/web-setup.sh)");
  process.exit(77);
}

// The packed add-on the build makes beside the program, else the folder.
const built = path.resolve(path.dirname(tallowmark), "tallowmark.xpi");
const extension = existsSync(built) ? built : path.join(webDir, "extension");

const { work, answersFile, env, run } = throwawayUser(tallowmark, "tallowmark-firefox-");

let server;
let origin;
const browsers = [];

async function launch({ withExtension }) {
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: firefoxPath,
    headless: true,
    env,
    extraPrefsFirefox: { "browser.shell.checkDefaultBrowser": false },
  });
  browsers.push(browser);
  if (withExtension) await browser.installExtension(extension);
  return browser;
}

before(async () => {
  run("demo-pki");
  const setup = run("browser-setup", "--browser", "firefox");
  assert.match(setup, /^firefox: .*\.mozilla\/native-messaging-hosts\/org\.tallowmark\.bridge\.json$/m);
  assert.doesNotMatch(setup, /Load unpacked/);
  ({ server, origin } = await servePageLibrary());
});

after(async () => {
  for (const browser of browsers) await browser.close().catch(() => {});
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

async function sign(browser, answers) {
  return signOnPage(await browser.newPage(), origin, answersFile, answers);
}

test("Firefox: a page signs with the user's consent and is refused without it", async () => {
  const browser = await launch({ withExtension: true });
  const signed = await sign(browser, ["allow", "allow"]);
  assert.equal(signed.code, undefined, `failed with ${signed.code}`);
  assert.equal(signed.value.status, 0);
  const signature = Buffer.from(signed.value.out, "base64");
  writeFileSync(path.join(work, "signature.der"), signature);
  // The control signs the code page 936 bytes of the text.
  const gbk = execFileSync("iconv", ["-f", "UTF-8", "-t", "CP936"], { input: "我同意" });
  writeFileSync(path.join(work, "signed.gbk"), gbk);
  const inspected = JSON.parse(run("inspect", path.join(work, "signature.der"),
                                   "--content", path.join(work, "signed.gbk")));
  assert.equal(inspected.detached, true);
  assert.equal(inspected.verified, true);

  assert.deepEqual(await sign(browser, ["allow", "deny"]), { code: "consent-denied" });
});

test("Firefox without the add-on: the page is told not-installed", async () => {
  const browser = await launch({ withExtension: false });
  assert.deepEqual(await sign(browser, ["allow", "allow"]), { code: "not-installed" });
});
