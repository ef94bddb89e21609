// Tallowmark content script: the page's only way to the extension.
//
// It takes messages that the page's own window posts to itself with the
// page marker, keeps one extension port per page connection, and answers
// to the page's origin only. The page learns nothing else of the
// extension, and nothing it says is taken as its origin: the service worker
// asks the browser for that.
(() => {
  const PAGE = "tallowmark-page";
  const EXTENSION = "tallowmark-extension";
  const api = globalThis.browser ?? globalThis.chrome;
  // The document's own origin (window.origin; location.origin is its URL's,
  // which a sandboxed document does not have). An opaque origin ("null")
  // cannot be named as postMessage's target; the answers go to this same
  // window either way, and such a page is refused (by the host) before
  // anything but errors reaches it.
  const own = window.origin ?? window.location.origin;
  const origin = own === "null" ? "*" : own;
  const ports = new Map();  // connection name -> port to the service worker
  // The largest call passed on: a message between the extension's scripts
  // is limited to 64 MiB, and the host takes calls of up to 64 MiB.
  const MAX_REQUEST_BYTES = TALLOWMARK_BRIDGE.maxRequestBytes;
  const encoder = new TextEncoder();

  function answer(connection, message) {
    window.postMessage({ ...message, connection, marker: EXTENSION }, origin);
  }

  // tooLarge: the call is over the limit (or cannot be measured at all).
  function tooLarge(call) {
    try {
      const text = JSON.stringify(call);
      return text.length * 3 > MAX_REQUEST_BYTES && encoder.encode(text).length > MAX_REQUEST_BYTES;
    } catch {
      return true;
    }
  }

  function open(connection) {
    const port = api.runtime.connect({ name: "tallowmark" });
    ports.set(connection, port);
    port.onMessage.addListener((message) => {
      if (message && typeof message === "object") answer(connection, message);
    });
    port.onDisconnect.addListener(() => {
      if (ports.delete(connection)) answer(connection, { type: "closed", code: "disconnected" });
    });
    answer(connection, { type: "ack" });
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.marker !== PAGE) return;
    const connection = data.connection;
    if (typeof connection !== "string" || connection.length === 0 || connection.length > 100) return;
    const port = ports.get(connection);
    switch (data.type) {
      case "connect":
        if (!port) open(connection);
        break;
      case "call":
        if (port && tooLarge(data.call)) {
          answer(connection, { type: "error", id: data.id, code: TALLOWMARK_BRIDGE.errors.tooLarge });
        } else if (port) {
          try {
            port.postMessage({ type: "call", id: data.id, call: data.call });
          } catch (e) {
            // Over the browser's limit after all, or the port has gone.
            const code = /length|large|size/i.test(String(e?.message)) ? TALLOWMARK_BRIDGE.errors.tooLarge : "disconnected";
            answer(connection, { type: "error", id: data.id, code });
          }
        } else {
          answer(connection, { type: "error", id: data.id, code: "disconnected" });
        }
        break;
      case "close":
        if (port) {
          ports.delete(connection);
          port.disconnect();
        }
        break;
    }
  });
})();
