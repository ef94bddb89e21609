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
// "too-large", "busy" or "disconnected", and whose `message` says in plain
// words what happened. Replies of any size arrive whole: a large one comes
// from the extension in parts that are joined here.

// --- bridge constants: made by web/tools/constants.mjs, do not edit ---
const TALLOWMARK_BRIDGE = Object.freeze({
  nativeHostName: "org.tallowmark.bridge",
  maxRequestBytes: 67108864,
  errors: Object.freeze({
    originDenied: "origin-denied",
    busy: "busy",
    tooLarge: "too-large",
    rejected: "rejected",
    consentDenied: "consent-denied",
  }),
});
// --- end of bridge constants ---
const ERRORS = TALLOWMARK_BRIDGE.errors;
const PAGE = "tallowmark-page";
const EXTENSION = "tallowmark-extension";
// What each failure means, for a page to show; the host's own words (why
// an origin was refused, say) take their place where it gives them.
const TEXTS = {
  "not-installed": "没有找到 Tallowmark：请安装 Tallowmark 及其浏览器扩展，并运行 tallowmark browser-setup。",
  [ERRORS.originDenied]: "此网页不能调用 Tallowmark：只有 https 网页可以调用；本机网页须在设置文件中设 allowLocalhost 为 1；设置文件中有 allowedOrigins 时，只有其中列出的来源可以调用。",
  [ERRORS.consentDenied]: "用户拒绝了这次请求。",
  [ERRORS.rejected]: "调用的格式不对，未执行",
  [ERRORS.tooLarge]: `调用超过 ${TALLOWMARK_BRIDGE.maxRequestBytes / 2 ** 20} MiB，未执行；连接仍可继续使用。`,
  [ERRORS.busy]: "打开的 Tallowmark 连接太多（每个来源最多 4 个，总共最多 16 个）；请关闭其他使用 Tallowmark 的网页后再试。",
  "disconnected": "与 Tallowmark 的连接已断开。",
};

export class TallowmarkError extends Error {
  // `detail`: the host's or the extension's words. For "rejected" they say
  // what was wrong with the call and follow the plain text.
  constructor(code, detail) {
    const known = Object.hasOwn(TEXTS, code) ? code : "disconnected";
    let message = TEXTS[known];
    if (typeof detail === "string" && detail.length > 0) {
      message = known === ERRORS.rejected ? `${message}：${detail}` : detail;
    } else if (known === ERRORS.rejected) {
      message += "。";
    }
    super(message);
    this.name = "TallowmarkError";
    this.code = known;
  }
}

// The target for messages to this window: the document's own origin
// (window.origin: location.origin is the URL's, which a sandboxed document
// does not have). An opaque origin ("null") cannot be named, and the
// messages stay in this window either way.
function targetOrigin(win) {
  const own = win.origin ?? win.location.origin;
  return own === "null" ? "*" : own;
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
    } else if (data.type === "part") {
      const waiting = this.#pending.get(data.id);
      if (!waiting || typeof data.text !== "string") return;
      waiting.parts.push(data.text);
      if (!data.last) return;
      this.#pending.delete(data.id);
      let reply;
      try {
        reply = JSON.parse(waiting.parts.join(""));
      } catch {
        reply = { error: "the reply could not be read" };
      }
      if (reply && typeof reply.error === "string") {
        waiting.reject(new TallowmarkError(ERRORS.rejected, reply.error));
      } else {
        waiting.resolve({ status: reply.status, out: reply.out });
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
      return Promise.reject(new TallowmarkError(ERRORS.rejected, "方法名须是文本"));
    }
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject, parts: [] });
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
      targetOrigin(this.#window),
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
      reject(new TallowmarkError("not-installed"));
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
    const timer = setTimeout(() => fail("not-installed"), timeout);
    control.attach(listener);
    win.addEventListener("message", listener);
    win.postMessage({ marker: PAGE, type: "connect", connection }, targetOrigin(win));
  });
}
