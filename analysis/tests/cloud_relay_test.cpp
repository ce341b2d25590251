// The relay request of the cloud transcription: its form, prompt and declared seconds, the
// reading of failure answers, and the retries of one upload against a local fake relay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analysis/cloud/relay.hpp"
#include "analysis/tests/fake_relay.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/tests/temp_dir.hpp"

namespace cloud_relay_test {

namespace {

using namespace std::chrono_literals;
using analysis::cloud::SentAudio;
using contracts::ErrorCode;
using namespace analysis::cloud::relay;

// 100 ms of silence as a 16 kHz mono 16-bit WAV: an admitted audio payload.
std::string tiny_wav() {
  // 100 ms at 16000 samples a second is 1600 samples, and at two bytes each that makes 3200 bytes
  // of audio.
  const std::uint32_t data = 3200;
  std::string out = "RIFF";
  // WAV numbers are little-endian, so the bytes are pushed lowest first whatever the host's byte
  // order: 3200 (0x0C80) becomes 80 0C 00 00.
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&out](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size counts everything after itself: 36 bytes of remaining header plus the samples,
  // 3236 here, while the whole string is 44 + 3200 = 3244 bytes.
  u32(36 + data);
  out += "WAVEfmt ";
  // The 16-byte format block must agree with itself: PCM, one channel, 16000 samples a second,
  // 16000 * 2 = 32000 bytes a second, 2 bytes per frame, 16 bits per sample.
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  out.append(data, '\0');
  return out;
}

// The fields are compared as an ordered list of pairs because the granularity key may occur twice,
// which a map would fold. The last argument adds the word granularity; a missing language or an
// empty prompt leaves its pair out altogether instead of sending an empty value.
TEST(CloudRelayForm, FieldsInOrder) {
  EXPECT_EQ(form_fields(std::string("es"), "dolor, disnea", true),
            (TextPairs{{"model", "transcribe"},
                       {"language", "es"},
                       {"prompt", "dolor, disnea"},
                       {"response_format", "verbose_json"},
                       {"timestamp_granularities[]", "word"},
                       {"timestamp_granularities[]", "segment"}}));
  EXPECT_EQ(form_fields(std::nullopt, "", false), (TextPairs{{"model", "transcribe"},
                                                             {"response_format", "verbose_json"},
                                                             {"timestamp_granularities[]", "segment"}}));
}

TEST(CloudRelayForm, VocabularyPrompt) {
  EXPECT_EQ(vocabulary_prompt({}), "");
  EXPECT_EQ(vocabulary_prompt({"  ", ";x", "\n"}), "");
  // Each term is cut at its first semicolon or line break and then trimmed, so "dolor torácico;
  // disnea" gives "dolor torácico" and " ictus \r más" gives "ictus". A term left empty, like ";x"
  // above, adds no separator either.
  EXPECT_EQ(vocabulary_prompt({"dolor torácico; disnea", " ictus \r más"}), "dolor torácico, ictus");
  // 81 characters (with a two-byte letter) is skipped, the next shorter term is still taken.
  const std::string long_term = "ñ" + std::string(80, 'a');
  EXPECT_EQ(vocabulary_prompt({long_term, "b"}), "b");
  // This term has 80 characters but 81 bytes, so it passes only if the limit counts characters and
  // not bytes.
  EXPECT_EQ(vocabulary_prompt({"ñ" + std::string(79, 'a')}), "ñ" + std::string(79, 'a'));
  std::vector<std::string> many;
  // The terms run from t0 to t100, one more than the hundred that are taken. Joined they stay near
  // 500 characters, so it is the count that stops the list here and not the prompt's length.
  for (int i = 0; i < 101; ++i) many.push_back("t" + std::to_string(i));
  const auto hundred = vocabulary_prompt(many);
  EXPECT_NE(hundred.find("t99"), std::string::npos);
  EXPECT_EQ(hundred.find("t100"), std::string::npos);
  // The prompt stays under 2000 characters: 24 terms of 80 plus separators make 1966; the 25th stops it.
  std::vector<std::string> wide(30, std::string(80, 'x'));
  const auto capped = vocabulary_prompt(wide);
  // All thirty terms are equal, so the size also shows that duplicates are kept. A 25th term would
  // bring the prompt to 1966 + 2 + 80 = 2048 characters.
  EXPECT_EQ(capped.size(), 24u * 80 + 23 * 2);
}

// Piece lengths are summed first and rounded up to whole seconds once, with a minimum of 1. Pieces
// of 500 ms and 500 ms give 1; rounding each piece, or counting the 400 ms gap between them, would
// give 2. A reversed piece such as {500, 100} must not wrap into a huge unsigned length.
TEST(CloudRelayForm, DeclaredSeconds) {
  struct Case {
    std::vector<analysis::cloud::MsRange> pieces;
    std::uint64_t seconds;
  };
  for (const auto& c : {Case{{}, 1}, Case{{{0, 0}}, 1}, Case{{{0, 400}}, 1}, Case{{{0, 1001}}, 2},
                        Case{{{0, 500}, {900, 1400}}, 1}, Case{{{500, 100}, {0, 2000}}, 2}}) {
    EXPECT_EQ(audio_seconds(SentAudio{c.pieces}), c.seconds);
  }
}

// Status and body type decide together. A 429 is a rate limit whatever its body says, a 413
// becomes one only through the type rate_limited, and a 400 counts as invalid input only with
// request_too_large. The detail keeps a reduced type: "rate-limited" loses its hyphen, and "-.-"
// has nothing left and falls back to sin_tipo, as do bodies that are not JSON or whose error is no
// object.
TEST(CloudRelayErrors, MappingTable) {
  struct Case {
    std::uint16_t status;
    const char* body;
    ErrorCode code;
    bool retryable;
    const char* detail;
  };
  const Case cases[] = {
      {429, "{}", ErrorCode::RateLimited, true, "relay:sin_tipo (HTTP 429)"},
      {413, R"({"error":{"type":"rate_limited"}})", ErrorCode::RateLimited, true, "relay:rate_limited (HTTP 413)"},
      {429, R"({"error":{"type":"request_too_large"}})", ErrorCode::RateLimited, true,
       "relay:request_too_large (HTTP 429)"},
      {413, "", ErrorCode::InvalidInput, false, "relay:sin_tipo (HTTP 413)"},
      {400, R"({"error":{"type":"request_too_large"}})", ErrorCode::InvalidInput, false,
       "relay:request_too_large (HTTP 400)"},
      {400, R"({"error":{"type":"bad"}})", ErrorCode::ProviderError, false, "relay:bad (HTTP 400)"},
      {502, "<html>fallo</html>", ErrorCode::ProviderError, true, "relay:sin_tipo (HTTP 502)"},
      {503, R"({"error":{"type":"rate-limited"}})", ErrorCode::ProviderError, true, "relay:ratelimited (HTTP 503)"},
      {504, R"({"error":{"type":"-.-"}})", ErrorCode::Timeout, true, "relay:sin_tipo (HTTP 504)"},
      {418, R"({"error":"x"})", ErrorCode::ProviderError, true, "relay:sin_tipo (HTTP 418)"},
  };
  for (const auto& c : cases) {
    const auto e = map_relay_error(c.status, c.body);
    EXPECT_EQ(e.code, c.code) << c.status << c.body;
    // This flag is not the same as an automatic retry: a 502 is marked retryable here, yet
    // RetryScripts expects a single request for it.
    EXPECT_EQ(e.retryable, c.retryable) << c.status << c.body;
    EXPECT_EQ(e.detail, c.detail) << c.status << c.body;
  }
  EXPECT_EQ(map_relay_error(503, "").message, "El servicio de transcripción en la nube no está disponible ahora mismo.");
  // The type comes from the server, so its length is bounded: 60 letters are cut to 48 before they
  // can reach a detail text.
  EXPECT_EQ(error_type(R"({"error":{"type":")" + std::string(60, 'a') + "\"}}")->size(), 48u);
}

// Only a plain count of seconds is read from the header, with spaces around it and a leading plus
// allowed. Signs without digits, negative numbers, dates and values past 64 bits count as no
// header at all: 18446744073709551615 still fits, one more does not.
TEST(CloudRelayRetries, RetryAfterAndDelays) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  };
  for (const auto& c : {Case{"10", 10}, Case{" +5 ", 5}, Case{"-5", std::nullopt}, Case{"+", std::nullopt},
                        Case{"", std::nullopt}, Case{"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
                        Case{"18446744073709551616", std::nullopt}, Case{"18446744073709551615", UINT64_MAX}}) {
    EXPECT_EQ(retry_after({{"retry-after", c.value}}), c.seconds) << c.value;
  }
  EXPECT_EQ(retry_after({}), std::nullopt);

  // Without a server hint the wait doubles from 2 s: 2000 * 2^3 = 16000 ms at index 3, and index 4
  // has no retry left. A hint can only lengthen the wait, so 1 s at index 2 still gives 8 s. A
  // hint of 120 s ends the retries instead of being shortened to the limit.
  const RetryPolicy p;
  EXPECT_EQ(retry_delay(p, 0, std::nullopt), 2000ms);
  EXPECT_EQ(retry_delay(p, 3, std::nullopt), 16'000ms);
  EXPECT_EQ(retry_delay(p, 4, std::nullopt), std::nullopt);
  EXPECT_EQ(retry_delay(p, 0, 10s), 10'000ms);
  EXPECT_EQ(retry_delay(p, 2, 1s), 8000ms);
  EXPECT_EQ(retry_delay(p, 0, 90s), 90'000ms);
  EXPECT_EQ(retry_delay(p, 0, 120s), std::nullopt);
  // 2000 ms doubled 70 times does not fit 64 bits, so the delay has to be capped without
  // overflowing on the way. The third value, 100, lets index 70 count as a permitted retry.
  EXPECT_EQ(retry_delay(RetryPolicy{2000ms, 90'000ms, 100, 1, 2}, 70, std::nullopt), 90'000ms);
}

TEST(CloudRelayRetries, CancelledWaitEndsAtOnce) {
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto st = sleep_or_cancel(16s, stop.get_token());
  // The join comes before the first ASSERT because a failing ASSERT returns from the test, and
  // destroying a std::thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, ErrorCode::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // A default stop_token has no stop source behind it, so this wait can only run to its end and
  // succeed.
  EXPECT_TRUE(sleep_or_cancel(1ms, {}));
}

// A loopback port nothing listens on: connecting to it is refused at once.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which makes bind pick a free port. getsockname then
  // reads back the number that was chosen, and close leaves it without a listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each test gets its own context, payload and fake relay. upload() hands in a wait function that
// only records the delay and returns success, so a script with 30 s of backoff runs without
// sleeping and `waits` shows what was asked for. dir_ is declared first and therefore destroyed
// last, after ctx_ has given up its share of the context.
class CloudUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::context::AppContext::init(
        {dir_.path() / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, true});
    // A fatal failure in SetUp keeps the test body from running, so the tests may use ctx_ and
    // payload_ without checking them.
    ASSERT_TRUE(ctx) << ctx.error().log_text();
    ctx_ = *ctx;
    payload_ = *core::egress::AudioPayload::create(tiny_wav());
  }

  contracts::Result<Uploaded> upload(const std::string& url, std::stop_token stop = {}) {
    // The declared 7 seconds deliberately differ from the 100 ms payload, so the header test can
    // tell that the number comes from this argument and not from the audio.
    return upload_chunk(*ctx_->egress, url, form_fields(std::string("es"), "", false), *payload_, 7, RetryPolicy{},
                        stop, [this](std::chrono::milliseconds d, std::stop_token) -> contracts::Status {
                          waits.push_back(d);
                          return {};
                        });
  }
  void script(std::vector<analysis_test::RelayReply> replies) {
    // The replies are captured by value because the relay keeps the handler after script() has
    // returned. Requests beyond the list get a default reply.
    relay_.on([replies](const analysis_test::RelayUpload&, std::size_t n) {
      return n < replies.size() ? replies[n] : analysis_test::RelayReply{};
    });
  }

  test_support::TempDir dir_{"cloud-relay"};
  std::shared_ptr<core::context::AppContext> ctx_;
  std::optional<core::egress::AudioPayload> payload_;
  analysis_test::FakeRelay relay_;
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(CloudUpload, SendsHeadersFieldsAndAudioAndLogsTheRequest) {
  script({{200, R"({"text":"hola","language":"es"})"}});
  const auto r = upload(relay_.url());
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->transcription.text, "hola");
  const auto ups = relay_.uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].headers.at("x-lumivale-app"), "1.0.0");
  EXPECT_EQ(ups[0].headers.at("x-lumivale-audio-seconds"), "7");
  EXPECT_EQ(ups[0].headers.at("x-lumivale-task"), "TRANSCRIPTION");
  EXPECT_EQ(ups[0].headers.at("accept"), "application/json");
  EXPECT_EQ(ups[0].headers.count("authorization"), 0u);
  EXPECT_EQ(ups[0].file_name, "audio.wav");
  EXPECT_EQ(ups[0].audio, tiny_wav());
  // Four fields remain: model, language, response format and the segment granularity. The empty
  // prompt and the unset word flag each drop one.
  EXPECT_EQ(ups[0].fields.size(), 4u);
  auto log = ctx_->egress->recent_log(5);
  ASSERT_TRUE(log);
  ASSERT_FALSE(log->empty());
  EXPECT_EQ(log->front().origin, "analysis.cloud");
}

TEST_F(CloudUpload, RetryScripts) {
  using analysis_test::RelayReply;
  struct Case {
    const char* name;
    std::vector<RelayReply> replies;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> waits;
    std::optional<ErrorCode> code;  // none: success
  };
  const RelayReply ok{200, R"({"text":"bien"})"};
  // Each script ends with a good reply, so one retry too many shows up as an unexpected success or
  // request count. Five 503 answers use up all attempts with four waits between them, a second 504
  // is final, and 400 and 502 are not repeated. A Retry-After of 120 s gives up without waiting.
  const std::vector<Case> cases = {
      {"five 503", {{503}, {503}, {503}, {503}, {503}, ok}, 5, {2s, 4s, 8s, 16s}, ErrorCode::ProviderError},
      {"503 retry-after 10", {{503, "{}", {{"Retry-After", "10"}}}, ok}, 2, {10s}, std::nullopt},
      {"429 retry-after 120", {{429, "{}", {{"Retry-After", "120"}}}, ok}, 1, {}, ErrorCode::RateLimited},
      {"429 retry-after +5", {{429, "{}", {{"Retry-After", "+5"}}}, ok}, 2, {5s}, std::nullopt},
      {"429 retry-after date", {{429, "{}", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, ok}, 2, {2s},
       std::nullopt},
      {"504 504", {{504}, {504}, ok}, 2, {2s}, ErrorCode::Timeout},
      {"504 200", {{504}, ok}, 2, {2s}, std::nullopt},
      {"400", {{400}, ok}, 1, {}, ErrorCode::ProviderError},
      {"502", {{502, "<html></html>"}, ok}, 1, {}, ErrorCode::ProviderError},
  };
  for (const auto& c : cases) {
    const std::size_t before = relay_.count();
    // The fixture's list is shared by all cases, so the waits of the case before have to go.
    waits.clear();
    script({});
    // The script counts from this case's first request.
    relay_.on([&c, before](const analysis_test::RelayUpload&, std::size_t n) {
      // The relay's count keeps running across cases: the first one uses five requests, so the
      // second starts with n = 5 and before = 5, which is index 0 of its own replies.
      const std::size_t i = n - before;
      return i < c.replies.size() ? c.replies[i] : analysis_test::RelayReply{};
    });
    const auto r = upload(relay_.url());
    EXPECT_EQ(relay_.count() - before, c.requests) << c.name;
    EXPECT_EQ(waits, c.waits) << c.name;
    if (c.code) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().code, *c.code) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << (r ? "" : r.error().log_text());
    }
  }
}

// A 200 whose body cannot be used is told apart by how it fails: cut off, not JSON, or well-formed
// with wrong data, such as a repeated key or an object in place of the segment list. The error is
// marked retryable for the caller, but the upload itself sends only one request.
TEST_F(CloudUpload, UnreadableAnswersAreNotRetried) {
  struct Case {
    const char* body;
    const char* detail;
  };
  for (const auto& c : {Case{"{\"text\":", "relay:respuesta_no_valida (incompleta)"},
                        Case{"<html>", "relay:respuesta_no_valida (sintaxis)"},
                        Case{"{\"text\":\"a\",\"text\":\"b\"}", "relay:respuesta_no_valida (datos)"},
                        Case{"{\"segments\":{}}", "relay:respuesta_no_valida (datos)"}}) {
    const std::size_t before = relay_.count();
    script({});
    relay_.on([&c](const analysis_test::RelayUpload&, std::size_t) { return analysis_test::RelayReply{200, c.body}; });
    const auto r = upload(relay_.url());
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().code, ErrorCode::ProviderError);
    EXPECT_TRUE(r.error().retryable);
    EXPECT_EQ(r.error().detail, c.detail);
    EXPECT_EQ(relay_.count() - before, 1u);
  }
}

TEST_F(CloudUpload, TransportFailuresAndRefusals) {
  // Nothing listens on the port (OFFLINE): three failures, waits of 2 s and 4 s, the third returned.
  const int port = closed_port();
  const auto r = upload("http://127.0.0.1:" + std::to_string(port) + "/v1/audio/transcriptions");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Offline) << r.error().log_text();
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s}));

  // A host that is no audio host is refused by the firewall once, never retried.
  waits.clear();
  const auto blocked = upload("https://relay.example.org/v1/audio/transcriptions");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ErrorCode::EgressBlocked);
  // An empty list shows that the refusal went straight back to the caller without passing through
  // the backoff.
  EXPECT_TRUE(waits.empty());
}

TEST_F(CloudUpload, CancellationDuringASlowAnswer) {
  // The last value holds the answer back for 10 s, so the stop request after 200 ms arrives while
  // the upload is still waiting for the reply.
  relay_.on([](const analysis_test::RelayUpload&, std::size_t) {
    return analysis_test::RelayReply{200, "{}", {}, 10s};
  });
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = upload(relay_.url(), stop.get_token());
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Cancelled);
  // Finishing under 5 s is possible only if the stop interrupts the running request, as the answer
  // itself takes 10 s. The bound is wide so that a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(relay_.count(), 1u);
}

}  // namespace

}  // namespace cloud_relay_test
