// `tallowmark doctor`: checks the installation and the user's profile and
// says, in words a user can act on, what is wrong and how to mend it.
//
//   doctor [--json]
//
// Each check ends ok, warning or problem. Exit status 0 when no check found
// a problem (warnings allowed), 1 otherwise, 2 for a usage error. With
// --json the same findings are printed as one JSON object:
//   {"ok":false,"checks":[{"area":"profile","status":"problem",
//     "subject":"/home/u/.local/share/tallowmark","message":"...","mend":"..."}]}
// Nothing is changed: stores that do not exist yet are not created.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace tallowmark::host {

struct DoctorFinding {
  enum Status { kOk, kWarning, kProblem };
  std::string area;  // "settings", "profile", "certificates", "tokens", "browser", "ui"
  Status status = kOk;
  std::string subject;  // the file, folder or item concerned; may be empty
  std::string message;  // what was found (UTF-8)
  std::string mend;     // how to mend it; empty for ok
};

// DoctorFindings runs every check against the current environment.
std::vector<DoctorFinding> DoctorFindings();

int RunDoctor(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace tallowmark::host
