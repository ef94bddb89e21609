/*
 * Runs one browser page connection as a native messaging host. RunNativeHost checks the caller,
 * moves stray standard output to standard error, and builds the interface, dialog queue, memory
 * and session; ServeConnection then hands each framed message to NativeHostSession. The first
 * message must be a connect naming the origin, and Connect checks it against settings, the
 * memory's block and always-allow records, a connection slot and the user's consent before it
 * creates the gate and Control. Each later message goes to Call, which unwraps the id and call
 * array, runs the line through Control, and turns a gate denial or rejection into an error
 * carrying that id.
 */
#include "host/bridge/native_host.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/bridge/queued_ui.h"
#include "host/call_line.h"
#include "platform/crypto.h"
#include "platform/settings.h"
#include "platform/ui_factory.h"
#include "ui/gui_module.h"

namespace tallowmark::host {
namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& json) {
  // An indent of -1 gives one compact line; the replace handler substitutes invalid UTF-8 instead
  // of throwing, so a reply built from arbitrary text can still be serialized.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json Error(std::string_view code, std::string_view message = {}) {
  Json json;
  json["error"] = std::string(code);
  // With no message the reply is only the code, e.g. Error(kErrorConsentDenied) gives
  // {"error":"consent-denied"}.
  if (!message.empty()) json["message"] = std::string(message);
  return json;
}

// ChooseUi: TALLOWMARK_UI where set; else the desktop when there is one;
// else the defaults, which deny every consent. An interface that cannot be
// made falls back to the defaults too: a host that cannot ask must refuse.
std::unique_ptr<ui::UserInterface> ChooseUi(std::FILE* err) {
  std::string mode = "none";
  const char* chosen = std::getenv("TALLOWMARK_UI");
  if (chosen != nullptr && *chosen != '\0') {
    mode = chosen;
  } else if (ui::HasDisplay()) {
    mode = "gui";
  }
  std::optional<std::filesystem::path> log;
  if (const char* path = std::getenv("TALLOWMARK_UI_LOG"); path != nullptr && *path != '\0') {
    log = path;
  }
  std::string why;
  std::unique_ptr<ui::UserInterface> ui = platform::MakeUserInterface(mode, log, &why);
  if (ui) return ui;
  std::fprintf(err, "tallowmark native-host: %s; every request is denied\n", why.c_str());
  // The second attempt keeps the log; the last one drops it as well. If even that fails, the null
  // result makes RunNativeHost return 1.
  ui = platform::MakeUserInterface("none", log, &why);
  if (ui) return ui;
  return platform::MakeUserInterface("none", std::nullopt, &why);
}

// OriginDeniedText: why a page's origin may not connect, in words the page
// can show; it names the setting that decides and never the settings
// file's path.
std::string_view OriginDeniedText(OriginVerdict verdict) {
  switch (verdict) {
    case OriginVerdict::kOpaque:
      return "沙盒中的文档或没有来源的网页（来源为 null）不能调用 Tallowmark。";
    case OriginVerdict::kLocalhostOff:
      return "本机网页（http://localhost、http://127.0.0.1）只有在设置文件中 allowLocalhost 为 1 "
             "时才能调用 Tallowmark。";
    case OriginVerdict::kNotListed:
      return "设置文件中的 allowedOrigins 没有列出此网页的来源；设置了 allowedOrigins "
             "时，只有其中列出的来源可以调用 Tallowmark。";
    case OriginVerdict::kNotHttps:
    // Both fall through to the https text below; Connect never passes kAllowed here.
    case OriginVerdict::kAllowed: break;
  }
  return "只有 https 网页可以调用 Tallowmark（本机开发用的网页须在设置文件中设 allowLocalhost 为 "
         "1）。";
}

constexpr std::string_view kBlockedText = "用户在一分钟内三次拒绝了此网站的请求，请一分钟后再试。";
constexpr std::string_view kUserDeniedText = "用户拒绝了此网页连接 Tallowmark。";
constexpr std::string_view kBusyText =
    "打开的 Tallowmark 连接太多（每个来源最多 4 个，总共最多 16 个）；请关闭其他使用 "
    "Tallowmark 的网页后再试。";
constexpr std::string_view kTooDeepText = "调用嵌套超过 64 层，未执行。";

// ConnectionOpen: neither end of the browser's port has closed. Pending
// input is no sign either way (a next call may wait there); a closed pipe
// is.
bool ConnectionOpen(int in_fd, int out_fd) {
  // No events are requested on the output descriptor, but poll still reports hang-up, error and
  // invalid descriptor there. The zero timeout means the check never waits.
  pollfd fds[2] = {{in_fd, POLLIN, 0}, {out_fd, 0, 0}};
  int ready;
  do {
    ready = ::poll(fds, 2, 0);
  } while (ready < 0 && errno == EINTR);
  // Nothing reported, or a poll failure other than EINTR, counts as open.
  if (ready <= 0) return true;
  constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;
  return (fds[0].revents & kGone) == 0 && (fds[1].revents & kGone) == 0;
}

}  // namespace

bool CallerIsOurExtension(std::span<const std::string> args) {
  if (args.empty()) return false;
  const std::string chromium = "chrome-extension://" + std::string(kChromiumExtensionId);
  // Chromium's origin is accepted with or without the trailing slash; Firefox gives the manifest
  // path first and the extension id second.
  if (args[0] == chromium || args[0] == chromium + "/") return true;
  return args.size() >= 2 && args[1] == kFirefoxExtensionId;
}

bool StartedByBrowser(std::span<const std::string> args) {
  if (args.empty()) return false;
  if (args[0].starts_with("chrome-extension://")) return true;
  // Firefox: the host manifest's absolute path, then the extension's id.
  return args.size() == 2 && args[0].starts_with("/") && args[0].ends_with(".json");
}

NativeHostSession::NativeHostSession(ui::UserInterface& ui, BridgeSettings settings,
                                     BridgeMemory& memory, std::filesystem::path settings_path,
                                     Send send)
    : ui_(ui),
      settings_(std::move(settings)),
      memory_(memory),
      settings_path_(std::move(settings_path)),
      send_(std::move(send)) {}

NativeHostSession::~NativeHostSession() = default;

bool NativeHostSession::SendJson(const std::string& json) { return send_(json); }

bool NativeHostSession::HandleTooLarge() {
  return SendJson(Dump(Error(kErrorTooLarge, "调用超过 64 MiB，未执行；连接仍可继续使用。")));
}

bool NativeHostSession::HandleMessage(std::string&& message) {
  // Before anything parses or copies it: the request's own level and the
  // call's.
  if (!NestingWithin(message, kMaxCallNesting + 1)) {
    SendJson(Dump(Error(kErrorRejected, kTooDeepText)));
    // Before a connect this returns false and the host ends; after it the connection carries on.
    return connected();
  }
  if (!connected()) return Connect(message);
  return Call(std::move(message));
}

bool NativeHostSession::Connect(std::string_view message) {
  const Json json = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("connect") || !json["connect"].is_string()) {
    // Each refusal in Connect returns false, so ServeConnection stops and the host ends.
    SendJson(Dump(Error(kErrorRejected, "the first message names the page's origin")));
    return false;
  }
  const std::string origin = json["connect"].get<std::string>();
  const OriginVerdict verdict = JudgeOrigin(origin, settings_);
  if (verdict != OriginVerdict::kAllowed) {
    SendJson(Dump(Error(kErrorOriginDenied, OriginDeniedText(verdict))));
    return false;
  }
  // The origin verdict and the block are checked before a slot is taken, so a refused origin never
  // holds one, and the slot is taken before any dialog, so a busy origin is never asked about.
  // slot_ keeps it until the session is destroyed.
  if (memory_.Blocked(origin, BridgeMemory::Clock::now())) {
    SendJson(Dump(Error(kErrorOriginDenied, kBlockedText)));
    return false;
  }
  // Unset when LimitConnections was not called; then no slot is counted.
  if (runtime_dir_) {
    slot_ = ConnectionSlot::Take(*runtime_dir_, origin);
    if (!slot_) {
      SendJson(Dump(Error(kErrorBusy, kBusyText)));
      return false;
    }
  }
  if (!memory_.AlwaysAllowed(origin, BridgeMemory::Clock::now())) {
    ui::ConsentRequest request;
    request.origin = origin;
    request.method = "connect";
    request.offer_always = true;
    const ui::ConsentAnswer answer = ui_.Consent(request);
    if (answer == ui::ConsentAnswer::kDeny) {
      // A request dropped because the page went was never seen: no denial.
      if (!open_ || open_()) (void)memory_.RecordDenial(origin, BridgeMemory::Clock::now());
      SendJson(Dump(Error(kErrorOriginDenied, kUserDeniedText)));
      return false;
    }
    // Any other answer that is not a deny connects without being remembered.
    if (answer == ui::ConsentAnswer::kAlways) {
      (void)memory_.RememberAlways(origin, BridgeMemory::Clock::now());
    }
  }
  // gate_ is declared before control_, so control_ is destroyed first and the gate pointer it is
  // given stays valid for its whole life.
  gate_ = std::make_unique<BridgeGate>(ui_, origin, memory_);
  control_ = std::make_unique<Control>(ui_, settings_path_);
  control_->ServePage(origin);
  control_->SetKeyUseGate(gate_.get());
  return SendJson(R"({"connected":true})");
}

bool NativeHostSession::Call(std::string&& message) {
  std::string line;
  int64_t id = 0;
  {
    Json json = Json::parse(message, nullptr, /*allow_exceptions=*/false);
    // The parsed tree now holds the content, so the raw text is freed at once.
    message.clear();
    message.shrink_to_fit();  // the call's text is held once, in `line`
    if (!json.is_object() || !json.contains("id") || !json["id"].is_number_integer()) {
      return SendJson(Dump(Error(kErrorRejected, "a request is {\"id\":N,\"call\":[...]}")));
    }
    id = json["id"].get<int64_t>();
    // A pointer, not a reference bound to a conditional: that would copy
    // the whole call.
    const auto found = json.find("call");
    const Json* call = found != json.end() ? &*found : nullptr;
    if (call == nullptr || !call->is_array() || call->empty() || !(*call)[0].is_string()) {
      Json reply = Error(kErrorRejected, "a call is an array: the method name, then its arguments");
      reply["id"] = id;
      return SendJson(Dump(reply));
    }
    // The gate learns the method before CallLine runs, so a key use during the call is judged for
    // it; denied() is read afterwards.
    gate_->BeginCall((*call)[0].get<std::string>());
    // Only the call array is re-serialized; the parsed tree is freed at the end of this block,
    // before the call runs.
    line = Dump(*call);
  }
  LineReply reply = CallLine(*control_, line);
  line.clear();
  line.shrink_to_fit();
  // A consent denial takes the consent-denied code even if the call was also rejected. A rejected
  // reply's "error" string becomes the message: reply text {"error":"no key"} for id 7 gives
  // {"error":"rejected","message":"no key","id":7}.
  if (gate_->denied() || reply.rejected) {
    Json error = gate_->denied() ? Error(kErrorConsentDenied) : Error(kErrorRejected);
    if (reply.rejected) {
      const Json text = Json::parse(reply.text, nullptr, /*allow_exceptions=*/false);
      if (text.is_object() && text.contains("error") && text["error"].is_string()) {
        error["message"] = text["error"];
      }
    }
    error["id"] = id;
    return SendJson(Dump(error));
  }
  // A successful reply goes out in chunks tagged with the id.
  return ChunkReply(id, reply.text, send_);
}

void ServeConnection(ByteSource& in, NativeHostSession& session) {
  std::string message;
  for (;;) {
    switch (ReadFrame(in, message)) {
      case FrameResult::kMessage:
        if (!session.HandleMessage(std::move(message))) return;
        break;
      // An oversized request is answered and reading goes on; end of input or a cut-off frame ends
      // the session.
      case FrameResult::kTooLarge:
        if (!session.HandleTooLarge()) return;
        break;
      case FrameResult::kEnd:
      case FrameResult::kTruncated: return;
    }
  }
}

int RunNativeHost(std::span<const std::string> args, std::FILE* err) {
  if (!CallerIsOurExtension(args)) {
    std::fprintf(err, "tallowmark native-host: not started by the Tallowmark extension\n");
    return 1;
  }
  // The messages own standard output: keep a descriptor of it for them and
  // send everything else written there to standard error.
  std::fflush(stdout);
  // out_fd keeps the real pipe before fd 1 is pointed at standard error; the flush first writes
  // anything stdio held while fd 1 was still the original.
  const int out_fd = ::dup(STDOUT_FILENO);
  if (out_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(err, "tallowmark native-host: cannot set up standard output\n");
    return 1;
  }
  std::unique_ptr<ui::UserInterface> ui = ChooseUi(err);
  if (!ui) return 1;
  // Shared by QueuedUi and the session; it checks both the input and the kept output descriptor.
  const std::function<bool()> open = [out_fd] { return ConnectionOpen(STDIN_FILENO, out_fd); };
  const std::filesystem::path runtime_dir = BridgeRuntimeDir();
  DialogQueue dialogs(runtime_dir);
  // The session talks to the queued interface, so each of its dialogs waits its turn in the
  // DialogQueue across hosts.
  QueuedUi queued(*ui, dialogs, open);
  const std::filesystem::path settings_path = platform::SettingsFile::DefaultPath();
  BridgeMemory memory(platform::ProfileDir());
  NativeHostSession session(
      queued, BridgeSettings::From(platform::SettingsFile::Open(settings_path)), memory,
      settings_path,
      [out_fd](std::string_view message) { return WriteAll(out_fd, EncodeFrame(message)); });
  // Slots and dialog tickets live in the same runtime folder.
  session.LimitConnections(runtime_dir);
  session.WatchConnection(open);
  FdSource in(STDIN_FILENO);
  ServeConnection(in, session);
  ::close(out_fd);
  return 0;
}

}  // namespace tallowmark::host
