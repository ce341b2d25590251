// Folder names stamped with a moment as the user's clock shows it: "2026-03-04 11.22.33".
#pragma once

#include <string>
#include <string_view>

namespace core::rt {

// The instant of a stored timestamp ("2026-03-04T10:22:33.5Z") in this computer's local time,
// with dots between hours, minutes and seconds (a colon is not allowed in every file system).
// A text that does not read as a timestamp gives its first 19 characters with the same
// substitutions.
std::string local_folder_stamp(std::string_view utc_timestamp);

}  // namespace core::rt
