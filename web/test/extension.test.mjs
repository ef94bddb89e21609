// The extension's service worker with fake ports: the origin it passes on,
// the joining of chunked replies, the size limit and the host's failures.
import { test } from "node:test";
import assert from "node:assert/strict";

import { listeners, loadScript, portPair, tick } from "./fakes.mjs";

const EXTENSION_ID = "bokliogocgfiphfgnjjaocgnjdijpemc";

// A loaded service worker; `hosts` collects the far end of each native port.
function worker({ nativeFails = false } = {}) {
  const onConnect = listeners();
  const hosts = [];
  loadScript("background.js", {
    chrome: {
      runtime: {
        id: EXTENSION_ID,
        onConnect,
        lastError: undefined,
        connectNative(name) {
          if (nativeFails) throw new Error("no such host");
          const [near, far] = portPair(name, null);
          far.hostName = name;
          hosts.push(far);
          return near;
        },
      },
    },
  });
  // page: a content script's port from a tab with the given sender.
  const page = (sender) => {
    const [near, far] = portPair("tallowmark", { id: EXTENSION_ID, tab: { id: 1 }, ...sender });
    onConnect.fire(far);
    return near;
  };
  return { page, hosts };
}

test("the host is told the origin the browser reports, never the URL or what the page says", async () => {
  const { page, hosts } = worker();
  const senders = [
    { origin: "https://bank.example", url: "https://evil.example/x" },
    { url: "https://shop.example:8443/pay?x=1" },  // no sender.origin: no origin at all
    { origin: "null", url: "https://bank.example/sandboxed" },  // a sandboxed document
    { origin: "", url: "https://bank.example/" },
    { origin: { toString: () => "https://bank.example" }, url: "https://bank.example/" },
  ];
  for (const sender of senders) page(sender);
  await tick();
  assert.deepEqual(hosts.map((h) => h.hostName), senders.map(() => "org.tallowmark.bridge"));
  assert.deepEqual(hosts.map((h) => h.peer.messages[0]), [
    { connect: "https://bank.example" }, { connect: "null" }, { connect: "null" },
    { connect: "null" }, { connect: "null" },
  ]);
});

test("ports not from one of our content scripts in a tab get no host", async () => {
  const { page, hosts } = worker();
  const strangers = [
    page({ origin: "https://bank.example", id: "another-extension" }),
    page({ origin: "https://bank.example", tab: undefined }),
  ];
  await tick();
  assert.equal(hosts.length, 0);
  assert.ok(strangers.every((port) => port.peer.disconnected));
});

test("chunked replies are joined; calls carry the worker's own ids in order", async () => {
  const { page, hosts } = worker();
  const port = page({ origin: "https://bank.example" });
  await tick();
  const host = hosts[0];
  host.postMessage({ connected: true });
  port.postMessage({ type: "call", id: "page-a", call: ["SignData", "x", "CN=Alice"] });
  port.postMessage({ type: "call", id: "page-b", call: ["NoSuchMethod"] });
  await tick();
  assert.deepEqual(host.peer.messages.slice(1), [
    { id: 1, call: ["SignData", "x", "CN=Alice"] }, { id: 2, call: ["NoSuchMethod"] },
  ]);
  const line = JSON.stringify({ method: "SignData", status: 0, out: "M".repeat(2000) + "中文" });
  for (let at = 0; at < line.length; at += 700) {
    host.postMessage({ id: 1, chunk: line.slice(at, at + 700), more: at + 700 < line.length });
  }
  host.postMessage({ id: 2, chunk: '{"error":"unknown method: NoSuchMethod"}', more: false });
  await tick(20);
  assert.deepEqual(port.received.slice(1), [
    { type: "reply", id: "page-a", status: 0, out: "M".repeat(2000) + "中文" },
    { type: "error", id: "page-b", code: "rejected", message: "unknown method: NoSuchMethod" },
  ]);
  assert.deepEqual(port.received[0], { type: "connected" });
});

test("an error without an id answers the oldest waiting call", async () => {
  const { page, hosts } = worker();
  const port = page({ origin: "https://bank.example" });
  await tick();
  hosts[0].postMessage({ connected: true });
  port.postMessage({ type: "call", id: 10, call: ["A"] });
  port.postMessage({ type: "call", id: 11, call: ["B"] });
  await tick();
  hosts[0].postMessage({ error: "too-large", message: "a call is limited to 64 MiB" });
  hosts[0].postMessage({ id: 2, error: "consent-denied" });
  await tick();
  assert.deepEqual(port.received.slice(1).map((m) => [m.id, m.code]), [[10, "too-large"], [11, "consent-denied"]]);
});

test("a call over 64 MiB is refused without reaching the host", async () => {
  const { page, hosts } = worker();
  const port = page({ origin: "https://bank.example" });
  await tick();
  hosts[0].postMessage({ connected: true });
  port.postMessage({ type: "call", id: 1, call: ["SignData", "a".repeat(64 * 1024 * 1024), "CN=Alice"] });
  await tick(50);
  assert.deepEqual(port.received.at(-1), { type: "error", id: 1, code: "too-large" });
  assert.equal(hosts[0].peer.messages.length, 1, "only the connect message");
});

test("a host that is missing or refuses tells the page why", async () => {
  const missing = worker({ nativeFails: true });
  const first = missing.page({ origin: "https://bank.example" });
  await tick();
  assert.deepEqual(first.received, [{ type: "error", code: "not-installed" }]);

  const { page, hosts } = worker();
  const second = page({ origin: "https://bank.example" });
  await tick();
  hosts[0].disconnect();  // the browser found no registered host
  await tick();
  assert.deepEqual(second.received, [{ type: "closed", code: "not-installed" }]);

  const third = page({ origin: "https://bank.example" });
  await tick();
  hosts[1].postMessage({ error: "origin-denied", message: "allowedOrigins ..." });
  await tick();
  assert.deepEqual(third.received, [
    { type: "error", code: "origin-denied", message: "allowedOrigins ..." },
    { type: "closed", code: "origin-denied" },
  ]);
  assert.equal(hosts[1].disconnected || hosts[1].peer.disconnected, true);

  const fourth = page({ origin: "https://bank.example" });
  await tick();
  hosts[2].postMessage({ error: "busy" });
  await tick();
  assert.deepEqual(fourth.received, [{ type: "error", code: "busy" }, { type: "closed", code: "busy" }]);
});

test("a reply over one message's worth goes to the page in parts, in order, whole", async () => {
  const { page, hosts } = worker();
  const port = page({ origin: "https://bank.example" });
  await tick();
  hosts[0].postMessage({ connected: true });
  port.postMessage({ type: "call", id: "big", call: ["Base64Encode", "x"] });
  await tick();
  const out = "中".repeat(9 * 1024 * 1024) + "end";  // over one part of 8 Mi units
  const line = JSON.stringify({ method: "Base64Encode", status: 0, out });
  const chunk = 400 * 1024;
  for (let at = 0; at < line.length; at += chunk) {
    hosts[0].postMessage({ id: 1, chunk: line.slice(at, at + chunk), more: at + chunk < line.length });
  }
  await tick(200);
  const parts = port.received.slice(1);
  assert.ok(parts.length >= 2, `${parts.length} parts`);
  assert.ok(parts.every((m) => m.type === "part" && m.id === "big"));
  assert.ok(parts.every((m) => m.text.length <= 8 * 1024 * 1024 + chunk), "each part is bounded");
  assert.deepEqual(parts.map((m) => m.last === true), [...parts.slice(1).map(() => false), true]);
  assert.equal(parts.map((m) => m.text).join(""), line);
});

test("calls before the host accepted the origin are refused", async () => {
  const { page, hosts } = worker();
  const port = page({ origin: "https://bank.example" });
  port.postMessage({ type: "call", id: 1, call: ["Base64Encode", "x"] });
  await tick();
  assert.deepEqual(port.received, [{ type: "error", id: 1, code: "disconnected" }]);
  assert.equal(hosts[0].peer.messages.length, 1);
});
