// Fakes for the page library's and the extension's tests under node: a
// browser window with postMessage, and the extension APIs' ports.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const extensionDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../extension");

// FakeWindow: postMessage delivers a copy of the data to every listener
// later, with this window as the source, as a browser does.
export class FakeWindow {
  // `url`: the origin of the document's URL, which differs for a sandboxed
  // document (its own origin is "null").
  constructor(origin = "https://bank.example", url = origin) {
    this.origin = origin;
    this.location = { origin: url };
    this.listeners = new Set();
    this.posted = [];  // {data, targetOrigin}
  }
  addEventListener(type, listener) {
    if (type === "message") this.listeners.add(listener);
  }
  removeEventListener(type, listener) {
    if (type === "message") this.listeners.delete(listener);
  }
  postMessage(data, targetOrigin) {
    this.posted.push({ data, targetOrigin });
    this.deliver(data, this);
  }
  // deliver: a message event from `source` (another frame, say).
  deliver(data, source) {
    const event = { data: structuredClone(data), source, origin: this.origin };
    setTimeout(() => {
      for (const listener of [...this.listeners]) listener(event);
    }, 0);
  }
}

// FakePort: one end of an extension port; `peer` is the other end.
export class FakePort {
  constructor(name, sender) {
    this.name = name;
    this.sender = sender;
    this.messages = [];
    this.disconnected = false;
    this.onMessage = listeners();
    this.onDisconnect = listeners();
  }
  // received: what the other end has posted to this one.
  get received() {
    return this.peer.messages;
  }
  postMessage(message) {
    if (this.disconnected) throw new Error("Attempting to use a disconnected port object");
    const copy = structuredClone(message);
    this.messages.push(copy);
    setTimeout(() => this.peer?.onMessage.fire(copy), 0);
  }
  disconnect() {
    if (this.disconnected) return;
    this.disconnected = true;
    setTimeout(() => this.peer?.onDisconnect.fire(this.peer), 0);
  }
}

export function listeners() {
  const all = [];
  return {
    addListener: (listener) => all.push(listener),
    fire: (...args) => all.forEach((listener) => listener(...args)),
    get count() {
      return all.length;
    },
  };
}

// PortPair: two ports wired to each other.
export function portPair(name, sender) {
  const near = new FakePort(name, sender);
  const far = new FakePort(name, sender);
  near.peer = far;
  far.peer = near;
  return [near, far];
}

// loadScript runs one of the extension's scripts with the given globals.
export function loadScript(file, globals) {
  const source = readFileSync(path.join(extensionDir, file), "utf8");
  const context = vm.createContext({ URL, TextEncoder, setTimeout, clearTimeout, ...globals });
  // As the manifest loads them: the bridge's constants first.
  const constants = "bridge_constants.js";
  vm.runInContext(readFileSync(path.join(extensionDir, constants), "utf8"), context, {
    filename: constants,
  });
  vm.runInContext(source, context, { filename: file });
  return context;
}

export const tick = (ms = 5) => new Promise((resolve) => setTimeout(resolve, ms));
