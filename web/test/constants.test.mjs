// The bridge's constants in the extension and the page library are made
// from the host's headers: both copies must be what the generator makes now.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

import { extensionFile, extensionText, libraryFile, libraryText } from "../tools/constants.mjs";

test("the checked-in copies are what the headers make", () => {
  assert.equal(readFileSync(extensionFile, "utf8"), extensionText(),
    "web/extension/bridge_constants.js is stale: run node web/tools/constants.mjs");
  const library = readFileSync(libraryFile, "utf8");
  assert.equal(library, libraryText(library),
    "web/tallowmark.js's constants are stale: run node web/tools/constants.mjs");
});

test("the extension's copy carries the host's limits and codes", () => {
  const context = vm.createContext({});
  vm.runInContext(readFileSync(extensionFile, "utf8"), context);
  const constants = context.TALLOWMARK_BRIDGE;
  assert.equal(constants.maxRequestBytes, 64 * 1024 * 1024);
  assert.match(constants.nativeHostName, /^[a-z0-9_]+(\.[a-z0-9_]+)+$/);
  assert.deepEqual(Object.values(constants.errors).sort(),
    ["busy", "consent-denied", "origin-denied", "rejected", "too-large"]);
  assert.ok(Object.isFrozen(constants) && Object.isFrozen(constants.errors));
});
