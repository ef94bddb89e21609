// constants.mjs: makes the bridge's shared constants for the browser side
// from the host's C++ headers, which stay their one source:
//   - web/extension/bridge_constants.js, loaded before the extension's
//     scripts (a checked-in file, so the unpacked extension loads from the
//     source tree and the packages take it as it is), and
//   - the marked block at the top of web/tallowmark.js, since the page
//     library is one module without dependencies.
//
//   node web/tools/constants.mjs          # rewrites both
//   node web/tools/constants.mjs --check  # exits 1 when either is stale
// web/test/constants.test.mjs runs the check.
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const extensionFile = path.join(root, "web/extension/bridge_constants.js");
export const libraryFile = path.join(root, "web/tallowmark.js");
const BEGIN = "// --- bridge constants: made by web/tools/constants.mjs, do not edit ---\n";
const END = "// --- end of bridge constants ---\n";

// findHeader: the header of that name anywhere under src/host.
function findHeader(name, dir = path.join(root, "src/host")) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const found = findHeader(name, full);
      if (found) return found;
    } else if (entry.name === name) {
      return full;
    }
  }
  return null;
}

function header(name) {
  const file = findHeader(name);
  if (!file) throw new Error(`src/host holds no ${name}`);
  return readFileSync(file, "utf8");
}

// The string constants `kName = "text";` of a header, in their order.
function strings(text, pattern) {
  const found = [];
  const re = new RegExp(`constexpr std::string_view (${pattern}) = "([^"\\\\]*)";`, "g");
  for (const match of text.matchAll(re)) found.push([match[1], match[2]]);
  return found;
}

// An unsigned integer constant: a number, or a number shifted left.
function unsigned(text, name) {
  const match = text.match(new RegExp(`constexpr uint32_t ${name} = (\\d+)u?(?: << (\\d+))?;`));
  if (!match) throw new Error(`no integer ${name}`);
  return Number(match[1]) * 2 ** Number(match[2] ?? 0);
}

// lowerCamel: kErrorTooLarge -> tooLarge (after the stem).
const lowerCamel = (name, stem) => name[stem.length].toLowerCase() + name.slice(stem.length + 1);

// body: the object literal both files hold.
export function body() {
  const host = header("native_host.h");
  const messaging = header("native_messaging.h");
  const [[, hostName] = []] = strings(host, "kNativeHostName");
  if (!hostName) throw new Error("native_host.h does not define kNativeHostName");
  const errors = strings(host, "kError[A-Za-z]+");
  if (errors.length === 0) throw new Error("native_host.h defines no kError codes");
  const lines = [
    "Object.freeze({",
    `  nativeHostName: ${JSON.stringify(hostName)},`,
    `  maxRequestBytes: ${unsigned(messaging, "kMaxRequestBytes")},`,
    "  errors: Object.freeze({",
    ...errors.map(([name, code]) => `    ${lowerCamel(name, "kError")}: ${JSON.stringify(code)},`),
    "  }),",
    "})",
  ];
  return lines.join("\n");
}

export function extensionText() {
  return (
    "// The bridge's constants, made from the host's C++ headers by\n" +
    "// web/tools/constants.mjs: do not edit. Loaded before the extension's\n" +
    "// scripts (the manifest, importScripts in the service worker).\n" +
    `globalThis.TALLOWMARK_BRIDGE = ${body()};\n`
  );
}

// libraryText: tallowmark.js with its marked block made afresh.
export function libraryText(current) {
  const begin = current.indexOf(BEGIN);
  const end = current.indexOf(END);
  if (begin < 0 || end < begin) throw new Error("tallowmark.js has no bridge constants block");
  return `${current.slice(0, begin)}${BEGIN}const TALLOWMARK_BRIDGE = ${body()};\n${current.slice(end)}`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const check = process.argv.includes("--check");
  const library = readFileSync(libraryFile, "utf8");
  const wanted = [
    [extensionFile, extensionText()],
    [libraryFile, libraryText(library)],
  ];
  let stale = false;
  for (const [file, text] of wanted) {
    let old = null;
    try {
      old = readFileSync(file, "utf8");
    } catch {}
    if (old === text) continue;
    if (check) {
      console.error(`${path.relative(root, file)} is stale: run node web/tools/constants.mjs`);
      stale = true;
    } else {
      writeFileSync(file, text);
    }
  }
  process.exit(stale ? 1 : 0);
}
