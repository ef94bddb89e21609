#include "dispatch/dispatch.h"

#include <algorithm>

namespace tallowmark {

int MethodInfo::InCount() const {
  return static_cast<int>(std::count_if(args.begin(), args.end(), [](ArgKind k) {
    return k == ArgKind::kIn || k == ArgKind::kLong;
  }));
}

std::optional<ArgKind> MethodInfo::OutKind() const {
  for (ArgKind k : args) {
    if (k == ArgKind::kOut || k == ArgKind::kLongOut) return k;
  }
  return std::nullopt;
}

std::span<const MethodInfo> MethodTable() {
  static const std::vector<MethodInfo> table = {
      {1, "ConfirmSignForm", {}},
      {2, "GetFormSignature", {ArgKind::kOut}},
      {3, "GetTextSignature", {ArgKind::kOut}},
      {4, "AddFormText", {ArgKind::kIn}},
      {5, "AddFormFile", {ArgKind::kIn}},
      {6, "ConfirmSignText", {}},
      {7, "VerifyStoredSignature", {}},
      {8, "SetSignText", {ArgKind::kIn}},
      {9, "SetSignerDN", {ArgKind::kIn}},
      {10, "GetErrorCode", {ArgKind::kLongOut}},
      {11, "EnableConfirm", {}},
      {12, "VerifyAttachedSignature", {ArgKind::kIn, ArgKind::kLong}},
      {13, "GetSignerName", {ArgKind::kOut}},
      {14, "SetRecipientDN", {ArgKind::kIn}},
      {15, "GetSignEnvelope", {ArgKind::kOut}},
      {16, "GetVerifiedContent", {ArgKind::kOut}},
      {17, "GetVerifiedDigest", {ArgKind::kOut}},
      {18, "HashText", {ArgKind::kIn}},
      {19, "GetHashResult", {ArgKind::kOut}},
      {20, "VerifyStoredDetached", {}},
      {21, "CheckStoredSignature", {}},
      {22, "SetDetachedContent", {ArgKind::kIn}},
      {23, "SetBase64Input", {ArgKind::kIn}},
      {24, "GetBase64Output", {ArgKind::kOut}},
      {25, "EncodeBase64Input", {}},
      {26, "DecodeBase64Input", {}},
      {27, "GetResourceText", {ArgKind::kOut}},
      {28, "Base64Encode", {ArgKind::kIn, ArgKind::kOut}},
      {29, "Base64Decode", {ArgKind::kIn, ArgKind::kOut}},
      {30, "HashData", {ArgKind::kIn, ArgKind::kOut}},
      {31, "SignData", {ArgKind::kIn, ArgKind::kIn, ArgKind::kOut}},
      {32, "VerifyData", {ArgKind::kIn, ArgKind::kIn}},
      {33, "AddSourceFile", {ArgKind::kIn}},
      {34, "AddSourceField", {ArgKind::kIn}},
      {35, "SaveResultFile", {ArgKind::kOut}},
      {36, "TakeResultField", {ArgKind::kOut}},
      {37, "SetSourceText", {ArgKind::kIn}},
      {38, "GetResultText", {ArgKind::kOut}},
      {39, "SignSource", {ArgKind::kIn, ArgKind::kOut}},
      {40, "VerifyToResult", {ArgKind::kIn}},
      {41, "EncryptSource", {ArgKind::kIn, ArgKind::kOut}},
      {42, "DecryptToResult", {ArgKind::kIn}},
      {43, "SignEncryptSource", {ArgKind::kIn, ArgKind::kIn, ArgKind::kOut}},
      {44, "DecryptVerifyToResult", {ArgKind::kIn}},
      {45, "GetSignCertItem", {ArgKind::kLong, ArgKind::kOut}},
      {46, "GetCryptCertItem", {ArgKind::kLong, ArgKind::kOut}},
      {47, "GetErrorText", {ArgKind::kOut}},
      {48, "SetSilentMode", {ArgKind::kLong}},
      {49, "SignSourceByIssuer", {ArgKind::kIn, ArgKind::kOut}},
      {50, "SignSourceByIssuerDN", {ArgKind::kIn, ArgKind::kIn, ArgKind::kOut}},
      {51, "SignDataByIssuer", {ArgKind::kIn, ArgKind::kIn, ArgKind::kOut}},
      {52, "SignDataByIssuerDN", {ArgKind::kIn, ArgKind::kIn, ArgKind::kIn, ArgKind::kOut}},
      {53, "HasCertificate", {ArgKind::kIn, ArgKind::kLongOut}},
      {54, "DescribeCertificates", {ArgKind::kIn, ArgKind::kOut}},
      {55, "GetMaxFileSize", {ArgKind::kLongOut}},
      {56, "SetMaxFileSize", {ArgKind::kLong}},
      {57, "GetCompressThreshold", {ArgKind::kLongOut}},
      {58, "SetCompressThreshold", {ArgKind::kLong}},
      {59, "SetDelimiter", {ArgKind::kIn}},
      {60, "DisableConfirm", {}},
  };
  return table;
}

const MethodInfo* FindMethod(std::string_view name) {
  for (const MethodInfo& m : MethodTable()) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

const MethodInfo* FindMethod(int slot) {
  auto table = MethodTable();
  if (slot < 1 || slot > static_cast<int>(table.size())) return nullptr;
  return &table[slot - 1];
}

std::optional<CallResult> Invoke(Control& control, const MethodInfo& method,
                                 std::span<const InArg> in) {
  std::size_t k = 0;
  for (ArgKind kind : method.args) {
    if (kind == ArgKind::kOut || kind == ArgKind::kLongOut) continue;
    if (k >= in.size()) return std::nullopt;
    const bool want_text = kind == ArgKind::kIn;
    if (want_text != std::holds_alternative<Bstr>(in[k])) return std::nullopt;
    ++k;
  }
  if (k != in.size()) return std::nullopt;

  const platform::ScopedKeyUse key_use(control.KeyUse());
  CallResult result;
  Bstr bstr_out;
  int32_t long_out = 0;
  int32_t status = 0;
  switch (method.slot) {
    case 1: { status = control.ConfirmSignForm(); break; }
    case 2: { status = control.GetFormSignature(bstr_out); result.out = std::move(bstr_out); break; }
    case 3: { status = control.GetTextSignature(bstr_out); result.out = std::move(bstr_out); break; }
    case 4: { status = control.AddFormText(std::get<Bstr>(in[0])); break; }
    case 5: { status = control.AddFormFile(std::get<Bstr>(in[0])); break; }
    case 6: { status = control.ConfirmSignText(); break; }
    case 7: { status = control.VerifyStoredSignature(); break; }
    case 8: { status = control.SetSignText(std::get<Bstr>(in[0])); break; }
    case 9: { status = control.SetSignerDN(std::get<Bstr>(in[0])); break; }
    case 10: { status = control.GetErrorCode(long_out); result.out = long_out; break; }
    case 11: { status = control.EnableConfirm(); break; }
    case 12: { status = control.VerifyAttachedSignature(std::get<Bstr>(in[0]), std::get<int32_t>(in[1])); break; }
    case 13: { status = control.GetSignerName(bstr_out); result.out = std::move(bstr_out); break; }
    case 14: { status = control.SetRecipientDN(std::get<Bstr>(in[0])); break; }
    case 15: { status = control.GetSignEnvelope(bstr_out); result.out = std::move(bstr_out); break; }
    case 16: { status = control.GetVerifiedContent(bstr_out); result.out = std::move(bstr_out); break; }
    case 17: { status = control.GetVerifiedDigest(bstr_out); result.out = std::move(bstr_out); break; }
    case 18: { status = control.HashText(std::get<Bstr>(in[0])); break; }
    case 19: { status = control.GetHashResult(bstr_out); result.out = std::move(bstr_out); break; }
    case 20: { status = control.VerifyStoredDetached(); break; }
    case 21: { status = control.CheckStoredSignature(); break; }
    case 22: { status = control.SetDetachedContent(std::get<Bstr>(in[0])); break; }
    case 23: { status = control.SetBase64Input(std::get<Bstr>(in[0])); break; }
    case 24: { status = control.GetBase64Output(bstr_out); result.out = std::move(bstr_out); break; }
    case 25: { status = control.EncodeBase64Input(); break; }
    case 26: { status = control.DecodeBase64Input(); break; }
    case 27: { status = control.GetResourceText(bstr_out); result.out = std::move(bstr_out); break; }
    case 28: { status = control.Base64Encode(std::get<Bstr>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 29: { status = control.Base64Decode(std::get<Bstr>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 30: { status = control.HashData(std::get<Bstr>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 31: { status = control.SignData(std::get<Bstr>(in[0]), std::get<Bstr>(in[1]), bstr_out); result.out = std::move(bstr_out); break; }
    case 32: { status = control.VerifyData(std::get<Bstr>(in[0]), std::get<Bstr>(in[1])); break; }
    case 33: { status = control.AddSourceFile(std::get<Bstr>(in[0])); break; }
    case 34: { status = control.AddSourceField(std::get<Bstr>(in[0])); break; }
    case 35: { status = control.SaveResultFile(bstr_out); result.out = std::move(bstr_out); break; }
    case 36: { status = control.TakeResultField(bstr_out); result.out = std::move(bstr_out); break; }
    case 37: { status = control.SetSourceText(std::get<Bstr>(in[0])); break; }
    case 38: { status = control.GetResultText(bstr_out); result.out = std::move(bstr_out); break; }
    case 39: { status = control.SignSource(std::get<Bstr>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 40: { status = control.VerifyToResult(std::get<Bstr>(in[0])); break; }
    case 41: { status = control.EncryptSource(std::get<Bstr>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 42: { status = control.DecryptToResult(std::get<Bstr>(in[0])); break; }
    case 43: { status = control.SignEncryptSource(std::get<Bstr>(in[0]), std::get<Bstr>(in[1]), bstr_out); result.out = std::move(bstr_out); break; }
    case 44: { status = control.DecryptVerifyToResult(std::get<Bstr>(in[0])); break; }
    case 45: { status = control.GetSignCertItem(std::get<int32_t>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 46: { status = control.GetCryptCertItem(std::get<int32_t>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 47: { status = control.GetErrorText(bstr_out); result.out = std::move(bstr_out); break; }
    case 48: { status = control.SetSilentMode(std::get<int32_t>(in[0])); break; }
    case 49: { status = control.SignSourceByIssuer(std::get<Bstr>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 50: { status = control.SignSourceByIssuerDN(std::get<Bstr>(in[0]), std::get<Bstr>(in[1]), bstr_out); result.out = std::move(bstr_out); break; }
    case 51: { status = control.SignDataByIssuer(std::get<Bstr>(in[0]), std::get<Bstr>(in[1]), bstr_out); result.out = std::move(bstr_out); break; }
    case 52: { status = control.SignDataByIssuerDN(std::get<Bstr>(in[0]), std::get<Bstr>(in[1]), std::get<Bstr>(in[2]), bstr_out); result.out = std::move(bstr_out); break; }
    case 53: { status = control.HasCertificate(std::get<Bstr>(in[0]), long_out); result.out = long_out; break; }
    case 54: { status = control.DescribeCertificates(std::get<Bstr>(in[0]), bstr_out); result.out = std::move(bstr_out); break; }
    case 55: { status = control.GetMaxFileSize(long_out); result.out = long_out; break; }
    case 56: { status = control.SetMaxFileSize(std::get<int32_t>(in[0])); break; }
    case 57: { status = control.GetCompressThreshold(long_out); result.out = long_out; break; }
    case 58: { status = control.SetCompressThreshold(std::get<int32_t>(in[0])); break; }
    case 59: { status = control.SetDelimiter(std::get<Bstr>(in[0])); break; }
    case 60: { status = control.DisableConfirm(); break; }
    default:
      return std::nullopt;
  }
  result.status = status;
  return result;
}

}  // namespace tallowmark
