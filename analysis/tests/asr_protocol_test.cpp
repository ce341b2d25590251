// The speech program's protocol: the message writer's exact lines, the program's request reader
// and the application's message reader, each over a table of lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <string>
#include <vector>

#include "analysis/asr_protocol/asr_protocol.hpp"

namespace asr_protocol_test {

namespace {

using namespace analysis::asr_protocol;

// Each line is compared whole, so key order, the lack of spaces and the number format are all
// fixed here. Accented letters go out as plain UTF-8, while the quotes and the newline are
// escaped. The expected text has no line end: emit_to adds that when it writes to a descriptor.
TEST(AsrWriter, WritesEveryKeyInOrderCompactAndUnescaped) {
  AsrResult result{"r-1", "es", 3000, 12, {}};
  AsrSegment seg{0, 1000, "canción \"ñ\"\n", 0.9125f, {}};
  // Chosen because such a small float is often printed with an exponent. The expected line holds
  // 0.000019, the short decimal form.
  seg.words.push_back({"canción,", 0, 540, 1.9e-05f});
  result.segments.push_back(seg);
  // Empty values keep their keys: the text is written as an empty string, the probability as 0.0
  // and not 0, and the words as an empty array.
  result.segments.push_back({1000, 2000, "", 0.0f, {}});
  struct Case {
    AsrMessage message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {AsrReady{1, "tiny", true}, R"({"type":"ready","protocol":1,"model_type":"tiny","multilingual":true})"},
      {AsrProgress{"a", 46}, R"({"type":"progress","id":"a","percent":46})"},
      {result,
       R"({"type":"result","id":"r-1","language":"es","duration_ms":3000,"elapsed_ms":12,"segments":[)"
       R"({"t0_ms":0,"t1_ms":1000,"text":"canción \"ñ\"\n","no_speech_prob":0.9125,"words":[)"
       R"({"text":"canción,","t0_ms":0,"t1_ms":540,"p":0.000019}]},)"
       R"({"t0_ms":1000,"t1_ms":2000,"text":"","no_speech_prob":0.0,"words":[]}]})"},
      {AsrVad{"vad", 1000, {{0, 1020}}}, R"({"type":"vad","id":"vad","duration_ms":1000,"regions":[{"t0_ms":0,"t1_ms":1020}]})"},
      {AsrVad{"vad", 0, {}}, R"({"type":"vad","id":"vad","duration_ms":0,"regions":[]})"},
      {AsrError{"", "falta --wav"}, R"({"type":"error","id":"","message":"falta --wav"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_text(c.message), c.line);
    // And the application reads back what the program wrote.
    auto back = read_message(c.line);
    ASSERT_TRUE(back) << back.error();
    // Equality takes in the floats, so the digits written for 0.9125f and 1.9e-05f must parse back
    // to the same values.
    EXPECT_EQ(*back, c.message);
  }
}

// JSON has no notation for NaN or infinity. The writer puts 0.0 in their place, so the key stays
// and still holds a number.
TEST(AsrWriter, NonFiniteProbabilitiesAreWrittenAsZeroNeverNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN goes into the segment and infinity into its word, because the two probabilities are
  // separate fields and both need the replacement.
  AsrResult r{"x", "es", 0, 0, {{0, 10, "a", nan, {{"a", 0, 10, inf}}}}};
  const std::string line = message_text(r);
  EXPECT_EQ(line.find("null"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("no_speech_prob":0.0)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("p":0.0)"), std::string::npos) << line;
}

// Writer and reader share one thread here. That works because two short lines fit in the pipe's
// buffer, so emit_to returns before anything has been read.
TEST(AsrWriter, EmitWritesOneWholeLinePerMessageAndIgnoresAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  emit_to(fds[1], AsrProgress{"a", 0});
  emit_to(fds[1], AsrError{"a", "x"});
  ::close(fds[1]);
  // The write end is already closed at this point. Otherwise read would block once the two lines
  // were consumed, instead of returning 0 and ending the loop.
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "{\"type\":\"progress\",\"id\":\"a\",\"percent\":0}\n{\"type\":\"error\",\"id\":\"a\",\"message\":\"x\"}\n");

  // A reader that has gone: the write fails and the program goes on (SIGPIPE ignored as the
  // program does at its start).
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // By default SIGPIPE ends the process, and the whole test run with it. Ignored, it leaves the
  // write to fail with EPIPE, which emit_to has to absorb.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  emit_to(fds[1], AsrProgress{"a", 1});
  // The disposition belongs to the whole process, so the earlier one is put back for the tests
  // that run later.
  std::signal(SIGPIPE, old);
  ::close(fds[1]);
}

TEST(AsrRequestReader, ReadsRequestsAndDescribesEachFault) {
  struct Case {
    std::string line;
    // A value means the line must be read as exactly this request; nullopt means it must be
    // refused with the fault below.
    std::optional<AsrRequest> request;
    std::string fault;  // a part of the description
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","wav":"/t/a.wav","language":"es","prompt":"Ibuprofeno","short_window":true})",
       AsrRequest{"a", "/t/a.wav", "es", "Ibuprofeno", true}, ""},
      {R"(  {"language":"","wav":"w","id":"b"}  )", AsrRequest{"b", "w", "", "", false}, ""},
      {R"({"id":"c","wav":"w","language":"es","extra":{"k":[1,2]}})", AsrRequest{"c", "w", "es", "", false}, ""},
      {R"({"id":"a","id":"b","wav":"w","language":"es"})", std::nullopt, "duplicate field `id`"},
      {R"({"id":"a","language":"es"})", std::nullopt, "missing field `wav`"},
      {R"({"id":"a","wav":"w","language":"es","short_window":null})", std::nullopt,
       "invalid type: null, expected a boolean"},
      {R"({"id":"a","wav":"w","language":"es","prompt":null})", std::nullopt, "invalid type: null"},
      {R"({"id":1,"wav":"w","language":"es"})", std::nullopt, "invalid type: integer `1`"},
      {R"(["a","w","es","",false])", std::nullopt, "invalid type: sequence"},
      {R"({"id":"a","wav":"w","language":"es"} x)", std::nullopt, "trailing characters"},
      {"garbage", std::nullopt, "expected value at line 1 column 1"},
      {R"({"id":"a","wav":"w\u0000.wav","language":"es"})", std::nullopt, "NUL character, field `wav`"},
      {R"({"id":"a","wav":"w","language":"e\u0000s"})", std::nullopt, "NUL character, field `language`"},
      {R"({"id":"a","wav":"w","language":"es","prompt":"\u0000"})", std::nullopt, "NUL character, field `prompt`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = read_request(c.line);
    if (c.request) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.request);
    } else {
      ASSERT_FALSE(got);
      // A part is enough here, since the full description also carries a position; the case after
      // the loop fixes one in full.
      EXPECT_NE(got.error().find(c.fault), std::string::npos) << got.error();
    }
  }
  // The description carries the position of the fault.
  auto missing = read_request(R"({"id":"a","language":"es"})");
  ASSERT_FALSE(missing);
  // The line is 26 characters long and column 26 is its closing brace, the first point at which
  // the reader can know that the key will not come.
  EXPECT_EQ(missing.error(), "missing field `wav` at line 1 column 26");
}

TEST(AsrMessageReader, AcceptsOnlyCompleteStrictlyTypedMessages) {
  struct Case {
    std::string line;
    bool readable;
  };
  // Integers must be written as integers: 42.5 and even 1.0 are refused, as is 2147483648, one
  // more than a signed 32-bit value holds. The type is matched by case, may stand last in the
  // object and may not be repeated. Unknown keys such as ts are skipped, but words is required in
  // a segment and p in a word.
  const std::vector<Case> cases = {
      {R"({"id":"a","percent":42,"type":"progress"})", true},
      {R"({"type":"progress","id":"a","percent":42.5})", false},
      {R"({"type":"progress","id":"a","percent":2147483648})", false},
      {R"({"type":"progress","id":"a"})", false},
      {R"({"type":"ready","protocol":-1,"model_type":"tiny","multilingual":true})", false},
      {R"({"type":"ready","protocol":1,"model_type":"tiny","multilingual":1})", false},
      {R"({"type":"error","id":null,"message":"x"})", true},
      {R"({"type":"error","message":"x"})", true},
      {R"({"type":"error","id":"a"})", false},
      {R"({"type":"result","id":"a","language":"es","duration_ms":1,"segments":[]})", false},
      {R"({"type":"result","id":"a","language":"es","duration_ms":1,"elapsed_ms":2,"segments":[],"ts":"2025"})", true},
      {R"({"type":"result","id":"a","language":"es","duration_ms":1,"elapsed_ms":2,"segments":[{"t0_ms":0,"t1_ms":1,"text":"","no_speech_prob":0}]})",
       false},
      {R"({"type":"result","id":"a","language":"es","duration_ms":1,"elapsed_ms":2,"segments":[{"t0_ms":0,"t1_ms":1,"text":"","no_speech_prob":0,"words":[{"text":"a","t0_ms":0,"t1_ms":1}]}]})",
       false},
      {R"({"type":"result","id":"a","language":"es","duration_ms":1.0,"elapsed_ms":2,"segments":[]})", false},
      {R"({"type":"vad","id":"vad","duration_ms":1,"regions":[{"t0_ms":0,"t1_ms":null}]})", false},
      {R"({"type":"Result","id":"a"})", false},
      {R"({"type":"error","type":"error","message":"x"})", false},
      {R"({"id":"a","message":"x"})", false},
      {R"({"type":"error","message":"x"}{"type":"error","message":"y"})", false},
      {R"(["error","","x"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = read_message(c.line);
    // A refused line prints the reader's description if the case fails, which tells a wrong rule
    // from a typing slip in the table.
    EXPECT_EQ(got.has_value(), c.readable) << (got ? std::string("read") : got.error());
  }
  auto error = read_message(R"({"type":"error","id":null,"message":"x"})");
  ASSERT_TRUE(error);
  // A null id comes back as the empty string, the same value the writer puts out for an error
  // without an id.
  EXPECT_EQ(std::get<AsrError>(*error), (AsrError{"", "x"}));
  auto unknown = read_message(R"({"type":"final"})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("`ready`, `progress`, `result`, `vad`, `error`"), std::string::npos) << unknown.error();
}

// The empty prompt and the false flag are written out although read_request would fill in the same
// values for missing keys.
TEST(AsrRequestWriter, WritesAllFiveKeysInOrder) {
  EXPECT_EQ(request_text(AsrRequest{"w1", "/a b.wav", "es", "", false}),
            R"({"id":"w1","wav":"/a b.wav","language":"es","prompt":"","short_window":false})");
}

}  // namespace

}  // namespace asr_protocol_test
