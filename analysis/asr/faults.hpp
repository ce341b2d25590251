// The one-line texts of the speech program's fatal faults inside the speech library. The library
// reports a failed check as "<source file>:<line>: <check>" in English, with the folder the library
// was built in; the user reads a short Spanish text that names neither.
#pragma once

#include <string>
#include <string_view>

namespace analysis::asr {

inline constexpr std::string_view kLibraryFault = "fallo interno de la biblioteca de voz: ";

// The text for the message the library hands to its abort callback.
std::string library_abort_text(std::string_view message);

// The text for an exception that left the library; `out_of_memory` for std::bad_alloc.
std::string library_exception_text(bool out_of_memory);

}  // namespace analysis::asr
