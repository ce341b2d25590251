// Transcripts, clip candidates and export jobs stored through the record store of a real data
// directory and read back through their "store." commands.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "contracts/media_records.hpp"
#include "core/store/stored_media.hpp"
#include "core/tests/commands_fixture.hpp"

namespace commands_media_test {

namespace {

using commands_test::CommandsTest;
using contracts::ErrorCode;
using nlohmann::json;
namespace media = contracts::media;

// Builds one segment of one second for each text, laid end to end. Two texts give the ranges 0 to
// 1 s and 1 to 2 s, and an empty list gives a transcript without segments.
media::TimecodedTranscript transcript(std::string id, std::string session, std::vector<std::string> texts) {
  media::TimecodedTranscript t;
  t.id = std::move(id);
  t.session_id = std::move(session);
  t.language = "es";
  t.engine = "whisper.cpp";
  std::int64_t at = 0;
  for (auto& text : texts) {
    media::TranscriptSegment s;
    // The start time makes the id unique within the transcript: t1-0, then t1-1000000000.
    s.id = t.id + "-" + std::to_string(at);
    s.start_ns = at;
    s.end_ns = at + 1'000'000'000;
    // The text is copied into the first word before the next line moves it into the segment;
    // swapping the two lines would leave that word empty. The second word has no confidence, which
    // tests the null form.
    s.words = {{text, at, at + 500'000'000, 0.9f}, {"ya", at + 500'000'000, s.end_ns, std::nullopt}};
    s.text = std::move(text);
    t.segments.push_back(std::move(s));
    at += 1'000'000'000;
  }
  t.created_at = t.updated_at = "2025-01-01T00:00:00Z";
  return t;
}

// Builds a candidate with scores, one safety issue and no claim ids. Only the id, the session and
// the status vary, the last two being the columns the lists filter by.
media::ClipCandidate candidate(std::string id, std::string session, media::CandidateStatus status) {
  media::ClipCandidate c;
  c.id = std::move(id);
  c.session_id = std::move(session);
  c.title = "Clip manual";
  c.range = {0, 30'000'000'000};
  c.scores = {85, 70, 90, 60};
  c.editorial_safety = {true, {{"LONG_CLIP", "El clip es largo.", std::nullopt, false}}};
  c.confidence = 0.85f;
  c.proposed_by = "manual";
  c.status = status;
  c.created_at = "2025-01-01T00:00:00Z";
  return c;
}

// Builds an export job that has not finished: no output file, no validation and no finishing time.
// The batch is optional because a job may be exported alone.
media::ExportJob export_job(std::string id, std::string piece, std::optional<std::string> batch) {
  media::ExportJob j;
  j.id = std::move(id);
  // Built from the field and not from the parameter, which has just been moved from.
  j.job_id = "job-" + j.id;
  j.piece_id = std::move(piece);
  j.edl_id = "edl1";
  j.edl_revision = 2;
  j.batch_id = std::move(batch);
  // The settings are filled by position, so a change in the order of that type's fields would
  // silently shift the row of booleans here.
  j.settings = {media::AspectPreset::Vertical9x16, 1080, 1920, 29.97f, 20, 128, 48000, false, true, true, false, false};
  j.output_dir = "/x/exportaciones/" + j.id;
  j.review_status_at_export = contracts::ReviewStatus::Verificado;
  j.created_at = "2025-01-01T00:00:00Z";
  return j;
}

// Holds the checks that the three record types share: a filter by a column that is not a key, and
// a stored row that does not decode.
class MediaReads : public CommandsTest {
 protected:
  template <class T>
  void put(const T& record) {
    auto st = ctx_->store->put(record);
    ASSERT_TRUE(st) << st.error().display() << " " << st.error().detail.value_or("");
  }
  // The ids of a list answer, in order.
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r["id"].get<std::string>());
    return out;
  }
  // The table is passed separately because its name can differ from the command's: store.exports
  // reads export_jobs.
  void expect_undeclared_key(const char* command, const std::string& table, const char* key) {
    auto e = err(command, {{"key", key}, {"value", "x"}});
    EXPECT_EQ(e.code, ErrorCode::Internal) << command << " " << key;
    EXPECT_EQ(e.detail.value_or(""), "clave no indexada en " + table + ": " + key);
  }
  // A row that does not decode fails its own read and every list that includes it.
  void expect_damaged(const std::vector<std::pair<const char*, json>>& calls, const std::string& table,
                      const std::string& reader_text) {
    // Each call must fail with the same code and message. The detail starts with the table's name,
    // and the reader's own text may stand anywhere after it.
    for (const auto& [name, args] : calls) {
      auto e = err(name, args);
      EXPECT_EQ(e.code, ErrorCode::Integrity) << name;
      EXPECT_EQ(e.message, "Un registro guardado no tiene el formato esperado.");
      const std::string detail = e.detail.value_or("");
      EXPECT_EQ(detail.rfind(table + ": ", 0), 0u) << detail;
      EXPECT_NE(detail.find(reader_text), std::string::npos) << detail;
    }
  }
};

TEST_F(MediaReads, TranscriptsBySessionWithWidenedConfidence) {
  // The empty text in the middle checks that a segment without words to show is kept and not
  // dropped.
  const auto first = transcript("t1", "s1", {"Hola", "", "mundo"});
  put(first);
  put(transcript("t2", "s2", {}));
  put(transcript("t3", "", {"vacío"}));

  json one = ok("store.transcript", {{"id", "t1"}});
  EXPECT_EQ(one, contracts::json::to_value(first));
  // The confidence is a float widened to a double, so 0.9f reads as 0.8999999761581421.
  EXPECT_EQ(one["segments"][0]["words"][0]["confidence"].get<double>(), 0.8999999761581421);
  EXPECT_TRUE(one["segments"][0]["words"][1]["confidence"].is_null());
  EXPECT_TRUE(one["model"].is_null());
  EXPECT_TRUE(one["segments"][0]["speaker"].is_null());
  EXPECT_EQ(one["segments"][0]["edited"], false);

  EXPECT_EQ(ids(ok("store.transcripts", {{"key", "session_id"}, {"value", "s1"}})), std::vector<std::string>{"t1"});
  // An empty session is an ordinary value and can be filtered for; t3 was stored with one.
  EXPECT_EQ(ids(ok("store.transcripts", {{"key", "session_id"}, {"value", ""}})), std::vector<std::string>{"t3"});
  EXPECT_EQ(ok("store.transcripts", {{"key", "session_id"}, {"value", "s9"}}), json::array());
  EXPECT_EQ(ok("store.transcripts").size(), 3u);
  EXPECT_EQ(ok("store.transcripts", {{"limit", 1}}).size(), 1u);

  // A changed session moves the transcript; one row, one search entry.
  auto moved = first;
  moved.session_id = "s2";
  // Storing the same id again replaces the row and its key column. Session s1 is left with none,
  // and s2 now holds both t2 and t1.
  put(moved);
  EXPECT_EQ(ok("store.transcripts", {{"key", "session_id"}, {"value", "s1"}}), json::array());
  EXPECT_EQ(ids(ok("store.transcripts", {{"key", "session_id"}, {"value", "s2"}})).size(), 2u);

  // Key names are case-sensitive, and even the id is not accepted as a filter.
  for (const char* key : {"language", "id", "Session_id"}) expect_undeclared_key("store.transcripts", "transcripts", key);
  auto missing = err("store.transcript", {{"id", "nada"}});
  EXPECT_EQ(missing.code, ErrorCode::NotFound);
  EXPECT_EQ(missing.message, "No se ha encontrado: transcript");
  expect_invalid_args("store.transcript", json::object());

  // The text is a valid transcript followed by a stray " x", so the reader has to check that
  // nothing comes after the closing brace.
  sql("INSERT INTO transcripts(id, session_id, data, created_at, updated_at) VALUES ('roto', 's5', '" +
      contracts::json::to_text(transcript("roto", "s5", {"a"})) + " x', '2024-01-01', '2024-01-01')");
  expect_damaged({{"store.transcript", {{"id", "roto"}}},
                  {"store.transcripts", nullptr},
                  {"store.transcripts", {{"key", "session_id"}, {"value", "s5"}}}},
                 "transcripts", "trailing characters");
}

TEST_F(MediaReads, TranscriptSearchEntryOutsideEveryProject) {
  // The segments are joined with one space and nothing is trimmed. The empty one therefore leaves
  // two spaces in a row, and the outer blanks stay, giving " Vacuna  gripe ".
  const auto t = transcript("t1", "s1", {" Vacuna", "", "gripe "});
  EXPECT_EQ(core::store::Stored<media::TimecodedTranscript>::search(t),
            (core::store::SearchDoc{"Transcripción", " Vacuna  gripe ", std::nullopt}));
  EXPECT_EQ(core::store::Stored<media::TimecodedTranscript>::search(transcript("t0", "s", {}))->body, "");
  put(t);
  // Stored a second time to check that the search entry is replaced: the query below must count t1
  // once.
  put(t);
  put(transcript("t2", "s2", {}));
  json project = ok("projects.create", {{"name", "Transcripciones"}});

  json hits = ok("search.query", {{"query", "transcripcion"}, {"entity_types", {"transcript"}}});
  // Two hits are expected, t1 and t2. The second has no segments and an empty body, so it is found
  // by its title alone. The query has no accent while the title has one, so accents do not matter.
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) {
    EXPECT_EQ(h["title"], "Transcripción");
    EXPECT_TRUE(h["project_id"].is_null());
  }
  EXPECT_EQ(ok("search.query", {{"query", "Transcripción"}, {"entity_types", {"transcript"}}}).size(), 2u);
  json by_body = ok("search.query", {{"query", "gripe"}});
  // Only t1 contains this word, which shows that the spoken text is searched as well as the title.
  ASSERT_EQ(by_body.size(), 1u);
  EXPECT_EQ(by_body[0]["entity_id"], "t1");
  // Limited to a project, no transcript is found.
  json in_project = ok("search.query", {{"query", "transcripcion"}, {"project_id", project["id"]}});
  // A transcript's entry carries no project, so a search limited to one cannot return it. The loop
  // looks at the type of each hit instead of expecting an empty list, since other records of the
  // project may match.
  for (const auto& h : in_project) EXPECT_NE(h["entity_type"], "transcript");
}

// Follows a candidate through a change of status and checks that the filters see the new value at
// once.
TEST_F(MediaReads, ClipCandidatesBySessionAndStatus) {
  auto c1 = candidate("c1", "s1", media::CandidateStatus::Proposed);
  put(c1);
  put(candidate("c2", "s1", media::CandidateStatus::Accepted));
  put(candidate("c3", "s2", media::CandidateStatus::Proposed));

  json one = ok("store.clip_candidate", {{"id", "c1"}});
  EXPECT_EQ(one, contracts::json::to_value(c1));
  EXPECT_EQ(one["confidence"].get<double>(), 0.8500000238418579);
  EXPECT_EQ(one["scores"]["hook"].get<double>(), 85.0);
  EXPECT_TRUE(one["editorial_safety"]["issues"][0]["range"].is_null());
  EXPECT_EQ(one["claim_ids"], json::array());
  EXPECT_EQ(one["status"], "PROPOSED");

  // Sorts the ids because the order of records stored moments apart is not what is being tested.
  auto list = [&](const char* key, const char* value) {
    auto r = ids(ok("store.clip_candidates", {{"key", key}, {"value", value}}));
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ(list("session_id", "s1"), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(list("status", "ACCEPTED"), std::vector<std::string>{"c2"});
  // The key column holds the bare upper-case word. Neither the lower-case form nor the word with
  // its JSON quotes matches.
  EXPECT_EQ(list("status", "accepted"), std::vector<std::string>{});
  EXPECT_EQ(list("status", "\"ACCEPTED\""), std::vector<std::string>{});

  // A new status replaces the key column.
  c1.status = media::CandidateStatus::Accepted;
  put(c1);
  // After the second write c1 is listed under its new status and is gone from the old one, so the
  // key column is rewritten together with the text.
  EXPECT_EQ(list("status", "ACCEPTED"), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(list("status", "PROPOSED"), std::vector<std::string>{"c3"});

  // Although created_at is a column of the table, it is not offered as a filter key.
  for (const char* key : {"title", "created_at"}) expect_undeclared_key("store.clip_candidates", "clip_candidates", key);
  EXPECT_EQ(err("store.clip_candidate", {{"id", "nada"}}).message, "No se ha encontrado: clip_candidate");

  auto damaged = json::parse(contracts::json::to_text(candidate("roto", "s3", media::CandidateStatus::Edited)));
  // Removing one field leaves valid JSON. A missing list is treated as damage and is not read as
  // an empty one.
  damaged.erase("claim_ids");
  sql("INSERT INTO clip_candidates(id, session_id, status, data, created_at, updated_at) VALUES ('roto', 's3', "
      "'EDITED', '" + damaged.dump() + "', '2024-01-01', '2024-01-01')");
  expect_damaged({{"store.clip_candidate", {{"id", "roto"}}},
                  {"store.clip_candidates", {{"key", "status"}, {"value", "EDITED"}}},
                  {"store.clip_candidates", nullptr}},
                 "clip_candidates", "missing field `claim_ids`");
}

// Stores one job alone and two in a batch, one of them complete with its validation, so the
// optional fields are read both as null and filled.
TEST_F(MediaReads, ExportJobsByPieceAndBatch) {
  const auto alone = export_job("e1", "p1", std::nullopt);
  put(alone);
  auto batched = export_job("e2", "p1", "b1");
  media::ExportValidation v;
  v.passed = true;
  v.video_codec = "h264";
  v.pixel_format = "yuv420p";
  v.fps = 29.97f;
  v.duration_ms = 3000.5;
  v.black_frame_ranges = {{0, 1'000'000'000}};
  v.sha256 = std::string(64, 'a');
  // The validation is copied into the job, so its fields must be set before this line.
  batched.validation = v;
  batched.output_file = "/x/exportaciones/e2/video.mp4";
  batched.completed = true;
  batched.finished_at = "2025-01-01T00:05:00Z";
  put(batched);
  put(export_job("e3", "p2", "b1"));

  json one = ok("store.export", {{"id", "e1"}});
  EXPECT_EQ(one, contracts::json::to_value(alone));
  for (const char* key : {"batch_id", "output_file", "validation", "finished_at"}) {
    // The key is tested before it is read, because indexing a json object that is not const
    // inserts a null for a missing key. Without the first half, an absent field would pass as
    // null.
    EXPECT_TRUE(one.contains(key) && one[key].is_null()) << key;
  }
  EXPECT_EQ(one["settings"]["fps"].get<double>(), 29.969999313354492);
  EXPECT_EQ(one["settings"]["aspect"], "VERTICAL9X16");
  EXPECT_EQ(one["review_status_at_export"], "VERIFICADO");
  json two = ok("store.export", {{"id", "e2"}});
  EXPECT_EQ(two["validation"]["fps"].get<double>(), 29.969999313354492);
  // A measurement that was not taken stays null inside a validation that is otherwise filled.
  EXPECT_TRUE(two["validation"]["max_true_peak_db"].is_null());
  EXPECT_EQ(two["validation"]["black_frame_ranges"], json::parse(R"([{"end_ns":1000000000,"start_ns":0}])"));

  auto list = [&](const char* key, const char* value) {
    auto r = ids(ok("store.exports", {{"key", key}, {"value", value}}));
    std::sort(r.begin(), r.end());
    return r;
  };
  // Jobs e1 and e2 share a piece while e2 and e3 share a batch, so a filter that used the wrong
  // column would return the wrong pair.
  EXPECT_EQ(list("piece_id", "p1"), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(list("batch_id", "b1"), (std::vector<std::string>{"e2", "e3"}));
  // A job without a batch is never found by batch, whatever the value.
  for (const char* value : {"", "null", "NULL"}) EXPECT_EQ(list("batch_id", value), std::vector<std::string>{});

  for (const char* key : {"completed", "edl_id"}) expect_undeclared_key("store.exports", "export_jobs", key);
  EXPECT_EQ(err("store.export", {{"id", "nada"}}).message, "No se ha encontrado: export");

  // A frame rate that is not finite is written as null, which no longer reads: the store refuses
  // to write it, and a row that holds such a text anyway fails every read that meets it.
  auto broken = export_job("e4", "p3", std::nullopt);
  broken.settings.fps = std::numeric_limits<float>::quiet_NaN();
  // The put is called directly because the fixture's helper expects success. The NotFound check
  // below shows that the refused job left no row.
  auto refused = ctx_->store->put(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(err("store.export", {{"id", "e4"}}).code, ErrorCode::NotFound);
  const std::string broken_text = contracts::json::to_text(broken);
  // Confirms that the text really holds the null before it is inserted; otherwise the damaged-row
  // checks below would prove nothing about the frame rate.
  ASSERT_NE(broken_text.find(R"("fps":null)"), std::string::npos);
  sql("INSERT INTO export_jobs(id, piece_id, batch_id, data, created_at, updated_at) VALUES ('e4', 'p3', NULL, '" +
      broken_text + "', '2024-01-01', '2024-01-01')");
  expect_damaged({{"store.export", {{"id", "e4"}}},
                  {"store.exports", {{"key", "piece_id"}, {"value", "p3"}}},
                  {"store.exports", nullptr}},
                 "export_jobs", "null");
  // The broken row belongs to p3, so a list limited to p2 does not meet it and still answers.
  EXPECT_EQ(list("piece_id", "p2"), std::vector<std::string>{"e3"});
}

}  // namespace

}  // namespace commands_media_test
