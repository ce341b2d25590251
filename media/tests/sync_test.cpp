/*
 * Checks the reader of sync.json, which carries the clock drift measured for each track. The
 * reader accepts an object with named fields or an array in field order, and fills in defaults for
 * what is absent. Anything malformed refuses the file as a whole. The last test links both sides:
 * it writes a file with the capture engine's own types and reads it back with the media types.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "capture/drift/drift.hpp"
#include "contracts/json/dialect.hpp"
#include "media/sync/sync.hpp"

namespace sync_test {

using media::sync::read;

TEST(SyncFile, EmptyFormsAndDefaults) {
  // White space around the value is allowed, and an empty object or array is a complete file with
  // defaults.
  for (const char* text : {"{}", "[]", " \n{}\n\n", "[0]"}) {
    auto s = read(text);
    ASSERT_TRUE(s) << text << ": " << s.error().log_text();
    EXPECT_EQ(s->schema_version, 0u);
    EXPECT_TRUE(s->tracks.empty());
  }
  // The track id alone is enough for an entry; the other fields equal those of a default-built
  // one.
  auto only_id = read(R"({"tracks":[{"track_id":"mic"}]})");
  ASSERT_TRUE(only_id);
  ASSERT_EQ(only_id->tracks.size(), 1u);
  EXPECT_EQ(only_id->tracks[0], media::sync::TrackSync{"mic"});
  // An entry in array form may stop early: the last two fields are absent here. The whole number
  // 12 is accepted for a decimal field.
  auto positional = read(R"([7,[["mic",true,3,600.5,12]]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->schema_version, 7u);
  EXPECT_EQ(positional->tracks[0].drift_ppm, 12.0);
  EXPECT_EQ(positional->tracks[0].span_s, 600.5);
  // The largest value that fits 32 bits; the next one is among the refused cases.
  EXPECT_EQ(read(R"({"schema_version":4294967295})")->schema_version, 4294967295u);
}

TEST(SyncFile, RefusedWhole) {
  // Types are strict: points must be written as a whole number, so even 3.0 fails, reliable must
  // be a boolean, and drift accepts neither null nor text. Extra array elements are refused,
  // whereas extra keys in an object are not.
  const char* cases[] = {
      "",                                                        // empty file
      "\xEF\xBB\xBF{}",                                          // byte-order mark
      "{} {}",                                                   // a second value
      "{}x",                                                     // trailing text
      "7",                                                       // neither object nor array
      R"({"tracks":null})",                                      // tracks not an array
      R"({"tracks":[{"track_id":"a"},{"reliable":true}]})",      // an entry without track_id
      R"({"tracks":[],"tracks":[]})",                            // repeated key
      R"({"tracks":[{"track_id":"a","span_s":1,"span_s":2}]})",  // repeated key inside an entry
      R"({"tracks":[{"track_id":"a","points":3.0}]})",
      R"({"tracks":[{"track_id":"a","points":-1}]})",
      R"({"tracks":[{"track_id":"a","reliable":1}]})",
      R"({"tracks":[{"track_id":"a","drift_ppm":null}]})",
      R"({"tracks":[{"track_id":"a","drift_ppm":"NaN"}]})",
      R"({"schema_version":-1})",
      R"({"schema_version":1.5})",
      R"({"schema_version":4294967296})",
      R"([1,[],3])",
  };
  for (const char* text : cases) EXPECT_FALSE(read(text)) << text;
}

TEST(SyncFile, ReadsWhatTheCaptureEngineWrites) {
  capture::drift::SessionSync written;
  written.schema_version = 1;
  // This field and updated_at are set so that the text carries more than the schema version and
  // tracks compared below.
  written.session_id = "s1";
  written.updated_at = "2026-01-01T00:00:00Z";
  capture::drift::TrackSync mic;
  mic.track_id = "mic";
  mic.reliable = true;
  mic.points = 12;
  mic.span_s = 600;
  mic.drift_ppm = 50;
  mic.initial_offset_ms = 3.5;
  mic.residual_rms_ms = 0.25;
  written.tracks.push_back(mic);
  const std::string text = contracts::json::to_text(written);
  auto got = read(text);
  ASSERT_TRUE(got) << got.error().log_text() << "\n" << text;
  EXPECT_EQ(got->schema_version, 1u);
  ASSERT_EQ(got->tracks.size(), 1u);
  // All seven track fields must survive, which fails if writer and reader disagree on a key name.
  EXPECT_EQ(got->tracks[0], (media::sync::TrackSync{"mic", true, 12, 600, 50, 3.5, 0.25}));
  // Unknown keys are skipped together with their nested values, so the writer can add fields
  // without breaking this reader.
  EXPECT_EQ(read(R"({"tracks":[{"track_id":"a","drift_ppm":12,"kind":"MICROPHONE","extra":{"x":[1]}}]})")->tracks[0].drift_ppm, 12.0);
}

}  // namespace sync_test
