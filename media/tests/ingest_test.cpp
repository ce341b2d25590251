/*
 * Runs the ingest on recordings that are whole, damaged, without sound or made of click logs, and
 * compares its report, progress and stored state with exact expectations. The fixture renders one
 * 8 s session per test; clone copies its folder and record under a new id and applies the damage,
 * and run ingests that id. The ingest gets the session by id from the store, so a record has to be
 * put there first. Where the tool calls matter, a ToolLog that lives during the run records them
 * or makes them fail.
 */
#include <functional>

#include <gtest/gtest.h>

#include "core/projects/default_project.hpp"
#include "core/proc/files.hpp"
#include "media/fixtures/fixtures.hpp"
#include "media/ingest/ingest.hpp"
#include "media/state/state.hpp"
#include "media/tests/media_fixture.hpp"

namespace ingest_test {

using namespace media_test;
using contracts::media::IngestReport;

// The base session has two tracks, camera first and microphone second, of four 2 s files each. The
// cases below rely on that order when they index the tracks.
class Ingest : public ContextTest {
 protected:
  void SetUp() override {
    // Builds the context that tone_session renders into, so it must come first.
    ContextTest::SetUp();
    auto s = tone_session("Base", 8, false);
    ASSERT_TRUE(s) << s.error().log_text();
    base_ = *s;
  }

  // A copy of the fixture's folder and record under a new id, changed by `damage`.
  RecordingSession clone(const std::string& id, const std::function<void(RecordingSession&, const fs::path&)>& damage) {
    const fs::path dir = root() / "copias" / id;
    // The copy creates the session folder itself, but not the folders above it.
    fs::create_directories(dir.parent_path());
    fs::copy(base_.root_dir, dir, fs::copy_options::recursive);
    RecordingSession s = base_;
    s.id = id;
    // The record must point at the copy, or the damage done there would go unseen.
    s.root_dir = dir.string();
    // Runs before put, so that changes to the record reach the store along with those made on
    // disk.
    damage(s, dir);
    EXPECT_TRUE(ctx().store->put(s));
    return s;
  }

  IngestReport run(const std::string& id) {
    RecordingSink sink;
    auto r = media::ingest::ingest(ctx(), id, sink);
    EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error().log_text());
    // A failed ingest gives an empty report, so the caller's checks can go on without reading a
    // value that is not there.
    return r ? *r : IngestReport{};
  }

  RecordingSession base_;
};

TEST_F(Ingest, DamageTable) {
  // Inverts one byte and keeps the size, so the content no longer fits the recorded hash. The file
  // must be longer than 5000 bytes.
  auto flip = [](const fs::path& f) {
    std::string bytes = read_file(f);
    bytes[5000] = static_cast<char>(bytes[5000] ^ 0xFF);
    write_file(f, bytes);
  };
  struct Case {
    std::string id;
    std::function<void(RecordingSession&, const fs::path&)> damage;
    // One bad file takes its whole track out of this count, so damage to one of the two tracks
    // leaves 1.
    std::uint32_t tracks_ok;
    std::vector<std::string> mismatch, missing, unreadable;
  };
  const std::vector<Case> cases = {
      {"intacta", [](RecordingSession&, const fs::path&) {}, 2, {}, {}, {}},
      {"hash", [&](RecordingSession&, const fs::path& d) { flip(d / "camara/seg_000001.mkv"); }, 1,
       {"camara/seg_000001.mkv"}, {}, {}},
      {"ausente", [](RecordingSession&, const fs::path& d) { fs::remove(d / "microfono/seg_000002.mka"); }, 1, {},
       {"microfono/seg_000002.mka"}, {}},
      {"carpeta",
       [](RecordingSession&, const fs::path& d) {
         fs::remove(d / "camara/seg_000000.mkv");
         // A folder under the file's name counts as missing, although the path exists.
         fs::create_directory(d / "camara/seg_000000.mkv");
       },
       1, {}, {"camara/seg_000000.mkv"}, {}},
      {"mayusculas",
       [](RecordingSession& s, const fs::path&) {
         for (auto& c : s.tracks[0].segments) {
           // Hex hashes must match whatever their case. The cast is needed because toupper is
           // undefined for negative char values.
           for (auto& ch : c.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         }
         // An empty hash means there is nothing to compare, not a mismatch.
         s.tracks[1].segments[1].sha256.clear();
       },
       2, {}, {}, {}},
      {"ilegible",
       [](RecordingSession& s, const fs::path& d) {
         std::string noise(40000, '\0');
         // The formula gives the same noise in each run; it begins with a zero byte, so the file
         // does not start as Matroska does.
         for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
         write_file(d / "camara/seg_000002.mkv", noise);
         // Without a recorded hash there is no mismatch to report, so the reading has to catch
         // this file.
         s.tracks[0].segments[2].sha256.clear();
       },
       1, {}, {}, {"camara/seg_000002.mkv"}},
      {"truncado",
       [](RecordingSession& s, const fs::path& d) {
         fs::resize_file(d / "camara/seg_000003.mkv", 20000);
         // With no hash to compare, a file cut short still counts as readable, and the case
         // passes.
         s.tracks[0].segments[3].sha256.clear();
       },
       2, {}, {}, {}},
  };
  for (const auto& c : cases) {
    clone(c.id, c.damage);
    const auto r = run(c.id);
    EXPECT_EQ(r.tracks_ok, c.tracks_ok) << c.id;
    // Two tracks of four files; missing and unreadable ones are counted as well.
    EXPECT_EQ(r.segments_checked, 8u) << c.id;
    EXPECT_EQ(r.segments_hash_mismatch, c.mismatch) << c.id;
    EXPECT_EQ(r.segments_missing, c.missing) << c.id;
    EXPECT_EQ(r.segments_unreadable, c.unreadable) << c.id;
    EXPECT_EQ(r.passed, c.mismatch.empty() && c.missing.empty() && c.unreadable.empty()) << c.id;
    EXPECT_EQ(r.duration_ms, 8000.0);
    EXPECT_EQ(r.av_offset_start_ms, 0.0) << c.id;
    auto stored = media::state::get<IngestReport>(ctx(), c.id, media::state::StateColumn::Ingest);
    // Two levels: the read succeeded, and the state holds a report.
    ASSERT_TRUE(stored && *stored) << c.id;
    EXPECT_EQ(**stored, r) << c.id;
  }
  // Without sync data both real ends are measured: the microphone's files end on the first
  // packet at or after each boundary, a few tens of milliseconds either way.
  const auto r = run("intacta");
  ASSERT_TRUE(r.av_offset_end_ms);
  EXPECT_NEAR(*r.av_offset_end_ms, 0.0, 60.0);
}

TEST_F(Ingest, StreamEntryOnceAndOffsetsFromDrift) {
  clone("flujo", [](RecordingSession&, const fs::path&) {});
  {
    // A call is logged before the hook runs, so failed ones are recorded too. The hook ends reads
    // to the null output with status 1 and lets other calls through. The block's end destroys the
    // log, which removes the hook before the next run.
    ToolLog log("case \"$*\" in *\"-f null -\"*) exit 1;; esac");
    const auto r = run("flujo");
    EXPECT_EQ(r.tracks_ok, 0u);
    // Both tracks lose their ok, yet the list has a single entry, for the camera's stream.
    EXPECT_EQ(r.segments_unreadable, std::vector<std::string>{"camara/(flujo)"});
    EXPECT_FALSE(r.passed);
    const auto reads = log.calls_of("ffmpeg");
    ASSERT_EQ(reads.size(), 2u);
    // -xerror turns a read error into a failed exit, and -safe 0 lets the list name absolute
    // paths.
    const std::vector<std::string> head{"-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-xerror",
                                        "-protocol_whitelist", "file,pipe", "-f", "concat", "-safe", "0", "-i"};
    EXPECT_EQ(std::vector<std::string>(reads[0].args.begin(), reads[0].args.begin() + 13), head);
    EXPECT_EQ(fs::path(reads[0].args[13]).filename().string(), base_.tracks[0].id + ".ffconcat");
    // Copying to the null output reads the packets without decoding them.
    EXPECT_EQ(std::vector<std::string>(reads[0].args.begin() + 14, reads[0].args.end()),
              (std::vector<std::string>{"-map", "0", "-c", "copy", "-f", "null", "-"}));
    EXPECT_EQ(log.calls_of("ffprobe").size(), 10u);  // every segment probed (all readable), then both ends measured
  }
  clone("deriva", [&](RecordingSession& s, const fs::path& d) {
    // The sound now starts at 1.25 s and the video at 0, so the start offset, audio minus video,
    // is 1250 ms.
    s.tracks[1].segments[0].start_ns = 1'250'000'000;
    // Drift is span times rate: 600 s at 100 ppm is 60 ms. The video's 25000 ppm would be 15 s, so
    // counting it by mistake could not go unnoticed.
    write_file(d / "sync.json", R"({"tracks":[{"track_id":")" + base_.tracks[1].id +
                                     R"(","reliable":true,"span_s":600,"drift_ppm":100},{"track_id":")" +
                                     base_.tracks[0].id + R"(","reliable":true,"span_s":600,"drift_ppm":25000}]})");
  });
  {
    ToolLog log;
    const auto r = run("deriva");
    EXPECT_EQ(r.av_offset_start_ms, 1250.0);
    EXPECT_EQ(r.av_offset_end_ms, 1310.0);  // + 60 ms of audio drift, the video's counts as 0
    // With reliable drift the end offset is calculated instead of measured, and a stream that
    // reads through needs no probing of its segments.
    EXPECT_TRUE(log.calls_of("ffprobe").empty());
  }
  // The microphone is last, so this drops the sound from the record while its files stay on disk.
  // With no sound there is no offset to give, and that is not a failure.
  clone("sin-audio", [](RecordingSession& s, const fs::path&) { s.tracks.pop_back(); });
  const auto r = run("sin-audio");
  EXPECT_FALSE(r.av_offset_start_ms);
  EXPECT_FALSE(r.av_offset_end_ms);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.tracks_ok, 1u);
}

TEST_F(Ingest, ClicksTracksProgressAndCancellation) {
  // 40 click-log segments: no read-through, progress every 16 visited segments.
  auto s = session("clics", root() / "clics", {track("k", TrackKind::Clicks, "clics", {}), track("vacia", TrackKind::Camera, "cam", {})});
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::string name = "c" + std::to_string(i) + ".jsonl";
    write_file(root() / "clics" / "clics" / name, "{}\n");
    // The hash is taken from the file just written, so these segments pass the check.
    s.tracks[0].segments.push_back(segment(i, name, i, i + 1, *core::proc::sha256_file(root() / "clics" / "clics" / name)));
  }
  ASSERT_TRUE(ctx().store->put(s));
  RecordingSink sink;
  auto r = media::ingest::ingest(ctx(), "clics", sink);
  ASSERT_TRUE(r) << r.error().log_text();
  EXPECT_EQ(r->tracks_ok, 1u);  // the empty camera never counts
  EXPECT_TRUE(r->passed);
  EXPECT_EQ(r->duration_ms, 0.0);
  ASSERT_EQ(sink.reports.size(), 4u);
  // The check fills the first 0.8 of the progress: 16 of 40 segments give 0.32 and 32 give 0.64.
  // The last 8 bring no report of their own.
  EXPECT_FLOAT_EQ(*sink.reports[0].first, 0.32f);
  EXPECT_EQ(sink.reports[0].second, "Comprobando integridad de los originales");
  EXPECT_FLOAT_EQ(*sink.reports[1].first, 0.64f);
  EXPECT_EQ(sink.reports[2], (std::pair<std::optional<float>, std::string>{0.9f, "Midiendo desfase entre audio y vídeo"}));
  EXPECT_EQ(sink.reports[3], (std::pair<std::optional<float>, std::string>{1.0f, "Ingesta terminada"}));

  // Cancelled after the first report: nothing stored over the earlier report, no work folder left.
  RecordingSink cancel;
  // The sink requests the stop inside its first report, after 16 segments, so the ingest is
  // cancelled partway through the check.
  cancel.cancel_after = 1;
  auto c = media::ingest::ingest(ctx(), "clics", cancel);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), contracts::AppError::cancelled());
  EXPECT_EQ(media::state::get<IngestReport>(ctx(), "clics", media::state::StateColumn::Ingest)->value(), *r);
  const fs::path derived = ctx().paths->cache_dir / "sesiones" / "clics" / "derivados";
  // is_empty throws on a missing path, so the folder itself has to be there with nothing in it.
  EXPECT_TRUE(fs::is_empty(derived));

  // An unknown id comes back as an error, not as an empty report.
  auto none = media::ingest::ingest(ctx(), "nadie", sink);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No se ha encontrado: session");
}

}  // namespace ingest_test
