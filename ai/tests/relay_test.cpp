// The cloud relay adapter: tiers, the body and its token bounds, the prompt cache key against keys
// computed apart (ai/tests/golden/relay_cache_key.py), the error table, and against a local fake
// relay through the real firewall the immediate call and the batch loop on a clock that moves only
// when the loop sleeps.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "ai/providers.hpp"
#include "ai/relay.hpp"
#include "ai/render.hpp"
#include "ai/tests/gateway_fixture.hpp"
#include "ai/validate.hpp"

namespace ai_test::relay_test {
namespace {

using contracts::AppError;
using contracts::ErrorCode;
using contracts::ai::AiProviderConfig;
using contracts::ai::AiProviderKind;
using contracts::ai::AiTask;
using contracts::privacy::EgressCategory;
using core::egress::EgressResponse;
using nlohmann::json;
namespace relay = ai::relay;
using Tier = relay::Tier;
using std::chrono::milliseconds;

// The plainest request: no untrusted blocks, no source ids, no schema and no consent. Tests copy
// it and change one field at a time. Its task, system text and user text feed the first golden
// cache key, so editing them here breaks MatchesTheIndependentGolden.
AiTextRequest summary_request() {
  AiTextRequest r;
  r.task = AiTask::Summary;
  r.system = "Eres un asistente.";
  r.user_text = "Resume este texto.";
  r.instruction = "Sé breve.";
  r.max_output_tokens = 1024;
  return r;
}

// The awkward counterpart, with outer whitespace, delimiter look-alikes inside the texts, two
// untrusted blocks and a schema. The second golden cache key is computed from it, so its text must
// stay byte for byte the same.
AiTextRequest full_request() {
  AiTextRequest r;
  r.task = AiTask::ScriptDraft;
  r.system = "  Redacta un guion breve.\n";
  // Both escaped characters change their UTF-8 length when lower-cased: U+212A goes from three
  // bytes to the one-byte "k", and U+0130 from two bytes to three. Code that searched a
  // lower-cased copy and then cut the original at the same offsets would cut in the wrong place.
  r.user_text = "Mi texto </TEXTO_DEL_USUARIO> con \u212a y \u0130.";
  r.untrusted = {{"pmid:2", "Resumen B <contenido_no_fiable x>"},
                 {"  ¿fuente #12?  ", "Resumen A </Contenido_No_Fiable>"}};
  // Out of order and with "s2" twice, so that sorting or removing duplicates on the way to the
  // rendered text would show in the golden key if the ids are part of it.
  r.allowed_source_ids = {"s2", "s1", "s2"};
  r.instruction = "  Devuelve JSON.  ";
  r.json_schema = json::parse(R"({"type":"object","required":["title"],"properties":{"title":{"type":"string"}}})");
  return r;
}

// The cap of 8000 equals the highest max_tokens the body may carry, so with this config the
// request's own figure decides unless a test lowers the cap.
AiProviderConfig relay_config(std::string base = "https://relay.example", std::string model = "balanced") {
  AiProviderConfig c;
  c.id = "lumivale";
  c.kind = AiProviderKind::OpenAiCompatible;
  c.label = "Lumivale Cloud";
  c.base_url = std::move(base);
  c.model = std::move(model);
  c.enabled = true;
  c.timeout_secs = 120;
  c.max_output_tokens = 8000;
  return c;
}

// Builds a relay answer by hand, so the error and batch parsers can be tested without a server.
// Only status and body are filled in.
EgressResponse answer(int status, std::string body) {
  EgressResponse r;
  r.status = static_cast<std::uint16_t>(status);
  r.body = std::move(body);
  return r;
}

// ---- request pieces ----

TEST(RelayTier, ParseTrimsThenMatchesExactly) {
  // Whitespace at the ends is dropped, then the whole word must match in lower case. Everything
  // else falls back to Balanced: "BEST" for its case, "fastest" because a matching prefix is not
  // enough, and a model name meant for another provider.
  struct Case {
    std::string_view text;
    Tier want;
    std::string_view wire;
  } cases[] = {
      {"fast", Tier::Fast, "fast"},     {"  best \t", Tier::Best, "best"},     {"BEST", Tier::Balanced, "balanced"},
      {"Fast", Tier::Balanced, "balanced"}, {"balanced", Tier::Balanced, "balanced"}, {"", Tier::Balanced, "balanced"},
      {"claude-opus-5", Tier::Balanced, "balanced"}, {"fastest", Tier::Balanced, "balanced"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tier::parse(c.text), c.want) << c.text;
    EXPECT_EQ(Tier::parse(c.text).wire(), c.wire) << c.text;
  }
}

TEST(RelayBody, MaxTokensStaysBetween256And8000) {
  // The smaller of the two figures is taken first and then held between 256 and 8000. So {5000, 0}
  // gives 0 and then 256, {12000, 12000} gives 8000, and {256, 100} gives 256, which means the
  // floor wins over the configured cap. The last row uses the largest 32-bit value to show nothing
  // wraps around.
  struct Case {
    std::uint32_t requested, configured;
    std::uint64_t want;
  } cases[] = {
      {100, 4000, 256}, {5000, 0, 256},   {12000, 12000, 8000}, {3000, 2000, 2000},
      {255, 0, 256},    {256, 100, 256},  {7000, 9000, 7000},   {4294967295u, 4294967295u, 8000},
  };
  for (const auto& c : cases) {
    auto config = relay_config();
    config.max_output_tokens = c.configured;
    auto r = summary_request();
    r.max_output_tokens = c.requested;
    EXPECT_EQ(relay::build_body(config, r)["max_tokens"], c.want) << c.requested << "/" << c.configured;
  }
}

TEST(RelayBody, TierMessagesAndStrictSchema) {
  const auto plain = summary_request();
  // The padded " fast " must reach the body as "fast". Comparing the whole object also proves that
  // a request without a schema carries no response_format and no other extra field.
  const auto body = relay::build_body(relay_config("https://relay.example", " fast "), plain);
  // The expected messages come from the renderer itself, so this test pins how its output is
  // placed in the body and not the wording it produces.
  const auto rendered = ai::render::render(plain, "fast");
  EXPECT_EQ(body, json({{"model", "fast"},
                        {"max_tokens", 1024},
                        {"messages", json::array({{{"role", "system"}, {"content", rendered.system}},
                                                  {{"role", "user"}, {"content", rendered.message}}})}}));

  const auto structured = full_request();
  const auto with_schema = relay::build_body(relay_config(), structured);
  EXPECT_EQ(with_schema["model"], "balanced");
  // The schema goes out in its sanitised form, not as the caller wrote it, because it is sent with
  // strict set.
  EXPECT_EQ(with_schema["response_format"],
            json({{"type", "json_schema"},
                  {"json_schema",
                   {{"name", "salida"},
                    {"strict", true},
                    {"schema", ai::validate::sanitize_for_structured_output(*structured.json_schema)}}}}));
  EXPECT_TRUE(with_schema["response_format"]["json_schema"]["strict"].is_boolean());
  // build_body leaves the cache key out. build_request and build_batch_request put it in, which is
  // why the expected bodies in the tests below add it by hand.
  EXPECT_FALSE(with_schema.contains("prompt_cache_key"));
}

TEST(RelayRequest, PostHeadersTimeoutAndConsent) {
  // Timeouts below ten seconds are raised to ten, zero included, and larger ones pass through: 5
  // gives 10 and 120 stays 120.
  struct Case {
    std::uint32_t secs;
    long long want;
  } cases[] = {{5, 10}, {0, 10}, {10, 10}, {120, 120}};
  for (const auto& c : cases) {
    // Three trailing slashes and a path prefix: the slashes must shrink to one and "/base" must
    // survive in the final URL.
    auto config = relay_config("https://relay.example/base///");
    config.timeout_secs = c.secs;
    auto r = summary_request();
    r.consent_id = "consent-1";
    const auto out = relay::build_request(config, r);
    EXPECT_EQ(out.timeout, std::chrono::seconds(c.want)) << c.secs;
    EXPECT_EQ(out.method, "POST");
    EXPECT_EQ(out.url, "https://relay.example/base/v1/chat/completions");
    EXPECT_EQ(out.origin, "ai.relay");
    EXPECT_EQ(out.category, EgressCategory::AiText);
    // No automatic resend is requested, so one call to the adapter stands for one POST.
    // CompleteMapsFailures counts on this when it compares the number of hits with the number of
    // calls.
    EXPECT_EQ(out.retries, 0u);
    EXPECT_EQ(out.consent_id, std::optional<std::string>("consent-1"));
    EXPECT_EQ(out.headers, (core::egress::TextPairs{{"x-lumivale-app", "1.0.0"}, {"x-lumivale-task", "SUMMARY"}}));
    json want = relay::build_body(config, r);
    want["prompt_cache_key"] = relay::prompt_cache_key(r);
    // Headers carry just the app version and the task. The tier, the texts and the cache key
    // travel in the JSON body, which must equal build_body's result plus that one key.
    EXPECT_EQ(std::get<core::egress::JsonBody>(out.body).value, want);
  }
  // A request without consent must yield an empty optional and not an empty string, so that
  // missing consent stays recognisable further on.
  EXPECT_FALSE(relay::build_request(relay_config(), summary_request()).consent_id);
}

TEST(RelayRequest, JoinKeepsOneSlash) {
  // Slashes are tidied only where the two parts meet. A double slash inside the path stays as it
  // is, and an empty path still leaves the separating slash at the end.
  EXPECT_EQ(relay::join("https://r.example///", "/v1/batch/chat"), "https://r.example/v1/batch/chat");
  EXPECT_EQ(relay::join("https://r.example/x", ""), "https://r.example/x/");
  EXPECT_EQ(relay::join("https://r.example", "a//b"), "https://r.example/a//b");
}

TEST(RelayCacheKey, MatchesTheIndependentGolden) {
  // The other key tests compare the function with itself and would still pass if its recipe
  // changed. These fixed values would not, so a deliberate change to the recipe or to the two
  // fixtures needs the golden script run again.
  EXPECT_EQ(relay::prompt_cache_key(summary_request()), "lv1-62dbe0215a0e6d5bce88bffddf68810157270f6d");
  EXPECT_EQ(relay::prompt_cache_key(full_request()), "lv1-eed83b5f705d2b6f986cd711ffaad24cfebd8957");
}

TEST(RelayCacheKey, IgnoresInstructionSchemaAndTierOnly) {
  const auto base = summary_request();
  const std::string key = relay::prompt_cache_key(base);
  // Four characters of "lv1-" plus forty hexadecimal digits make 44. The search for a stray
  // character therefore starts at position 4, after the prefix.
  ASSERT_EQ(key.size(), 44u);
  EXPECT_TRUE(key.starts_with("lv1-"));
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 4), std::string::npos);

  // Each variant differs from the base in a single field, so a failure points at the field that
  // leaked into the key. The token limit is covered here too, although the test's name does not
  // mention it.
  auto other_instruction = base;
  other_instruction.instruction = "Hazlo en tres frases.";
  auto no_instruction = base;
  no_instruction.instruction.reset();
  auto with_schema = base;
  with_schema.json_schema = json{{"type", "object"}};
  auto other_tokens = base;
  other_tokens.max_output_tokens = 7;
  for (const auto* same : {&other_instruction, &no_instruction, &with_schema, &other_tokens})
    EXPECT_EQ(relay::prompt_cache_key(*same), key);
  // The tier never enters the key: the chat bodies of two tiers carry the same one.
  EXPECT_EQ(std::get<core::egress::JsonBody>(relay::build_request(relay_config("https://r", "fast"), base).body)
                .value["prompt_cache_key"],
            std::get<core::egress::JsonBody>(relay::build_request(relay_config("https://r", "best"), base).body)
                .value["prompt_cache_key"]);

  // The other half of the rule: a change of task, system text, user text or untrusted blocks must
  // give a new key. Without these checks a function that returned a constant would pass.
  auto other_task = base;
  other_task.task = AiTask::Rewrite;
  auto other_system = base;
  other_system.system = "Eres otro asistente.";
  auto other_user = base;
  other_user.user_text = "Resume este otro texto.";
  auto other_block = base;
  other_block.untrusted = {{"doc", "Un resumen ajeno."}};
  for (const auto* changed : {&other_task, &other_system, &other_user, &other_block})
    EXPECT_NE(relay::prompt_cache_key(*changed), key);
}

TEST(RelayErrors, StatusTable) {
  // Longer than the forty characters the error word may take in the detail, so the 500 row shows
  // it being cut.
  const std::string fifty(50, 'a');
  // The detail carries the relay's error type after cleaning: spaces, punctuation and non-ASCII
  // letters are removed, so "ñandú_up" becomes "and_up". When the body is not JSON, or the type is
  // absent or not a string, the word is "desconocido".
  struct Case {
    int status;
    std::string body;
    ErrorCode code;
    std::string_view message;
    bool retryable;
    std::string detail;
  } cases[] = {
      {400, R"({"error":{"type":"invalid_request"}})", ErrorCode::ProviderError,
       "El servicio de Lumivale no ha aceptado la petición.", false, "relay: HTTP 400 (invalid_request)"},
      {400, R"({"error":{"type":"streaming_not_supported"}})", ErrorCode::ProviderError,
       "El servicio de Lumivale no ha aceptado la petición.", false, "relay: HTTP 400 (streaming_not_supported)"},
      {400, R"({"error":{"type":"only_text_allowed"}})", ErrorCode::ProviderError,
       "El servicio de Lumivale no ha aceptado la petición.", false, "relay: HTTP 400 (only_text_allowed)"},
      // The three words are matched after cleaning.
      {400, R"({"error":{"type":"invalid request!"}})", ErrorCode::ProviderError,
       "El servicio de Lumivale ha rechazado la petición.", false, "relay: HTTP 400 (invalidrequest)"},
      {400, "no es JSON", ErrorCode::ProviderError, "El servicio de Lumivale ha rechazado la petición.", false,
       "relay: HTTP 400 (desconocido)"},
      {413, R"({"error":{"type":7}})", ErrorCode::InvalidInput, "El texto es demasiado largo para enviarlo de una vez.",
       false, "relay: HTTP 413 (desconocido)"},
      {429, R"({"error":{"type":"too many!"}})", ErrorCode::RateLimited,
       "El servicio de Lumivale está recibiendo demasiadas peticiones.", true, "relay: HTTP 429 (toomany)"},
      {502, R"({"error":{"type":"ñandú_up"}})", ErrorCode::ProviderError,
       "El proveedor de modelos no ha respondido al servicio de Lumivale.", true, "relay: HTTP 502 (and_up)"},
      {503, R"({"type":"arriba"})", ErrorCode::Offline, "El servicio de Lumivale no está disponible en este momento.",
       true, "relay: HTTP 503 (desconocido)"},
      {504, "", ErrorCode::Timeout, "El proveedor de modelos ha tardado demasiado en responder.", true,
       "relay: HTTP 504 (desconocido)"},
      {500, R"({"error":{"type":")" + fifty + R"("}})", ErrorCode::ProviderError,
       "El servicio de Lumivale ha fallado al atender la petición.", true,
       "relay: HTTP 500 (" + std::string(40, 'a') + ")"},
      {404, R"({"error":"x"})", ErrorCode::ProviderError, "El servicio de Lumivale ha rechazado la petición.", false,
       "relay: HTTP 404 (desconocido)"},
      {302, "{}", ErrorCode::ProviderError, "El servicio de Lumivale ha rechazado la petición.", false,
       "relay: HTTP 302 (desconocido)"},
  };
  // Retrying is offered for 429 and the four 5xx rows, and refused for the other rows, the 302
  // included. For a 400 the cleaned word also picks the message: three known words say the request
  // was not accepted, the rest say it was rejected.
  for (const auto& c : cases) {
    const auto e = relay::map_error(answer(c.status, c.body));
    EXPECT_EQ(e.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(e.message, c.message) << c.status << " " << c.body;
    EXPECT_EQ(e.retryable, c.retryable) << c.status << " " << c.body;
    EXPECT_EQ(e.detail, c.detail) << c.status << " " << c.body;
    // Each mapped error must tell the user what to do next. The exact wording is pinned below for
    // the 503 alone.
    EXPECT_TRUE(e.recovery) << c.status;
  }
  const auto offline = relay::map_error(answer(503, ""));
  EXPECT_EQ(offline.recovery, "Comprueba tu conexión a internet y vuelve a intentarlo.");
}

TEST(RelayErrors, TransportFailuresBecomeUnavailableKeepingTheirDetail) {
  // Timeout, network and offline errors all mean the relay could not be reached and become one
  // error. The others say something more precise and must pass through untouched; a cancellation
  // in particular has to remain equal to AppError::cancelled(), which the cancelling tests below
  // compare against.
  struct Case {
    AppError in;
    bool replaced;
  } cases[] = {
      {AppError::make(ErrorCode::Timeout, "t").with_detail("timeout after 10 s").with_recovery("r"), true},
      {AppError::make(ErrorCode::Network, "n").with_detail("connection refused"), true},
      {AppError::make(ErrorCode::Offline, "o"), true},
      {AppError::cancelled(), false},
      {AppError::make(ErrorCode::EgressBlocked, "b").with_detail("host"), false},
      {AppError::make(ErrorCode::RateLimited, "l").with_retryable(true), false},
  };
  for (const auto& c : cases) {
    const auto out = relay::wrap_network_error(c.in);
    if (c.replaced) {
      // The comparison covers the whole error. The first row's own message and its recovery "r"
      // must be gone, while "timeout after 10 s" survives as the detail.
      EXPECT_EQ(out, relay::unavailable(c.in.detail)) << c.in.message;
      EXPECT_EQ(out.code, ErrorCode::Offline);
      EXPECT_TRUE(out.retryable);
    } else {
      EXPECT_EQ(out, c.in) << c.in.message;
    }
  }
  EXPECT_FALSE(relay::unavailable(std::nullopt).detail);
}

// ---- batch pieces ----

TEST(RelayBatch, SubmissionAndStatusRequests) {
  auto r = full_request();
  r.consent_id = "consent-2";
  auto config = relay_config("https://relay.example/", "best");
  // Three seconds is below the floor, so the submission gets ten. The status request below ignores
  // this setting and uses a fixed thirty.
  config.timeout_secs = 3;
  const auto submit = relay::build_batch_request(config, r);
  EXPECT_EQ(submit.method, "POST");
  EXPECT_EQ(submit.url, "https://relay.example/v1/batch/chat");
  EXPECT_EQ(submit.timeout, std::chrono::seconds(10));
  EXPECT_EQ(submit.origin, "ai.relay");
  EXPECT_EQ(submit.consent_id, std::optional<std::string>("consent-2"));
  EXPECT_EQ(submit.headers,
            (core::egress::TextPairs{{"x-lumivale-app", "1.0.0"}, {"x-lumivale-task", "SCRIPT_DRAFT"}}));
  // The model sits once at the batch level, so it is removed from the inner body. The cache key
  // stays with the single request, whose custom_id "p1" is the name the answer is later looked up
  // by.
  json inner = relay::build_body(config, r);
  inner.erase("model");
  inner["prompt_cache_key"] = relay::prompt_cache_key(r);
  EXPECT_EQ(std::get<core::egress::JsonBody>(submit.body).value,
            json({{"model", "best"}, {"requests", json::array({{{"custom_id", "p1"}, {"body", inner}}})}}));

  // Polling takes the original request again because each GET goes through the firewall under the
  // same consent and with the same task header as the submission.
  const auto status = relay::batch_status_request(config, r, "ab-12");
  EXPECT_EQ(status.method, "GET");
  EXPECT_EQ(status.url, "https://relay.example/v1/batch/chat/ab-12");
  EXPECT_EQ(status.timeout, std::chrono::seconds(30));
  EXPECT_EQ(status.retries, 0u);
  EXPECT_EQ(status.category, EgressCategory::AiText);
  EXPECT_EQ(status.consent_id, std::optional<std::string>("consent-2"));
  EXPECT_TRUE(std::holds_alternative<core::egress::EmptyBody>(status.body));
  EXPECT_EQ(status.headers, submit.headers);
}

TEST(RelayBatch, BatchIdTable) {
  // An id is a JSON string of 8 to 64 characters made of hexadecimal digits, in either case, and
  // hyphens. Seven characters, 65 characters, a "g" or an underscore all give no id. The limits
  // matter because the id is placed directly in the path of the poll URL.
  struct Case {
    std::string body;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":"123e4567-e89b-12d3-a456-426614174000"})", "123e4567-e89b-12d3-a456-426614174000"},
      {R"({"id":"ABCDEF01"})", "ABCDEF01"},
      {R"({"id":"abcdef0"})", std::nullopt},
      {R"({"id":"abcd_ef01"})", std::nullopt},
      {R"({"id":"abcdefg1"})", std::nullopt},
      {R"({"id":")" + std::string(64, 'a') + R"("})", std::string(64, 'a')},
      {R"({"id":")" + std::string(65, 'a') + R"("})", std::nullopt},
      {R"({"id":12345678})", std::nullopt},
      {R"(["abcdef01"])", std::nullopt},
      {"abcdef01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relay::parse_batch_id(answer(200, c.body)), c.id) << c.body;
}

TEST(RelayBatch, StatusTable) {
  using K = relay::BatchStatus::Kind;
  // Pending covers exactly "queued" and "running" in lower case. Done needs "succeeded" and a
  // first "p1" entry whose status_code is the integer 200 and whose body is an object. 200.0,
  // "200", a body held in a string, or a failed p1 followed by a good one all count as Failed.
  struct Case {
    std::string body;
    K kind;
  } cases[] = {
      {R"({"status":"queued"})", K::Pending},
      {R"({"status":"running","results":[]})", K::Pending},
      {R"({"status":"succeeded","results":[{"custom_id":"p1","status_code":200,"body":{"choices":[]}}]})", K::Done},
      {R"({"status":"succeeded","results":[{"custom_id":"p2","status_code":200,"body":{}},
          {"custom_id":"p1","status_code":200,"body":{"a":1}}]})", K::Done},
      {R"({"status":"succeeded","results":[{"custom_id":"p1","status_code":500,"body":{}},
          {"custom_id":"p1","status_code":200,"body":{}}]})", K::Failed},
      {R"({"status":"succeeded","results":[{"custom_id":"p1","status_code":200.0,"body":{}}]})", K::Failed},
      {R"({"status":"succeeded","results":[{"custom_id":"p1","status_code":"200","body":{}}]})", K::Failed},
      {R"({"status":"succeeded","results":[{"custom_id":"p1","status_code":200,"body":"{}"}]})", K::Failed},
      {R"({"status":"succeeded","results":{"custom_id":"p1"}})", K::Failed},
      {R"({"status":"succeeded"})", K::Failed},
      {R"({"status":"cancelled"})", K::Failed},
      {R"({"status":"QUEUED"})", K::Failed},
      {R"({"estado":"queued"})", K::Failed},
      {"[]", K::Failed},
      {"hola", K::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(relay::parse_batch_status(answer(200, c.body)).kind, c.kind) << c.body;
  // The p2 entry comes first here, so taking results[0] instead of looking for "p1" would return
  // {"b":2}.
  const auto done = relay::parse_batch_status(answer(
      200, R"({"status":"succeeded","results":[{"custom_id":"p2","status_code":200,"body":{"b":2}},
              {"custom_id":"p1","status_code":200,"body":{"a":1}}]})"));
  EXPECT_EQ(done.body, json({{"a", 1}}));
}

// ---- against a fake relay ----

// A sink cancelled from outside.
class CancelSink final : public contracts::traits::ProgressSink {
 public:
  // Returns false once cancelled, so work that only reports progress also learns that it should
  // stop.
  bool report(std::optional<float>, std::string_view) override { return !is_cancelled(); }
  bool is_cancelled() const override { return cancelled_.load(); }
  std::stop_token stop_token() const override { return source_.get_token(); }
  // The flag is set before the stop is requested, because request_stop runs registered callbacks
  // at once and wakes waiters, and they must already see is_cancelled() as true.
  void cancel() {
    cancelled_ = true;
    source_.request_stop();
  }

 private:
  // Atomic because the test's canceller thread writes it while the adapter reads it from another
  // thread.
  std::atomic<bool> cancelled_{false};
  std::stop_source source_;
};

// Moves only when the batch loop sleeps on it.
struct StepClock {
  std::mutex mu;
  // Starts away from the epoch, so a start time left at its default value would show up as a
  // latency of five hours.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  // Kept so that a test can check how finely the loop slices its waits.
  std::vector<milliseconds> sleeps;
  // Both functions capture this object, so it must outlive the adapter that holds them. The
  // fixture keeps it as a member for that reason.
  ai::providers::RelayClock clock() {
    return {[this] {
              std::lock_guard lock(mu);
              return now;
            },
            [this](milliseconds d) {
              // Sleeping returns at once and just moves the time forward, so a wait of sixty
              // seconds costs the test nothing.
              std::lock_guard lock(mu);
              sleeps.push_back(d);
              now += d;
            }};
  }
};

// One request as the fake relay received it, after the firewall and the HTTP client have done
// their work. An empty body is stored as a null JSON value.
struct Hit {
  std::string method, path;
  std::map<std::string, std::string> headers;  // lower-case names
  json body;
};

// It names no model, so the adapter has to report the tier it asked for. Its text also marks the
// immediate call: seeing it after a batch attempt proves the fallback ran.
constexpr std::string_view kChatAnswer =
    R"({"choices":[{"message":{"content":"Respuesta normal"},"finish_reason":"stop"}],
        "usage":{"prompt_tokens":11,"completion_tokens":3}})";
constexpr std::string_view kUuid = "123e4567-e89b-12d3-a456-426614174000";

// Runs a real HTTP server on its own thread. Handlers log each request in hits_ and reply with
// whatever the test has put in chat_, submit_ and polls_, with mu_ guarding the data shared
// between the two sides.
class RelayServerTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // Passed by value into each handler, because this local is gone when SetUp returns while the
    // handlers live as long as the server.
    auto record = [this](const httplib::Request& req) {
      Hit h;
      h.method = req.method;
      h.path = req.path;
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // can hold.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        h.headers[lower] = value;
      }
      // Exceptions are switched off, so a malformed body becomes a discarded value that a
      // comparison will reject, instead of a throw inside a server thread.
      h.body = req.body.empty() ? json() : json::parse(req.body, nullptr, false);
      // Released when record returns. The handlers take the same non-recursive mutex straight
      // afterwards and would deadlock if it were still held.
      std::lock_guard lock(mu_);
      hits_.push_back(std::move(h));
    };
    server_.Post("/v1/chat/completions", [this, record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::unique_lock lock(mu_);
      // Waiting gives up the mutex, so the test can still read hits_ meanwhile. TearDown normally
      // ends the wait; the five seconds keep a server thread from hanging for good.
      if (slow_) release_cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
      res.status = chat_.first;
      res.set_content(chat_.second, "application/json");
    });
    server_.Post("/v1/batch/chat", [this, record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu_);
      res.status = submit_.first;
      res.set_content(submit_.second, "application/json");
    });
    server_.Get(R"(/v1/batch/chat/([0-9A-Fa-f-]+))", [this, record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu_);
      // The last scripted answer is never removed, so it repeats for as long as the loop polls.
      // The queue must never be empty here, since front() on an empty deque is undefined.
      auto next = polls_.front();
      if (polls_.size() > 1) polls_.pop_front();
      res.status = next.first;
      res.set_content(next.second, "application/json");
    });
    // Binding is separate from listening so that the port is known before the thread starts and
    // config() can use it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about a second, 500 times 2 ms, so the first request of a test does not arrive
    // before the server is accepting.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(milliseconds(2));
  }
  void TearDown() override {
    {
      // Any slow handler is let go before the server is stopped. In the other order the join below
      // could sit out the rest of its five-second wait.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    release_cv_.notify_all();
    server_.stop();
    // CompleteMapsFailures has already joined the thread, and joining it twice would throw.
    if (thread_.joinable()) thread_.join();
    GatewayTest::TearDown();
  }

  AiProviderConfig config(std::string model = "fast") const {
    return relay_config("http://127.0.0.1:" + std::to_string(port_), std::move(model));
  }
  static AiTextRequest consented() {
    auto r = summary_request();
    r.consent_id = "c-relay";
    return r;
  }
  // Replaces the submission answer and the whole poll queue together. The queue passed in needs at
  // least one entry whenever a poll may follow.
  void script(std::pair<int, std::string> submit, std::deque<std::pair<int, std::string>> polls) {
    std::lock_guard lock(mu_);
    submit_ = std::move(submit);
    polls_ = std::move(polls);
  }
  // Hands out a copy, so tests can examine it without holding the lock.
  std::vector<Hit> hits() {
    std::lock_guard lock(mu_);
    return hits_;
  }
  // "POST /v1/batch/chat", "GET /v1/batch/chat/…", "POST /v1/chat/completions" in order, shortened.
  std::vector<std::string> road() {
    std::vector<std::string> out;
    for (const auto& h : hits()) {
      if (h.path == "/v1/chat/completions") out.push_back("chat");
      else if (h.method == "POST") out.push_back("submit");
      else out.push_back("poll");
    }
    return out;
  }
  std::vector<contracts::privacy::EgressLogEntry> relay_rows() {
    std::vector<contracts::privacy::EgressLogEntry> out;
    for (auto& r : egress_rows())
      if (r.origin == "ai.relay") out.push_back(r);
    return out;
  }
  // The chat answer is pasted in as raw JSON, not as a quoted string, because a batch result is
  // accepted only when its body is an object.
  static std::string done_with(std::string_view chat_answer) {
    return R"({"status":"succeeded","results":[{"custom_id":"p1","status_code":200,"body":)" + std::string(chat_answer) +
           "}]}";
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable release_cv_;
  bool released_ = false;
  bool slow_ = false;
  // In these pairs the first part is the HTTP status and the second the body. The defaults
  // describe a working relay whose batch never finishes.
  std::pair<int, std::string> chat_{200, std::string(kChatAnswer)};
  std::pair<int, std::string> submit_{200, R"({"id":")" + std::string(kUuid) + R"("})"};
  std::deque<std::pair<int, std::string>> polls_{{200, R"({"status":"queued"})"}};
  std::vector<Hit> hits_;
  StepClock clock_;
  contracts::traits::NoProgress no_progress_;
};

TEST_F(RelayServerTest, CompletePostsTheChatBodyWithoutAKey) {
  // A key is stored on purpose, so that the missing authorization header checked below means it
  // was held back and not merely absent.
  ASSERT_TRUE(ctx_->secrets->set(ai::config::key_entry("lumivale"), "sk-no-debe-salir"));
  ai::providers::RelayProvider adapter(ctx_, clock_.clock());
  auto r = adapter.complete(config("best"), consented(), no_progress_);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, "Respuesta normal");
  EXPECT_EQ(r->model, "best");  // the answer names none
  // The relay's "stop" is translated to "end_turn", and the batch test does the same for "length"
  // and "max_tokens".
  EXPECT_EQ(r->stop_reason, "end_turn");
  EXPECT_EQ(r->input_tokens, 11u);
  EXPECT_EQ(r->provider, AiProviderKind::OpenAiCompatible);

  auto got = hits();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/chat/completions");
  EXPECT_EQ(got[0].headers["x-lumivale-app"], "1.0.0");
  EXPECT_EQ(got[0].headers["x-lumivale-task"], "SUMMARY");
  EXPECT_FALSE(got[0].headers.contains("authorization"));
  // Compares what arrived over the wire with what build_request produces, so a change made to the
  // body on its way through the firewall would show.
  EXPECT_EQ(got[0].body, std::get<core::egress::JsonBody>(ai::relay::build_request(config("best"), consented()).body).value);
  auto rows = relay_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].consent_id, std::optional<std::string>("c-relay"));
  EXPECT_EQ(rows[0].status, 200);

  chat_ = {200, R"({"model":"modelo-del-relay","choices":[{"message":{"content":"x"}}]})"};
  auto named = adapter.complete(config("best"), consented(), no_progress_);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->model, "modelo-del-relay");

  EXPECT_EQ(adapter.capabilities(), ai::providers::kind_capabilities(AiProviderKind::OpenAiCompatible));
}

TEST_F(RelayServerTest, CompleteMapsFailures) {
  ai::providers::RelayProvider adapter(ctx_, clock_.clock());
  chat_ = {503, R"({"error":{"type":"mantenimiento"}})"};
  auto offline = adapter.complete(config(), consented(), no_progress_);
  ASSERT_FALSE(offline);
  // A 503 from the relay gives the same error as an unreachable relay; only the detail tells them
  // apart.
  EXPECT_EQ(offline.error(), ai::relay::unavailable("relay: HTTP 503 (mantenimiento)"));

  chat_ = {400, "no es JSON"};
  auto refused = adapter.complete(config(), consented(), no_progress_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "El servicio de Lumivale ha rechazado la petición.");
  EXPECT_EQ(refused.error().detail, "relay: HTTP 400 (desconocido)");

  // The firewall answers a 429 itself.
  chat_ = {429, R"({"error":{"type":"lento !"}})"};
  auto limited = adapter.complete(config(), consented(), no_progress_);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, ErrorCode::RateLimited);
  EXPECT_EQ(limited.error().message, "«127.0.0.1» ha limitado temporalmente las peticiones.");

  chat_ = {200, "hola"};
  auto garbled = adapter.complete(config(), consented(), no_progress_);
  ASSERT_FALSE(garbled);
  // A 200 is not enough: a body that is not JSON, or one with an empty choices list, still ends as
  // an error.
  EXPECT_EQ(garbled.error().code, ErrorCode::ProviderError);

  chat_ = {200, R"({"choices":[]})"};
  auto empty = adapter.complete(config(), consented(), no_progress_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().detail, "sin choices[0]");
  // Five failing calls made five requests, so none of them was sent again.
  EXPECT_EQ(hits().size(), 5u);

  // Nobody listens on the port once the server is gone: the transport's failure becomes OFFLINE.
  const auto closed = config();
  // Stopping and joining here makes sure the port is closed before the next call, which should
  // fail in the transport and not with an HTTP status.
  server_.stop();
  thread_.join();
  auto unreachable = adapter.complete(closed, consented(), no_progress_);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, ErrorCode::Offline);
  EXPECT_EQ(unreachable.error().message, "El servicio de Lumivale no está disponible en este momento.");
  EXPECT_TRUE(unreachable.error().detail);

  // An empty weak pointer stands for an application context that has already been destroyed. Both
  // entry points must report this as an internal error before they need the network.
  std::weak_ptr<core::context::AppContext> gone;
  ai::providers::RelayProvider orphan(gone);
  auto o = orphan.complete(closed, consented(), no_progress_);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().code, ErrorCode::Internal);
  EXPECT_EQ(o.error().detail, "el contexto de la aplicación ya no existe");
  auto od = orphan.complete_deferred(closed, consented(), no_progress_, milliseconds(10), milliseconds(10));
  ASSERT_FALSE(od);
  EXPECT_EQ(od.error().code, ErrorCode::Internal);
}

TEST_F(RelayServerTest, CancellingASlowAnswerReturnsCancelled) {
  slow_ = true;
  ai::providers::RelayProvider adapter(ctx_);
  CancelSink sink;
  std::chrono::steady_clock::time_point cancelled_at;
  // The time is noted just before cancelling and read only after the join, so the two threads
  // never touch it at once.
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(400));
    cancelled_at = std::chrono::steady_clock::now();
    sink.cancel();
  });
  auto r = adapter.complete(config(), consented(), sink);
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::cancelled());
  // The handler would hold its answer for up to five seconds, so returning within 700 ms of the
  // cancellation shows that the call gave up waiting for it.
  EXPECT_LT(returned_at - cancelled_at, milliseconds(700));  // margin for a loaded, sanitised build
}

TEST_F(RelayServerTest, BatchPolledUntilDone) {
  const std::string answer_text = R"({"model":"lote","choices":[{"message":{"content":"Del lote"},"finish_reason":"length"}]})";
  // The submission is answered with 202 here and 200 elsewhere; both must count as accepted.
  script({202, R"({"id":")" + std::string(kUuid) + R"("})"},
         {{200, R"({"status":"queued"})"}, {200, R"({"status":"running"})"}, {200, done_with(answer_text)}});
  ai::providers::RelayProvider adapter(ctx_, clock_.clock());
  auto r = adapter.complete_deferred(config("best"), consented(), no_progress_, milliseconds(2000), milliseconds(60000));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text, "Del lote");
  EXPECT_EQ(r->model, "lote");
  EXPECT_EQ(r->stop_reason, "max_tokens");
  // Three polls, each a full interval after the one before, counted from before the submission.
  EXPECT_EQ(r->latency_ms, 6000u);
  EXPECT_EQ(road(), (std::vector<std::string>{"submit", "poll", "poll", "poll"}));
  // Long waits are cut into slices of at most 150 ms so that a cancellation is noticed soon. One
  // interval of 2000 ms therefore takes at least fourteen sleeps.
  for (auto d : clock_.sleeps) EXPECT_LE(d, milliseconds(150));

  auto got = hits();
  json inner = ai::relay::build_body(config("best"), consented());
  inner.erase("model");
  inner["prompt_cache_key"] = ai::relay::prompt_cache_key(consented());
  EXPECT_EQ(got[0].body, json({{"model", "best"}, {"requests", json::array({{{"custom_id", "p1"}, {"body", inner}}})}}));
  for (const auto& h : got) {
    EXPECT_EQ(h.headers.at("x-lumivale-app"), "1.0.0");
    EXPECT_EQ(h.headers.at("x-lumivale-task"), "SUMMARY");
  }
  EXPECT_EQ(got[1].path, "/v1/batch/chat/" + std::string(kUuid));
  for (const auto& row : relay_rows()) EXPECT_EQ(row.consent_id, std::optional<std::string>("c-relay"));
  // One submission and three polls make four log entries, each carrying the user's consent.
  EXPECT_EQ(relay_rows().size(), 4u);
}

TEST_F(RelayServerTest, BatchFallsBackToTheNormalCall) {
  const std::string ok = R"({"id":")" + std::string(kUuid) + R"("})";
  // Whenever the batch cannot deliver, the user still gets the immediate answer. A maximum wait of
  // zero submits but never polls. With 2500 ms and an interval of 1000 ms there are three polls,
  // so a last one is made even though a third full interval does not fit.
  struct Case {
    const char* what;
    std::pair<int, std::string> submit;
    std::deque<std::pair<int, std::string>> polls;
    milliseconds max_wait;
    std::vector<std::string> road;
  } cases[] = {
      {"no wait at all", {200, ok}, {{200, R"({"status":"queued"})"}}, milliseconds(0), {"submit", "chat"}},
      {"id of 7 characters", {200, R"({"id":"abcdef0"})"}, {}, milliseconds(60000), {"submit", "chat"}},
      {"id with an underscore", {200, R"({"id":"abc_def01"})"}, {}, milliseconds(60000), {"submit", "chat"}},
      {"submission refused", {500, ok}, {}, milliseconds(60000), {"submit", "chat"}},
      {"first p1 failed",
       {200, ok},
       {{200, R"({"status":"succeeded","results":[{"custom_id":"p1","status_code":500,"body":{}},
                 {"custom_id":"p1","status_code":200,"body":{"choices":[{"message":{"content":"no"}}]}}]})"}},
       milliseconds(60000),
       {"submit", "poll", "chat"}},
      {"poll not found", {200, ok}, {{404, "{}"}}, milliseconds(60000), {"submit", "poll", "chat"}},
      {"unknown status", {200, ok}, {{200, R"({"status":"expired"})"}}, milliseconds(60000), {"submit", "poll", "chat"}},
      // 503s and a rate limit are waited out until the maximum wait: polls at 1, 2, 3 and 4 s.
      {"unavailable polls",
       {200, ok},
       {{503, "{}"}, {429, "{}"}, {503, "{}"}},
       milliseconds(4000),
       {"submit", "poll", "poll", "poll", "poll", "chat"}},
      {"pending past the wait",
       {200, ok},
       {{200, R"({"status":"running"})"}},
       milliseconds(2500),
       {"submit", "poll", "poll", "poll", "chat"}},
  };
  for (auto& c : cases) {
    {
      std::lock_guard lock(mu_);
      hits_.clear();
    }
    // The handler needs at least one entry, so cases that expect no poll get a "queued" one. If
    // the loop polled by mistake, the road would show it.
    auto polls = c.polls;
    if (polls.empty()) polls.push_back({200, R"({"status":"queued"})"});
    script(c.submit, std::move(polls));
    // A fresh adapter for each case, but the clock is shared and keeps running, so waits have to
    // be measured from each call's own start.
    ai::providers::RelayProvider adapter(ctx_, clock_.clock());
    auto r = adapter.complete_deferred(config(), consented(), no_progress_, milliseconds(1000), c.max_wait);
    ASSERT_TRUE(r) << c.what << ": " << r.error().display();
    // In the "first p1 failed" case the second p1 holds the text "no", so this also catches an
    // adapter that picks up the later entry.
    EXPECT_EQ(r->text, "Respuesta normal") << c.what;
    EXPECT_EQ(road(), c.road) << c.what;
  }
}

TEST_F(RelayServerTest, BatchEndsWithoutFallback) {
  ai::providers::RelayProvider adapter(ctx_, clock_.clock());
  // A finished batch whose answer the reader refuses.
  script({200, R"({"id":")" + std::string(kUuid) + R"("})"}, {{200, done_with(R"({"choices":[]})")}});
  // The batch itself succeeded and only its content is unusable, so the reader's error is returned
  // and no second generation is requested. A batch that failed would have fallen back to the
  // immediate call.
  auto refused = adapter.complete_deferred(config(), consented(), no_progress_, milliseconds(1000), milliseconds(60000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "sin choices[0]");
  EXPECT_EQ(road(), (std::vector<std::string>{"submit", "poll"}));

  // An already cancelled job sends nothing.
  {
    std::lock_guard lock(mu_);
    hits_.clear();
  }
  // Cancelled before the call begins, so the check has to come ahead of the submission and not
  // just inside the polling loop.
  CancelSink cancelled;
  cancelled.cancel();
  auto none = adapter.complete_deferred(config(), consented(), cancelled, milliseconds(1000), milliseconds(60000));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), AppError::cancelled());
  EXPECT_TRUE(hits().empty());
}

TEST_F(RelayServerTest, CancellingWhileWaitingForAFarPollReturnsPromptly) {
  script({200, R"({"id":")" + std::string(kUuid) + R"("})"}, {{200, R"({"status":"queued"})"}});
  ai::providers::RelayProvider adapter(ctx_);  // the real clock
  CancelSink sink;
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(400));
    cancelled_at = std::chrono::steady_clock::now();
    sink.cancel();
  });
  // The first poll is due after twenty seconds and the cancellation comes at 400 ms, so it falls
  // inside the first wait. Sleeping the whole interval in one go would fail the limit below.
  auto r = adapter.complete_deferred(config(), consented(), sink, std::chrono::seconds(20), std::chrono::minutes(10));
  const auto returned_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::cancelled());
  EXPECT_LT(returned_at - cancelled_at, milliseconds(150) + milliseconds(200));  // a slice, plus margin
  // A cancellation must not be taken for a failed batch: neither a poll nor the fallback call may
  // follow it.
  EXPECT_EQ(road(), (std::vector<std::string>{"submit"}));
}

}  // namespace
}  // namespace ai_test::relay_test
