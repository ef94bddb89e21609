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
  const origin = window.location.origin;
  const ports = new Map();  // connection name -> port to the service worker

  function answer(connection, message) {
    window.postMessage({ ...message, connection, marker: EXTENSION }, origin);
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
        if (port) {
          port.postMessage({ type: "call", id: data.id, call: data.call });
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
