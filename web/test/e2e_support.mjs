// What the browser tests outside the build's own Chromium run share: a
// throwaway user for the command, the page library served on 127.0.0.1, and
// one signing call made from a page with the user's answers scripted.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// A work folder with its own home, profile and settings (local pages
// allowed), the user's answers read from answersFile, and no display, so
// every question goes to the scripted answers. run() calls the command in it.
export function throwawayUser(tallowmark, prefix) {
  const work = mkdtempSync(path.join(tmpdir(), prefix));
  const answersFile = path.join(work, "answers.jsonl");
  const env = {
    ...process.env,
    HOME: path.join(work, "home"),
    TALLOWMARK_HOME: path.join(work, "profile"),
    TALLOWMARK_SETTINGS: path.join(work, "settings.reg"),
    TALLOWMARK_UI: answersFile,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  mkdirSync(env.HOME);
  writeFileSync(env.TALLOWMARK_SETTINGS, '"allowLocalhost"=dword:00000001\n');
  const run = (...args) => execFileSync(tallowmark, args, { env, encoding: "utf8" });
  return { work, answersFile, env, run };
}

// Serves the page library at /tallowmark.js and, at any other path, a page
// that loads it as window.tm. Resolves to { server, origin }.
export async function servePageLibrary() {
  const server = createServer((request, response) => {
    const library = request.url === "/tallowmark.js";
    response.writeHead(200, { "content-type": library ? "text/javascript" : "text/html" });
    response.end(library
      ? readFileSync(path.join(webDir, "tallowmark.js"))
      : `<!doctype html><meta charset="utf-8"><script type="module">
         import * as tm from "/tallowmark.js"; window.tm = tm; window.ready = true;</script>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Opens a page of origin in a new tab (page is a Playwright or Puppeteer
// page), writes the user's consent answers, calls SignData("我同意",
// "CN=Alice") and closes the tab. Resolves to { value } with the method's
// result or { code } with the page library's error code.
export async function signOnPage(page, origin, answersFile, answers) {
  writeFileSync(answersFile, answers.map((a) => JSON.stringify({ consent: a }) + "\n").join(""));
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
