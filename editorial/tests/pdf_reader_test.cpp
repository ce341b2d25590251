// The PDF reader with the real pdftotext on PDFs written here, and with stand-in programs given
// through LUMIVALE_PDFTOTEXT for the cases the real one cannot show.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document_samples.hpp"
#include "editorial/scripts/readers.hpp"

namespace editorial::import {
// GoogleTest looks this up through the namespace of its argument, so it has to be declared beside
// Para and not in the test namespace; failed comparisons of Paras then print through it.
void PrintTo(const Para& p, std::ostream* os);
}  // namespace editorial::import

namespace pdf_reader_test {

namespace {

namespace im = editorial::import;
namespace fs = std::filesystem;
using Paras = std::vector<im::Para>;

using editorial_test::make_pdf;

class PdfReader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pdf-reader-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a directory with the same process id and test name; old files
    // such as marks or scripts would spoil the checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cache");
    ::unsetenv("LUMIVALE_PDFTOTEXT");
  }
  void TearDown() override {
    ::unsetenv("LUMIVALE_PDFTOTEXT");
    // Whatever happened, no copy of the document stays behind.
    if (fs::exists(dir_ / "cache" / "importar")) {
      // EXPECT and not ASSERT, because a fatal failure would return here and skip the removal of
      // the directory below.
      EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "importar"));
    }
    fs::remove_all(dir_);
  }
  // A stand-in for pdftotext: a shell script given through the override variable.
  void fake_tool(const std::string& body) {
    const fs::path script = dir_ / "pdftotext";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("LUMIVALE_PDFTOTEXT", script.c_str(), 1);
  }
  contracts::Result<Paras> read(const std::string& bytes, const im::PdfLimits& limits = {}) {
    return im::parse_pdf_in(dir_ / "cache", bytes, limits);
  }
  fs::path dir_;
};

TEST_F(PdfReader, RealToolReadsTextAndEmptyPages) {
  const auto text = read(make_pdf(
      "BT /F1 14 Tf 72 720 Td (Primer bloque del texto) Tj ET\nBT /F1 14 Tf 72 600 Td (Segundo bloque) Tj ET"));
  ASSERT_TRUE(text) << text.error().message << " " << text.error().detail.value_or("");
  EXPECT_EQ(*text, (Paras{{"Primer bloque del texto", 0}, {"Segundo bloque", 0}}));

  const auto empty = read(make_pdf(""));
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  // The header is enough to pass the signature check, so this input reaches the real tool and the
  // error comes from its exit status.
  const auto broken = read("%PDF-1.4 basura");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, contracts::ErrorCode::ExternalTool);
  EXPECT_EQ(broken.error().message, "pdftotext ha terminado con error.");
}

// With the override pointing at a missing file and an empty PATH, a search for the tool could not
// succeed. Getting the "not a PDF" message therefore proves that the signature is checked first.
TEST_F(PdfReader, RefusesWhatIsNotAPdfBeforeLookingForTheTool) {
  ::setenv("LUMIVALE_PDFTOTEXT", (dir_ / "missing").c_str(), 1);
  ::setenv("PATH", "", 1);  // restored below
  // These are no bytes at all, the signature without its dash, unrelated text, and the signature
  // in lower case, which shows that the match is case-sensitive.
  for (const std::string bytes : {"", "%PDF", "hola, no soy un PDF", "%pdf-1.4"}) {
    const auto r = read(bytes);
    ASSERT_FALSE(r) << bytes;
    EXPECT_EQ(r.error().message, "El archivo no es un PDF.") << bytes;
  }
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
}

TEST_F(PdfReader, StandInOutputIsDehyphenatedAndSplitIntoParagraphs) {
  // The shell's printf turns the escapes into line feeds and a lone 0xFF byte. The four line feeds
  // in a row must give one paragraph break, with no empty paragraph between.
  fake_tool(
      "printf 'pala-\\nbra y Otra-\\nLinea, 12-\\n3 y ñan-\\ndú\\n  segunda   línea \\n\\n\\n\\ntercero\\377\\n'");
  const auto r = read("%PDF-1.4");
  ASSERT_TRUE(r) << r.error().message;
  // "pala-" and "ñan-" lose the hyphen because a lower-case letter follows. "Otra-" and "12-" keep
  // it and their line break becomes a space. Runs of spaces shrink to one, and the invalid byte
  // becomes U+FFFD.
  EXPECT_EQ(*r, (Paras{{"palabra y Otra- Linea, 12- 3 y ñandú segunda línea", 0}, {"tercero\xEF\xBF\xBD", 0}}));
}

TEST_F(PdfReader, StandInSeesAPrivateCopyWithTheExpectedArguments) {
  // The fifth argument is the path of the copy, so it is left out of the comparison. The script
  // then prints the file mode and the first 8 bytes, which the reader joins into one paragraph.
  fake_tool("[ \"$1 $2 $3 $4 $6\" = '-enc UTF-8 -nopgbrk -q -' ] || exit 3\nstat -c %a \"$5\"; head -c 8 \"$5\"");
  const auto r = read("%PDF-1.7 contenido");
  ASSERT_TRUE(r) << r.error().message << r.error().detail.value_or("");
  EXPECT_EQ(*r, (Paras{{"600 %PDF-1.7", 0}}));
}

TEST_F(PdfReader, StandInFailuresBecomeErrors) {
  struct Case {
    std::string script;
    im::PdfLimits limits;
    contracts::ErrorCode code;
    std::string message;
  };
  using namespace std::chrono_literals;
  // An empty message means that just the code is compared. The timeout case allows 300 ms against
  // a 20 s sleep; the endless output gets 60 s but 100,000 bytes, so that the size limit is the
  // one reached.
  const std::vector<Case> cases = {
      {"echo 'Error: No space left on device' >&2; exit 1", {}, contracts::ErrorCode::DiskFull, ""},
      {"echo 'Syntax Error' >&2; exit 1", {}, contracts::ErrorCode::ExternalTool, "pdftotext ha terminado con error."},
      {"echo empieza; sleep 20", {300ms, 1 << 20}, contracts::ErrorCode::Timeout,
       "La lectura del PDF ha superado el tiempo máximo."},
      {"yes 'texto sin fin'", {60'000ms, 100'000}, contracts::ErrorCode::InvalidInput,
       "El documento es demasiado grande para importarlo."},
  };
  for (const auto& c : cases) {
    fake_tool(c.script);
    const auto r = read("%PDF-1.4", c.limits);
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().code, c.code) << c.script;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.script;
    }
  }
}

TEST_F(PdfReader, SlowReadsStopOnCancelAndAreBoundedInNumber) {
  // A stand-in that hangs like pdftotext on a crafted document, after leaving a mark that it runs.
  fake_tool("touch \"" + (dir_ / "started").string() + "-$$\"; echo empieza; sleep 30");
  // The script puts its shell's process id in the mark's name, so counting marks counts how many
  // times the tool was started.
  const auto started = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path().filename().string().starts_with("started-");
    return n;
  };
  // Polls for up to 5 s (500 × 10 ms). Cancelling before the tool runs would test a different path
  // from stopping a running process.
  const auto wait_started = [&](std::size_t n) {
    for (int i = 0; i < 500 && started() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(started(), n);
  };

  // The caller's own token.
  std::stop_source stop;
  std::optional<contracts::Result<Paras>> own;
  std::thread reader([&] { own = read("%PDF-1.4", {std::chrono::milliseconds(60'000), 1 << 20, stop.get_token()}); });
  wait_started(1);
  stop.request_stop();
  reader.join();
  ASSERT_FALSE(*own);
  EXPECT_EQ(own->error().code, contracts::ErrorCode::Cancelled);

  // Two reads at once; a third is refused before its copy is written; both stop together.
  std::optional<contracts::Result<Paras>> first, second;
  std::thread a([&] { first = read("%PDF-1.4"); });
  std::thread b([&] { second = read("%PDF-1.4"); });
  // The mark of the first, cancelled read is still there, so 1 + 2 gives 3.
  wait_started(3);
  const auto third = read("%PDF-1.4");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().code, contracts::ErrorCode::Conflict);
  EXPECT_EQ(third.error().message, im::kPdfReadsBusy);
  // The return value is the number of reads told to stop; the later call returns 0 because both
  // have finished.
  EXPECT_EQ(im::cancel_pdf_reads(), 2u);
  a.join();
  b.join();
  for (const auto* r : {&first, &second}) {
    ASSERT_FALSE(**r);
    EXPECT_EQ((*r)->error().code, contracts::ErrorCode::Cancelled);
  }
  EXPECT_EQ(im::cancel_pdf_reads(), 0u);
  EXPECT_EQ(started(), 3u);
}

TEST(JoinHyphenated, JoinsOnlyBeforeALowerCaseLetter) {
  struct Case {
    std::string in, out;
  };
  // In the third kind of case the first match consumes "b", which then cannot open a second match.
  // A hyphen with no letter before it, or with nothing after the break, stays. Accented and Greek
  // letters count as letters too.
  const std::vector<Case> cases = {
      {"pala-\nbra", "palabra"},       {"Otra-\nLinea", "Otra-\nLinea"}, {"12-\n3", "12-\n3"},
      {"a-\nb-\nc", "ab-\nc"},          // matches do not overlap
      {"é-\nñ", "éñ"},                 {"-\nabc", "-\nabc"},             {"x-\n", "x-\n"},
      {"Ω-\nω", "Ωω"},
  };
  for (const auto& c : cases) EXPECT_EQ(im::join_hyphenated(c.in), c.out) << c.in;
}

}  // namespace

}  // namespace pdf_reader_test
