// `tallowmark native-host`: the browser bridge's native messaging host.
//
// The browser starts one host per page connection (the extension opens one
// native port for each) and ends it by closing the port. Messages, after
// native_messaging.h's framing, between the extension's service worker and
// the host:
//   worker -> host  {"connect":"https://bank.example"}   first, once: the
//                   page's origin as the browser reported it
//   host -> worker  {"connected":true}, or {"error":"origin-denied"|"busy",
//                   "message":"..."} and the host ends
//   worker -> host  {"id":1,"call":["SignData","...","CN=Alice"]}
//   host -> worker  chunks of the reply line (native_messaging.h), or
//                   {"id":1,"error":"consent-denied"|"rejected","message":...}
//   host -> worker  {"error":"too-large"|"rejected","message":...} for a
//                   request whose id could not be read: it answers the
//                   oldest call still waiting, since calls are answered in
//                   order.
// A message nested deeper than kMaxCallNesting (plus the request's own
// level) is refused before it is parsed.
// The worker is trusted to pass the origin the browser gave it; the page
// never speaks to the host directly.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control/control.h"
#include "host/bridge/bridge_consent.h"
#include "host/bridge/bridge_origins.h"
#include "host/bridge/bridge_turns.h"
#include "host/bridge/native_messaging.h"
#include "ui/ui.h"

namespace tallowmark::host {

// The extension's fixed identities: the Chromium id comes from the public
// key in its manifest; Firefox uses the id in browser_specific_settings.
inline constexpr std::string_view kChromiumExtensionId = "bokliogocgfiphfgnjjaocgnjdijpemc";
inline constexpr std::string_view kFirefoxExtensionId = "bridge@tallowmark.org";
// The name the host is registered under in the browsers' manifests.
inline constexpr std::string_view kNativeHostName = "org.tallowmark.bridge";
// The codes of the host's "error" member. These, kNativeHostName and
// kMaxRequestBytes (native_messaging.h) are the source of the extension's
// and the page library's copies (web/extension/bridge_constants.js, made by
// web/tools/constants.mjs).
inline constexpr std::string_view kErrorOriginDenied = "origin-denied";
inline constexpr std::string_view kErrorBusy = "busy";
inline constexpr std::string_view kErrorTooLarge = "too-large";
inline constexpr std::string_view kErrorRejected = "rejected";
inline constexpr std::string_view kErrorConsentDenied = "consent-denied";

// CallerIsOurExtension: the host's arguments name our extension: Chromium
// passes its origin ("chrome-extension://ID/"), Firefox the path of the
// host manifest and the extension's id.
bool CallerIsOurExtension(std::span<const std::string> args);

// StartedByBrowser: the arguments after the program name look like a
// browser starting a native host (an extension origin, or a manifest path
// and an id), so `tallowmark` can be registered directly as the host.
bool StartedByBrowser(std::span<const std::string> args);

// NativeHostSession: one page connection. It owns the connection's control,
// made once the origin is accepted.
class NativeHostSession {
 public:
  // `send` writes one message (framed by the caller); false when the port
  // is gone.
  using Send = std::function<bool(std::string_view message)>;

  NativeHostSession(ui::UserInterface& ui, BridgeSettings settings, BridgeMemory& memory,
                    std::filesystem::path settings_path, Send send);
  ~NativeHostSession();

  // HandleMessage answers one request; false when the connection ends (the
  // origin was refused, or the port is gone).
  bool HandleMessage(std::string&& message);
  // HandleTooLarge answers a request over the size limit.
  bool HandleTooLarge();

  bool connected() const { return control_ != nullptr; }

  // LimitConnections: a connection holds one of the user's ConnectionSlots
  // in `runtime_dir` from its origin's acceptance until the session ends;
  // without this call none is counted.
  void LimitConnections(std::filesystem::path runtime_dir) {
    runtime_dir_ = std::move(runtime_dir);
  }
  // WatchConnection: `open` says whether the connection is still there; a
  // connection's dialog that was dropped because it went is no denial.
  void WatchConnection(std::function<bool()> open) { open_ = std::move(open); }

 private:
  bool Connect(std::string_view message);
  bool Call(std::string&& message);
  bool SendJson(const std::string& json);

  ui::UserInterface& ui_;
  BridgeSettings settings_;
  BridgeMemory& memory_;
  std::filesystem::path settings_path_;
  Send send_;
  std::optional<std::filesystem::path> runtime_dir_;
  std::function<bool()> open_;
  std::optional<ConnectionSlot> slot_;
  std::unique_ptr<BridgeGate> gate_;
  std::unique_ptr<Control> control_;
};

// ServeConnection reads requests from `in` until the port closes (or a
// request is cut off) and hands each to `session`.
void ServeConnection(ByteSource& in, NativeHostSession& session);

// RunNativeHost: `native-host ORIGIN` (or a browser's own arguments). Talks
// over standard input and output; anything else the process might print
// goes to standard error so it cannot corrupt the messages. 0 when the
// port closed, 1 when the caller is not our extension.
int RunNativeHost(std::span<const std::string> args, std::FILE* err);

}  // namespace tallowmark::host
