/*
 * Turns a UTC timestamp into a local-time folder name, falling back to plain text substitution
 * when parsing or conversion fails.
 */
#include "core/rt/local_stamp.hpp"

#include <ctime>

#include <fmt/format.h>

#include "contracts/ids.hpp"

namespace core::rt {

std::string local_folder_stamp(std::string_view utc_timestamp) {
  if (auto at = contracts::ids::parse_ts(utc_timestamp)) {
    const auto seconds = static_cast<std::time_t>(at->seconds);
    std::tm local{};
    if (::localtime_r(&seconds, &local)) {
      // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as "2026-03".
      return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min, local.tm_sec);
    }
  }
  std::string s(utc_timestamp.substr(0, 19));
  for (auto& c : s) {
    if (c == 'T') c = ' ';
    if (c == ':') c = '.';
  }
  return s;
}

}  // namespace core::rt
