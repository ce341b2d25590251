/*
 * Maps failures inside the speech library to short Spanish lines: both functions start from the
 * same prefix and append one fixed cause, so no part of the library's own message is copied into
 * the result.
 */
#include "analysis/asr/faults.hpp"

#include <algorithm>
#include <array>

namespace analysis::asr {

namespace {

// Only the text is lowered, and only A to Z, so `lower_word` must already be in lower case.
bool contains_nocase(std::string_view text, std::string_view lower_word) {
  const auto it = std::search(text.begin(), text.end(), lower_word.begin(), lower_word.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
  return it != text.end();
}

}  // namespace

std::string library_abort_text(std::string_view message) {
  std::string out(kLibraryFault);
  static constexpr std::array<std::string_view, 4> kMemoryWords = {"memory", "alloc", "not enough space", "out of"};
  // Tested before the memory words, so a message holding both "assert" and "alloc" gives the
  // failed-check text.
  if (contains_nocase(message, "assert")) {
    out += "una comprobación interna no se ha cumplido";
  } else if (std::any_of(kMemoryWords.begin(), kMemoryWords.end(),
                         [&](std::string_view w) { return contains_nocase(message, w); })) {
    out += "memoria insuficiente";
  } else {
    out += "error interno";
  }
  return out;
}

std::string library_exception_text(bool out_of_memory) {
  return std::string(kLibraryFault) + (out_of_memory ? "memoria insuficiente" : "terminación inesperada");
}

}  // namespace analysis::asr
