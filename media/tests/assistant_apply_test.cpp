/*
 * Checks how a set of proposals is applied to an edit decision list: where they land on the
 * timeline, in which order they run, what item they add, and why one is skipped while the rest go
 * on. SetUp stores a few recording sessions and builds edits from them; the tests make proposals,
 * send them through apply by way of run(), and compare the returned edit, applied ids and skip
 * reasons with worked values. Session times (the recording) and timeline times (the piece) are
 * kept apart throughout, since cuts make them differ. The last test calls the screen-to-picture
 * mapping directly.
 */
#include "media/assistant/apply.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "contracts/evidence_records.hpp"
#include "contracts/ids.hpp"
#include "core/store/stored_evidence.hpp"
#include "core/tests/store_fixture.hpp"
#include "media/edl/edl.hpp"
#include "media/tests/media_fixture.hpp"

namespace assistant_apply_test {

using namespace media_test;
namespace apply = media::assistant::apply;
namespace params = media::assistant::params;
using contracts::ErrorCode;
using contracts::media::AspectPreset;
using contracts::media::Easing;
using contracts::media::EditDecisionList;
using contracts::media::EdlItem;
using contracts::media::EdlItemKind;
using contracts::media::EdlTrackKind;
using contracts::media::Keyframe;
using contracts::media::NormRect;
using contracts::media::TimeRange;
using contracts::media::TransitionStyle;
using media::assistant::AssistantApplied;
using media::assistant::AssistantOpKind;
using media::assistant::AssistantParams;
using media::assistant::AssistantProposal;
using media::assistant::AssistantRejection;
using media::assistant::CardVariant;
using media::edl::ReferenceItem;

constexpr std::int64_t kMs = 1'000'000;
// The two ends of the 64-bit range stand in for absurd times and lengths sent by the page.
// Subtracting or adding them before they are bounded would overflow, which is undefined for signed
// integers.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The messages are compared letter for letter with the reason in each skip, so a change of wording
// in the module has to be made here as well.
const std::string kGone = "Ese tramo ya no está en la pieza (se ha cortado o movido).";
const std::string kMismatch = "Los parámetros no corresponden al tipo de propuesta.";
const std::string kSourceGone = "Esa fuente ya no está en tu biblioteca.";
const std::string kEmptied = "El corte dejaría la pieza sin contenido.";
const std::string kOffFrame = "Esa zona de la pantalla no se ve en el encuadre actual de la pieza.";

// Builds a proposal whose session span says where it sits in the recording, while range is the
// span on the piece; when none is given the two are equal, as they are on an edit with nothing
// cut. The kind must be read from p before p is moved into params at the end. The last six
// characters of the id make the summary differ between proposals, so a skip that quotes the wrong
// one shows up.
AssistantProposal proposal(AssistantParams p, TimeRange session, std::optional<TimeRange> range = std::nullopt) {
  AssistantProposal out;
  out.id = contracts::ids::new_id();
  out.kind = media::assistant::kind_of(p);
  out.range = range.value_or(session);
  out.session_range = session;
  out.summary = "Propuesta " + out.id.substr(out.id.size() - 6);
  out.params = std::move(p);
  return out;
}

params::SubtitleEmphasis emphasis() { return {{"presión", "arterial"}}; }
params::Cut cut() { return {"y esto no"}; }
// The length matters to the full variant, which opens a pause that long; the side card tests pass
// a length equal to their span. The body can be replaced to try a blank one.
params::ContextCard card(CardVariant v, std::int64_t length, std::string body = "Cifras del ensayo.") {
  return {"Qué dice el ensayo", std::move(body), v, length, "El ensayo incluyó 300 pacientes.", "transcripción"};
}

// Looks at the first track of the kind and no further, and gives null both when there is no such
// track and when it is empty. The pointer goes into edl itself, so the edit must outlive it;
// callers keep the result of run() in a named variable for that reason.
const EdlItem* first_item(const EditDecisionList& edl, EdlTrackKind kind) {
  for (const auto& t : edl.tracks)
    if (t.kind == kind) return t.items.empty() ? nullptr : &t.items.front();
  return nullptr;
}
std::size_t items_on(const EditDecisionList& edl, EdlTrackKind kind) {
  for (const auto& t : edl.tracks)
    if (t.kind == kind) return t.items.size();
  return 0;
}
// A value that stays constant through an item is written as a single keyframe, set at the item's
// start.
std::vector<Keyframe> at(std::int64_t t, double v) { return {Keyframe{t, v, Easing::Linear}}; }
// The expected zoom curve over a..b: up from 1.0 to z in r, level, then back to 1.0 in r. For
// example ramp(5 s, 8 s, 400 ms, 1.5) has 1.0 at 5 s, 1.5 at 5.4 s and at 7.6 s, and 1.0 at 8 s.
// Times are absolute on the timeline, not counted from the item's start.
std::vector<Keyframe> ramp(std::int64_t a, std::int64_t b, std::int64_t r, double z) {
  return {{a, 1.0, Easing::EaseInOut}, {a + r, z, Easing::Hold}, {b - r, z, Easing::EaseInOut}, {b, 1.0, Easing::Linear}};
}
// Each row is session start, session end, timeline start, timeline end. {12 s, 40 s, 10 s, 38 s}
// says that session 12-40 s plays at 10-38 s, two seconds having been removed before it.
std::vector<ReferenceItem> pairs(std::initializer_list<std::array<std::int64_t, 4>> list) {
  std::vector<ReferenceItem> out;
  for (const auto& p : list) out.push_back({{p[0], p[1]}, {p[2], p[3]}});
  return out;
}
// Gives a reference into the caller's edit so that a test can change the crop or the placement in
// place. The first screen track must hold an item; an edit without such a track throws, which ends
// the test with a clear message.
contracts::media::Media& screen_media(EditDecisionList& edl) {
  for (auto& t : edl.tracks)
    if (t.kind == EdlTrackKind::Screen) return std::get<contracts::media::Media>(t.items.front().kind);
  throw std::logic_error("no screen track");
}

class AssistantApply : public ContextTest {
 protected:
  // The base set-up has to come first because the sessions are put in the store reached through
  // ctx(). Storing them matters as well: apply looks the session up by the edit's session_id and
  // answers NotFound when it is not there.
  void SetUp() override {
    ContextTest::SetUp();
    // (s) a 1920x1080 screen, a camera and a microphone, 60 s; (p) a portrait 1080x1920 screen;
    // (n) a screen of unknown size; (w) a screen whose width alone is known; (c) no screen.
    auto screen = track("scr", TrackKind::Screen, "scr", {segment(0, "s.mkv", 0, 60 * kSec)});
    screen.width = 1920;
    screen.height = 1080;
    const auto mic = track("mic", TrackKind::Microphone, "mic", {segment(0, "m.mka", 0, 60 * kSec)}, 48000);
    const auto cam = track("cam", TrackKind::Camera, "cam", {segment(0, "c.mkv", 0, 60 * kSec)});
    // The variants are copied once the screen has its size, so they differ from it in size alone
    // and a different result can be put down to that.
    auto portrait = screen;
    portrait.width = 1080;
    portrait.height = 1920;
    auto unknown = screen;
    unknown.width.reset();
    unknown.height.reset();
    auto width_only = screen;
    width_only.width = 1080;
    width_only.height.reset();
    // Filled before the first call of build(), which searches this list for the session.
    sessions_ = {session("s", root() / "s", {screen, cam, mic}), session("p", root() / "p", {portrait, mic}),
                 session("n", root() / "n", {unknown, mic}), session("w", root() / "w", {width_only, mic}),
                 session("c", root() / "c", {cam, mic})};
    for (const auto& s : sessions_) ASSERT_TRUE(ctx().store->put(s));
    plain_ = build("s", {0, 60 * kSec});
    // Session 20-30 s cut away: session 0-20 s plays at 0-20 s, 30-60 s at 20-50 s.
    gapped_ = build("s", {0, 60 * kSec}, {{20 * kSec, 30 * kSec}});
  }

  // Builds an edit through the real builder, so the tests start from the tracks it makes. The id
  // must be one that SetUp listed, since the search result is dereferenced as it is, and the input
  // keeps a pointer into sessions_ for the length of the call. If the builder refuses, the test is
  // marked failed and an empty edit is returned, so the caller goes on to its own checks.
  EditDecisionList build(std::string_view id, TimeRange range, std::vector<TimeRange> cuts = {},
                         AspectPreset aspect = AspectPreset::Horizontal16x9) {
    const auto s = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& x) { return x.id == id; });
    media::edl::BuildInput in;
    in.session = &*s;
    in.piece_id = "P1";
    in.title = "Pieza";
    in.cuts = std::move(cuts);
    in.range = range;
    in.aspect = aspect;
    auto edl = media::edl::build(in);
    EXPECT_TRUE(edl) << edl.error().log_text();
    return edl ? *edl : EditDecisionList{};
  }

  // For calls expected to succeed as a whole; single proposals may still be skipped. The error
  // text is read only when the check fails, because the streamed part of a gtest check is not
  // evaluated otherwise. After a refusal the result is empty, so a caller that goes on to use an
  // added item first asserts that it is there.
  AssistantApplied run(const EditDecisionList& edl, std::vector<AssistantProposal> proposals) {
    auto r = apply::apply(ctx(), edl, std::move(proposals));
    EXPECT_TRUE(r) << r.error().log_text();
    return r ? *r : AssistantApplied{};
  }
  // The one proposal applied; its skip reason otherwise.
  std::string reason_of(const EditDecisionList& edl, AssistantProposal p) {
    const auto out = run(edl, {std::move(p)});
    return out.skipped.empty() ? std::string("aplicada") : out.skipped.front().reason;
  }

  // GoogleTest makes a new fixture object for each test, so changes to these do not carry over.
  // Tests that need a variant still copy the edit first, to have the untouched one to compare
  // with.
  std::vector<RecordingSession> sessions_;
  EditDecisionList plain_;
  EditDecisionList gapped_;
};

// ---- the command ---------------------------------------------------------------------------------

TEST_F(AssistantApply, CommandLevelAnswers) {
  // Nothing chosen: refused before the session is looked up.
  auto orphan = plain_;
  orphan.session_id = "no-existe";
  auto r = apply::apply(ctx(), orphan, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(r.error().message, "No hay propuestas que aplicar.");
  EXPECT_FALSE(r.error().retryable);
  EXPECT_FALSE(r.error().detail);

  // The same edit with one proposal gets past the check for an empty list, so this NotFound can
  // only come from the session.
  r = apply::apply(ctx(), orphan, {proposal(emphasis(), {kSec, 2 * kSec})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NotFound);

  // A list that fails as given fails the whole call, even with a proposal that would apply.
  auto odd = plain_;
  // An odd width is a fault of the edit itself and not of a proposal, which is why it comes back
  // as an error and not as an entry in skipped.
  odd.width = 1081;
  r = apply::apply(ctx(), odd, {proposal(emphasis(), {kSec, 2 * kSec})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::InvalidInput);
  EXPECT_EQ(r.error().message, "Las dimensiones de salida deben ser pares y mayores que cero.");

  // The length is recomputed from the media; revision and times stay the page's.
  auto given = plain_;
  // A false length of 0 would leave no room for an item at 1-2 s if it were believed. The result
  // has 60 s again, while revision 7 is returned without being raised.
  given.duration_ns = 0;
  given.revision = 7;
  given.updated_at = "2026-03-04T05:06:07Z";
  const auto p = proposal(emphasis(), {kSec, 2 * kSec});
  const auto out = run(given, {p});
  EXPECT_EQ(out.applied, std::vector<std::string>{p.id});
  EXPECT_TRUE(out.skipped.empty());
  EXPECT_EQ(out.edl.duration_ns, 60 * kSec);
  EXPECT_EQ(out.edl.revision, 7u);
  EXPECT_EQ(out.edl.updated_at, given.updated_at);
  EXPECT_EQ(out.edl.created_at, given.created_at);
  EXPECT_EQ(out.edl.id, given.id);
}

// Where a proposal lands, seen through an emphasis item: its span on the edit with session 20-30 s
// cut away (session 0-20 s at 0-20 s, 30-60 s at 20-50 s; the piece lasts 50 s).
TEST_F(AssistantApply, TimeMapping) {
  struct Case {
    const char* what;
    // The session span decides the place. The range is a fallback for the length, used when the
    // session end can't be found in the piece; the rows with {0, 0} have an end that can be found
    // or a start that can't, so the range must not matter there.
    TimeRange session;
    TimeRange range;
    std::optional<TimeRange> placed;  // none: skipped as no longer in the piece
  };
  // Session 35 s plays at 25 s, so 15-35 s lands on 15-25 s. For session 20-22 s the start still
  // counts as the end of the first item, but 22 s is cut away, so the range's 1.5 s gives 20-21.5
  // s. Session 45 s plays at 35 s, and a range of 25 s would end at 60 s, so it stops at the
  // piece's 50 s. An empty or inverted length becomes 1 ns, so an item always has some length.
  const Case cases[] = {
      {"inside the first item", {5 * kSec, 8 * kSec}, {0, 0}, TimeRange{5 * kSec, 8 * kSec}},
      {"across the join", {15 * kSec, 35 * kSec}, {0, 0}, TimeRange{15 * kSec, 25 * kSec}},
      {"start at an item's session end", {20 * kSec, 22 * kSec}, {20 * kSec, 21500 * kMs}, TimeRange{20 * kSec, 21500 * kMs}},
      {"end at an item's session end", {15 * kSec, 20 * kSec}, {0, 0}, TimeRange{15 * kSec, 20 * kSec}},
      {"end in the removed stretch", {15 * kSec, 25 * kSec}, {15 * kSec, 18 * kSec}, TimeRange{15 * kSec, 18 * kSec}},
      {"end past the piece", {45 * kSec, 70 * kSec}, {35 * kSec, 60 * kSec}, TimeRange{35 * kSec, 50 * kSec}},
      {"end before the start", {8 * kSec, 5 * kSec}, {8 * kSec, 8 * kSec}, TimeRange{8 * kSec, 8 * kSec + 1}},
      {"inverted range", {15 * kSec, 25 * kSec}, {9 * kSec, 3 * kSec}, TimeRange{15 * kSec, 15 * kSec + 1}},
      {"range wider than i64", {15 * kSec, 25 * kSec}, {kMin, kMax}, TimeRange{15 * kSec, 50 * kSec}},
      {"start in the removed stretch", {25 * kSec, 27 * kSec}, {0, 0}, std::nullopt},
      {"start after the recording", {kMax, kMax}, {0, 0}, std::nullopt},
      {"start before the recording", {kMin, 2 * kSec}, {0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = run(gapped_, {proposal(emphasis(), c.session, c.range)});
    const EdlItem* added = first_item(out.edl, EdlTrackKind::Subtitles);
    if (c.placed) {
      ASSERT_TRUE(added) << c.what;
      EXPECT_EQ(added->timeline, *c.placed) << c.what;
    } else {
      EXPECT_FALSE(added) << c.what;
      ASSERT_EQ(out.skipped.size(), 1u) << c.what;
      EXPECT_EQ(out.skipped[0].reason, kGone) << c.what;
    }
  }
}

// Each overlay kind's item, on the 60-s edit; the timeline itself is left as it was.
TEST_F(AssistantApply, OverlayItems) {
  using contracts::media::Title;
  using contracts::media::Transition;
  using contracts::media::Zoom;
  // Half a second long, to be shorter than the one-second fade tried on it below.
  const auto short_piece = build("s", {0, 500 * kMs});
  struct Case {
    const char* what;
    const EditDecisionList* base;
    AssistantProposal p;
    EdlTrackKind track;
    // A transition is centred on its point: 800 ms at 10 s gives 9.6-10.4 s, and 1000 ms at 0.2 s
    // gives -0.3 to 0.7 s, cut to 0-0.7 s. At the very start it runs forward from 0. Close to the
    // end it is pushed back to finish there: at 59.97 s, 800 ms gives 59.2-60 s, where centring
    // would have left 59.57-60 s. The stored duration stays as asked even when the span is
    // shorter.
    TimeRange span;
    EdlItemKind kind;
  };
  // Chapters last 2.5 s whatever the session end says, less when the piece ends sooner: one at 59
  // s stops at 60 s. A body made of spaces, a no-break space and a tab counts as absent. Zoom
  // strength is held to 1.0-1.5, so 2.0 becomes 1.5 and 0.5 becomes 1.0. The ramps take 400 ms,
  // but 200 ms in an item of 600 ms, which leaves a level part between them.
  const Case cases[] = {
      {"chapter mark", &plain_, proposal(params::Chapter{"Introducción", false}, {10 * kSec, 20 * kSec}),
       EdlTrackKind::Markers, {10 * kSec, 12500 * kMs}, Title{"Introducción", std::nullopt, "CHAPTER"}},
      {"chapter label 1 s before the end", &plain_, proposal(params::Chapter{"Cierre", true}, {59 * kSec, 60 * kSec}),
       EdlTrackKind::Markers, {59 * kSec, 60 * kSec}, Title{"Cierre", std::nullopt, "CHAPTER_LABEL"}},
      {"side card", &plain_, proposal(card(CardVariant::Side, 4 * kSec), {5 * kSec, 9 * kSec}), EdlTrackKind::Titles,
       {5 * kSec, 9 * kSec}, Title{"Qué dice el ensayo", "Cifras del ensayo.", "CONTEXT_CARD_SIDE"}},
      {"side card with a blank body", &plain_, proposal(card(CardVariant::Side, 4 * kSec, " \u00a0\t "), {5 * kSec, 9 * kSec}),
       EdlTrackKind::Titles, {5 * kSec, 9 * kSec}, Title{"Qué dice el ensayo", std::nullopt, "CONTEXT_CARD_SIDE"}},
      {"lower third", &plain_, proposal(params::LowerThird{"Dra. Ana Pérez", "Cardióloga"}, {2 * kSec, 6 * kSec}),
       EdlTrackKind::Titles, {2 * kSec, 6 * kSec}, Title{"Dra. Ana Pérez", "Cardióloga", "LOWER_THIRD"}},
      {"emphasis", &plain_, proposal(emphasis(), {3 * kSec, 4 * kSec}), EdlTrackKind::Subtitles, {3 * kSec, 4 * kSec},
       contracts::media::SubtitleEmphasis{{"presión", "arterial"}}},
      {"zoom held at 1.5", &plain_, proposal(params::ZoomEmphasis{2.0}, {5 * kSec, 8 * kSec}), EdlTrackKind::Overlays,
       {5 * kSec, 8 * kSec},
       Zoom{ramp(5 * kSec, 8 * kSec, 400 * kMs, 1.5), at(5 * kSec, 0.5), at(5 * kSec, 0.45), false, true}},
      {"short zoom raised to 1", &plain_, proposal(params::ZoomEmphasis{0.5}, {5 * kSec, 5600 * kMs}),
       EdlTrackKind::Overlays, {5 * kSec, 5600 * kMs},
       Zoom{ramp(5 * kSec, 5600 * kMs, 200 * kMs, 1.0), at(5 * kSec, 0.5), at(5 * kSec, 0.45), false, true}},
      {"transition at the start", &plain_, proposal(params::Transition{TransitionStyle::Fade, 500}, {0, kSec}),
       EdlTrackKind::Transitions, {0, 500 * kMs}, Transition{TransitionStyle::Fade, 500}},
      {"transition 30 ms before the end", &plain_,
       proposal(params::Transition{TransitionStyle::Crossfade, 800}, {59970 * kMs, 60 * kSec}), EdlTrackKind::Transitions,
       {59200 * kMs, 60 * kSec}, Transition{TransitionStyle::Crossfade, 800}},
      {"transition at a point whose range reaches the end", &plain_,
       proposal(params::Transition{TransitionStyle::Crossfade, 800}, {20 * kSec, 20 * kSec}, TimeRange{60 * kSec, 60 * kSec}),
       EdlTrackKind::Transitions, {59200 * kMs, 60 * kSec}, Transition{TransitionStyle::Crossfade, 800}},
      {"transition centred", &plain_, proposal(params::Transition{TransitionStyle::DipToBlack, 800}, {10 * kSec, 12 * kSec}),
       EdlTrackKind::Transitions, {9600 * kMs, 10400 * kMs}, Transition{TransitionStyle::DipToBlack, 800}},
      {"transition near the start", &plain_, proposal(params::Transition{TransitionStyle::Fade, 1000}, {200 * kMs, kSec}),
       EdlTrackKind::Transitions, {0, 700 * kMs}, Transition{TransitionStyle::Fade, 1000}},
      {"fade longer than the piece", &short_piece,
       proposal(params::Transition{TransitionStyle::Fade, 1000}, {480 * kMs, 500 * kMs}), EdlTrackKind::Transitions,
       {0, 500 * kMs}, Transition{TransitionStyle::Fade, 1000}},
  };
  // Shared by all the cases, so an item id that comes back in a later call is caught too.
  std::set<std::string> ids;
  for (const auto& c : cases) {
    const auto out = run(*c.base, {c.p});
    // These two checks stop the test before first_item() is dereferenced, which would be null if
    // nothing had been placed on the track.
    ASSERT_EQ(out.applied, std::vector<std::string>{c.p.id}) << c.what << ": " << (out.skipped.empty() ? "" : out.skipped[0].reason);
    ASSERT_EQ(items_on(out.edl, c.track), 1u) << c.what;
    const EdlItem& added = *first_item(out.edl, c.track);
    EXPECT_EQ(added.timeline, c.span) << c.what;
    EXPECT_EQ(added.kind, c.kind) << c.what << ": " << contracts::json::to_text(added);
    EXPECT_TRUE(added.enabled) << c.what;
    EXPECT_EQ(added.id.size(), 36u) << c.what;
    EXPECT_TRUE(ids.insert(added.id).second) << c.what;
    EXPECT_EQ(out.edl.duration_ns, c.base->duration_ns) << c.what;
    // The mapping of recording to timeline must be equal before and after: an overlay lies on top
    // and moves no media.
    EXPECT_EQ(media::edl::reference_items(out.edl), media::edl::reference_items(*c.base)) << c.what;
  }
}

TEST_F(AssistantApply, MissingTracksAreMade) {
  auto bare = plain_;
  // The marker track is taken out by hand; the transition track is not there to begin with. Both
  // have to be made when first needed, at the end of the list.
  std::erase_if(bare.tracks, [](const auto& t) { return t.kind == EdlTrackKind::Markers; });
  const auto out = run(bare, {proposal(params::Chapter{"Uno", false}, {kSec, 2 * kSec}),
                              proposal(params::Transition{TransitionStyle::Fade, 300}, {5 * kSec, 6 * kSec})});
  ASSERT_EQ(out.applied.size(), 2u);
  std::vector<std::pair<EdlTrackKind, std::string>> made;
  // Starts at the old track count, so it collects just the new tracks, in the order in which the
  // proposals needed them.
  for (std::size_t i = bare.tracks.size(); i < out.edl.tracks.size(); ++i)
    made.emplace_back(out.edl.tracks[i].kind, out.edl.tracks[i].name);
  EXPECT_EQ(made, (std::vector<std::pair<EdlTrackKind, std::string>>{{EdlTrackKind::Markers, "Marcadores"},
                                                                      {EdlTrackKind::Transitions, "Transiciones"}}));
}

// A full card opens a pause of its length at its start; the length is held to 2.5-6 s whatever
// the page sends.
TEST_F(AssistantApply, FullCardOpensAPause) {
  struct Case {
    std::int64_t asked;
    std::int64_t length;
  };
  // Tries both limits, one nanosecond outside each, and the extremes of the type. The range is 4 s
  // in every row, so a length taken from it would show: asking for 1 ns must give 2.5 s, not 4 s.
  const Case cases[] = {{4 * kSec, 4 * kSec},   {1, 2500 * kMs},          {2500 * kMs - 1, 2500 * kMs},
                        {6 * kSec + 1, 6 * kSec}, {kMax, 6 * kSec},         {kMin, 2500 * kMs},
                        {-5, 2500 * kMs},         {2500 * kMs, 2500 * kMs}, {6 * kSec, 6 * kSec}};
  for (const auto& c : cases) {
    const auto out = run(plain_, {proposal(card(CardVariant::Full, c.asked), {20 * kSec, 20 * kSec}, TimeRange{20 * kSec, 24 * kSec})});
    ASSERT_EQ(out.applied.size(), 1u) << c.asked;
    EXPECT_EQ(out.edl.duration_ns, 60 * kSec + c.length) << c.asked;
    // The recording is split at 20 s and the second part moves later by the card's length. With 4
    // s it plays at 24-64 s and the title fills 20-24 s, a stretch with no media under it.
    EXPECT_EQ(media::edl::reference_items(out.edl),
              pairs({{0, 20 * kSec, 0, 20 * kSec}, {20 * kSec, 60 * kSec, 20 * kSec + c.length, 60 * kSec + c.length}}))
        << c.asked;
    const EdlItem* title = first_item(out.edl, EdlTrackKind::Titles);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->timeline, (TimeRange{20 * kSec, 20 * kSec + c.length})) << c.asked;
    EXPECT_EQ(title->kind, EdlItemKind(contracts::media::Title{"Qué dice el ensayo", "Cifras del ensayo.", "CONTEXT_CARD"}));
  }
}

// Overlays first in the order given, then cuts and full cards from the latest session start,
// equal starts in the order given; every later edit moves what was placed before it.
TEST_F(AssistantApply, OrderOfApplication) {
  const auto cut_early = proposal(cut(), {10 * kSec, 12 * kSec});
  const auto chapter = proposal(params::Chapter{"Inicio", false}, {5 * kSec, 6 * kSec});
  const auto full = proposal(card(CardVariant::Full, 4 * kSec), {30 * kSec, 30 * kSec});
  const auto cut_late = proposal(cut(), {40 * kSec, 42 * kSec});
  const auto zoom = proposal(params::ZoomEmphasis{1.2}, {35 * kSec, 38 * kSec});
  const auto side = proposal(card(CardVariant::Side, 4 * kSec), {20 * kSec, 24 * kSec});
  const auto cut_tied = proposal(cut(), {30 * kSec, 31 * kSec});
  // The list is deliberately out of order. Working from the latest start backwards keeps earlier
  // places valid, since a cut or pause moves only what follows it. The full card and the cut at 30
  // s are tied, so the card, given first, goes first. The cut must then take session 30-31 s from
  // after the pause and leave the pause whole.
  const auto out = run(plain_, {cut_early, chapter, full, cut_late, zoom, side, cut_tied});
  EXPECT_TRUE(out.skipped.empty()) << (out.skipped.empty() ? "" : out.skipped[0].reason);
  EXPECT_EQ(out.applied, (std::vector<std::string>{chapter.id, zoom.id, side.id, cut_late.id, full.id, cut_tied.id,
                                                   cut_early.id}));
  // 60 s less 2 s for the late cut, plus 4 s for the pause, less 1 s for the tied cut and 2 s for
  // the early one.
  EXPECT_EQ(out.edl.duration_ns, 59 * kSec);
  EXPECT_EQ(media::edl::reference_items(out.edl),
            pairs({{0, 10 * kSec, 0, 10 * kSec},
                   {12 * kSec, 30 * kSec, 10 * kSec, 28 * kSec},
                   {31 * kSec, 40 * kSec, 32 * kSec, 41 * kSec},
                   {42 * kSec, 60 * kSec, 41 * kSec, 59 * kSec}}));
  // Placed at 35 s, the zoom is untouched by the late cut, moves to 39 s with the pause, to 38 s
  // with the tied cut and to 36 s with the early cut.
  const EdlItem* z = first_item(out.edl, EdlTrackKind::Overlays);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->timeline, (TimeRange{36 * kSec, 39 * kSec}));
  // The keyframes carry timeline times of their own and must move with the item, or the zoom would
  // run at the wrong moment.
  EXPECT_EQ(std::get<contracts::media::Zoom>(z->kind).scale, ramp(36 * kSec, 39 * kSec, 400 * kMs, 1.2));
  std::vector<std::pair<std::string, TimeRange>> titles;
  for (const auto& t : out.edl.tracks)
    if (t.kind == EdlTrackKind::Titles)
      for (const auto& i : t.items) titles.emplace_back(std::get<contracts::media::Title>(i.kind).style, i.timeline);
  EXPECT_EQ(titles, (std::vector<std::pair<std::string, TimeRange>>{{"CONTEXT_CARD_SIDE", {18 * kSec, 22 * kSec}},
                                                                     {"CONTEXT_CARD", {28 * kSec, 32 * kSec}}}));
  // The chapter lies before the earliest edit at 10 s, so nothing moves it.
  EXPECT_EQ(first_item(out.edl, EdlTrackKind::Markers)->timeline, (TimeRange{5 * kSec, 7500 * kMs}));
}

TEST_F(AssistantApply, Cuts) {
  // The user's own deletion of session 13-20 s, made after the proposals were checked.
  auto user_cut = plain_;
  // Takes timeline times, but on an edit with no cuts these equal the session times, so 13-20 s
  // removes that same stretch of the recording.
  media::edl::ripple_delete(user_cut, 13 * kSec, 20 * kSec);
  struct Case {
    const char* what;
    const EditDecisionList* base;
    std::vector<TimeRange> cuts;  // session spans, in the order given
    // Positions in the list of cuts, in the order they were applied: {1, 0} means that the second
    // one given ran first.
    std::vector<std::size_t> applied;
    std::vector<std::string> skipped;
    std::vector<ReferenceItem> after;
  };
  // A cut is stricter than an overlay: when its end is gone it is skipped, with no fallback to the
  // range's length. Removing 0.9-60 s is refused and 1-60 s is accepted. An end exactly at the
  // user's deletion, 13 s, still counts as present, while 15 s inside it does not. Session 15-35 s
  // on the gapped edit has both ends in the piece, but 10 s of it are already gone, so it is
  // skipped too.
  const Case cases[] = {
      {"0.9 s would be left", &plain_, {{900 * kMs, 60 * kSec}}, {}, {kEmptied}, pairs({{0, 60 * kSec, 0, 60 * kSec}})},
      {"1 s is left", &plain_, {{kSec, 60 * kSec}}, {0}, {}, pairs({{0, kSec, 0, kSec}})},
      {"two apart, the later first", &plain_, {{10 * kSec, 12 * kSec}, {40 * kSec, 45 * kSec}}, {1, 0}, {},
       pairs({{0, 10 * kSec, 0, 10 * kSec}, {12 * kSec, 40 * kSec, 10 * kSec, 38 * kSec}, {45 * kSec, 60 * kSec, 38 * kSec, 53 * kSec}})},
      // The earlier cut's end now lies in the stretch the later one removed: taking its length from
      // its start would remove session 16-18 s, which no check saw.
      {"two overlapping", &plain_, {{10 * kSec, 14 * kSec}, {12 * kSec, 16 * kSec}}, {1}, {kGone},
       pairs({{0, 12 * kSec, 0, 12 * kSec}, {16 * kSec, 60 * kSec, 12 * kSec, 56 * kSec}})},
      {"end in the user's deletion", &user_cut, {{10 * kSec, 15 * kSec}}, {}, {kGone},
       pairs({{0, 13 * kSec, 0, 13 * kSec}, {20 * kSec, 60 * kSec, 13 * kSec, 53 * kSec}})},
      {"end at the user's deletion", &user_cut, {{10 * kSec, 13 * kSec}}, {0}, {},
       pairs({{0, 10 * kSec, 0, 10 * kSec}, {20 * kSec, 60 * kSec, 10 * kSec, 50 * kSec}})},
      {"over a removed stretch", &gapped_, {{15 * kSec, 35 * kSec}}, {}, {kGone},
       pairs({{0, 20 * kSec, 0, 20 * kSec}, {30 * kSec, 60 * kSec, 20 * kSec, 50 * kSec}})},
      {"end before the start", &plain_, {{10 * kSec, 9 * kSec}}, {}, {kGone}, pairs({{0, 60 * kSec, 0, 60 * kSec}})},
  };
  for (const auto& c : cases) {
    std::vector<AssistantProposal> ps;
    for (const auto& s : c.cuts) ps.push_back(proposal(cut(), s));
    // The list is passed as a copy, so ps keeps its ids for the comparison that follows.
    const auto out = run(*c.base, ps);
    std::vector<std::string> applied;
    for (std::size_t i : c.applied) applied.push_back(ps[i].id);
    EXPECT_EQ(out.applied, applied) << c.what;
    std::vector<std::string> reasons;
    for (const auto& s : out.skipped) reasons.push_back(s.reason);
    EXPECT_EQ(reasons, c.skipped) << c.what;
    EXPECT_EQ(media::edl::reference_items(out.edl), c.after) << c.what;
    // The piece must end where its last media ends, with no empty time left behind by a cut.
    EXPECT_EQ(out.edl.duration_ns, c.after.back().timeline.end_ns) << c.what;
  }
}

// Every skip leaves the edit as it was, names the proposal as given and never stops the others.
TEST_F(AssistantApply, SkipReasons) {
  auto mismatched = proposal(params::Chapter{"Uno", false}, {kSec, 2 * kSec});
  // Changed after the helper derived the kind from the params, so that the two disagree. The skip
  // is expected to name the kind as given, Cut.
  mismatched.kind = AssistantOpKind::Cut;
  struct Case {
    const char* what;
    AssistantProposal p;
    std::string reason;
  };
  // In the first row the range 19-20 s is still in the piece but the session start of 25 s is not,
  // and the session decides. The highlight runs from 0.7 to 1.3 across, so half of its width is
  // off the screen; the frame does the same downwards. Session 52 s plays at 42 s, after the
  // screen track prepared below has ended. The others break a limit of their own: 50 ms against
  // 100, 81 characters against 80.
  const Case cases[] = {
      {"start cut away", proposal(emphasis(), {25 * kSec, 26 * kSec}, TimeRange{19 * kSec, 20 * kSec}), kGone},
      {"params of another kind", mismatched, kMismatch},
      {"source deleted", proposal(params::CitationLabel{"borrada", std::nullopt, "X"}, {kSec, 3 * kSec}), kSourceGone},
      {"highlight partly off the screen", proposal(params::RegionHighlight{{0.7, 0.2, 0.6, 0.2}, false, "", "e1"}, {kSec, 3 * kSec}),
       kOffFrame},
      {"frame partly off the screen", proposal(params::SectionFrame{{0.2, 0.7, 0.2, 0.6}, 1.5, "", "c1"}, {kSec, 3 * kSec}),
       kOffFrame},
      {"highlight after the screen ends", proposal(params::RegionHighlight{{0.1, 0.1, 0.2, 0.2}, true, "", "e1"}, {52 * kSec, 53 * kSec}),
       kOffFrame},
      {"blank chapter title", proposal(params::Chapter{" \u00a0", false}, {kSec, 2 * kSec}), "Un capítulo necesita un título."},
      {"no words", proposal(params::SubtitleEmphasis{{}}, {kSec, 2 * kSec}),
       "El énfasis de subtítulos necesita entre 1 y 12 palabras o expresiones breves."},
      {"transition too short", proposal(params::Transition{TransitionStyle::Fade, 50}, {10 * kSec, 11 * kSec}),
       "Una transición debe durar entre 100 y 1000 milisegundos."},
      {"card title too long",
       proposal(params::ContextCard{std::string(81, 'a'), "b", CardVariant::Full, 3 * kSec, "", ""}, {kSec, kSec}),
       "El texto es demasiado largo: el título admite 80 caracteres y el cuerpo de una tarjeta, 220."},
  };
  auto base = gapped_;
  // The screen shows only the first 20 s of the piece on the edit as the page holds it.
  for (auto& t : base.tracks)
    if (t.kind == EdlTrackKind::Screen) std::erase_if(t.items, [](const auto& i) { return i.timeline.start_ns >= 20 * kSec; });
  // Goes after the bad proposal in each run, so it is applied only if the skip did not end the
  // call.
  auto good = proposal(emphasis(), {2 * kSec, 3 * kSec});
  for (const auto& c : cases) {
    const auto out = run(base, {c.p, good});
    EXPECT_EQ(out.applied, std::vector<std::string>{good.id}) << c.what;
    ASSERT_EQ(out.skipped.size(), 1u) << c.what;
    // The skip quotes the proposal's range, not its session span; the first case, where the two
    // differ, tells them apart.
    const AssistantRejection expected{std::string(media::assistant::kind_name(c.p.kind)), "NOT_APPLICABLE", c.reason,
                                      c.p.summary, c.p.range};
    EXPECT_EQ(out.skipped[0], expected) << c.what;
    // Apart from the emphasis that did apply, the edit is the one given.
    auto without = out.edl;
    // Emptying the subtitle track is enough to get back to the base, whose own subtitle track is
    // there but holds no items. The comparison then covers all the rest of the edit, its length
    // included.
    for (auto& t : without.tracks)
      if (t.kind == EdlTrackKind::Subtitles) t.items.clear();
    EXPECT_EQ(without, base) << c.what;
  }
}

TEST_F(AssistantApply, CitationFromTheStoredSource) {
  contracts::evidence::SourceRecord s;
  s.id = "fuente";
  s.title = "Ensayo";
  s.authors = {{"García", std::nullopt, std::nullopt}, {"Roe", std::nullopt, std::nullopt}};
  s.journal = "Rev Esp Cardiol";
  s.year = 2021;
  s.pmid = "123";
  ASSERT_TRUE(ctx().store->put(s));
  // The label text sent with the proposal is ignored: the citation is written from the stored
  // record, with two authors shortened to the first and "et al.".
  const auto out = run(plain_, {proposal(params::CitationLabel{"fuente", "c1", "lo que diga la página"}, {kSec, 4 * kSec})});
  ASSERT_EQ(out.applied.size(), 1u);
  const EdlItem* added = first_item(out.edl, EdlTrackKind::Citations);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->timeline, (TimeRange{kSec, 4 * kSec}));
  EXPECT_EQ(added->kind,
            EdlItemKind(contracts::media::Citation{"fuente", "c1", "García et al., Rev Esp Cardiol 2021 · PMID 123"}));

  // A store that cannot answer: its own message.
  store_test::exec(*ctx().db, "DROP TABLE sources");
  // The same failing lookup is made here to learn the store's message, so the test does not depend
  // on the database's wording. The skip must carry that message and not claim that the source was
  // deleted.
  const auto lookup = ctx().store->find<contracts::evidence::SourceRecord>("fuente");
  ASSERT_FALSE(lookup);
  EXPECT_EQ(reason_of(plain_, proposal(params::CitationLabel{"fuente", std::nullopt, "X"}, {kSec, 4 * kSec})),
            lookup.error().message);
}

// ---- the screen ------------------------------------------------------------------------------------

TEST_F(AssistantApply, HighlightPadding) {
  struct Case {
    NormRect region;
    NormRect padded;
  };
  // The margin is 0.006 on the left and right and 0.008 above and below: x 0.1 with width 0.3
  // becomes 0.094 and 0.312. What passes the edge is cut off, so a region filling the screen stays
  // as it is, and height 0 at 0.996 becomes 0.988 to 1.0, that is 0.012. In the third row the
  // width left would be 0.007 and is raised to 0.01.
  const Case cases[] = {
      {{0.1, 0.2, 0.3, 0.4}, {0.094, 0.192, 0.312, 0.416}},
      {{0.0, 0.0, 1.0, 1.0}, {0.0, 0.0, 1.0, 1.0}},
      {{0.999, 0.3, 0.0, 0.001}, {0.993, 0.292, 0.01, 0.017}},
      {{0.5, 0.996, 0.001, 0.0}, {0.494, 0.988, 0.013, 0.012}},
  };
  for (const auto& c : cases) {
    const auto out = run(plain_, {proposal(params::RegionHighlight{c.region, true, "Exportar", "e1"}, {4 * kSec, 7 * kSec})});
    const EdlItem* added = first_item(out.edl, EdlTrackKind::Overlays);
    ASSERT_TRUE(added) << c.region.x << (out.skipped.empty() ? "" : out.skipped[0].reason);
    EXPECT_EQ(added->timeline, (TimeRange{4 * kSec, 7 * kSec}));
    const auto& h = std::get<contracts::media::RegionHighlight>(added->kind);
    const std::pair<const std::vector<Keyframe>*, double> values[] = {
        {&h.x, c.padded.x}, {&h.y, c.padded.y}, {&h.w, c.padded.w}, {&h.h, c.padded.h}};
    for (const auto& [list, v] : values) {
      ASSERT_EQ(list->size(), 1u);
      EXPECT_EQ((*list)[0].at_ns, 4 * kSec);
      EXPECT_EQ((*list)[0].easing, Easing::Linear);
      // Compared with a tolerance because the padding is a chain of floating-point sums, while the
      // times beside it are whole numbers and must match exactly.
      EXPECT_NEAR((*list)[0].value, v, 1e-12) << c.region.x << " " << c.region.y;
    }
    EXPECT_TRUE(h.focus);
    EXPECT_EQ(h.dim_opacity, 0.55f);
    EXPECT_FALSE(h.color);
    EXPECT_TRUE(h.needs_manual_review);
  }
}

TEST_F(AssistantApply, SectionFrameScaleAndCentre) {
  struct Case {
    NormRect region;
    TimeRange session;
    double scale;
    std::int64_t ramp;
  };
  // The larger side of the region goes with the scale: 0.2 gives 2.2, 0.3 gives 1.67 and 0.5 gives
  // 1.25. Scales are compared exactly, so the module has to round to two decimals in the same way.
  // The ramps take 350 ms, and 200 ms in the third row, whose item lasts only 600 ms.
  const Case cases[] = {
      {{0.1, 0.1, 0.1, 0.2}, {4 * kSec, 7 * kSec}, 2.2, 350 * kMs},
      {{0.2, 0.3, 0.5, 0.5}, {4 * kSec, 7 * kSec}, 1.25, 350 * kMs},
      {{0.6, 0.5, 0.25, 0.3}, {4 * kSec, 4600 * kMs}, 1.67, 200 * kMs},
  };
  for (const auto& c : cases) {
    // The proposal's own scale is not used.
    const auto out = run(plain_, {proposal(params::SectionFrame{c.region, 9.0, "", "c1"}, c.session)});
    const EdlItem* added = first_item(out.edl, EdlTrackKind::Overlays);
    ASSERT_TRUE(added) << c.scale;
    const auto& z = std::get<contracts::media::Zoom>(added->kind);
    EXPECT_EQ(z.scale, ramp(c.session.start_ns, c.session.end_ns, c.ramp, c.scale)) << c.scale;
    ASSERT_EQ(z.center_x.size(), 1u);
    ASSERT_EQ(z.center_y.size(), 1u);
    // The picture is centred on the region's middle: x 0.6 with width 0.25 gives 0.725. Screen and
    // picture have the same shape here, so no conversion changes the value.
    EXPECT_NEAR(z.center_x[0].value, c.region.x + c.region.w / 2, 1e-12);
    EXPECT_NEAR(z.center_y[0].value, c.region.y + c.region.h / 2, 1e-12);
    EXPECT_EQ(z.center_x[0].at_ns, c.session.start_ns);
    EXPECT_FALSE(z.auto_);
    EXPECT_TRUE(z.needs_manual_review);
  }
}

// The recorded screen's size comes from the session: the centre of a region at height 0.35-0.45
// of the screen, framed on a 16:9 picture that the screen fills without distortion.
TEST_F(AssistantApply, ScreenSizeFromTheSession) {
  // The camera's track is relabelled as a screen, so the edit shows one while the session has no
  // screen track to give a size. That forces the fallback of 1920x1080.
  auto no_screen = build("c", {0, 60 * kSec});
  for (auto& t : no_screen.tracks)
    if (t.kind == EdlTrackKind::Video) t.kind = EdlTrackKind::Screen;
  const auto camera_as_screen = no_screen;
  struct Case {
    const char* what;
    EditDecisionList edl;
    double centre_y;
  };
  // A 1080x1920 screen that fills a 16:9 picture shows 607.5 of its 1920 rows, a share of
  // 0.31640625 that starts at (1 - 0.31640625) / 2 = 0.341796875. The region's middle at 0.4 then
  // lies about 0.184 down the picture. For 1080x1080 the share is 0.5625, starting at 0.21875. A
  // missing height is taken from the default 1080 and the known width is kept.
  const Case cases[] = {
      {"1920x1080", build("s", {0, 60 * kSec}), 0.4},
      {"1080x1920: a band of the middle", build("p", {0, 60 * kSec}), (0.4 - 0.341796875) / 0.31640625},
      {"size unknown: 1920x1080", build("n", {0, 60 * kSec}), 0.4},
      {"width alone: 1080x1080", build("w", {0, 60 * kSec}), (0.4 - 0.21875) / 0.5625},
      {"no screen track: 1920x1080", camera_as_screen, 0.4},
  };
  for (const auto& c : cases) {
    const auto out = run(c.edl, {proposal(params::SectionFrame{{0.45, 0.35, 0.1, 0.1}, 1.0, "", "e1"}, {kSec, 3 * kSec})});
    const EdlItem* added = first_item(out.edl, EdlTrackKind::Overlays);
    ASSERT_TRUE(added) << c.what << (out.skipped.empty() ? "" : out.skipped[0].reason);
    EXPECT_NEAR(std::get<contracts::media::Zoom>(added->kind).center_y[0].value, c.centre_y, 1e-9) << c.what;
  }
}

TEST_F(AssistantApply, ScreenToFrame) {
  const auto wide = plain_;
  const auto tall = build("s", {0, 60 * kSec}, {}, AspectPreset::Vertical9x16);
  auto cropped = plain_;
  screen_media(cropped).crop = NormRect{0.25, 0.0, 0.5, 1.0};
  auto square = build("s", {0, 60 * kSec}, {}, AspectPreset::Square1x1);
  // Without a placement the screen fills the whole picture, so a wide screen loses its sides in
  // the square one.
  screen_media(square).placement.reset();
  auto disabled = plain_;
  for (auto& t : disabled.tracks)
    if (t.kind == EdlTrackKind::Screen) t.items.front().enabled = false;
  // A second screen track showing the whole screen is never looked at.
  auto doubled = cropped;
  // Taken from the uncropped edit. The region tried on it is half outside the first screen's crop
  // but fully visible in this copy, so an answer would show that the second track had been
  // consulted.
  auto whole = *std::find_if(plain_.tracks.begin(), plain_.tracks.end(), [](const auto& t) { return t.kind == EdlTrackKind::Screen; });
  doubled.tracks.push_back(whole);
  const auto camera_only = build("c", {0, 60 * kSec});
  const double band = 1080.0 * 1080.0 / 1920.0 / 1920.0;  // the vertical picture's screen height
  struct Case {
    const char* what;
    const EditDecisionList* edl;
    std::int64_t t;
    NormRect region;
    std::uint32_t sw, sh;
    // Where the region appears, as fractions of the picture; none when there is no screen at that
    // moment or too little of the region is visible.
    std::optional<NormRect> frame;
  };
  // With the crop at 0.25-0.75, x 0.3 becomes (0.3 - 0.25) / 0.5 = 0.1. A region at 0.2-0.45 has
  // 80 % inside and is trimmed to the crop; one at 0.1-0.4 has half inside and gives nothing. In
  // the vertical picture the screen is a band starting at 0.12, so y 0.2 becomes 0.12 + 0.2 *
  // 0.3164. The piece's end is exclusive: at 60 s nothing is shown. A size of 0 is taken as 1,
  // which avoids dividing by zero and acts as a square screen.
  const Case cases[] = {
      {"same shape", &wide, kSec, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, NormRect{0.1, 0.2, 0.3, 0.4}},
      {"vertical picture", &tall, kSec, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, NormRect{0.1, 0.12 + 0.2 * band, 0.3, 0.4 * band}},
      {"given crop", &cropped, kSec, {0.3, 0.2, 0.2, 0.4}, 1920, 1080, NormRect{0.1, 0.2, 0.4, 0.4}},
      {"80 % inside the crop", &cropped, kSec, {0.2, 0.2, 0.25, 0.4}, 1920, 1080, NormRect{0.0, 0.2, 0.4, 0.4}},
      {"half outside the crop", &cropped, kSec, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, std::nullopt},
      {"wide screen filling a square", &square, kSec, {0.5, 0.2, 0.1, 0.4}, 1920, 1080,
       NormRect{0.5, 0.2, 0.1 / 0.5625, 0.4}},
      {"tall screen filling a wide picture", &wide, kSec, {0.1, 0.4, 0.2, 0.2}, 1080, 1920,
       NormRect{0.1, (0.4 - 0.341796875) / 0.31640625, 0.2, 0.2 / 0.31640625}},
      {"screen size 0 taken as 1", &wide, kSec, {0.45, 0.3, 0.1, 0.4}, 0, 0,
       NormRect{0.45, (0.3 - 0.21875) / 0.5625, 0.1, 0.4 / 0.5625}},
      {"at the end of the piece", &wide, 60 * kSec, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, std::nullopt},
      {"before the piece", &wide, -1, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, std::nullopt},
      {"screen item disabled", &disabled, kSec, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, std::nullopt},
      {"first screen item only", &doubled, kSec, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, std::nullopt},
      {"camera only", &camera_only, kSec, {0.1, 0.2, 0.3, 0.4}, 1920, 1080, std::nullopt},
  };
  for (const auto& c : cases) {
    // Called directly so that the screen size can be varied without storing a session for each
    // one.
    const auto got = apply::screen_to_frame(*c.edl, c.t, c.region, c.sw, c.sh);
    // Ends the test when only one of the two has a value; after it, an empty result means that
    // none was expected, and the loop can move on.
    ASSERT_EQ(got.has_value(), c.frame.has_value()) << c.what;
    if (!got) continue;
    EXPECT_NEAR(got->x, c.frame->x, 1e-9) << c.what;
    EXPECT_NEAR(got->y, c.frame->y, 1e-9) << c.what;
    EXPECT_NEAR(got->w, c.frame->w, 1e-9) << c.what;
    EXPECT_NEAR(got->h, c.frame->h, 1e-9) << c.what;
  }
}

}  // namespace assistant_apply_test
