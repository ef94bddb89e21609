#include "dispatch/dispatch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "control/errors.h"
#include "control/method_frame.h"
#include "platform/key_use.h"

namespace tallowmark::dispatch {
namespace {

constexpr std::string_view kTextUnexpectedFailure = "内部错误";
constexpr std::string_view kTextCertificatesDenied = "用户未允许网页查看本机的证书";

// The argument kind of one parameter type of a method.
template <class T>
struct KindOf;
template <>
struct KindOf<const Bstr&> {
  static constexpr ArgKind kValue = ArgKind::kIn;
};
template <>
struct KindOf<int32_t> {
  static constexpr ArgKind kValue = ArgKind::kLong;
};
template <>
struct KindOf<Bstr&> {
  static constexpr ArgKind kValue = ArgKind::kOut;
};
template <>
struct KindOf<int32_t&> {
  static constexpr ArgKind kValue = ArgKind::kLongOut;
};

constexpr bool IsOut(ArgKind kind) { return kind == ArgKind::kOut || kind == ArgKind::kLongOut; }

// Shape<type>: what the table needs of a method's function type: its
// argument kinds and a caller for the member.
template <class Type>
struct Shape;

template <class... Params>
struct Shape<int32_t(Params...)> {
  static constexpr std::array<ArgKind, sizeof...(Params)> kKinds = {KindOf<Params>::kValue...};
  static constexpr std::size_t kOuts =
      static_cast<std::size_t>(std::count_if(kKinds.begin(), kKinds.end(), IsOut));
  static_assert(kOuts <= 1, "a method has at most one out-parameter");
  static_assert(kOuts == 0 || IsOut(kKinds.back()), "the out-parameter comes last");
  static constexpr std::size_t kIns = sizeof...(Params) - kOuts;

  template <std::size_t I>
  using Param = std::tuple_element_t<I, std::tuple<Params...>>;

  // Call runs `member` with the checked in-arguments; the out-value starts
  // as a null Bstr or 0, as the member's callers always passed it.
  template <int32_t (Control::*member)(Params...)>
  static int32_t Call(Control& control, std::span<const InArg> in, OutValue& out) {
    const auto call = [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (kOuts == 0) {
        return (control.*member)(std::get<std::remove_cvref_t<Param<I>>>(in[I])...);
      } else {
        std::remove_reference_t<Param<kIns>> value{};
        const int32_t status =
            (control.*member)(std::get<std::remove_cvref_t<Param<I>>>(in[I])..., value);
        out = std::move(value);
        return status;
      }
    };
    return call(std::make_index_sequence<kIns>{});
  }
};

#define TALLOWMARK_METHOD_ROW(slot, name, type, failure, page, shows) \
  MethodInfo{slot,          #name,         Shape<type>::kKinds,       \
             code::failure, PageUse::page, shows,                     \
             #type,         #failure,      &Shape<type>::Call<&Control::name>},
constexpr MethodInfo kMethods[] = {TALLOWMARK_METHODS(TALLOWMARK_METHOD_ROW)};
#undef TALLOWMARK_METHOD_ROW

constexpr bool SlotsInOrder() {
  for (std::size_t i = 0; i < std::size(kMethods); ++i) {
    if (kMethods[i].slot != static_cast<int>(i + 1)) return false;
  }
  return true;
}
static_assert(std::size(kMethods) == 60 && SlotsInOrder(), "slots are 1 to 60 in order");

// Reading the outcome is never withheld from a page, or it could not learn
// why a call failed.
constexpr bool OutcomeOpenToPages() {
  for (const MethodInfo& m : kMethods) {
    if ((m.name == "GetErrorCode" || m.name == "GetErrorText") && m.page != PageUse::kAsIs) {
      return false;
    }
  }
  return true;
}
static_assert(OutcomeOpenToPages(), "a page can always read why a call failed");

// FailForPage: the outcome of a method a page's call may not run.
CallResult FailForPage(Control& control, const MethodInfo& method, std::string_view text) {
  CallResult result;
  result.status = 1;
  if (const std::optional<ArgKind> out = method.OutKind()) {
    result.out = *out == ArgKind::kOut ? OutValue(Bstr()) : OutValue(int32_t{0});
  }
  control.state().errorCode = method.failure;
  control.state().errorText = Bstr::FromUtf8(text);
  return result;
}

// FailUnexpectedly: the outcome of a method that an exception left.
CallResult FailUnexpectedly(Control& control, const MethodInfo& method, bool out_of_memory) {
  ControlState& state = control.state();
  CallResult result;
  result.status = 1;
  if (const std::optional<ArgKind> out = method.OutKind()) {
    result.out = *out == ArgKind::kOut ? OutValue(Bstr()) : OutValue(int32_t{0});
  }
  state.errorCode = out_of_memory ? code::kOutOfMemory : method.failure;
  try {
    state.errorText = Bstr::FromUtf8(out_of_memory ? kTextOutOfMemory : kTextUnexpectedFailure);
  } catch (...) {
    state.errorText = Bstr();
  }
  return result;
}

// CertificatesAllowed: the gate's answer before a page learns which
// certificates the user has. The methods install the control's key use
// themselves; this question comes before the method runs.
bool CertificatesAllowed(Control& control) {
  const platform::ScopedKeyUse key_use(control.KeyUse());
  return platform::AllowCertificates();
}

}  // namespace

int MethodInfo::InCount() const {
  return static_cast<int>(
      std::count_if(args.begin(), args.end(), [](ArgKind k) { return !IsOut(k); }));
}

std::optional<ArgKind> MethodInfo::OutKind() const {
  for (ArgKind k : args) {
    if (IsOut(k)) return k;
  }
  return std::nullopt;
}

std::span<const MethodInfo> MethodTable() { return kMethods; }

const MethodInfo* FindMethod(std::string_view name) {
  for (const MethodInfo& m : kMethods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

const MethodInfo* FindMethod(int slot) {
  if (slot < 1 || slot > static_cast<int>(std::size(kMethods))) return nullptr;
  return &kMethods[slot - 1];
}

std::optional<CallResult> Invoke(Control& control, const MethodInfo& method,
                                 std::span<const InArg> in) noexcept {
  std::size_t k = 0;
  for (ArgKind kind : method.args) {
    if (IsOut(kind)) continue;
    if (k >= in.size()) return std::nullopt;
    const bool want_text = kind == ArgKind::kIn;
    if (want_text != std::holds_alternative<Bstr>(in[k])) return std::nullopt;
    ++k;
  }
  if (k != in.size()) return std::nullopt;

  CallResult result;
  try {
    if (!control.state().pageOrigin.empty()) {
      if (method.page == PageUse::kRefused) return FailForPage(control, method, kTextPageRefused);
      if (method.page == PageUse::kCertificates && !CertificatesAllowed(control)) {
        return FailForPage(control, method, kTextCertificatesDenied);
      }
    }
    result.status = method.call(control, in, result.out);
  } catch (const std::bad_alloc&) {
    return FailUnexpectedly(control, method, true);
  } catch (...) {
    return FailUnexpectedly(control, method, false);
  }
  return result;
}

}  // namespace tallowmark::dispatch
