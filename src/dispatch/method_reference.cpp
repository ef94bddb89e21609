/*
 * Builds a reference entry for each method in MethodTable() and prints the entries three ways: as
 * JSON, as aligned terminal text and as a roff manual page. MethodReferences pairs each argument
 * kind with the parameter name parsed from the method's signature text, moves the out-argument
 * into its own field and collects what the method can show. Each printer calls MethodReferences
 * afresh and formats every entry with the shared helpers Call, Joined, PageWords and FailureName.
 * No state is kept between calls.
 */
#include "dispatch/method_reference.h"

#include <nlohmann/json.hpp>

#include "control/control_methods.h"

namespace tallowmark::dispatch {
namespace {

// Only spaces are stripped, not tabs. The loop in ParameterNames also uses this to see that
// nothing but blanks is left.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// ParameterNames: the names in a declaration such as
// "int32_t(const Bstr& data, int32_t save, Bstr& out)", in order.
std::vector<std::string_view> ParameterNames(std::string_view signature) {
  std::vector<std::string_view> names;
  // The first '(' and the last ')' bound the list, so a ')' inside a parameter's type does not end
  // it early. A text with no list, or with the brackets reversed, gives no names.
  const std::size_t open = signature.find('(');
  const std::size_t close = signature.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return names;
  }
  std::string_view list = signature.substr(open + 1, close - open - 1);
  // An empty "()" or "( )" gives no names. The last parameter has no comma after it: find gives
  // npos, substr takes the rest, and the loop stops below.
  while (!Trim(list).empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view parameter = Trim(list.substr(0, comma));
    // The name is what follows the last space or '&': "const Bstr& data" gives "data" and
    // "Bstr&out" gives "out". A parameter with neither, such as "int", is taken whole.
    const std::size_t name_at = parameter.find_last_of(" &");
    names.push_back(name_at == std::string_view::npos ? parameter : parameter.substr(name_at + 1));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

std::string_view KindName(ArgKind kind) {
  // Any kind other than kIn or kOut is printed as "integer".
  return kind == ArgKind::kIn || kind == ArgKind::kOut ? "string" : "integer";
}

// Only these two page uses add "consent" to what a method shows.
bool AsksPage(PageUse use) { return use == PageUse::kAsks || use == PageUse::kCertificates; }

// The failure constant's name without its "k": "SignFailed".
std::string_view FailureName(const MethodInfo& info) {
  std::string_view name = info.failure_name;
  // Only one leading 'k' is removed, and a name without one is kept unchanged.
  if (name.starts_with('k')) name.remove_prefix(1);
  return name;
}

std::string PageWords(PageUse use) {
  switch (use) {
    case PageUse::kAsIs: return "runs as for a local caller";
    case PageUse::kAsks: return "asks the user first (consent)";
    case PageUse::kCertificates: return "asks once per origin before disclosing certificates";
    case PageUse::kDiffers: return "narrower: files only through dialogs, no silent mode";
    case PageUse::kRefused: return "refused";
  }
  // Reached only for a value outside the listed enumerators, which is then printed as refused.
  return "refused";
}

std::string Call(const MethodReference& method) {
  // For in-arguments data and save and an out kind of kOut, this gives "name(data, save) ->
  // string". A method without an out-argument has no arrow.
  std::string call(method.info->name);
  call += '(';
  for (std::size_t i = 0; i < method.arguments.size(); ++i) {
    if (i > 0) call += ", ";
    call += method.arguments[i].name;
  }
  call += ')';
  if (method.out) {
    call += " -> ";
    call += KindName(*method.out);
  }
  return call;
}

std::string Joined(const std::vector<std::string_view>& words) {
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined += ", ";
    joined += word;
  }
  // An empty list prints as "nothing", as in "shows: nothing".
  return joined.empty() ? "nothing" : joined;
}

// Roff: a text with its backslashes doubled and a leading dot or quote
// escaped, so that no text starts a request.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A backslash becomes the roff escape \e and a hyphen becomes \-. So the "->" of Call comes
    // out as "\->".
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // \& is a zero-width escape, so a text beginning with '.' or '\'' is printed and not read as a
  // request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::vector<MethodReference> MethodReferences() {
  std::vector<MethodReference> references;
  for (const MethodInfo& info : MethodTable()) {
    MethodReference reference;
    reference.info = &info;
    const std::vector<std::string_view> names = ParameterNames(info.signature);
    // Names are parsed from the whole signature, out-parameter included, so index i matches
    // args[i]. A signature with fewer names than args gives the extra arguments an empty name.
    for (std::size_t i = 0; i < info.args.size(); ++i) {
      const ArgKind kind = info.args[i];
      // The out-argument is not listed among the arguments because a caller passes only
      // in-arguments. If args held several out kinds, the last one would be kept.
      if (kind == ArgKind::kOut || kind == ArgKind::kLongOut) {
        reference.out = kind;
      } else {
        reference.arguments.push_back({i < names.size() ? names[i] : "", kind});
      }
    }
    // The order is fixed as box, dialog, file, PIN, consent, whatever the bit values are.
    if ((info.shows & kShowsBox) != 0) reference.shows.push_back("box");
    if ((info.shows & kShowsDialog) != 0) reference.shows.push_back("dialog");
    if ((info.shows & kShowsFile) != 0) reference.shows.push_back("file");
    if ((info.shows & kShowsPin) != 0) reference.shows.push_back("PIN");
    if (AsksPage(info.page)) reference.shows.push_back("consent");
    references.push_back(std::move(reference));
  }
  return references;
}

std::string MethodReferenceJson() {
  // ordered_json keeps keys in insertion order, so each object lists slot, name, arguments, out,
  // shows, page and failure in that order.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const MethodReference& method : MethodReferences()) {
    nlohmann::ordered_json entry;
    entry["slot"] = method.info->slot;
    entry["name"] = method.info->name;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
    for (const MethodArgument& argument : method.arguments) {
      arguments.push_back({{"name", argument.name}, {"type", KindName(argument.kind)}});
    }
    entry["arguments"] = std::move(arguments);
    // JSON null marks a method without an out-argument.
    entry["out"] = method.out ? nlohmann::ordered_json(KindName(*method.out)) : nullptr;
    entry["shows"] = method.shows;
    entry["page"] = PageUseName(method.info->page);
    entry["failure"] = {{"code", method.info->failure}, {"name", FailureName(*method.info)}};
    all.push_back(std::move(entry));
  }
  // dump() without an indent writes the whole array on one line.
  return all.dump();
}

std::string MethodReferenceText() {
  std::string text =
      "slot  method(arguments) -> out\n"
      "      shows: what it can put in front of the user; page: what a web page's call does;\n"
      "      fails with: the code an unexpected failure gives\n\n";
  for (const MethodReference& method : MethodReferences()) {
    std::string slot = std::to_string(method.info->slot);
    // Pads the slot to six characters to line up under the header's six-space indent: "12" becomes
    // "12    ". A longer slot would be cut.
    slot.resize(6, ' ');
    text += slot + Call(method) + "\n";
    text += "      shows: " + Joined(method.shows) + "; page: " + PageWords(method.info->page) +
            "; fails with: " + std::to_string(method.info->failure) + " (" +
            std::string(FailureName(*method.info)) + ")\n";
  }
  return text;
}

std::string MethodReferenceManual() {
  std::string page =
      ".TH TALLOWMARK-METHODS 7 \"\" \"Tallowmark\" \"Tallowmark\"\n"
      ".SH NAME\n"
      "tallowmark-methods \\- the 60 methods of the Tallowmark signing control\n"
      ".SH DESCRIPTION\n"
      "A caller names a method and passes its in\\-arguments: a script line of\n"
      ".B tallowmark run\n"
      "or of the library's\n"
      ".BR tm_call ()\n"
      "is a JSON array of the name and the arguments, strings and integers in\n"
      "their order; the reply holds the status (0 for success) and the\n"
      "out\\-value. The slot is the method's dispatch identifier.\n"
      ".PP\n"
      "Under each method: what it can show the user (a message box, a\n"
      "certificate dialog, an open or save dialog, a token's PIN, and for a web\n"
      "page's call a consent), what a web page's call of it does, and the\n"
      "error code it fails with when something it calls fails unexpectedly.\n"
      ".SH METHODS\n";
  for (const MethodReference& method : MethodReferences()) {
    // .TP opens a tagged paragraph whose tag is the bold line that follows: the slot, two spaces
    // and the call.
    page += ".TP\n.B " + Roff(std::to_string(method.info->slot) + "  " + Call(method)) + "\n";
    // .br ends the line inside the paragraph, so shows, page use and failure stay on separate
    // lines.
    page += "Shows: " + Roff(Joined(method.shows)) + ".\n.br\n";
    page += "A web page's call: " + Roff(PageWords(method.info->page)) + ".\n.br\n";
    page += "Fails with: " + Roff(std::to_string(method.info->failure)) + " (" +
            Roff(FailureName(*method.info)) + ").\n";
  }
  page +=
      ".SH SEE ALSO\n"
      ".BR tallowmark (1)\n";
  return page;
}

}  // namespace tallowmark::dispatch
