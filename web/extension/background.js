// Tallowmark service worker: one native host per page connection.
//
// The host is told the page's origin as the browser reports it for the
// content script's port, never anything the page says. Calls go to the host
// with ids of our own, answered in order; replies come back as chunks that
// are joined here, so a reply of any size reaches the page whole.
const api = globalThis.browser ?? globalThis.chrome;
const HOST = "org.tallowmark.bridge";
const MAX_REQUEST_BYTES = 64 * 1024 * 1024;
const encoder = new TextEncoder();

function originOf(sender) {
  if (sender.origin && sender.origin !== "null") return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch {
    return null;
  }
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
  if (page.name !== "tallowmark" || sender.id !== api.runtime.id || !sender.tab || !origin) {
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
  const pending = [];  // {id, pageId, chunks: []}, in the order sent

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
        page.postMessage({ type: "error", code: message.error ?? "origin-denied" });
        end("origin-denied");
      }
      return;
    }
    if (typeof message.chunk === "string") {
      const entry = pending.find((candidate) => candidate.id === message.id);
      if (!entry) return;
      entry.chunks.push(message.chunk);
      if (message.more) return;
      take(entry.id);
      let reply;
      try {
        reply = JSON.parse(entry.chunks.join(""));
      } catch {
        reply = { error: "the reply could not be read" };
      }
      if (reply && typeof reply.error === "string") {
        page.postMessage({ type: "error", id: entry.pageId, code: "rejected", message: reply.error });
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
      page.postMessage({ type: "error", id: pageId, code: "rejected", message: "a call is an array" });
      return;
    }
    const request = { id: nextId++, call: message.call };
    if (requestBytes(request) > MAX_REQUEST_BYTES) {
      page.postMessage({ type: "error", id: pageId, code: "too-large" });
      return;
    }
    pending.push({ id: request.id, pageId, chunks: [] });
    host.postMessage(request);
  });

  host.postMessage({ connect: origin });
});
