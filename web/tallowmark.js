// tallowmark.js: lets a web page call the Tallowmark signing control through
// the Tallowmark browser extension. An ES module without dependencies.
//
//   import { connect } from "./tallowmark.js";
//   const control = await connect();           // one control for this page
//   const { status, out } = await control.call("SignData", "我同意", "CN=Alice");
//   control.close();
//
// Failures reject with a TallowmarkError whose `code` is one of
// "not-installed", "origin-denied", "consent-denied", "rejected",
// "too-large" or "disconnected".

const PAGE = "tallowmark-page";
const EXTENSION = "tallowmark-extension";
const CODES = new Set([
  "not-installed", "origin-denied", "consent-denied", "rejected", "too-large", "disconnected",
]);

export class TallowmarkError extends Error {
  constructor(code, message) {
    super(message ? `${code}: ${message}` : code);
    this.name = "TallowmarkError";
    this.code = CODES.has(code) ? code : "disconnected";
  }
}

function connectionName() {
  const random = globalThis.crypto?.randomUUID?.();
  return random ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

class Control {
  #window;
  #connection;
  #listener;
  #pending = new Map();
  #nextId = 1;
  #closed = false;

  constructor(win, connection) {
    this.#window = win;
    this.#connection = connection;
  }

  // Attached by connect(): hands each of the extension's answers for this
  // connection to the waiting call.
  attach(listener) {
    this.#listener = listener;
  }

  receive(data) {
    if (data.type === "reply" || data.type === "error") {
      const waiting = this.#pending.get(data.id);
      if (!waiting) return;
      this.#pending.delete(data.id);
      if (data.type === "reply") {
        waiting.resolve({ status: data.status, out: data.out });
      } else {
        waiting.reject(new TallowmarkError(data.code, data.message));
      }
    } else if (data.type === "closed") {
      this.#end();
    }
  }

  // call: the method `name` with its in-arguments (strings, null, integers);
  // resolves to { status, out } as the method returned them.
  call(name, ...args) {
    if (this.#closed) return Promise.reject(new TallowmarkError("disconnected"));
    if (typeof name !== "string" || name.length === 0) {
      return Promise.reject(new TallowmarkError("rejected", "the method name is a string"));
    }
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#post({ type: "call", id, call: [name, ...args] });
    });
  }

  // close: ends the connection and its control; waiting calls fail with
  // "disconnected".
  close() {
    if (this.#closed) return;
    this.#post({ type: "close" });
    this.#end();
  }

  get closed() {
    return this.#closed;
  }

  #post(message) {
    this.#window.postMessage(
      { ...message, marker: PAGE, connection: this.#connection },
      this.#window.location.origin,
    );
  }

  #end() {
    if (this.#closed) return;
    this.#closed = true;
    this.#window.removeEventListener("message", this.#listener);
    for (const waiting of this.#pending.values()) {
      waiting.reject(new TallowmarkError("disconnected"));
    }
    this.#pending.clear();
  }
}

// connect: a control of this page's own. Rejects with "not-installed" when
// no extension answers within `timeout` milliseconds (2 s); once the
// extension has answered, it waits for the user to allow the page.
export function connect({ timeout = 2000, window: win = globalThis.window } = {}) {
  return new Promise((resolve, reject) => {
    if (!win?.postMessage) {
      reject(new TallowmarkError("not-installed", "no browser window"));
      return;
    }
    const connection = connectionName();
    const control = new Control(win, connection);
    let state = "waiting";  // then "acknowledged", "connected" or "failed"
    const fail = (code, message) => {
      if (state === "connected" || state === "failed") return;
      state = "failed";
      clearTimeout(timer);
      win.removeEventListener("message", listener);
      reject(new TallowmarkError(code, message));
    };
    const listener = (event) => {
      const data = event.data;
      if (event.source !== win || !data || data.marker !== EXTENSION) return;
      if (data.connection !== connection) return;
      if (state === "connected") {
        control.receive(data);
      } else if (data.type === "ack") {
        if (state === "waiting") state = "acknowledged";
        clearTimeout(timer);
      } else if (data.type === "connected") {
        state = "connected";
        clearTimeout(timer);
        resolve(control);
      } else if (data.type === "error" || data.type === "closed") {
        fail(data.code ?? "disconnected", data.message);
      }
    };
    const timer = setTimeout(() => fail("not-installed", "no Tallowmark extension answered"), timeout);
    control.attach(listener);
    win.addEventListener("message", listener);
    win.postMessage({ marker: PAGE, type: "connect", connection }, win.location.origin);
  });
}
