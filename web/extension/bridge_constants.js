// The bridge's constants, made from the host's C++ headers by
// web/tools/constants.mjs: do not edit. Loaded before the extension's
// scripts (the manifest, importScripts in the service worker).
globalThis.TALLOWMARK_BRIDGE = Object.freeze({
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
