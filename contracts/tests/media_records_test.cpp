// The media records' JSON forms: golden compact texts, value forms, array and one-key enum forms,
// refused texts and the non-finite floats that writers turn into null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/dialect.hpp"
#include "contracts/media_records.hpp"
#include "contracts/tests/json_checks.hpp"

namespace media_records_test {

namespace {

using namespace contracts::media;
namespace json = contracts::json;
using json_checks::keys_of;
using json_checks::text_error;
using json_checks::value_error;

// Golden texts are compact and list keys in declaration order, because golden() compares the
// written text byte for byte. Any added space or moved key would make that comparison fail.
const std::string kWord = R"({"text":"hola","start_ns":0,"end_ns":400000000,"confidence":0.9})";
// The missing confidence is spelled out as null. Leaving the key out would still read, but the
// writer puts it back as null, so the text would no longer match itself after a round trip.
const std::string kWordNoConfidence = R"({"text":"mundo","start_ns":500000000,"end_ns":900000000,"confidence":null})";
// Built from the two word texts, so the first word has a confidence and the second has none. Later
// tests cut substrings out of this text by exact match, so a change in spelling here must be
// carried over to them.
const std::string kSegment = R"({"id":"g1","start_ns":0,"end_ns":900000000,"text":"hola mundo","words":[)" + kWord +
                             "," + kWordNoConfidence + R"(],"edited":false,"speaker":null})";
// The counterpart to the first segment: a negative start, an end of -10 before a start of -5, no
// words, `edited` true and a named speaker. Its `edited` has to stay true, because a later test
// removes the key and expects false, which then can only come from the default.
const std::string kEditedSegment =
    R"({"id":"g2","start_ns":-5,"end_ns":-10,"text":"Otra frase","words":[],"edited":true,"speaker":"Ana"})";
// The model line is an ordinary literal because a raw string would not turn \xC2\xB7 into the two
// UTF-8 bytes of the middle dot. The space after \xB7 also ends the hex escape before the text
// goes on.
const std::string kTranscript =
    R"({"schema_version":1,"id":"t1","session_id":"s1","language":"es","engine":"whisper.cpp",)"
    "\"model\":\"ggml-base \xC2\xB7 sha256:0123456789abcdef\",\"segments\":[" + kSegment + "," + kEditedSegment +
    R"(],"created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z"})";

// The range is a nested object and the confidence is required here, unlike a word's: the refused
// cases below expect a null confidence in a cut to fail.
const std::string kCut =
    R"({"id":"c1","range":{"start_ns":100,"end_ns":200},"reason":"FILLER","text":"eh","detector":"rules",)"
    R"("confidence":0.9,"accepted":false})";

// This issue has a range, while the second issue inside the candidate text has a null one, so both
// states of the optional field go through the same list.
const std::string kIssue =
    R"({"rule":"CUT_MID_SENTENCE","message":"El corte cae a mitad de frase.","range":{"start_ns":5,"end_ns":6},)"
    R"("blocking":false})";
// Whole-number scores are written as 85.0 and 0.0, since the float writer keeps the fraction.
// Written as 85 they would read but not come back byte for byte.
const std::string kCandidate =
    R"({"id":"k1","session_id":"s1","title":"Vacunas","range":{"start_ns":0,"end_ns":30000000000},)"
    R"("handle_before_ns":400000000,"handle_after_ns":0,"transcript_segment_ids":["g1","g2"],)"
    R"("source_text":"hola mundo","topic":"gripe",)"
    R"("scores":{"hook":85.0,"educational_value":70.5,"rigor":90.0,"narrative_autonomy":0.0},)"
    R"("editorial_safety":{"passed":true,"issues":[)" + kIssue +
    R"(,{"rule":"LONG_CLIP","message":"Largo.","range":null,"blocking":false}]},)"
    R"("rationale":"Explica bien.","confidence":0.85,"proposed_by":"rules","status":"PROPOSED","claim_ids":[],)"
    R"("created_at":"2025-01-01T00:00:00Z"})";

// The value 29.97 has no exact float form. The text comes back unchanged only because the writer
// picks the shortest digits that give the same float again.
const std::string kSettings =
    R"({"aspect":"VERTICAL9X16","width":1080,"height":1920,"fps":29.97,"crf":20,"audio_kbps":128,)"
    R"("audio_sample_rate":48000,"burn_subtitles":true,"write_srt":true,"write_vtt":false,"write_cover":true,)"
    R"("write_companion_text":false})";
// Mixes both float widths: fps and max_true_peak_db are floats with short texts, while
// av_duration_delta_ms is a double equal to 64/3 and needs all the digits of 21.333333333333332.
const std::string kValidation =
    R"({"passed":false,"video_codec":"h264","pixel_format":"yuv420p","audio_codec":"aac","audio_sample_rate":48000,)"
    R"("width":1080,"height":1920,"fps":29.97,"duration_ms":3000.0,"expected_duration_ms":3000.5,)"
    R"("av_duration_delta_ms":21.333333333333332,"faststart":true,"black_frame_ranges":[{"start_ns":0,"end_ns":1000000000}],)"
    R"("max_true_peak_db":-0.1,"sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
    R"("size_bytes":123456,"failures":["El vídeo tiene un tramo negro."],"warnings":[]})";
// Settings and validation are spliced in from their own constants, so tests can find and swap the
// whole nested object by searching for the same constant.
const std::string kJob = R"({"id":"e1","job_id":"j1","piece_id":"p1","edl_id":"d1","edl_revision":3,"batch_id":"b1",)"
                         R"("settings":)" + kSettings +
                         R"(,"output_dir":"/x/exportaciones/e1","output_file":null,"review_status_at_export":"REVISAR",)"
                         R"("validation":)" + kValidation +
                         R"(,"completed":false,"created_at":"2025-01-01T00:00:00Z","finished_at":"2025-01-01T00:05:00Z",)"
                         R"("privacy_check":{"state":"BLOCKED","scan_job_id":"j2","findings":2,"critical_pending":1,)"
                         R"("note":null,"checked_at":"2025-01-01T00:06:00Z"}})";

// The second literal uses the delimiter x because its content holds `(flujo)"`. With a plain raw
// string the characters `)"` there would end the literal early.
const std::string kIngest =
    R"({"session_id":"s1","tracks_ok":1,"segments_checked":4,"segments_hash_mismatch":["camara/r01_000001.mkv"],)"
    R"x("segments_missing":[],"segments_unreadable":["microfono/(flujo)"],"av_offset_start_ms":-12.5,)x"
    R"("av_offset_end_ms":null,"duration_ms":1000.9999999999999,"passed":false})";

// Changes only the first match, and the copy taken by value leaves the golden constant untouched.
// A pattern that is not found fails the test instead of silently giving the unedited text, which
// would make a case check nothing.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  // EXPECT_NE does not stop the function, so this guard is needed: std::string::replace at npos
  // would throw std::out_of_range.
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// Reads the golden text, writes it back byte for byte, and reads the value form back to an equal
// record.
template <class T>
T golden(const std::string& text) {
  auto r = json::from_text<T>(text);
  // GoogleTest evaluates the streamed message only when the check fails, so error() is called only
  // on a result that holds an error.
  EXPECT_TRUE(r) << r.error().text();
  // An ASSERT macro can't be used in a function that returns a value, so a failed read hands back
  // a default record and the caller goes on. Callers that index lists or follow optionals
  // therefore check them first.
  if (!r) return T{};
  EXPECT_EQ(json::to_text(*r), text);
  // Writing twice must give the same text, so the writer can't depend on state left over from an
  // earlier call.
  EXPECT_EQ(json::to_text(*r), json::to_text(*r));
  // The second route goes through the value form, where keys are sorted and floats are widened to
  // double. Equality with the first record shows that neither change loses anything.
  auto back = json::from_value<T>(json::to_value(*r));
  EXPECT_TRUE(back) << back.error().text();
  if (back) {
    EXPECT_TRUE(*back == *r);
  }
  return *r;
}

// The expected number in a value form, which stores doubles. For 0.9f this is 0.8999999761581421
// and not the double 0.9, so comparing against a plain 0.9 would fail.
double widened(float f) { return static_cast<double>(f); }

// Runs the transcript through golden() and then checks the two forms against each other: text
// keeps declaration order and short floats, values have sorted keys and widened floats.
TEST(MediaRecordsGolden, TranscriptKeepsDeclarationOrderAndShortestFloats) {
  const auto t = golden<TimecodedTranscript>(kTranscript);
  // Must stop the test on failure, since the lines below index both segments and golden() may have
  // returned a default record.
  ASSERT_EQ(t.segments.size(), 2u);
  // Compares an optional with a float, so an empty confidence fails here too and needs no check of
  // its own.
  EXPECT_EQ(t.segments[0].words[0].confidence, 0.9f);
  EXPECT_FALSE(t.segments[0].words[1].confidence);
  EXPECT_EQ(t.segments[1].start_ns, -5);  // times are read unchanged, end before start included
  EXPECT_EQ(t.model.value_or(""), "ggml-base \xC2\xB7 sha256:0123456789abcdef");

  const auto v = json::to_value(t);
  // nlohmann::json keeps object keys sorted, so the expected list is alphabetical. The extra
  // parentheses are needed because the macro would otherwise split its arguments at the commas
  // inside the braces.
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"created_at", "engine", "id", "language", "model", "schema_version",
                                                  "segments", "session_id", "updated_at"}));
  EXPECT_EQ(keys_of(v["segments"][0]),
            (std::vector<std::string>{"edited", "end_ns", "id", "speaker", "start_ns", "text", "words"}));
  EXPECT_EQ(v["segments"][0]["words"][0]["confidence"].get<double>(), widened(0.9f));
  // Writing the value form shows the widened digits, whereas to_text on the record gives 0.9. The
  // two writers are therefore not interchangeable where the exact text matters.
  EXPECT_NE(json::write_value(v).find("0.8999999761581421"), std::string::npos);
  // The value is const, so operator[] can't create the key. The null seen here was put there by
  // to_value.
  EXPECT_TRUE(v["segments"][0]["speaker"].is_null());
  EXPECT_TRUE(v["segments"][0]["words"][1]["confidence"].is_null());
}

// Covers the other records in one test; each block reads a golden text first and then looks at
// fields or value forms that the round trip alone would not pin down.
TEST(MediaRecordsGolden, CutCandidateExportAndIngest) {
  const auto cut = golden<CutSuggestion>(kCut);
  EXPECT_EQ(keys_of(json::to_value(cut)),
            (std::vector<std::string>{"accepted", "confidence", "detector", "id", "range", "reason", "text"}));
  // The digits are written out here instead of going through widened(), which fixes the actual
  // number a reader of the value form sees for 0.9f.
  EXPECT_EQ(json::to_value(cut)["confidence"].get<double>(), 0.8999999761581421);

  const auto c = golden<ClipCandidate>(kCandidate);
  EXPECT_EQ(c.scores.hook, 85.0f);
  EXPECT_FALSE(c.editorial_safety.issues[1].range);
  const auto cv = json::to_value(c);
  const auto ck = keys_of(cv);
  // Only the first three sorted keys are compared. They are enough to show the order is
  // alphabetical, since claim_ids and created_at come last in the declared order.
  EXPECT_EQ(std::vector<std::string>(ck.begin(), ck.begin() + 3),
            (std::vector<std::string>{"claim_ids", "confidence", "created_at"}));
  EXPECT_EQ(cv["confidence"].get<double>(), 0.8500000238418579);
  EXPECT_TRUE(cv["editorial_safety"]["issues"][1]["range"].is_null());
  // An empty list stays an empty array and does not turn into null, which the reader would refuse
  // for this key.
  EXPECT_EQ(cv["claim_ids"], nlohmann::json::array());

  const auto job = golden<ExportJob>(kJob);
  EXPECT_EQ(job.settings.fps, 29.97f);
  EXPECT_EQ(job.review_status_at_export, contracts::ReviewStatus::Revisar);
  // The optional is followed on the next line, so an empty one has to end the test here.
  ASSERT_TRUE(job.validation);
  EXPECT_EQ(job.validation->max_true_peak_db, -0.1f);
  ASSERT_TRUE(job.privacy_check);
  EXPECT_EQ(job.privacy_check->state, ExportPrivacyState::Blocked);
  EXPECT_EQ(job.privacy_check->critical_pending, 1u);
  const auto jv = json::to_value(job);
  // fps is a float in both the settings and the validation, so 29.97 widens to the same double in
  // each. A field changed to double would show up as 29.97.
  EXPECT_EQ(jv["settings"]["fps"].get<double>(), 29.969999313354492);
  EXPECT_EQ(jv["validation"]["fps"].get<double>(), 29.969999313354492);
  EXPECT_EQ(jv["validation"]["max_true_peak_db"].get<double>(), widened(-0.1f));
  // This field is a double and is not widened, so it equals the division exactly.
  EXPECT_EQ(jv["validation"]["av_duration_delta_ms"].get<double>(), 64.0 / 3.0);
  EXPECT_TRUE(jv["output_file"].is_null());
  EXPECT_EQ(keys_of(jv["settings"]),
            (std::vector<std::string>{"aspect", "audio_kbps", "audio_sample_rate", "burn_subtitles", "crf", "fps",
                                      "height", "width", "write_companion_text", "write_cover", "write_srt",
                                      "write_vtt"}));

  const auto ingest = golden<IngestReport>(kIngest);
  EXPECT_EQ(ingest.av_offset_start_ms, -12.5);
  EXPECT_FALSE(ingest.av_offset_end_ms);
  // The last digits matter: read through a float, this would round to 1001.
  EXPECT_EQ(ingest.duration_ms, 1000.9999999999999);
}

// Checks each preset in both directions against its quoted text. The texts have no underscore
// between name and ratio, which is easy to get wrong.
TEST(MediaRecordsGolden, AspectPresetTextsInDeclarationOrder) {
  const std::pair<AspectPreset, const char*> cases[] = {{AspectPreset::Vertical9x16, "\"VERTICAL9X16\""},
                                                        {AspectPreset::Square1x1, "\"SQUARE1X1\""},
                                                        {AspectPreset::Portrait4x5, "\"PORTRAIT4X5\""},
                                                        {AspectPreset::Horizontal16x9, "\"HORIZONTAL16X9\""}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json::to_text(value), text);
    EXPECT_EQ(json::from_text<AspectPreset>(text).value_or(AspectPreset::Vertical9x16), value) << text;
  }
  // A near miss with an underscore must be refused, and the message lists the accepted texts in
  // declaration order, so reordering the enum changes this message.
  EXPECT_NE(text_error<AspectPreset>("\"SQUARE_1X1\"").find(
                "unknown variant `SQUARE_1X1`, expected one of `VERTICAL9X16`, `SQUARE1X1`, `PORTRAIT4X5`, "
                "`HORIZONTAL16X9`"),
            std::string::npos);
}

// Absent optional and defaulted keys read as none or their default and are written back whole.
TEST(MediaRecordsDefaults, AbsentKeysAreWrittenBackWithNull) {
  struct Case {
    std::string text;
    std::string written;  // a part of the text written back
  };
  // The edits run from the innermost call outwards: drop the model, drop `edited` and `speaker` of
  // the first segment, drop the first word's confidence, then insert an unknown key with nested
  // content. The second pattern fits only the first segment, as the other one has true and a name.
  auto transcript = json::from_text<TimecodedTranscript>(replace(
      replace(replace(replace(kTranscript, "\"model\":\"ggml-base \xC2\xB7 sha256:0123456789abcdef\",", ""),
                      R"(,"edited":false,"speaker":null)", ""),
              R"(,"confidence":0.9)", ""),
      R"("segments":[)", R"("notes":{"a":[1,{"b":null}]},"segments":[)"));
  ASSERT_TRUE(transcript) << transcript.error().text();
  EXPECT_FALSE(transcript->model);
  EXPECT_FALSE(transcript->segments[0].edited);
  EXPECT_FALSE(transcript->segments[0].speaker);
  EXPECT_FALSE(transcript->segments[0].words[0].confidence);
  const std::string back = json::to_text(*transcript);
  // The third part includes end_ns 400000000 to tie the null to the first word. The second word
  // has a null confidence from the start and would otherwise satisfy the search.
  for (const char* part : {R"("model":null)", R"("edited":false,"speaker":null)", R"("end_ns":400000000,"confidence":null)"}) {
    EXPECT_NE(back.find(part), std::string::npos) << part;
  }
  // The unknown key is skipped on reading and not kept, so it is gone after a rewrite.
  EXPECT_EQ(back.find("notes"), std::string::npos);

  // Removes four optional keys, and the place of the validation is taken by an unknown
  // `updated_at`. Each pattern takes its comma along, so the text stays valid JSON.
  auto job = json::from_text<ExportJob>(replace(
      replace(replace(replace(kJob, R"("batch_id":"b1",)", ""), R"("output_file":null,)", ""),
              R"("validation":)" + kValidation + ",", R"("updated_at":"x",)"),
      R"(,"finished_at":"2025-01-01T00:05:00Z")", ""));
  ASSERT_TRUE(job) << job.error().text();
  // One check for five facts: the four removed keys read as none, and the privacy check, which was
  // not touched, is still there.
  EXPECT_FALSE(job->batch_id || job->output_file || job->validation || job->finished_at || !job->privacy_check);
  // The pattern runs from the comma before the key to the end of the text, closing brace included,
  // so the replacement has to supply that brace again.
  auto unchecked = json::from_text<ExportJob>(replace(kJob, kJob.substr(kJob.find(R"(,"privacy_check")")), "}"));
  ASSERT_TRUE(unchecked) << unchecked.error().text();
  EXPECT_FALSE(unchecked->privacy_check);  // a draft's, or one written before the check existed
  // The brace after null shows that this key is written last.
  EXPECT_NE(json::to_text(*unchecked).find(R"("privacy_check":null})"), std::string::npos);
  const std::string job_back = json::to_text(*job);
  // The comma after the finished_at null shows that another key, the privacy check, still follows
  // it.
  for (const char* part : {R"("batch_id":null)", R"("output_file":null)", R"("validation":null)", R"("finished_at":null,)"}) {
    EXPECT_NE(job_back.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(job_back.find("updated_at"), std::string::npos);
  // An explicit null has to mean the same as a missing key, because null is what the writer
  // produces for none.
  auto null_validation = json::from_text<ExportJob>(replace(kJob, R"("validation":)" + kValidation, R"("validation":null)"));
  ASSERT_TRUE(null_validation);
  EXPECT_FALSE(null_validation->validation);

  auto cut = json::from_text<CutSuggestion>(replace(kCut, R"("text":"eh",)", ""));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->text);
  EXPECT_NE(json::to_text(*cut).find(R"("text":null)"), std::string::npos);

  auto issue = json::from_text<SafetyIssue>(replace(kIssue, R"("range":{"start_ns":5,"end_ns":6},)", ""));
  ASSERT_TRUE(issue);
  EXPECT_FALSE(issue->range);

  auto validation = json::from_text<ExportValidation>(replace(kValidation, R"("max_true_peak_db":-0.1,)", ""));
  ASSERT_TRUE(validation);
  EXPECT_FALSE(validation->max_true_peak_db);
  EXPECT_NE(json::to_text(*validation).find(R"("max_true_peak_db":null)"), std::string::npos);

  // Both offsets are removed, so the nulls found below come from the writer and not from the text
  // that was read.
  auto ingest = json::from_text<IngestReport>(
      replace(replace(kIngest, R"("av_offset_start_ms":-12.5,)", ""), R"("av_offset_end_ms":null,)", ""));
  ASSERT_TRUE(ingest);
  EXPECT_FALSE(ingest->av_offset_start_ms || ingest->av_offset_end_ms);
  EXPECT_NE(json::to_text(*ingest).find(R"("av_offset_start_ms":null,"av_offset_end_ms":null)"), std::string::npos);
}

// Values at the edges of their types that read.
TEST(MediaRecordsDefaults, AcceptedEdgeValues) {
  // Takes the largest signed 64-bit end, a negative start and an integer where a float is
  // expected. The integer 1 is accepted as a confidence but is written back as 1.0.
  auto word = json::from_text<Word>(R"({"text":"a","start_ns":-5,"end_ns":9223372036854775807,"confidence":1})");
  ASSERT_TRUE(word) << word.error().text();
  EXPECT_EQ(word->confidence, 1.0f);
  EXPECT_EQ(word->start_ns, -5);
  EXPECT_EQ(json::to_text(*word), R"({"text":"a","start_ns":-5,"end_ns":9223372036854775807,"confidence":1.0})");

  // The two ends of the unsigned 8-bit range. The refused cases hold the neighbours, -1 and 256.
  for (const char* crf : {"0", "255"}) {
    auto s = json::from_text<ExportSettings>(replace(kSettings, R"("crf":20)", std::string(R"("crf":)") + crf));
    ASSERT_TRUE(s) << crf;
    EXPECT_EQ(s->crf, std::stoi(crf));
  }
  auto fps = json::from_text<ExportSettings>(replace(kSettings, R"("fps":29.97)", R"("fps":30)"));
  ASSERT_TRUE(fps);
  EXPECT_EQ(fps->fps, 30.0f);
  // Reading 30 and writing 30.0 means that a text with whole numbers in float fields does not
  // survive a rewrite byte for byte, though the record is equal.
  EXPECT_NE(json::to_text(*fps).find(R"("fps":30.0,)"), std::string::npos);

  // Three odd values at once: a negative size, an empty codec name and a passed flag set to true
  // while a failure is still listed. The reader checks types, not whether the content makes sense.
  auto v = json::from_text<ExportValidation>(replace(
      replace(replace(kValidation, R"("size_bytes":123456)", R"("size_bytes":-1)"), R"("audio_codec":"aac")",
              R"("audio_codec":"")"),
      R"("passed":false)", R"("passed":true)"));
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->size_bytes, -1);
  EXPECT_EQ(v->audio_codec, "");
  EXPECT_TRUE(v->passed);
  EXPECT_EQ(v->failures.size(), 1u);  // a verdict that disagrees with its failures is read unchanged

  // An integer is accepted for a double field as well, and it also gains its .0 when written.
  auto ingest = json::from_text<IngestReport>(replace(kIngest, R"("duration_ms":1000.9999999999999)", R"("duration_ms":60000)"));
  ASSERT_TRUE(ingest);
  EXPECT_EQ(ingest->duration_ms, 60000.0);
  EXPECT_NE(json::to_text(*ingest).find(R"("duration_ms":60000.0,)"), std::string::npos);

  // Escaped key names match after unescaping; white space around the whole text is fine.
  auto escaped = json::from_text<Word>(" \r\n{\"te\\u0078t\":\"a\",\"start_ns\":1,\"end_ns\":2}\t\n");
  ASSERT_TRUE(escaped) << escaped.error().text();
  EXPECT_EQ(escaped->text, "a");
}

// Floats that are not finite are written as null: optional ones read back as none, required ones
// no longer read.
TEST(MediaRecordsDefaults, NonFiniteFloatsAreWrittenAsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  // The optional holds a value here, and that value is NaN. The null in the text comes from the
  // number and not from an empty optional.
  Word w{"a", 0, 1, nan};
  EXPECT_EQ(json::to_text(w), R"({"text":"a","start_ns":0,"end_ns":1,"confidence":null})");
  EXPECT_TRUE(json::to_value(w)["confidence"].is_null());
  // The round trip turns a NaN into none, so the record read back differs from the one written.
  EXPECT_FALSE(json::from_text<Word>(json::to_text(w))->confidence);

  ExportValidation v = *json::from_text<ExportValidation>(kValidation);
  v.max_true_peak_db = -inf;  // silence
  // Has to be checked before fps is made infinite below, because after that the text no longer
  // reads at all.
  EXPECT_FALSE(json::from_text<ExportValidation>(json::to_text(v))->max_true_peak_db);
  v.fps = inf;
  EXPECT_NE(json::to_text(v).find(R"("fps":null)"), std::string::npos);
  // fps is required, so the null the writer produced is refused. A record with such a value can be
  // written but not loaded again.
  EXPECT_NE(text_error<ExportValidation>(json::to_text(v)).find("null"), std::string::npos);

  ExportSettings s = *json::from_text<ExportSettings>(kSettings);
  s.fps = nan;
  EXPECT_NE(text_error<ExportSettings>(json::to_text(s)).find("null"), std::string::npos);

  IngestReport r = *json::from_text<IngestReport>(kIngest);
  // The same order as above: first the optional offset, which still reads back as none, then the
  // required duration, which makes the text unreadable.
  r.av_offset_end_ms = std::nan("");
  EXPECT_FALSE(json::from_text<IngestReport>(json::to_text(r))->av_offset_end_ms);
  r.duration_ms = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::to_text(r).find(R"("duration_ms":null)"), std::string::npos);
  EXPECT_FALSE(json::from_text<IngestReport>(json::to_text(r)));
}

// One row of the table of refusals. A row holds the text to read, the reader to try it with and
// what the message must contain.
struct Refused {
  // A plain function pointer, so rows for different record types can share one vector: the record
  // type is fixed in the instance of text_error and does not show in the signature.
  std::string (*read)(std::string_view);
  std::string text;
  std::string error;  // a part of the reader's description
};

// Walks a table of bad texts, most of them a golden text with one edit, so the edit is what gets
// refused. The same readers accept the unedited texts in the tests above.
TEST(MediaRecordsRefused, TextsThatDoNotRead) {
  // Short names for the readers, to keep the rows below legible. They all have the same pointer
  // type, which is what lets them fill the read field.
  auto transcript = &text_error<TimecodedTranscript>;
  auto segment = &text_error<TranscriptSegment>;
  auto word = &text_error<Word>;
  auto cut = &text_error<CutSuggestion>;
  auto candidate = &text_error<ClipCandidate>;
  auto scores = &text_error<ClipScores>;
  auto safety = &text_error<EditorialSafety>;
  auto issue = &text_error<SafetyIssue>;
  auto settings = &text_error<ExportSettings>;
  auto job = &text_error<ExportJob>;
  auto validation = &text_error<ExportValidation>;
  auto ingest = &text_error<IngestReport>;
  // Numbers are taken just outside their range: 4294967296 is 2^32 for u32 and 9223372036854775808
  // is 2^63 for i64. A whole float such as 1.0 is refused for an integer too. Where two keys are
  // missing, the message names the one declared first, such as `engine` before `segments`. In
  // array form the length reported is the number of values found, so ["a",0,1] gives 3 of 4.
  const std::vector<Refused> cases = {
      // transcript, segment, word
      {transcript, replace(replace(kTranscript, R"("engine":"whisper.cpp",)", ""), R"("segments":[)", R"("x":[)"),
       "missing field `engine`"},
      {transcript, replace(kTranscript, R"("schema_version":1,)", R"("schema_version":1.0,)"), "floating point `1.0`"},
      {transcript, replace(kTranscript, R"("schema_version":1,)", R"("schema_version":-1,)"), "expected u32"},
      {transcript, replace(kTranscript, R"("schema_version":1,)", R"("schema_version":4294967296,)"), "expected u32"},
      {transcript, replace(kTranscript, R"("start_ns":-5)", R"("start_ns":9223372036854775808)"), "expected i64"},
      {transcript, replace(kTranscript, R"("start_ns":-5)", R"("start_ns":5.0)"), "floating point"},
      {transcript, replace(kTranscript, R"("segments":[)", R"("segments":{"a":1},"x":[)"), "expected a sequence"},
      {transcript, kTranscript + " x", "trailing characters"},
      {transcript, kTranscript + kTranscript, "trailing characters"},
      {transcript, "\"t1\"", "expected struct TimecodedTranscript"},
      {transcript, R"([1,"t1","s1","es","whisper.cpp",null,[],"a"])",
       "invalid length 8, expected struct TimecodedTranscript with 9 elements"},
      {segment, replace(kEditedSegment, R"("words":[],)", ""), "missing field `words`"},
      {segment, replace(kEditedSegment, R"("edited":true)", R"("edited":null)"), "invalid type: null"},
      {segment, R"(["g",0,1,"",[]])", "invalid length 5, expected struct TranscriptSegment with 7 elements"},
      {segment, R"(["g",0,1,"",[],false])", "invalid length 6, expected struct TranscriptSegment with 7 elements"},
      {segment, "7", "expected struct TranscriptSegment"},
      {word, R"({"text":"a","text":"a","start_ns":0,"end_ns":1})", "duplicate field `text`"},
      {word, R"(["a",0,1])", "invalid length 3, expected struct Word with 4 elements"},
      {word, R"(["a",0,1,null,5])", "trailing characters"},
      {word, R"({"text":"a","start_ns":0,"end_ns":1,"confidence":"0.9"})", "invalid type: string"},
      // cut suggestion
      {cut, replace(kCut, R"(,"accepted":false)", ""), "missing field `accepted`"},
      {cut, replace(kCut, R"("accepted":false)", R"("accepted":null)"), "invalid type: null"},
      {cut, replace(kCut, R"("confidence":0.9)", R"("confidence":null)"), "invalid type: null"},
      {cut, replace(kCut, R"("confidence":0.9)", R"("confidence":true)"), "invalid type: boolean"},
      {cut, replace(kCut, R"("FILLER")", R"("filler")"),
       "unknown variant `filler`, expected one of `SILENCE`, `FILLER`, `REPETITION`, `BAD_TAKE`, `MANUAL`, `OFF_TOPIC`"},
      {cut, replace(kCut, R"("range":{"start_ns":100,"end_ns":200},)", ""), "missing field `range`"},
      {cut, R"(["c1",[1,2],"SILENCE",null,"silero",0.5])", "invalid length 6, expected struct CutSuggestion with 7 elements"},
      {cut, "null", "expected struct CutSuggestion"},
      // clip candidate and its parts
      {candidate, replace(kCandidate, R"(,"claim_ids":[])", ""), "missing field `claim_ids`"},
      {candidate, replace(kCandidate, R"("claim_ids":[])", R"("claim_ids":null)"), "invalid type: null"},
      {candidate, replace(kCandidate, R"("status":"PROPOSED")", R"("status":"accepted")"),
       "unknown variant `accepted`, expected one of `PROPOSED`, `ACCEPTED`, `REJECTED`, `EDITED`, `MERGED`"},
      {candidate, replace(kCandidate, R"("status":"PROPOSED")", R"("status":{"ACCEPTED":1})"), ""},
      {candidate, replace(kCandidate, R"("status":"PROPOSED")", R"("status":{"ACCEPTED":null,"EDITED":null})"), ""},
      {candidate, replace(kCandidate, R"("rigor":90.0,)", ""), "missing field `rigor`"},
      {candidate, replace(kCandidate, R"(,"blocking":false}])", "}]"), "missing field `blocking`"},
      {candidate, replace(kCandidate, R"("handle_after_ns":0)", R"("handle_after_ns":0.5)"), "floating point"},
      {candidate, replace(kCandidate, R"("transcript_segment_ids":["g1","g2"])", R"("transcript_segment_ids":"g1")"),
       "expected a sequence"},
      {candidate, R"(["k1","s1"])", "invalid length 2, expected struct ClipCandidate with 17 elements"},
      {scores, "[1,2,3]", "invalid length 3, expected struct ClipScores with 4 elements"},
      {scores, "true", "expected struct ClipScores"},
      {safety, "[true]", "invalid length 1, expected struct EditorialSafety with 2 elements"},
      {safety, R"({"issues":[]})", "missing field `passed`"},
      {issue, R"(["R","m",null])", "invalid length 3, expected struct SafetyIssue with 4 elements"},
      {issue, "\"x\"", "expected struct SafetyIssue"},
      // export settings, job, validation
      {settings, replace(kSettings, R"("write_cover":true,)", ""), "missing field `write_cover`"},
      {settings, replace(kSettings, R"("crf":20)", R"("crf":256)"), "expected u8"},
      {settings, replace(kSettings, R"("crf":20)", R"("crf":-1)"), "expected u8"},
      {settings, replace(kSettings, R"("crf":20)", R"("crf":20.5)"), "floating point"},
      {settings, replace(kSettings, R"("VERTICAL9X16")", R"("VERTICAL_9X16")"), "unknown variant `VERTICAL_9X16`"},
      {settings, replace(kSettings, R"("VERTICAL9X16")", R"("vertical9x16")"), "unknown variant `vertical9x16`"},
      {settings, replace(kSettings, R"("write_srt":true)", R"("write_srt":null)"), "invalid type: null"},
      {settings, R"(["SQUARE1X1",1080,1080,30,20,128,48000,false,false,false,false])",
       "invalid length 11, expected struct ExportSettings with 12 elements"},
      {job, replace(kJob, R"({"id":"e1",)", "{"), "missing field `id`"},
      {job, replace(replace(kJob, R"("job_id":"j1",)", ""), R"("completed":false,)", ""), "missing field `job_id`"},
      {job, replace(kJob, R"("validation":)" + kValidation, R"("validation":{})"), "missing field `passed`"},
      {job, replace(kJob, R"("output_dir")", R"("settings":)" + kSettings + R"(,"output_dir")"),
       "duplicate field `settings`"},
      {job, replace(kJob, R"("REVISAR")", R"("revisar")"), "unknown variant `revisar`"},
      {job, replace(kJob, R"("edl_revision":3)", R"("edl_revision":4294967296)"), "expected u32"},
      {job, kJob + "]", "trailing characters"},
      {job, R"(["e1","j1","p1","d1",3,null])", "invalid length 6, expected struct ExportJob with 15 elements"},
      {job, "1", "expected struct ExportJob"},
      {validation, replace(kValidation, R"(,"warnings":[])", ""), "missing field `warnings`"},
      {validation, replace(kValidation, R"("failures":["El vídeo tiene un tramo negro."],)", ""),
       "missing field `failures`"},
      {validation, replace(kValidation, R"("black_frame_ranges":[{"start_ns":0,"end_ns":1000000000}],)", ""),
       "missing field `black_frame_ranges`"},
      {validation,
       replace(replace(kValidation, R"("video_codec":"h264",)", ""),
               R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)", ""),
       "missing field `video_codec`"},
      {validation, replace(kValidation, R"("video_codec")", R"("passed":false,"video_codec")"), "duplicate field `passed`"},
      {validation, replace(kValidation, R"("width":1080)", R"("width":1080.0)"), "floating point"},
      {validation, replace(kValidation, R"("width":1080)", R"("width":-1)"), "expected u32"},
      {validation, replace(kValidation, R"("width":1080)", R"("width":4294967296)"), "expected u32"},
      {validation, replace(kValidation, R"("passed":false)", R"("passed":null)"), "invalid type: null"},
      {validation, R"([true,"h264","yuv420p","aac",48000,1080,1920,30,1,1,0,true,[],null,"",1,[]])",
       "invalid length 17, expected struct ExportValidation with 18 elements"},
      {validation, "\"v\"", "expected struct ExportValidation"},
      // ingest report
      {ingest, replace(kIngest, R"("tracks_ok":1)", R"("tracks_ok":-1)"), "expected u32"},
      {ingest, replace(kIngest, R"("tracks_ok":1)", R"("tracks_ok":1.0)"), "floating point"},
      {ingest, replace(kIngest, R"("segments_checked":4)", R"("segments_checked":4294967296)"), "expected u32"},
      {ingest, replace(kIngest, R"("segments_missing":[])", R"("segments_missing":null)"), "invalid type: null"},
      {ingest, replace(kIngest, R"(,"passed":false)", ""), "missing field `passed`"},
      {ingest, replace(replace(kIngest, R"("session_id":"s1",)", ""), R"(,"passed":false)", ""),
       "missing field `session_id`"},
      {ingest, replace(kIngest, R"("duration_ms":1000.9999999999999)", R"("duration_ms":null)"), "invalid type: null"},
      {ingest, R"(["s1",1,1,[],[],[],null,null,5.0])", "invalid length 9, expected struct IngestReport with 10 elements"},
      {ingest, kIngest + " " + kIngest, "trailing characters"},
      {ingest, "[]", "invalid length 0, expected struct IngestReport with 10 elements"},
      {ingest, "false", "expected struct IngestReport"},
  };
  for (const auto& c : cases) {
    const std::string error = c.read(c.text);
    // Needed besides the next check, because a row with an empty expected part would match an
    // empty message, which is what a successful read gives.
    EXPECT_FALSE(error.empty()) << "read: " << c.text;
    // find with an empty part returns 0, so rows with "" ask only that the text is refused and
    // leave the wording open.
    EXPECT_NE(error.find(c.error), std::string::npos) << error << "\n  for: " << c.text;
  }
}

// The array form holds every value in declaration order, optional ones as null; a vocabulary may
// also be an object whose one key is its text, with null.
TEST(MediaRecordsArrays, ArrayAndOneKeyEnumForms) {
  // The null has to be there to hold the place of the confidence; the same array with three values
  // is refused above.
  auto word = json::from_text<Word>(R"(["hola",1,2,null])");
  ASSERT_TRUE(word) << word.error().text();
  EXPECT_FALSE(word->confidence);

  // Nested records may use the array form as well: the word is an array inside the segment's
  // array.
  auto segment = json::from_text<TranscriptSegment>(R"(["g",0,1,"hola",[["hola",0,1,0.5]],true,null])");
  ASSERT_TRUE(segment) << segment.error().text();
  EXPECT_TRUE(segment->edited);
  EXPECT_EQ(segment->words.at(0).confidence, 0.5f);

  // The reason is given as a one-key object and the range as a pair, in the middle of the array,
  // so the reader has to carry on correctly after each of them.
  auto cut = json::from_text<CutSuggestion>(R"(["c1",[1,2],{"SILENCE":null},null,"silero",0.5,true])");
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_EQ(cut->reason, CutReason::Silence);
  EXPECT_EQ(cut->range, (TimeRange{1, 2}));

  // Seventeen values, with scores, safety and its issue as nested arrays. The four scores are 1 to
  // 4, all different, so a swapped pair can be noticed; the last one is checked below.
  auto candidate = json::from_text<ClipCandidate>(
      R"(["k","s","t",[0,1],0,0,[],"","",[1,2,3,4],[false,[["R","m",null,true]]],"",1,"manual",)"
      R"({"EDITED":null},[],"2025"])");
  ASSERT_TRUE(candidate) << candidate.error().text();
  EXPECT_EQ(candidate->status, CandidateStatus::Edited);
  EXPECT_TRUE(candidate->editorial_safety.issues.at(0).blocking);
  EXPECT_FALSE(candidate->editorial_safety.issues.at(0).range);
  EXPECT_EQ(candidate->scores.narrative_autonomy, 4.0f);

  // Only the last of the five flags is true. If the reader were off by one position,
  // write_companion_text would not come out true.
  const std::string settings_array = R"([{"SQUARE1X1":null},1080,1080,30,0,128,48000,false,false,false,false,true])";
  auto settings = json::from_text<ExportSettings>(settings_array);
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->aspect, AspectPreset::Square1x1);
  EXPECT_TRUE(settings->write_companion_text);

  // Reuses the settings array as one element, so the one-key enum form is also read two levels
  // down.
  auto job = json::from_text<ExportJob>(R"(["e","j","p","d",0,null,)" + settings_array +
                                        R"(,"/o",null,{"BLOQUEADO":null},null,false,"2025",null])");
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->review_status_at_export, contracts::ReviewStatus::Bloqueado);

  auto validation =
      json::from_text<ExportValidation>(R"([true,"h264","yuv420p","",48000,1080,1920,30,1,1,0,true,[[0,5]],null,"",1,[],[]])");
  ASSERT_TRUE(validation) << validation.error().text();
  EXPECT_EQ(validation->black_frame_ranges, (std::vector<TimeRange>{{0, 5}}));

  // Null for the start offset and 3.5 for the end offset shows that null uses up its position. If
  // it were skipped, 3.5 would land in the wrong field.
  auto ingest = json::from_text<IngestReport>(R"(["s1",0,0,[],[],[],null,3.5,0,false])");
  ASSERT_TRUE(ingest) << ingest.error().text();
  EXPECT_EQ(ingest->av_offset_end_ms, 3.5);
}

// Export settings and a transcript arrive as command arguments and job parameters: the value
// reader takes the same forms and refuses the same faults.
TEST(MediaRecordsArrays, ValueReader) {
  auto settings = nlohmann::json::parse(kSettings);
  // The double braces make an object with one key and a null, the value counterpart of
  // {"HORIZONTAL16X9":null}.
  settings["aspect"] = {{"HORIZONTAL16X9", nullptr}};
  auto read = json::from_value<ExportSettings>(settings);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->aspect, AspectPreset::Horizontal16x9);
  // The parsed value holds 29.97 as a double, and narrowing it gives the same float as the
  // literal, so both readers agree.
  EXPECT_EQ(read->fps, 29.97f);

  struct Case {
    // A JSON pointer to the place to edit, such as /crf for the top-level key.
    std::string pointer;
    std::optional<nlohmann::json> value;  // none: the key is removed
    std::string error;
  };
  // std::nullopt and nullptr mean different things in these rows: the first removes the key, the
  // second sets it to JSON null. The number 20.0 is stored as a float and is refused for crf
  // although it is whole.
  const std::vector<Case> cases = {
      {"/write_cover", std::nullopt, "missing field `write_cover`"},
      {"/crf", 256, "expected u8"},
      {"/crf", 20.0, "floating point"},
      {"/aspect", "PORTRAIT_4X5", "unknown variant `PORTRAIT_4X5`"},
      {"/aspect", {{"PORTRAIT4X5", 1}}, ""},
      {"/burn_subtitles", nullptr, "invalid type: null"},
  };
  for (const auto& c : cases) {
    // Parsed anew for each case, so that one edit does not carry over into the next.
    auto v = nlohmann::json::parse(kSettings);
    json_checks::edit_at(v, c.pointer, c.value);
    const std::string error = value_error<ExportSettings>(v);
    EXPECT_FALSE(error.empty()) << c.pointer;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }

  // The defaulted `edited` stands before `speaker`: the array form needs all seven values, and a
  // short one is named by the values it held.
  EXPECT_NE(value_error<TranscriptSegment>(nlohmann::json::parse(R"(["g",0,1,"",[]])"))
                .find("invalid length 5, expected struct TranscriptSegment with 7 elements"),
            std::string::npos);
  // Too many values are also refused, but with other words than in text form, where the reader
  // stops after the last expected value and reports trailing characters.
  EXPECT_NE(value_error<TranscriptSegment>(nlohmann::json::parse(R"(["g",0,1,"",[],true,null,1])"))
                .find("invalid length 8, expected fewer elements in array"),
            std::string::npos);

  auto transcript = nlohmann::json::parse(kTranscript);
  // An empty error means the value reads. This is the baseline for the edits below, which pile up
  // on the same value.
  EXPECT_EQ(value_error<TimecodedTranscript>(transcript), "");
  json_checks::edit_at(transcript, "/segments/0/words/0/confidence", 1);
  EXPECT_EQ(json::from_value<TimecodedTranscript>(transcript)->segments[0].words[0].confidence, 1.0f);
  // This segment had `edited` set to true, so the false read below can only come from the default.
  json_checks::edit_at(transcript, "/segments/1/edited", std::nullopt);
  EXPECT_FALSE(json::from_value<TimecodedTranscript>(transcript)->segments[1].edited);
  // The two edits before this one leave the value readable, so the refusal is caused by the
  // missing required key alone.
  json_checks::edit_at(transcript, "/updated_at", std::nullopt);
  EXPECT_NE(value_error<TimecodedTranscript>(transcript).find("missing field `updated_at`"), std::string::npos);
}

// Copies are independent and equality compares every field, optional floats included.
TEST(MediaRecordsArrays, CopyAndEquality) {
  const auto source = *json::from_text<TimecodedTranscript>(kTranscript);
  auto copy = source;
  EXPECT_TRUE(copy == source);
  // The change sits deep in nested lists, so a copy that shared its segments or words would change
  // the source too, and the lines below would catch it.
  copy.segments[0].words[0].confidence.reset();
  EXPECT_FALSE(copy == source);
  EXPECT_EQ(source.segments[0].words[0].confidence, 0.9f);
  // Makes the two equal again, so the next difference rests on `edited` alone.
  copy = source;
  copy.segments[1].edited = false;
  EXPECT_FALSE(copy == source);

  const auto validation = *json::from_text<ExportValidation>(kValidation);
  auto changed = validation;
  changed.failures.clear();
  EXPECT_EQ(validation.failures.size(), 1u);
  EXPECT_FALSE(changed == validation);

  auto candidate = *json::from_text<ClipCandidate>(kCandidate);
  auto other = candidate;
  // The range goes from none to one from 0 to 0. Equality has to tell an empty optional from a
  // range whose fields are all zero.
  other.editorial_safety.issues[1].range = TimeRange{0, 0};
  EXPECT_FALSE(other == candidate);
}

}  // namespace

}  // namespace media_records_test
