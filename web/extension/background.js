// Tallowmark service worker: one native host per page connection.
//
// The host is told the page's origin as the browser reports it for the
// content script's port (sender.origin), never anything the page says and
// never one made from the document's URL: a sandboxed document's origin is
// opaque ("null") whatever its URL, and the host refuses it. Calls go to the
// host with ids of our own, answered in order; replies come back as chunks
// of at most 1 MB. A reply that fits one message to the page is joined
// here; a larger one goes on to the page in parts that the page library
// joins, since a message between the extension's scripts is limited too
// (64 MiB), so a reply of any size reaches the page whole.
// Chromium runs this as a service worker, which loads the constants itself;
// Firefox loads them first from the manifest's background scripts.
if (typeof importScripts === "function" && !globalThis.TALLOWMARK_BRIDGE) {
  importScripts("bridge_constants.js");
}
const api = globalThis.browser ?? globalThis.chrome;
const ERRORS = TALLOWMARK_BRIDGE.errors;
const HOST = TALLOWMARK_BRIDGE.nativeHostName;
const MAX_REQUEST_BYTES = TALLOWMARK_BRIDGE.maxRequestBytes;
// The text of a reply line passed to the page in one part: at most three
// bytes of UTF-8 per UTF-16 unit, and quotes and backslashes gain one when
// the part is sent as JSON, so a part stays well under 64 MiB.
const PART_UNITS = 8 * 1024 * 1024;
const encoder = new TextEncoder();

// originOf: the origin the browser gives for the sending frame; "null" (and
// so refused by the host) where it gives none.
function originOf(sender) {
  return typeof sender.origin === "string" && sender.origin.length > 0 ? sender.origin : "null";
}

function requestBytes(request) {
  const text = JSON.stringify(request);
  // Each UTF-16 unit becomes at most three UTF-8 bytes: count exactly only
  // where the quick bound is over the limit.
  return text.length * 3 <= MAX_REQUEST_BYTES ? text.length : encoder.encode(text).length;
}

api.runtime.onConnect.addListener((page) => {
  const sender = page.sender ?? {};
  const origin = originOf(sender);
  if (page.name !== "tallowmark" || sender.id !== api.runtime.id || !sender.tab) {
    page.disconnect();
    return;
  }

  let host;
  try {
    host = api.runtime.connectNative(HOST);
  } catch {
    page.postMessage({ type: "error", code: "not-installed" });
    page.disconnect();
    return;
  }

  let connected = false;
  let ended = false;
  let nextId = 1;
  const pending = [];  // {id, pageId, chunks: [], units, parted}, in the order sent

  function end(code) {
    if (ended) return;
    ended = true;
    try {
      page.postMessage({ type: "closed", code });
      page.disconnect();
    } catch {
      // the page is gone already
    }
    try {
      host.disconnect();
    } catch {
      // so is the host
    }
  }

  function take(id) {
    const at = id === undefined ? 0 : pending.findIndex((entry) => entry.id === id);
    return at < 0 || at >= pending.length ? null : pending.splice(at, 1)[0];
  }

  host.onMessage.addListener((message) => {
    if (!message || typeof message !== "object") return;
    if (!connected) {
      if (message.connected === true) {
        connected = true;
        page.postMessage({ type: "connected" });
      } else {
        const code = typeof message.error === "string" ? message.error : ERRORS.originDenied;
        const error = { type: "error", code };
        if (typeof message.message === "string") error.message = message.message;
        page.postMessage(error);
        end(code);
      }
      return;
    }
    if (typeof message.chunk === "string") {
      const entry = pending.find((candidate) => candidate.id === message.id);
      if (!entry) return;
      entry.chunks.push(message.chunk);
      entry.units += message.chunk.length;
      if (message.more) {
        if (entry.units >= PART_UNITS) {
          page.postMessage({ type: "part", id: entry.pageId, text: entry.chunks.join("") });
          entry.chunks = [];
          entry.units = 0;
          entry.parted = true;
        }
        return;
      }
      take(entry.id);
      if (entry.parted) {
        page.postMessage({ type: "part", id: entry.pageId, text: entry.chunks.join(""), last: true });
        return;
      }
      let reply;
      try {
        reply = JSON.parse(entry.chunks.join(""));
      } catch {
        reply = { error: "the reply could not be read" };
      }
      if (reply && typeof reply.error === "string") {
        page.postMessage({ type: "error", id: entry.pageId, code: ERRORS.rejected, message: reply.error });
      } else {
        page.postMessage({ type: "reply", id: entry.pageId, status: reply.status, out: reply.out });
      }
      return;
    }
    if (typeof message.error === "string") {
      const entry = take(typeof message.id === "number" ? message.id : undefined);
      if (entry) {
        page.postMessage({ type: "error", id: entry.pageId, code: message.error, message: message.message });
      }
    }
  });

  host.onDisconnect.addListener(() => {
    // Before the host has answered the connection, a port that closes means
    // the host is not registered or could not start.
    void api.runtime.lastError;
    end(connected ? "disconnected" : "not-installed");
  });

  page.onDisconnect.addListener(() => {
    ended = true;
    try {
      host.disconnect();
    } catch {
      // gone already
    }
  });

  page.onMessage.addListener((message) => {
    if (ended || !message || message.type !== "call") return;
    const pageId = message.id;
    if (!connected) {
      page.postMessage({ type: "error", id: pageId, code: "disconnected" });
      return;
    }
    if (!Array.isArray(message.call)) {
      page.postMessage({ type: "error", id: pageId, code: ERRORS.rejected, message: "a call is an array" });
      return;
    }
    const request = { id: nextId++, call: message.call };
    if (requestBytes(request) > MAX_REQUEST_BYTES) {
      page.postMessage({ type: "error", id: pageId, code: ERRORS.tooLarge });
      return;
    }
    pending.push({ id: request.id, pageId, chunks: [], units: 0, parted: false });
    host.postMessage(request);
  });

  host.postMessage({ connect: origin });
});
