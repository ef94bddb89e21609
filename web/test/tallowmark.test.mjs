// The page library with the real content script on a fake window; the
// service worker's side of each port is played by the test.
import { test } from "node:test";
import assert from "node:assert/strict";

import { connect, TallowmarkError } from "../tallowmark.js";
import { FakeWindow, loadScript, portPair, tick } from "./fakes.mjs";

// A page with the extension's content script; `workers` receives the far
// end of each port the content script opens, as the service worker would.
function pageWithExtension(origin = "https://bank.example", url = origin) {
  const win = new FakeWindow(origin, url);
  const workers = [];
  loadScript("content.js", {
    window: win,
    chrome: {
      runtime: {
        connect({ name }) {
          const [near, far] = portPair(name, { origin });
          workers.push(far);
          return near;
        },
      },
    },
  });
  return { win, workers };
}

// answerAs: the worker's behaviour: connect, then answer each call.
function answerAs(worker, answer) {
  worker.postMessage({ type: "connected" });
  worker.onMessage.addListener((message) => {
    if (message.type === "call") worker.postMessage({ id: message.id, ...answer(message.call) });
  });
}

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail("resolved");
}

test("a call goes to the extension and its reply comes back, to the page's origin only", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win });
  await tick();
  assert.equal(workers.length, 1);
  answerAs(workers[0], (call) => ({ type: "reply", status: 0, out: `${call[0]}(${call.slice(1).join(",")})` }));
  const control = await connecting;
  assert.deepEqual(await control.call("SignData", "我同意", "CN=Alice"), {
    status: 0, out: "SignData(我同意,CN=Alice)",
  });
  assert.deepEqual(workers[0].peer.messages.filter((m) => m.type === "call").map((m) => m.call), [
    ["SignData", "我同意", "CN=Alice"],
  ]);
  const fromExtension = win.posted.filter((p) => p.data.marker === "tallowmark-extension");
  assert.ok(fromExtension.length >= 2);
  for (const { targetOrigin } of win.posted) assert.equal(targetOrigin, "https://bank.example");
  control.close();
  await tick();
  assert.equal(workers[0].peer.disconnected, true, "close ends the port");
});

test("the extension's error codes reach the page and the control goes on", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win });
  await tick();
  const codes = ["consent-denied", "rejected", "too-large"];
  let n = 0;
  answerAs(workers[0], () => (n < codes.length
    ? { type: "error", code: codes[n++], message: "why" }
    : { type: "reply", status: 0, out: "ok" }));
  const control = await connecting;
  for (const code of codes) {
    const error = await rejection(control.call("SignData", "x", "CN=Alice"));
    assert.ok(error instanceof TallowmarkError);
    assert.equal(error.code, code);
  }
  assert.deepEqual(await control.call("Base64Encode", "x"), { status: 0, out: "ok" });
});

test("a refused origin rejects connect with origin-denied", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win });
  await tick();
  workers[0].postMessage({ type: "error", code: "origin-denied" });
  workers[0].postMessage({ type: "closed", code: "origin-denied" });
  assert.equal((await rejection(connecting)).code, "origin-denied");
});

test("without an extension connect fails with not-installed after two seconds", async () => {
  const win = new FakeWindow();
  const started = performance.now();
  const error = await rejection(connect({ window: win }));
  const elapsed = performance.now() - started;
  assert.equal(error.code, "not-installed");
  assert.ok(elapsed >= 1900 && elapsed < 2500, `took ${elapsed} ms`);
});

test("an extension that answers keeps connect waiting for the user past two seconds", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win, timeout: 50 });
  await tick(150);  // the user is still deciding
  workers[0].postMessage({ type: "connected" });
  const control = await connecting;
  assert.equal(control.closed, false);
});

test("a lost port fails waiting and later calls with disconnected", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win });
  await tick();
  workers[0].postMessage({ type: "connected" });
  const control = await connecting;
  const waiting = control.call("SignData", "x", "CN=Alice");
  await tick();
  workers[0].disconnect();
  assert.equal((await rejection(waiting)).code, "disconnected");
  assert.equal((await rejection(control.call("Base64Encode", "x"))).code, "disconnected");
});

test("two connections of one page each get only their own replies", async () => {
  const { win, workers } = pageWithExtension();
  const first = connect({ window: win });
  const second = connect({ window: win });
  await tick();
  assert.equal(workers.length, 2, "one port per connection");
  answerAs(workers[0], () => ({ type: "reply", status: 0, out: "first" }));
  answerAs(workers[1], () => ({ type: "reply", status: 0, out: "second" }));
  const [a, b] = await Promise.all([first, second]);
  assert.deepEqual(await Promise.all([b.call("X"), a.call("X")]), [
    { status: 0, out: "second" }, { status: 0, out: "first" },
  ]);
});

test("the content script takes messages only from its own window with the page's marker", async () => {
  const { win, workers } = pageWithExtension();
  const otherFrame = new FakeWindow();
  win.deliver({ marker: "tallowmark-page", type: "connect", connection: "c1" }, otherFrame);
  win.deliver({ marker: "something-else", type: "connect", connection: "c2" }, win);
  win.deliver({ marker: "tallowmark-page", type: "connect", connection: 7 }, win);
  win.deliver("tallowmark-page", win);
  await tick();
  assert.equal(workers.length, 0);
  win.deliver({ marker: "tallowmark-page", type: "call", connection: "c3", id: 1, call: ["X"] }, win);
  await tick();
  const answer = win.posted.at(-1).data;
  assert.equal(answer.code, "disconnected", "a call without a connection is refused");
  assert.equal(workers.length, 0);
});

test("each code gets plain words, never the code twice; the host's words win where given", () => {
  const cases = [
    // [code, detail, what the message must say]
    ["not-installed", undefined, /browser-setup/],
    ["origin-denied", undefined, /allowLocalhost.*allowedOrigins/],
    ["origin-denied", "设置文件中的 allowedOrigins 没有列出此网页的来源", /^设置文件中的 allowedOrigins/],
    ["consent-denied", undefined, /拒绝/],
    ["rejected", "unknown method: X", /^调用的格式不对，未执行：unknown method: X$/],
    ["too-large", undefined, /64 MiB/],
    ["busy", undefined, /4 个.*16 个/],
    ["disconnected", undefined, /断开/],
    ["no-such-code", undefined, /断开/],
  ];
  for (const [code, detail, says] of cases) {
    const error = new TallowmarkError(code, detail);
    assert.match(error.message, says, code);
    assert.ok(!error.message.includes(`${code}:`), `${code}: ${error.message}`);
    assert.equal(error.code, code === "no-such-code" ? "disconnected" : code);
  }
  assert.equal(String(new TallowmarkError("busy")).startsWith("TallowmarkError: 打开的"), true);
});

test("a busy host rejects connect with busy and the host's words", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win });
  await tick();
  workers[0].postMessage({ type: "error", code: "busy", message: "太多了" });
  const error = await rejection(connecting);
  assert.equal(error.code, "busy");
  assert.equal(error.message, "太多了");
});

test("a reply in parts is joined, and a rejected line in parts rejects", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win });
  await tick();
  workers[0].postMessage({ type: "connected" });
  const control = await connecting;
  const big = control.call("Base64Encode", "x");
  const bad = rejection(control.call("Nothing"));
  await tick();
  const [first, second] = workers[0].peer.messages.filter((m) => m.type === "call").map((m) => m.id);
  const line = JSON.stringify({ method: "Base64Encode", status: 0, out: "中文".repeat(1000) });
  workers[0].postMessage({ type: "part", id: first, text: line.slice(0, 700) });
  workers[0].postMessage({ type: "part", id: second, text: '{"error":"unknown method: Nothing"}', last: true });
  workers[0].postMessage({ type: "part", id: first, text: line.slice(700, 1500) });
  workers[0].postMessage({ type: "part", id: first, text: line.slice(1500), last: true });
  assert.deepEqual(await big, { status: 0, out: "中文".repeat(1000) });
  const error = await bad;
  assert.equal(error.code, "rejected");
  assert.match(error.message, /unknown method: Nothing/);
});

test("a sandboxed document (opaque origin) still hears the extension's refusal", async () => {
  const { win, workers } = pageWithExtension("null", "https://bank.example");
  const connecting = connect({ window: win });
  await tick();
  assert.equal(workers.length, 1, "the content script passes the request on");
  workers[0].postMessage({ type: "error", code: "origin-denied", message: "沙盒" });
  const error = await rejection(connecting);
  assert.equal(error.code, "origin-denied");
  assert.ok(win.posted.every((p) => p.targetOrigin === "*"));
});

test("the content script answers a call over 64 MiB itself with too-large", async () => {
  const { win, workers } = pageWithExtension();
  const connecting = connect({ window: win });
  await tick();
  workers[0].postMessage({ type: "connected" });
  const control = await connecting;
  const error = await rejection(control.call("Base64Encode", "a".repeat(64 * 1024 * 1024)));
  assert.equal(error.code, "too-large");
  assert.equal(workers[0].peer.messages.filter((m) => m.type === "call").length, 0);
});
