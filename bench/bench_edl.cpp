// Saving a one-hour edit decision list (900 subtitles, some 250 KB of compact text) as the command
// "media.edl_save" runs it once its arguments are decoded (`media::commands::edl_save`: the list's
// lock, the stored list read once, the session's row read and, when it changed, decoded; length,
// validation, one transaction for the row and its history version),
// against one plain `RecordStore::put` plus one `snapshot` of the same list in the same run;
// target: within 1.3x. The session is a real hour's record: three tracks of 1,800 two-second
// segments. The two are timed in turns, medians of 31 runs each.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/temp_dir.hpp"
#include "bench/timing.hpp"
#include "contracts/json/dialect.hpp"
#include "core/context/context.hpp"
#include "core/secrets/secrets.hpp"
#include "core/store/stored_capture.hpp"
#include "core/store/stored_media.hpp"
#include "media/commands/edl_commands.hpp"
#include "media/edl/edl.hpp"

namespace {

using contracts::capture::RecordingSession;
using contracts::capture::Segment;
using contracts::capture::Track;
using contracts::capture::TrackKind;
using contracts::media::EditDecisionList;

constexpr int kRuns = 31;
constexpr std::int64_t kSec = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSec;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_edl: %s\n", what);
    std::exit(1);
  }
}

Track track(std::string id, TrackKind kind, std::optional<std::uint32_t> rate) {
  Track t;
  t.id = id;
  t.session_id = "01JBENCHEDLSESSION00000000";
  t.kind = kind;
  t.dir = std::move(id);
  t.sample_rate = rate;
  for (std::uint32_t i = 0; i < 1800; ++i) {  // two-second segments
    Segment s;
    s.index = i;
    s.file = fmt::format("seg{:05}.mkv", i);
    s.start_ns = i * 2 * kSec;
    s.end_ns = (i + 1) * 2 * kSec;
    t.segments.push_back(std::move(s));
  }
  return t;
}

// A screen, a camera with sound and a microphone; the list keeps the hour but 60 cuts of 2 s and
// carries a subtitle every 4 s.
EditDecisionList one_hour(const RecordingSession& session) {
  media::edl::BuildInput in;
  in.session = &session;
  in.piece_id = "01JBENCHEDLPIECE0000000000";
  in.title = "Hipertensión: lo que dicen las guías";
  in.range = {0, kHour};
  for (int k = 1; k <= 60; ++k) in.cuts.push_back({k * 59 * kSec, k * 59 * kSec + 2 * kSec});
  auto list = media::edl::build(std::move(in));
  check(list.has_value(), "the list was not built");
  const char* lines[] = {"La tensión alta afecta\na uno de cada tres adultos.", "Caminar media hora al día\nya ayuda.",
                         "No dejes el tratamiento\nsin consultarlo."};
  constexpr std::int64_t kStep = std::int64_t{3800} * 1'000'000;  // a cue every 3.8 s, shown for 3 s
  for (int i = 0; i < 900 && i * kStep < list->duration_ns; ++i) {
    contracts::media::EdlItem item;
    item.id = fmt::format("01JBENCHEDLSUBTITLE{:07}", i);
    item.timeline = {i * kStep, i * kStep + 3 * kSec};
    item.kind = contracts::media::Subtitle{lines[i % 3]};
    media::edl::push_item(*list, contracts::media::EdlTrackKind::Subtitles, std::move(item));
  }
  return std::move(*list);
}

}  // namespace

int main() {
  return bench::in_temp_dir("edl", [](const std::filesystem::path& dir) {
    auto made = core::context::AppContext::init(
        {dir / "datos", std::make_shared<core::secrets::MemorySecretStore>(), false, false});
    check(made.has_value(), "the context did not start");
    const std::shared_ptr<core::context::AppContext> ctx = *made;
    RecordingSession session;
    session.id = "01JBENCHEDLSESSION00000000";
    session.title = "Sesión";
    session.root_dir = (dir / "sesion").string();
    session.started_at = "2026-01-01T00:00:00Z";
    session.tracks = {track("pantalla", TrackKind::Screen, std::nullopt), track("camara", TrackKind::Camera, 48000),
                      track("microfono", TrackKind::Microphone, 48000)};
    check(ctx->store->put(session).has_value(), "the session was not stored");
    EditDecisionList list = one_hour(session);
    auto first = media::commands::save_edl(*ctx, list, "Pieza creada desde la sesión");
    check(first.has_value(), "the first save failed");
    list = *first;
    std::printf("list: %zu bytes of compact text, %zu subtitles\n", contracts::json::to_text(list).size(),
                list.tracks[4].items.size());

    // The plain side writes another list id, so both sides keep growing histories of equal shape.
    EditDecisionList plain = list;
    plain.id = "01JBENCHEDLPLAINLIST000000";
    const auto turns = bench::in_turns(
        kRuns,
        [&] {
          check(media::commands::edl_save(*ctx, media::commands::EdlSaveArgs{list, std::string("Edición")}).has_value(),
                "a save failed");
        },
        [&] {
          check(ctx->store->put(plain).has_value(), "a put failed");
          check(ctx->store->snapshot("edl", plain.id, "Edición", plain).has_value(), "a snapshot failed");
        });
    const double save = bench::median(turns.a);
    const double base = bench::median(turns.b);
    std::printf("media.edl_save %.2f ms, put + snapshot %.2f ms (medians of %d, in turns)\n", save * 1e3, base * 1e3, kRuns);
    return bench::report("edl save command of a one-hour list against put + snapshot", save / base, 1.3) ? 0 : 1;
  });
}
