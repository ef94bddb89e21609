// File times (100 ns units since 1601-01-01 UTC): from certificate times,
// from the clock, and as calendar fields. Below the stores and the keys,
// which all use them.
#include <openssl/asn1.h>

#include <ctime>

#include "platform/crypto.h"
#include "platform/crypto_internal.h"
#include "platform/error_values.h"

namespace tallowmark::platform {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // end of the counted year.
  y -= m <= 2;
  // Floor division for negative years: y = -1 gives era (-1 - 399) / 400 = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1; for March 1 this is (153 * 0 + 2) / 5 + 1 - 1 = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Trace for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Reverses DaysFromCivil, so z = 0 comes back as 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days of the era before dividing by 365, giving the year within the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month index 0..11 back into 3..12 and then 1..2.
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the civil year after the March-based one.
  y += m <= 2;
}

}  // namespace

uint64_t FileTimeOf(const ASN1_TIME* time) {
  struct tm tm {};
  // A null or unparseable time gives 0, the same value as a time at or before 1601 after the clamp
  // below.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return 0;
  const int64_t days = DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                     static_cast<unsigned>(tm.tm_mday));
  const int64_t seconds = days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  // Example: 1970-01-01 00:00:00 gives 0 seconds, so the result is exactly kUnixEpochAsFileTime.
  const int64_t ticks = seconds * 10000000 + kUnixEpochAsFileTime;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

uint64_t FileTimeNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec / 100 turns nanoseconds into 100 ns ticks.
  return static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 +
                               kUnixEpochAsFileTime);
}

Outcome<> FileTimeToSystemTime(uint64_t file_time, SystemTime& out) {
  // The platform refuses times with the top bit set (after the year 30828).
  if (file_time > 0x7FFFFFFFFFFFFFFFULL) return Failure{error::kInvalidArg};
  // Example: a file_time of 10000 is 1 ms, so ms_total is 1 and seconds_total is 0.
  const uint64_t ms_total = file_time / 10000;
  const uint64_t seconds_total = ms_total / 1000;
  const int64_t days_since_1601 = static_cast<int64_t>(seconds_total / 86400);
  const uint64_t second_of_day = seconds_total % 86400;
  const int64_t days_since_1970 = days_since_1601 - 134774;  // 1601-01-01 .. 1970-01-01
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days_since_1970, y, m, d);
  // The cap above keeps the year no higher than 30828, so it fits in 16 bits.
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(m);
  out.day = static_cast<uint16_t>(d);
  // 1601-01-01 was a Monday.
  out.day_of_week = static_cast<uint16_t>((days_since_1601 + 1) % 7);
  out.hour = static_cast<uint16_t>(second_of_day / 3600);
  out.minute = static_cast<uint16_t>(second_of_day / 60 % 60);
  out.second = static_cast<uint16_t>(second_of_day % 60);
  out.milliseconds = static_cast<uint16_t>(ms_total % 1000);
  return {};
}

}  // namespace tallowmark::platform
