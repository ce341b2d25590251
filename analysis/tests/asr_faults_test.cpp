// The speech library's fault reports as the speech program's Spanish fatal line: no build folder,
// no source file, no English check.
#include <string>

#include <gtest/gtest.h>

#include "analysis/asr/faults.hpp"

namespace asr_faults_test {

namespace {

using analysis::asr::library_abort_text;
using analysis::asr::library_exception_text;

// The message is sorted by its wording into three Spanish texts: a failed assertion, a lack of
// memory, or a general internal error for the rest, the empty message included. Since whole
// strings are compared, a leaked path or English phrase would fail the test.
TEST(LibraryFaultText, NamesNoSourceAndNoBuildFolder) {
  const struct {
    const char* message;
    const char* text;
  } cases[] = {
      {"/home/ana/src/lumivale/third_party/whisper/cpp/whisper.cpp/ggml/src/ggml-cpu/ops.cpp:6294: "
       "GGML_ASSERT(src0->type == GGML_TYPE_F16) failed",
       "una comprobación interna no se ha cumplido"},
      {"../third_party/whisper/cpp/whisper.cpp/src/whisper.cpp:120: WHISPER_ASSERT: n > 0", "una comprobación interna no se ha cumplido"},
      {"/build/ggml/src/ggml.c:1700: not enough space in the context's memory pool", "memoria insuficiente"},
      {"ggml-alloc.c:99: failed to allocate buffer", "memoria insuficiente"},
      {"/build/ggml/src/ggml.c:300: fatal error", "error interno"},
      {"", "error interno"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(library_abort_text(c.message), std::string("fallo interno de la biblioteca de voz: ") + c.text);
  }
  // For exceptions there is no message to sort: the flag alone selects the text, true for lack of
  // memory and false for an unexpected end.
  EXPECT_EQ(library_exception_text(true), "fallo interno de la biblioteca de voz: memoria insuficiente");
  EXPECT_EQ(library_exception_text(false), "fallo interno de la biblioteca de voz: terminación inesperada");
}

}  // namespace

}  // namespace asr_faults_test
