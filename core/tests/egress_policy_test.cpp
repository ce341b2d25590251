// The firewall's decision, content rules, audio recognition, host lists and their settings.
#include <string>

#include <gtest/gtest.h>

#include "contracts/json/dialect.hpp"
#include "core/egress/firewall.hpp"
#include "core/egress/url_parts.hpp"
#include "core/settings/settings.hpp"
#include "core/tests/egress_fixture.hpp"

namespace egress_policy_test {

namespace {

using namespace core::egress;
using contracts::ErrorCode;
using Cat = EgressCategory;
using V = EgressVerdict;
using namespace std::string_literals;

// The result is 404 bytes: a four-byte MPEG audio header and 400 zero bytes. The third byte, 0x90,
// holds bitrate index 9 and sample-rate index 0, both legal. The Sniffing cases change just that
// byte to reach forbidden values.
std::string mp3_frame() { return std::string("\xFF\xFB\x90\x64", 4) + std::string(400, '\0'); }

AudioPayload mp3() {
  auto p = AudioPayload::create(mp3_frame());
  EXPECT_TRUE(p.has_value());
  return *p;
}

// Builds a single Ogg page by hand: the fixed 27-byte header, a segment table with one entry, then
// the body. The default type 0x02 is the beginning-of-stream flag. The 20 zero bytes cover
// position, serial number, sequence number and checksum, so a page suits only a reader that does
// not verify the checksum. The one-byte length needs a body below 255 bytes, because 255 would
// mean that the packet continues.
std::string ogg_page(std::string_view body, std::uint8_t type = 0x02) {
  std::string page = "OggS";
  page += '\0';
  page += static_cast<char>(type);
  page += std::string(20, '\0');
  page += static_cast<char>(1);  // one segment
  page += static_cast<char>(body.size());
  page += body;
  return page;
}

// ---- decide ----------------------------------------------------------------------------------

class DecideTest : public egress_test::DbFixture {};

// One row of the verdict table. The loopback flag picks which firewall answers, and the offline
// flag is applied to that firewall just before the decision.
struct DecideCase {
  const char* name;
  bool loopback;
  bool offline;
  EgressRequest request;
  V verdict;
};

EgressRequest get(Cat c, std::string url) { return EgressRequest::get(c, "test", std::move(url)); }

// Passing false for consent leaves the consent id unset, which is the state expected to give
// BlockedNoConsent even when host and body are acceptable.
EgressRequest ai(std::string url, nlohmann::json body, bool consent = true) {
  auto r = EgressRequest::post_json(Cat::AiText, "ai.test", std::move(url), std::move(body));
  if (consent) r.consent_id = "c-1";
  return r;
}

// Swaps the body alone, so category, method and URL stay as the builder set them. This lets a row
// pair a category with a body its own builder would not produce, such as JSON on an audio upload.
EgressRequest with_body(EgressRequest r, EgressBody body) {
  r.body = std::move(body);
  return r;
}

// The rows pin the order of the checks as well as their results. An unparsable address reports
// BlockedScheme even when offline, but a readable plain-http address reports offline mode first
// and the scheme only when online. With loopback on, a local address passes over http and offline,
// yet its body is still checked. Reordering the checks in decide would change these verdicts.
TEST_F(DecideTest, VerdictsInCheckOrder) {
  // A run of 1024 characters is the shortest that counts as encoded data, as the EgressBlob test
  // shows. Here it must pass, since bibliography requests are not searched for such runs.
  const std::string blob(1024, 'A');
  const std::string almost(1023, 'A');
  // The limit applies to the serialised JSON: 2,097,150 letters plus two quotes give 2,097,152
  // bytes, which pass, and one letter more is refused.
  nlohmann::json big = std::string(2'097'152 - 2, 'x');  // two quotes make it exactly 2 MiB
  nlohmann::json too_big = std::string(2'097'152 - 1, 'x');
  // Host rows to keep in mind when changing the matching: letter case and port do not matter, and
  // a suffix rule covers subdomains but not the bare domain, so cdn-lfs.hf.co passes while hf.co
  // is refused. A known host is also refused when the request's category is not the one it is
  // listed for.
  std::vector<DecideCase> cases = {
      {"unparsable even offline", false, true, get(Cat::Bibliography, "no es una url"), V::BlockedScheme},
      {"http offline is offline", false, true, get(Cat::Bibliography, "http://api.crossref.org/x"), V::BlockedOfflineMode},
      {"https offline", false, true, get(Cat::Bibliography, "https://api.crossref.org/x"), V::BlockedOfflineMode},
      {"plain http", false, false, get(Cat::Bibliography, "http://api.crossref.org/x"), V::BlockedScheme},
      {"ftp", false, false, get(Cat::Bibliography, "ftp://api.crossref.org/x"), V::BlockedScheme},
      {"user name", false, false, get(Cat::Bibliography, "https://u@api.crossref.org/x"), V::BlockedScheme},
      {"password only", false, false, get(Cat::Bibliography, "https://:p@api.crossref.org/x"), V::BlockedScheme},
      {"allowed", false, false, get(Cat::Bibliography, "https://api.crossref.org/works?q=1"), V::Allowed},
      {"upper-case host", false, false, get(Cat::Bibliography, "https://API.Crossref.ORG/works"), V::Allowed},
      {"host with port", false, false, get(Cat::Bibliography, "https://api.crossref.org:8443/works"), V::Allowed},
      {"unknown host", false, false, get(Cat::Bibliography, "https://example.com/"), V::BlockedHost},
      {"bibliography to model host", false, false, get(Cat::Bibliography, "https://huggingface.co/x"), V::BlockedHost},
      {"ai to built-in host", false, false, ai("https://api.openalex.org/x", {{"a", 1}}), V::BlockedHost},
      {"suffix subdomain", false, false, get(Cat::ModelDownload, "https://cdn-lfs.hf.co/m.bin"), V::Allowed},
      {"suffix bare domain", false, false, get(Cat::ModelDownload, "https://hf.co/m.bin"), V::BlockedHost},
      {"model with json", false, false,
       with_body(get(Cat::ModelDownload, "https://huggingface.co/m"), JsonBody{{{"a", 1}}}), V::BlockedContentType},
      {"audio host not in audio set", false, false,
       EgressRequest::post_audio("t", "https://api.crossref.org/up", {}, mp3()), V::BlockedHost},
      {"audio category with json", false, false,
       with_body(EgressRequest::post_audio("t", "https://api.lumivale.app/up", {}, mp3()), JsonBody{{{"a", 1}}}),
       V::BlockedContentType},
      {"audio upload", false, false, EgressRequest::post_audio("t", "https://api.lumivale.app/up", {{"lang", "es"}}, mp3()),
       V::Allowed},
      {"json at limit", false, false,
       with_body(get(Cat::Bibliography, "https://api.crossref.org/x"), JsonBody{big}), V::Allowed},
      {"json over limit", false, false,
       with_body(get(Cat::Bibliography, "https://api.crossref.org/x"), JsonBody{too_big}), V::BlockedContentType},
      {"text json upper-case", false, false,
       with_body(get(Cat::Bibliography, "https://api.crossref.org/x"), TextBody{"APPLICATION/JSON; charset=utf-8", "{}"}),
       V::Allowed},
      {"text html", false, false,
       with_body(get(Cat::Bibliography, "https://api.crossref.org/x"), TextBody{"text/html", "<p>"}),
       V::BlockedContentType},
      {"bibliography blob not checked", false, false,
       with_body(get(Cat::Bibliography, "https://api.crossref.org/x"), TextBody{"text/plain", blob}), V::Allowed},
      {"loopback off", false, false, get(Cat::Bibliography, "http://127.0.0.1:9/x"), V::BlockedScheme},
      {"loopback on", true, false, get(Cat::ModelDownload, "http://127.0.0.1:9/x"), V::Allowed},
      {"loopback on offline", true, true, get(Cat::Bibliography, "http://localhost:9/x"), V::Allowed},
      {"loopback ipv6", true, false, get(Cat::Bibliography, "http://[::1]:9/x"), V::Allowed},
      {"loopback body checks", true, false,
       with_body(get(Cat::Bibliography, "http://127.0.0.1:9/x"), TextBody{"image/png", "x"}), V::BlockedContentType},
  };
  auto offline_fw = firewall(false);
  auto online_fw = firewall(false);
  auto loop_fw = firewall(true);
  ASSERT_TRUE(offline_fw && online_fw && loop_fw);
  ASSERT_TRUE(online_fw->set_offline_mode(false));
  for (auto& c : cases) {
    auto& fw = c.loopback ? *loop_fw : *online_fw;
    // The firewalls are reused from row to row, so the mode has to be set each time; otherwise an
    // offline row would decide the verdict of the rows after it.
    ASSERT_TRUE(fw.set_offline_mode(c.offline));
    auto d = fw.decide(c.request);
    EXPECT_EQ(d.verdict, c.verdict) << c.name;
    // A decision carries a rule exactly when it is Allowed, so callers have to look at the verdict
    // before reading the rule.
    EXPECT_EQ(d.rule.has_value(), c.verdict == V::Allowed) << c.name;
  }
}

// The host is first added for AiText so that the verdicts depend on consent and content alone.
// Strings are searched at any depth shown here, in a nested object or an array, with 1024
// characters refused and 1023 accepted. The last row puts 2000 characters in a member name, which
// is not searched.
TEST_F(DecideTest, AiTextNeedsConsentAndNoEncodedData) {
  auto fw = firewall(false);
  ASSERT_TRUE(fw->allow_host("ai.example.org", Cat::AiText));
  const std::string url = "https://ai.example.org/v1/messages";
  struct Case {
    nlohmann::json body;
    bool consent;
    V verdict;
  } cases[] = {
      {{{"text", "hola"}}, false, V::BlockedNoConsent},
      {{{"text", "hola"}}, true, V::Allowed},
      {{{"m", {{"content", std::string(1024, 'Q')}}}}, true, V::BlockedContentType},
      {{{"m", {"x", std::string(1023, 'Q')}}}, true, V::Allowed},
      {{{"text", "mira data: esto ;base64, ya"}}, true, V::BlockedContentType},
      {{{std::string(2000, 'K'), "nombres de miembro no cuentan"}}, true, V::Allowed},
  };
  for (const auto& c : cases) EXPECT_EQ(fw->decide(ai(url, c.body, c.consent)).verdict, c.verdict) << c.body.dump().substr(0, 60);
  // The null JSON is only a placeholder, replaced by a text body on the next line. The run
  // consists of '-', a character of the URL-safe base64 alphabet.
  auto text = ai(url, nullptr);
  text.body = TextBody{"text/plain", std::string(1024, '-')};
  EXPECT_EQ(fw->decide(text).verdict, V::BlockedContentType);
}

TEST(EgressLocalAddress, EverySpellingOfThisComputer) {
  const struct {
    const char* host;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.1", true},
      {"0x7f000001", true},
      {"0X7F.1", true},
      {"2130706433", true},
      {"0177.0.0.1", true},
      {"127.0.0.1.", true},
      {"0.0.0.0", true},
      {"0", true},
      {"169.254.169.254", true},
      {"0xa9fea9fe", true},
      {"localhost", true},
      {"LocalHost.", true},
      {"api.localhost", true},
      {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"[::]", true},
      {"[::ffff:127.0.0.1]", true},
      {"[::ffff:7f00:1]", true},
      {"[::127.0.0.1]", true},
      {"[::ffff:169.254.169.254]", true},
      {"[fe80::1]", true},
      {"[FEBF::1]", true},
      {"[fe80::1%eth0]", true},
      // Other addresses and names.
      {"api.example.com", false},
      {"10.0.0.5", false},
      {"192.168.1.1", false},
      {"169.255.0.1", false},
      {"128.0.0.1", false},
      {"1.127.0.0", false},
      {"127.example.com", false},
      {"localhost.example.com", false},
      {"mylocalhost", false},
      {"0x7f0000011", false},
      {"256.0.0.1", false},
      {"127.0.0.1.5.6", false},
      {"08.0.0.1", false},
      {"[2001:db8::1]", false},
      {"[fec0::1]", false},
      {"[::ffff:10.0.0.1]", false},
      {"[::1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_address(c.host), c.local) << c.host;
}

// Adding a rule for a local address succeeds, so the refusal has to come from decide and not from
// the host list. Code that trusted the list alone would let these requests out.
TEST_F(DecideTest, WithoutTheDevelopmentSwitchALocalHostIsRefusedWhateverItsRule) {
  auto fw = firewall(false);
  for (const char* host : {"127.0.0.1", "[::1]", "169.254.169.254", "0.0.0.0", "localhost"}) {
    ASSERT_TRUE(fw->allow_host(host, Cat::AiText)) << host;
    EXPECT_EQ(fw->decide(ai("https://"s + host + "/v1", {{"text", "hola"}})).verdict, V::BlockedHost) << host;
  }
  // This spelling was never added as such, and it must be refused like the full form.
  EXPECT_EQ(fw->decide(ai("https://127.1/v1", {{"text", "hola"}})).verdict, V::BlockedHost);
  // The counter-check: an ordinary host added in the same way is allowed, so the refusals above
  // are due to the addresses and not to the request.
  ASSERT_TRUE(fw->allow_host("ai.example.org", Cat::AiText));
  EXPECT_EQ(fw->decide(ai("https://ai.example.org/v1", {{"text", "hola"}})).verdict, V::Allowed);
  // The development host keeps its fake servers.
  auto dev = firewall(true);
  EXPECT_EQ(dev->decide(get(Cat::Bibliography, "http://127.0.0.1:9/x")).verdict, V::Allowed);
}

// Checks the form fields that travel beside the audio. The name "file" is refused because
// multipart_form gives it to the audio part, and names may have 64 characters but not 65. The byte
// limit counts names as well as values: one letter plus 16,384 spaces makes 16,385. Spaces are
// used there so that the value does not also count as encoded data, which has its own row.
TEST_F(DecideTest, AudioFormRules) {
  auto fw = firewall(false);
  const std::string url = "https://api.lumivale.app/transcribe";
  TextPairs seventeen;
  for (int i = 0; i < 17; ++i) seventeen.emplace_back("f" + std::to_string(i), "v");
  struct Case {
    const char* name;
    TextPairs fields;
    V verdict;
  } cases[] = {
      {"plain", {{"language", "es"}, {"opts[model]", "x"}}, V::Allowed},
      {"field named file", {{"file", "x"}}, V::BlockedContentType},
      {"seventeen fields", seventeen, V::BlockedContentType},
      {"name of 65", {{std::string(65, 'a'), "x"}}, V::BlockedContentType},
      {"name of 64", {{std::string(64, 'a'), "x"}}, V::Allowed},
      {"bad name char", {{"a b", "x"}}, V::BlockedContentType},
      {"too many bytes", {{"a", std::string(16'384, ' ')}}, V::BlockedContentType},
      {"blob value", {{"a", std::string(1024, 'z')}}, V::BlockedContentType},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw->decide(EgressRequest::post_audio("t", url, c.fields, mp3())).verdict, c.verdict) << c.name;
  // Everything but the method matches an accepted upload, so the refusal shows that PUT is not
  // allowed for audio; it is reported as a content-type block.
  auto put = EgressRequest::post_audio("t", url, {}, mp3());
  put.method = "PUT";
  EXPECT_EQ(fw->decide(put).verdict, V::BlockedContentType);

  // The largest payload passes.
  std::string wav = "RIFF0000WAVE";
  // The twelve-byte WAV opening is padded to exactly the maximum, so a comparison that refused the
  // limit itself would fail here.
  wav.resize(kMaxAudioBytes, '\0');
  auto big = AudioPayload::create(wav);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(fw->decide(EgressRequest::post_audio("t", url, {}, *big)).verdict, V::Allowed);
}

// A run must be unbroken: 600 + 600 letters exceed 1024, but the "ñ" between them splits the run.
// The inline-data check needs both "data:" and ";base64,", which may stand apart. In JSON,
// numbers, booleans and null never match, while strings inside nested arrays and objects are
// searched.
TEST(EgressBlob, RunsAndInlineData) {
  EXPECT_FALSE(has_encoded_blob(std::string(1023, 'a')));
  EXPECT_TRUE(has_encoded_blob(std::string(1024, 'a')));
  EXPECT_FALSE(has_encoded_blob(std::string(600, 'a') + "ñ" + std::string(600, 'a')));
  EXPECT_TRUE(has_encoded_blob("data: x ;base64,"));
  EXPECT_FALSE(has_encoded_blob("data: only"));
  EXPECT_FALSE(json_has_encoded_blob(nlohmann::json{{"n", 1}, {"b", true}, {"z", nullptr}}));
  EXPECT_TRUE(json_has_encoded_blob(nlohmann::json::array({1, {{"x", std::string(1500, '/')}}})));
}

TEST(EgressBodies, LengthsAndTypesForTheLog) {
  EXPECT_EQ(body_len(EmptyBody{}), 0u);
  EXPECT_EQ(body_content_type(EmptyBody{}), std::nullopt);
  // The length is that of the compact serialised text, 15 bytes here, not the number of members.
  EXPECT_EQ(body_len(JsonBody{{{"a", 1}, {"b", "c"}}}), std::string(R"({"a":1,"b":"c"})").size());
  EXPECT_EQ(body_content_type(JsonBody{}), "application/json");
  EXPECT_EQ(body_len(TextBody{"text/plain", "hola"}), 4u);
  EXPECT_EQ(body_content_type(TextBody{"text/plain; charset=utf-8", ""}), "text/plain; charset=utf-8");
  AudioBody audio{{{"ab", "cde"}}, mp3()};
  // For audio the length is the payload plus field names and values: 404 + 2 + 3 = 409. Boundaries
  // and part headers are left out, so this is less than what multipart_form produces.
  EXPECT_EQ(body_len(audio), mp3_frame().size() + 5);
  EXPECT_EQ(body_content_type(audio), "multipart/form-data (audio/mpeg)");
}

// Fixes the exact wire form: fields come first, the audio part last, each part ends with CRLF, and
// the closing boundary carries two extra dashes. The file name and content type follow the
// recognised format. A lost CRLF would make the form unreadable to a multipart parser.
TEST(EgressMultipart, ByteForByte) {
  AudioBody with_field{{{"language", "es"}}, mp3()};
  EXPECT_EQ(multipart_form(with_field, "B"),
            "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nes\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.mp3\"\r\n"
            "Content-Type: audio/mpeg\r\n\r\n" +
                mp3_frame() + "\r\n--B--\r\n");
  AudioBody bare{{}, mp3()};
  // rfind with position 0 is a prefix test: without fields the form must open directly with the
  // file part.
  EXPECT_EQ(multipart_form(bare, "B").rfind("--B\r\nContent-Disposition: form-data; name=\"file\"", 0), 0u);
}

// Both delays double with each attempt, from 1000 ms after a failure and from 500 ms after an
// answer. For answers the longer of the doubled delay and the server's Retry-After wins, capped at
// 30 s: attempt 2 with 1 s gives max(2000, 1000) = 2000 ms, and 120 s is cut to 30,000 ms. A
// Retry-After that is empty, negative or a date reads as 0, which leaves just the doubled delay.
TEST(EgressRetry, DelaysAndRetryAfter) {
  using std::chrono::milliseconds;
  EXPECT_EQ(failure_retry_delay(0), milliseconds(1000));
  EXPECT_EQ(failure_retry_delay(1), milliseconds(2000));
  EXPECT_EQ(failure_retry_delay(2), milliseconds(4000));
  EXPECT_EQ(answer_retry_delay(0, 0), milliseconds(500));
  EXPECT_EQ(answer_retry_delay(1, 0), milliseconds(1000));
  EXPECT_EQ(answer_retry_delay(0, 120), milliseconds(30000));
  EXPECT_EQ(answer_retry_delay(2, 1), milliseconds(2000));
  EXPECT_EQ(parse_retry_after("120"), 120u);
  EXPECT_EQ(parse_retry_after("+7"), 7u);
  EXPECT_EQ(parse_retry_after(""), 0u);
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), 0u);
  EXPECT_EQ(parse_retry_after("-1"), 0u);
}

TEST(EgressResponseHelpers, EtagJsonText) {
  EgressResponse r;
  EXPECT_EQ(r.etag(), std::nullopt);
  // The header is stored under its lower-case name, and the quotes are part of the returned value.
  r.headers["etag"] = "\"v1\"";
  EXPECT_EQ(r.etag(), "\"v1\"");
  auto j = r.json();
  ASSERT_FALSE(j.has_value());
  EXPECT_EQ(j.error().code, ErrorCode::ProviderError);
  // Invalid UTF-8 is replaced, not refused. The lone 0xFF becomes one U+FFFD, and the cut-off
  // sequence E2 82 becomes a single one too, not two. The literal is split before "b" because a
  // hex escape would otherwise take that letter in as another digit.
  r.body = "a\xFF" "b\xE2\x82";
  EXPECT_EQ(r.text(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  r.body = R"({"x":[1]})";
  EXPECT_EQ(r.json().value()["x"][0], 1);
}

TEST(EgressBlockError, MessagesNameTheHost) {
  auto e = EgressFirewall::block_error(V::BlockedHost, "example.com");
  EXPECT_EQ(e.code, ErrorCode::EgressBlocked);
  EXPECT_EQ(e.message, "El destino «example.com» no está en la lista de destinos permitidos.");
  EXPECT_FALSE(e.retryable);
  // Allowed is no block at all, so this pins the fallback: the message about an invalid or
  // non-HTTPS address.
  EXPECT_EQ(EgressFirewall::block_error(V::Allowed, "").message, "La dirección de destino no es válida o no usa HTTPS.");
}

// ---- audio recognition -------------------------------------------------------------------------

TEST(EgressAudio, Sniffing) {
  // Eight letters and eleven bytes make 19, the size of the smallest Opus identification header.
  const std::string opus = ogg_page("OpusHead" + std::string(11, '\x01'));
  // Type 0x00 means the page does not begin a stream, so its unknown content must not spoil the
  // recognition of the Opus page before it. The Theora page in the table does begin a stream, and
  // there the whole file is refused.
  const std::string data_page = ogg_page("arbitrary", 0x00);
  // A ten-byte ID3 header announcing a ten-byte tag. The s suffix and the explicit length keep the
  // zero bytes, which would otherwise end the string early.
  std::string id3 = "ID3\x03\x00\x00"s + std::string("\x00\x00\x00\x0A", 4) + std::string(10, 'T');
  // The refused rows sit close to accepted ones. 0xF0 holds the forbidden bitrate index 15 and
  // 0x9C the reserved sample rate 3. AVI shares the RIFF opening with WAV and differs only in
  // bytes 8 to 11. JPEG starts with 0xFF, but 0xD8 lacks the remaining sync bits. After an ID3 tag
  // the search for a frame is bounded: 200 bytes of padding are skipped, 5000 are not. ID3 sizes
  // use seven bits per byte, so a size byte of 0x80 is invalid.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<AudioFormat> format;
  } cases[] = {
      {"three bytes", "abc", std::nullopt},
      {"short ogg", "OggS" + std::string(10, '\0'), std::nullopt},
      {"ogg opus", opus, AudioFormat::Ogg},
      {"ogg opus then data", opus + data_page, AudioFormat::Ogg},
      {"ogg video", ogg_page("\x80theora" + std::string(10, 'x')), std::nullopt},
      {"ogg opus then video", opus + ogg_page("\x80theora" + std::string(10, 'x')), std::nullopt},
      {"ogg vorbis", ogg_page("\x01vorbis" + std::string(5, 'x')), AudioFormat::Ogg},
      {"wav", "RIFF\x10\x00\x00\x00WAVEfmt "s, AudioFormat::Wav},
      {"avi", "RIFF\x10\x00\x00\x00" "AVI LIST"s, std::nullopt},
      {"flac", "fLaC\x00\x00\x00\x22"s, AudioFormat::Flac},
      {"mp3 frame", mp3_frame(), AudioFormat::Mp3},
      {"short mp3", std::string("\xFF\xFB\x90\x64", 4), AudioFormat::Mp3},
      {"bitrate 15", std::string("\xFF\xFB\xF0\x64", 4) + std::string(20, '\0'), std::nullopt},
      {"reserved rate", std::string("\xFF\xFB\x9C\x64", 4) + std::string(20, '\0'), std::nullopt},
      {"id3 padding 200", id3 + std::string(200, '\0') + mp3_frame(), AudioFormat::Mp3},
      {"id3 padding 5000", id3 + std::string(5000, '\0') + mp3_frame(), std::nullopt},
      {"id3 unsafe size", "ID3\x03\x00\x00"s + std::string("\x80\x00\x00\x0A", 4) + std::string(10, 'T') + mp3_frame(),
       std::nullopt},
      {"png", "\x89PNG\r\n\x1a\n" + std::string(30, '\0'), std::nullopt},
      {"jpeg", "\xFF\xD8\xFF\xE0" + std::string(30, '\0'), std::nullopt},
      {"mp4", std::string("\x00\x00\x00\x18", 4) + "ftypisom" + std::string(20, '\0'), std::nullopt},
      {"matroska", "\x1A\x45\xDF\xA3" + std::string(30, '\0'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_audio(c.bytes), c.format) << c.name;
}

TEST(EgressAudio, PayloadRefusals) {
  // This input is both the wrong format and too large, and the error must speak of the format, so
  // recognition comes before the size check.
  auto png = AudioPayload::create("\x89PNG\r\n\x1a\n" + std::string(kMaxAudioBytes + 10, '\0'));
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error().code, ErrorCode::EgressBlocked);
  EXPECT_NE(png.error().message.find("no es un audio admitido"), std::string::npos);
  std::string wav = "RIFF0000WAVE";
  // One byte over the limit is refused; the resize further down takes that byte away and the same
  // data passes.
  wav.resize(kMaxAudioBytes + 1, '\0');
  auto big = AudioPayload::create(wav);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "El tramo de audio supera el tamaño máximo permitido.");
  wav.resize(kMaxAudioBytes);
  EXPECT_TRUE(AudioPayload::create(wav).has_value());
}

// ---- host lists and settings --------------------------------------------------------------------

class HostsTest : public egress_test::DbFixture {
 protected:
  // Reads the stored text from the database, so tests see what was persisted and not what the
  // firewall holds in memory. An empty optional means that the key was never written.
  std::optional<std::string> setting(std::string_view key) {
    return core::settings::detail::get_text(*pool_, key).value();
  }
};

TEST_F(HostsTest, StartUpListsBuiltInsInByteOrder) {
  auto fw = firewall(false);
  auto hosts = fw->allowed_hosts();
  ASSERT_EQ(hosts.size(), 8u);
  // Only the first seven entries are compared, because the audio hosts follow as a separate group:
  // the relay host is last whatever its name.
  for (std::size_t i = 1; i < 7; ++i) EXPECT_LT(hosts[i - 1].first, hosts[i].first);
  EXPECT_EQ(hosts[7], (EgressFirewall::AllowedHost{std::string(kRelayAudioHost), Cat::AudioTranscription}));
}

TEST_F(HostsTest, AllowValidatesNormalisesAndPersists) {
  auto fw = firewall(false);
  // Surrounding blanks are trimmed and letters lowered before storing, so one host cannot appear
  // under two spellings.
  ASSERT_TRUE(fw->allow_host("  AI.Example.ORG \t", Cat::AiText));
  EXPECT_EQ(setting("egress.extra_hosts"), R"([["ai.example.org","AI_TEXT"]])");
  // A host is a bare name: scheme, port, inner space and leading dot are each refused, as is a
  // name that consists only of blanks, including the non-breaking space.
  for (const char* bad : {"https://x.org", "a b.org", ".x.org", " \u00A0 ", "x.org:8443", "[::1]:80"}) {
    auto st = fw->allow_host(bad, Cat::AiText);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().code, ErrorCode::InvalidInput);
    EXPECT_EQ(st.error().message, "El nombre de host no es válido.");
  }
  // A built-in host keeps its category and is never stored.
  auto moved = fw->allow_host("api.crossref.org", Cat::AiText);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().code, ErrorCode::Conflict);
  ASSERT_TRUE(fw->allow_host("api.crossref.org", Cat::Bibliography));
  EXPECT_EQ(setting("egress.extra_hosts"), R"([["ai.example.org","AI_TEXT"]])");

  // Removal normalises the name as adding does, and the emptied list stays stored as "[]".
  // Removing a host that was never added succeeds too, while a built-in one is refused.
  ASSERT_TRUE(fw->remove_host(" AI.example.org "));
  EXPECT_EQ(setting("egress.extra_hosts"), "[]");
  ASSERT_TRUE(fw->remove_host("never.added.org"));
  auto builtin = fw->remove_host("eutils.ncbi.nlm.nih.gov");
  ASSERT_FALSE(builtin.has_value());
  EXPECT_EQ(builtin.error().message, "Los destinos bibliográficos integrados no se eliminan; usa el modo sin conexión.");
}

TEST_F(HostsTest, AudioHostsPersistOnlyWhenNew) {
  auto fw = firewall(false);
  ASSERT_TRUE(fw->allow_audio_host(kRelayAudioHost));
  // The relay host is already on the list, so allowing it again succeeds without writing the
  // setting. Once new hosts are added, the stored list holds only those, in sorted order.
  EXPECT_EQ(setting("egress.audio_hosts"), std::nullopt);
  ASSERT_TRUE(fw->allow_audio_host("Relay.Example.org"));
  ASSERT_TRUE(fw->allow_audio_host("a.example.org"));
  EXPECT_EQ(setting("egress.audio_hosts"), R"(["a.example.org","relay.example.org"])");
  EXPECT_FALSE(fw->allow_audio_host("/x").has_value());
}

TEST_F(HostsTest, SettingsComeBackAtStart) {
  // The stored list repeats a built-in host next to an added one, so start-up has to cope with an
  // entry it already knows.
  ASSERT_TRUE(core::settings::detail::set_text(*pool_, "egress.extra_hosts",
                                               R"([["api.crossref.org","BIBLIOGRAPHY"],["ai.example.org","AI_TEXT"]])"));
  ASSERT_TRUE(core::settings::detail::set_text(*pool_, "egress.audio_hosts", R"(["relay.example.org"])"));
  ASSERT_TRUE(core::settings::detail::set_text(*pool_, "egress.offline_mode", "true"));
  auto fw = firewall(false);
  EXPECT_TRUE(fw->offline_mode());
  auto hosts = fw->allowed_hosts();
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), EgressFirewall::AllowedHost{"ai.example.org", Cat::AiText}), hosts.end());
  EXPECT_NE(std::find(hosts.begin(), hosts.end(),
                      EgressFirewall::AllowedHost{"relay.example.org", Cat::AudioTranscription}),
            hosts.end());
  // Offline mode was loaded as true and would block the next request, so it is switched off first.
  // The last check confirms that the change was also written back.
  ASSERT_TRUE(fw->set_offline_mode(false));
  auto d = fw->decide(EgressRequest::get(Cat::Bibliography, "t", "https://api.crossref.org/x"));
  // An assertion that stops the test is needed here, since the rule read on the next line exists
  // only for an allowed decision.
  ASSERT_EQ(d.verdict, V::Allowed);
  EXPECT_EQ(d.rule->interval, std::chrono::milliseconds(100));
  EXPECT_EQ(core::settings::detail::get_text(*pool_, "egress.offline_mode").value(), "false");
}

// A damaged setting makes create fail instead of being skipped or replaced by defaults. The three
// values cover an unknown category, an object in place of the list, and a pair without its second
// half.
TEST_F(HostsTest, UndecodableSettingsFailStartUp) {
  for (const char* bad : {R"([["a.org","NOPE"]])", R"({"a":1})", R"([["a.org"]])"}) {
    ASSERT_TRUE(core::settings::detail::set_text(*pool_, "egress.extra_hosts", bad));
    EXPECT_FALSE(EgressFirewall::create(pool_, false).has_value()) << bad;
  }
  // The bad host list has to go first; otherwise create would fail because of it and the
  // offline-mode check below would prove nothing. The value "yes" in quotes is valid JSON but not
  // a boolean.
  ASSERT_TRUE(core::settings::remove(*pool_, "egress.extra_hosts"));
  ASSERT_TRUE(core::settings::detail::set_text(*pool_, "egress.offline_mode", "\"yes\""));
  EXPECT_FALSE(EgressFirewall::create(pool_, false).has_value());
}

}  // namespace

}  // namespace egress_policy_test
