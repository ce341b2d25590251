/*
 * Turns a recorded session into a plan of derived pieces whose bodies are literal extracts of what
 * was said. build_plan gathers passages from the clip candidates or, when none is usable, from
 * blocks of the transcript; it ranks them, drops near duplicates and hands them to Kinds, which
 * appends proposals to the plan, or notes that say why a piece is missing. Ranking must come
 * before deduplication, because the first of two similar passages is the one kept. Each proposal
 * also collects the claims, sources, conflict statements and uncertainty sentences that go with
 * its spans. script_from_proposal later turns one proposal into a draft script.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "contracts/ids.hpp"
#include "library/onetake/onetake.hpp"
#include "library/textutil/textutil.hpp"

namespace library::onetake {

namespace {

using contracts::PieceKind;
using contracts::media::CandidateStatus;
using Wide = __int128;

// Transcript blocks: a silence of more than 2.5 s or a length of more than 75 s starts a new
// block, and a block with fewer than kBlockWords words is dropped.
constexpr std::int64_t kMaxPauseNs = 2'500'000'000;
constexpr std::int64_t kMaxBlockNs = 75'000'000'000;
constexpr std::int64_t kHourSeconds = 3600;
constexpr std::size_t kBlockWords = 12;
constexpr std::size_t kTitleChars = 70;
constexpr std::size_t kShortVideos = 5;
constexpr std::size_t kNewsletterChars = 600;
// kSlideMin and kSlideMax bound the characters of one slide; kSlidesMin and kSlidesMax, one letter
// longer, bound the number of slides.
constexpr std::size_t kSlideMin = 25;
constexpr std::size_t kSlideMax = 160;
constexpr std::size_t kSlidesMin = 3;
constexpr std::size_t kSlidesMax = 8;
// Reported as the carousel's character limit. Keep it equal to kSlideMax, or the proposal would
// announce a limit other than the one its slides were chosen by.
constexpr std::uint32_t kSlideLimit = 160;

// Texts shown to the user. They go to the plan's notes, except kNoClaims, which is a warning on a
// single proposal.
constexpr std::string_view kNoTranscript = "La sesión todavía no tiene transcripción: ejecuta el montaje para obtenerla.";
constexpr std::string_view kFromBlocks = "Aún no hay propuestas de clip: se usan bloques contiguos de la transcripción.";
constexpr std::string_view kNothingUsable = "No hay pasajes con contenido suficiente para proponer piezas.";
constexpr std::string_view kNoClips =
    "Los vídeos cortos se proponen a partir de las propuestas de clip del montaje; todavía no hay ninguna.";
constexpr std::string_view kThreadTooLong =
    "No se propone hilo: alguna frase supera el límite de un mensaje y no se parte automáticamente.";
constexpr std::string_view kThreadTooShort = "No se propone hilo: no hay contenido para tres mensajes.";
constexpr std::string_view kNoNewsletter = "No se propone newsletter: hace falta más de un pasaje distinto.";
constexpr std::string_view kNoCarousel = "No se propone carrusel: no hay tres frases breves y distintas.";
constexpr std::string_view kNoClaims =
    "El pasaje todavía no tiene afirmaciones revisadas: pásalo por Revisión antes de aprobarlo.";

// The largest 64-bit value has 20 digits, so the buffer of 24 is always enough and the error code
// can be dropped.
std::string decimal(std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  return std::string(buf, end);
}

// Needs n between 0 and 99; outside that range the characters pushed aren't digits. The callers
// pass minutes and seconds below 60.
void two_digits(std::string& out, std::int64_t n) {
  out.push_back(static_cast<char>('0' + n / 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

// Fractions of a second are cut, not rounded, and a negative instant counts as zero. 65 s gives
// "01:05"; 3725 s gives "1:02:05", with the hour unpadded.
std::string clock_text(std::int64_t ns) {
  const std::int64_t s = std::max<std::int64_t>(ns, 0) / 1'000'000'000;
  std::string out;
  if (s < kHourSeconds) {
    two_digits(out, s / 60);
  } else {
    out = decimal(static_cast<std::uint64_t>(s / kHourSeconds));
    out.push_back(':');
    two_digits(out, s / 60 % 60);
  }
  out.push_back(':');
  two_digits(out, s % 60);
  return out;
}

// The end is excluded, so a marker on the border of two adjoining ranges counts for the later one
// only.
bool within(std::int64_t instant, const TimeRange& r) { return r.start_ns <= instant && instant < r.end_ns; }

bool any_within(std::span<const std::int64_t> instants, const TimeRange& r) {
  return std::any_of(instants.begin(), instants.end(), [&](std::int64_t t) { return within(t, r); });
}

// Ranges that share more than a point.
bool overlap(const TimeRange& a, const TimeRange& b) { return a.start_ns < b.end_ns && b.start_ns < a.end_ns; }

// The subtraction is done in 128 bits because two extreme 64-bit instants could overflow. A
// reversed range lasts zero.
double duration(const TimeRange& r) {
  const Wide d = static_cast<Wide>(r.end_ns) - r.start_ns;
  return d < 0 ? 0.0 : static_cast<double>(d);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Joins with one space, as the Kinds constructor does for its full text. The two must agree, since
// annotations worked out there from the full text stand in for those of the joined spans.
std::string span_text(std::span<const ProvenanceSpan> spans) {
  std::string out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i) out.push_back(' ');
    out += spans[i].text;
  }
  return out;
}

// Keeps the order of first appearance, which a set would lose. The search is linear, which suits
// short lists.
void push_unique(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The thread's messages from the full text's sentences: packed into the message budget, never
// split, then numbered.
std::vector<std::string> pack_thread(const std::vector<std::string>& sentences, std::uint32_t x_limit) {
  // Eight characters are held back for the numbering, enough for " 999/999". A limit of 280 leaves
  // 272. The test on x_limit avoids an unsigned wrap below 8, and the floor of 40 means that a
  // very small limit can be exceeded, so Kinds::thread measures the messages again.
  const std::size_t budget = std::max<std::size_t>(40, x_limit >= 8 ? x_limit - 8 : 0);
  std::vector<std::string> messages;
  std::size_t open_len = 0;
  for (const auto& s : sentences) {
    const std::size_t len = textutil::char_count(s);
    // The extra 1 is the joining space. With a budget of 272 and 200 characters open, a sentence
    // of 71 still fits (272) and one of 72 starts a new message.
    if (!messages.empty() && open_len + 1 + len <= budget) {
      messages.back().push_back(' ');
      messages.back() += s;
      open_len += 1 + len;
      continue;
    }
    // A sentence longer than the budget still gets a message of its own, whole. Nothing can be
    // added to it afterwards.
    messages.push_back(s);
    open_len = len;
  }
  // The total is known only after packing, so the numbers are added in a second pass.
  const std::string total = "/" + decimal(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) messages[i] += " " + decimal(i + 1) + total;
  return messages;
}

// The annotations of the spans whose joined text and its sentences are given.
Shared annotations(std::span<const ProvenanceSpan> spans, const AssemblyContext& ctx, const std::string& excerpt,
                   const std::vector<std::string>& sentences);

// Puts a proposal together from parts already worked out, taking over those passed by value.
// left_out isn't stored: it only decides whether a warning is needed.
DerivedProposal assemble(std::string_view session_id, PieceKind kind, std::string title, std::vector<std::string> body,
                         std::vector<ProvenanceSpan> spans, Shared shared, std::span<const std::string> left_out,
                         std::string rationale, std::optional<std::uint32_t> char_limit) {
  DerivedProposal p;
  p.id = contracts::ids::new_id();
  p.session_id = std::string(session_id);
  p.kind = kind;
  p.title = std::move(title);
  p.body = std::move(body);
  p.provenance = std::move(spans);
  p.source_ids = std::move(shared.source_ids);
  p.claim_ids = std::move(shared.claim_ids);
  p.coi_statements = std::move(shared.coi_statements);
  p.uncertainty_statements = std::move(shared.uncertainty_statements);
  // Dropping a caveat can make a message sound more certain than the speaker was, so only the cut
  // sentences that express uncertainty are counted.
  const auto cut = std::count_if(left_out.begin(), left_out.end(),
                                 [](const std::string& s) { return textutil::is_uncertainty_sentence(s); });
  if (cut > 0) {
    p.warnings.push_back("El recorte deja fuera " + decimal(static_cast<std::uint64_t>(cut)) +
                         " frase(s) de incertidumbre o condición del pasaje original: revísalo para no cambiar la "
                         "certeza del mensaje.");
  }
  // Empty when no claim with a time range overlaps the spans. The proposal is still made, with the
  // warning.
  if (p.claim_ids.empty()) p.warnings.emplace_back(kNoClaims);
  p.rationale = std::move(rationale);
  p.status = "PROPOSED";
  p.char_limit = char_limit;
  return p;
}

// The rules of the seven kinds over the ranked passages, appending to the plan.
class Kinds {
 public:
  // chrono_ holds pointers into `ranked`, so that vector must not change or go away while this
  // object lives. The stable sort keeps the better ranked passage first when two start together.
  // The spans and the full text are built in the same order in time.
  Kinds(const RecordingSession& session, const std::vector<Passage>& ranked, const PlatformLimits& limits,
        const AssemblyContext& ctx, OneTakePlan& plan)
      : session_(session), ranked_(ranked), limits_(limits), ctx_(ctx), plan_(plan) {
    chrono_.reserve(ranked.size());
    for (const auto& p : ranked) chrono_.push_back(&p);
    std::stable_sort(chrono_.begin(), chrono_.end(),
                     [](const Passage* a, const Passage* b) { return a->range.start_ns < b->range.start_ns; });
    std::vector<std::string> texts;
    for (const Passage* p : chrono_) {
      all_spans_.push_back(p->span());
      texts.push_back(p->text);
    }
    full_text_ = join(texts, " ");
  }

  // The order of these calls is the order of the proposals and notes in the plan. posts needs at
  // least one passage, which build_plan makes sure of.
  void run() {
    short_videos();
    posts();
    thread();
    newsletter();
    carousel();
  }

 private:
  // For pieces made from some of the passages: the annotations are worked out afresh from the
  // given spans.
  void add(PieceKind kind, std::string title, std::vector<std::string> body, std::vector<ProvenanceSpan> spans,
           std::span<const std::string> left_out, std::string rationale, std::optional<std::uint32_t> limit) {
    plan_.proposals.push_back(proposal(session_.id, kind, std::move(title), std::move(body), std::move(spans), ctx_,
                                       left_out, std::move(rationale), limit));
  }
  // The proposals over all spans share one set of annotations, worked out once.
  void add_over_all(PieceKind kind, std::string title, std::vector<std::string> body, std::string rationale,
                    std::optional<std::uint32_t> limit) {
    if (!all_shared_) all_shared_ = annotations(all_spans_, ctx_, full_text_, full_sentences());
    plan_.proposals.push_back(assemble(session_.id, kind, std::move(title), std::move(body), all_spans_, *all_shared_,
                                       {}, std::move(rationale), limit));
  }
  // The sentences of the full text, split once for the thread, the carousel and the annotations
  // of the proposals over all spans (whose joined text is the full text).
  const std::vector<std::string>& full_sentences() {
    // The full text doesn't change after the constructor, so the split can be kept. The optional
    // tells "not split yet" from a text without sentences.
    if (!full_sentences_) full_sentences_ = textutil::sentences(full_text_);
    return *full_sentences_;
  }
  // The view covers a local span, which is enough because the label is a string of its own.
  static std::string label(const Passage& p) {
    const ProvenanceSpan span = p.span();
    return span_label(std::span<const ProvenanceSpan>(&span, 1));
  }

  // Goes through the passages in rank order, so the five best clips are used. Blocks of the
  // transcript have no clip behind them and are skipped, which leaves just the note.
  void short_videos() {
    std::size_t made = 0;
    for (const auto& p : ranked_) {
      if (made == kShortVideos) break;
      if (!p.from_clip) continue;
      add(PieceKind::ShortVideoVertical, p.title, {p.text}, {p.span()}, {},
          "Clip " + label(p) + " de la sesión con seguridad editorial superada.", std::nullopt);
      ++made;
    }
    if (made == 0) plan_.notes.emplace_back(kNoClips);
  }

  void posts() {
    struct Platform {
      std::string_view name;
      PieceKind kind;
      std::uint32_t limit;
      std::size_t index;
    };
    const std::size_t n = ranked_.size();
    // Gives each platform a different passage when there are enough. One passage serves all three;
    // with two, Instagram takes the second and X returns to the first; from three on, each has its
    // own.
    const Platform platforms[] = {
        {"LinkedIn", PieceKind::PostLinkedin, limits_.linkedin, 0},
        {"Instagram", PieceKind::PostInstagram, limits_.instagram, n >= 2 ? 1u : 0u},
        {"X", PieceKind::PostX, limits_.x, n >= 3 ? 2u : 0u},
    };
    for (const auto& platform : platforms) {
      const Passage& p = ranked_[platform.index];
      const std::string name(platform.name);
      auto fitted = textutil::fit_sentences(p.text, platform.limit);
      // No text means that not even one whole sentence fits. The post is left out with a note,
      // because sentences are never split for a post.
      if (fitted.text.empty()) {
        plan_.notes.push_back("El pasaje " + label(p) + " no cabe en " + name + " sin partir una frase: no se propone.");
        continue;
      }
      // The sentences that didn't fit go along as left_out, so that assemble can warn if one of
      // them was a caveat.
      add(platform.kind, name + ": " + p.title, {std::move(fitted.text)}, {p.span()}, fitted.remaining,
          "Extracto literal del pasaje " + label(p) + " adaptado al límite de " + name + " (" +
              decimal(platform.limit) + " caracteres).",
          platform.limit);
    }
  }

  void thread() {
    auto parts = pack_thread(full_sentences(), limits_.x);
    // Measured with the numbering included, since that is what would be published. One message
    // over the limit rules out the whole thread.
    const bool over = std::any_of(parts.begin(), parts.end(),
                                  [&](const std::string& m) { return textutil::char_count(m) > limits_.x; });
    if (parts.size() >= 3 && !over) {
      add_over_all(PieceKind::Thread, "Hilo: " + session_.title, std::move(parts),
                   "Las oraciones de los pasajes, en orden y sin partir frases.", limits_.x);
      return;
    }
    // An overlong message is reported first, even when there are also fewer than three messages.
    plan_.notes.emplace_back(over ? kThreadTooLong : kThreadTooShort);
  }

  void newsletter() {
    if (ranked_.size() < 2) {
      plan_.notes.emplace_back(kNoNewsletter);
      return;
    }
    std::vector<std::string> sections;
    // Sections follow the order of the session, not the ranking, so the newsletter reads as the
    // talk went.
    for (const Passage* p : chrono_) {
      std::string excerpt = textutil::fit_sentences(p->text, kNewsletterChars).text;
      // If no whole sentence fits in 600 characters, the text is cut at that length, so a section
      // always has an extract. Posts and threads are dropped in such a case.
      if (excerpt.empty()) excerpt = std::string(textutil::take_chars(p->text, kNewsletterChars));
      sections.push_back(p->title + "\n" + excerpt);
    }
    add_over_all(PieceKind::Newsletter, "Newsletter: " + session_.title, std::move(sections),
                 "Un apartado por pasaje con su extracto literal; añade tú la entradilla y el cierre.", std::nullopt);
  }

  void carousel() {
    // `slides` and `words` grow together: words[i] is the word set of slides[i]. One WordIds
    // serves all the sets, so that their numbers can be compared.
    std::vector<std::string> slides;
    std::vector<std::vector<std::uint32_t>> words;
    textutil::WordIds ids;
    // Fills `tokens` as it checks, so that choose can store them without a second split. They mean
    // something only when the result is true.
    const auto candidate = [&](const std::string& s, std::vector<std::uint32_t>& tokens) {
      const std::size_t len = textutil::char_count(s);
      if (len < kSlideMin || len > kSlideMax) return false;
      // A sentence already chosen is never taken again, even one whose word set is empty and so
      // resembles nothing, itself included.
      if (std::find(slides.begin(), slides.end(), s) != slides.end()) return false;
      tokens = ids.set_of(s);
      for (const auto& chosen : words) {
        // Shared words over distinct words: 6 in common out of 10 gives 0.6 and rejects the
        // sentence, 5 out of 10 lets it through.
        if (textutil::jaccard(chosen, tokens) >= 0.6f) return false;
      }
      return true;
    };
    const auto choose = [&](const std::string& s, std::vector<std::uint32_t> tokens) {
      slides.push_back(s);
      words.push_back(std::move(tokens));
    };
    // First round: at most one sentence per passage, the first that qualifies, so that the slides
    // cover the whole session.
    for (const Passage* p : chrono_) {
      for (const auto& s : textutil::sentences(p->text)) {
        std::vector<std::uint32_t> tokens;
        if (candidate(s, tokens)) {
          choose(s, std::move(tokens));
          break;
        }
      }
    }
    // The second round runs only when the first gave fewer than three slides, but then fills up to
    // eight and doesn't stop at three. Its slides come after those of the first round, whatever
    // their place in the session.
    if (slides.size() < kSlidesMin) {
      for (const auto& s : full_sentences()) {
        if (slides.size() >= kSlidesMax) break;
        std::vector<std::uint32_t> tokens;
        if (candidate(s, tokens)) choose(s, std::move(tokens));
      }
    }
    // Only the first round can pass eight, with more than eight passages. The slides kept are the
    // earliest in the session, not the best ranked.
    if (slides.size() > kSlidesMax) slides.resize(kSlidesMax);
    if (slides.size() < kSlidesMin) {
      plan_.notes.emplace_back(kNoCarousel);
      return;
    }
    add_over_all(PieceKind::Carousel, "Carrusel: " + session_.title, std::move(slides),
                 "Una frase literal por lámina; la última lámina debe llevar bibliografía y conflictos de intereses.",
                 kSlideLimit);
  }

  // References to the caller's data, never copies: all of it must outlive this object. build_plan
  // creates the object and runs it in a single statement.
  const RecordingSession& session_;
  const std::vector<Passage>& ranked_;
  const PlatformLimits& limits_;
  const AssemblyContext& ctx_;
  OneTakePlan& plan_;
  std::vector<const Passage*> chrono_;
  std::vector<ProvenanceSpan> all_spans_;
  std::string full_text_;
  // Both optionals are filled on first use, so a plan without thread, newsletter or carousel
  // doesn't pay for the annotations.
  std::optional<std::vector<std::string>> full_sentences_;
  std::optional<Shared> all_shared_;
};

}  // namespace

// ---- passages ---------------------------------------------------------------------------------------

std::vector<std::int64_t> good_takes(const RecordingSession& session) {
  std::vector<std::int64_t> out;
  for (const auto& m : session.markers) {
    if (m.kind == contracts::capture::MarkerKind::GoodTake) out.push_back(m.at_ns);
  }
  return out;
}

// Keeps the order of the candidates; ranking is left to the caller. A candidate without text is
// skipped because it has nothing to quote.
std::vector<Passage> passages_from_candidates(std::span<const ClipCandidate> candidates,
                                              std::span<const std::int64_t> takes) {
  std::vector<Passage> out;
  for (const auto& c : candidates) {
    // A failed safety check excludes the clip whatever its score. build_plan counts these
    // separately to tell the user.
    if (!c.editorial_safety.passed) continue;
    if (c.status == CandidateStatus::Rejected || c.status == CandidateStatus::Merged) continue;
    const std::string_view text = textutil::trim_ws(c.source_text);
    if (text.empty()) continue;
    Passage p;
    p.text = std::string(text);
    p.transcript_segment_ids = c.transcript_segment_ids;
    p.clip_candidate_id = c.id;
    p.range = c.range;
    p.title = c.title;
    p.from_clip = true;
    // The mean of four scores plus two bonuses. Scores of 80, 60, 70 and 50 give 65; an accepted
    // clip rises to 80, and with a good-take marker inside its range to 90.
    float score = (c.scores.hook + c.scores.educational_value + c.scores.rigor + c.scores.narrative_autonomy) * 0.25f;
    if (c.status == CandidateStatus::Accepted || c.status == CandidateStatus::Edited) score += 15.0f;
    if (any_within(takes, c.range)) score += 10.0f;
    p.score = score;
    out.push_back(std::move(p));
  }
  return out;
}

// The fallback when no clip can be used: joins neighbouring segments into blocks until a pause or
// the maximum length separates them.
std::vector<Passage> passages_from_transcript(const TimecodedTranscript& transcript,
                                              std::span<const std::int64_t> takes) {
  std::vector<Passage> out;
  struct Block {
    std::vector<std::string> texts;
    std::vector<std::string> ids;
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  std::optional<Block> open;
  const auto close = [&] {
    // Does nothing when no block is open, so it can be called freely. A block that is too short is
    // discarded, not merged with the next.
    if (!open) return;
    std::string text = join(open->texts, " ");
    if (textutil::ws_word_count(text) >= kBlockWords) {
      Passage p;
      const auto first = textutil::sentences(text);
      // The title is the first sentence, cut at 70 characters. It must be taken before `text` is
      // moved on the next line.
      p.title = first.empty() ? std::string() : std::string(textutil::take_chars(first.front(), kTitleChars));
      p.text = std::move(text);
      p.transcript_segment_ids = std::move(open->ids);
      p.range = {open->start, open->end};
      // Blocks have no editorial scores, so a good take is the only thing that sets one above
      // another.
      p.score = any_within(takes, p.range) ? 50.0f : 40.0f;
      out.push_back(std::move(p));
    }
    open.reset();
  };
  for (const auto& seg : transcript.segments) {
    const std::string_view text = textutil::trim_ws(seg.text);
    if (text.empty()) continue;
    // With a block open from 0 to 70 s, a segment from 71 to 76 s closes it: the pause is short,
    // but the block would last 76 s. A pause of exactly 2.5 s doesn't split. A single segment of
    // more than 75 s still makes a block, since the test needs one already open.
    if (open && (static_cast<Wide>(seg.start_ns) - open->end > kMaxPauseNs ||
                 static_cast<Wide>(seg.end_ns) - open->start > kMaxBlockNs)) {
      close();
    }
    if (!open) {
      open.emplace();
      open->start = seg.start_ns;
    }
    open->texts.emplace_back(text);
    open->ids.push_back(seg.id);
    open->end = seg.end_ns;
  }
  // The last block has no later segment to close it.
  close();
  return out;
}

void rank(std::vector<Passage>& passages) {
  // A score that is not a number ranks as the lowest, so that the order stays a strict one.
  const auto key = [](float s) { return std::isnan(s) ? -INFINITY : s; };
  std::stable_sort(passages.begin(), passages.end(), [&](const Passage& a, const Passage& b) {
    const float x = key(a.score);
    const float y = key(b.score);
    // Best score first, and the earlier passage first on a tie. Transcript blocks have just two
    // possible scores, so within each they come out in the order of the session.
    return x > y || (x == y && a.range.start_ns < b.range.start_ns);
  });
}

// Expects the passages already ranked: each is compared with those kept before it, so the better
// one of a similar pair survives.
std::vector<Passage> dedupe(std::vector<Passage> ranked) {
  std::vector<Passage> kept;
  std::vector<std::vector<std::uint32_t>> kept_words;
  textutil::WordIds ids;
  for (auto& p : ranked) {
    std::vector<std::uint32_t> words = ids.set_of(p.text);
    bool duplicate = false;
    for (std::size_t i = 0; i < kept.size() && !duplicate; ++i) {
      const TimeRange& k = kept[i].range;
      if (overlap(k, p.range)) {
        // Two passages are duplicates when they share at least half of the shorter one. For 0 to
        // 60 s and 50 to 70 s, the shared 10 s are half of 20 s, so the second is dropped.
        // Measuring by the shorter one also catches a brief clip inside a long one.
        const double shared = static_cast<double>(static_cast<Wide>(std::min(k.end_ns, p.range.end_ns)) -
                                                  std::max(k.start_ns, p.range.start_ns));
        duplicate = shared >= 0.5 * std::min(duration(k), duration(p.range));
      }
      // Catches the same thing said twice at different moments, which the times can't show.
      duplicate = duplicate || textutil::jaccard(kept_words[i], words) >= 0.6f;
    }
    if (duplicate) continue;
    kept.push_back(std::move(p));
    kept_words.push_back(std::move(words));
  }
  return kept;
}

// ---- labels and threads -------------------------------------------------------------------------------

std::string span_label(std::span<const ProvenanceSpan> spans) {
  // A span from 65 s to 130 s reads "01:05–02:10"; several are separated by commas, and no spans
  // give an empty label.
  std::string out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i) out += ", ";
    out += clock_text(spans[i].range.start_ns);
    out += "\u2013";
    out += clock_text(spans[i].range.end_ns);
  }
  return out;
}

// The same packing as in the plan, for any text. It doesn't apply the checks of Kinds::thread: the
// result may have fewer than three messages or one over the limit.
std::vector<std::string> thread_parts(std::string_view full_text, std::uint32_t x_limit) {
  return pack_thread(textutil::sentences(full_text), x_limit);
}

// ---- assembly -------------------------------------------------------------------------------------------

Shared Shared::for_spans(std::span<const ProvenanceSpan> spans, const AssemblyContext& ctx) {
  const std::string excerpt = span_text(spans);
  return annotations(spans, ctx, excerpt, textutil::sentences(excerpt));
}

namespace {

// Three separate matches: claims by time, disclosures by the words of the excerpt and uncertainty
// by sentence. The excerpt and the sentences must come from the same spans, or the three would
// describe different content.
Shared annotations(std::span<const ProvenanceSpan> spans, const AssemblyContext& ctx, const std::string& excerpt,
                   const std::vector<std::string>& sentences) {
  Shared out;
  for (const auto& claim : ctx.claims) {
    // A claim without a time range can't be tied to a passage, so it is left out.
    if (!claim.media_time_range) continue;
    const bool linked = std::any_of(spans.begin(), spans.end(),
                                    [&](const ProvenanceSpan& s) { return overlap(s.range, *claim.media_time_range); });
    if (!linked) continue;
    push_unique(out.claim_ids, claim.id);
    // Two claims that cite the same source add it once.
    for (const auto& link : claim.links) push_unique(out.source_ids, link.source_id);
  }
  // Prepared on the first term looked up and reused for the rest. Without disclosures, or with
  // sponsored ones alone, it is never built.
  std::optional<std::string> haystack;
  const auto occurs = [&](std::string_view term) {
    if (!haystack) haystack = textutil::term_haystack(excerpt);
    return textutil::haystack_contains(*haystack, term);
  };
  for (const auto& d : ctx.disclosures) {
    const auto any = [&](const std::vector<std::string>& terms) { return std::any_of(terms.begin(), terms.end(), occurs); };
    // Sponsored content applies whatever the passage says. Otherwise one product, topic or the
    // entity itself must occur in the text.
    const bool applies = d.sponsored_content || any(d.products) || any(d.topics) || occurs(d.entity);
    if (applies && !textutil::trim_ws(d.statement).empty()) push_unique(out.coi_statements, d.statement);
  }
  for (const auto& s : sentences) {
    // Repeated sentences are kept, unlike the ids and the conflict statements.
    if (textutil::is_uncertainty_sentence(s)) out.uncertainty_statements.push_back(s);
  }
  return out;
}

}  // namespace

DerivedProposal proposal(std::string_view session_id, PieceKind kind, std::string title, std::vector<std::string> body,
                         std::vector<ProvenanceSpan> spans, const AssemblyContext& ctx,
                         std::span<const std::string> left_out, std::string rationale,
                         std::optional<std::uint32_t> char_limit) {
  // Must come before the spans are moved into assemble on the next line.
  Shared shared = Shared::for_spans(spans, ctx);
  return assemble(session_id, kind, std::move(title), std::move(body), std::move(spans), std::move(shared), left_out,
                  std::move(rationale), char_limit);
}

// ---- the plan ---------------------------------------------------------------------------------------------

OneTakePlan build_plan(const RecordingSession& session, const TimecodedTranscript* transcript,
                       std::span<const ClipCandidate> candidates, std::span<const Claim> claims,
                       std::span<const contracts::ConflictDisclosure> disclosures, const PlatformLimits& limits) {
  OneTakePlan plan;
  plan.session_id = session.id;
  plan.session_title = session.title;
  plan.has_transcript = transcript != nullptr;
  const auto takes = good_takes(session);

  auto passages = passages_from_candidates(candidates, takes);
  rank(passages);
  passages = dedupe(std::move(passages));
  // Counted after the duplicates are gone and before the fallback, so it stays at zero when the
  // plan is built from transcript blocks.
  plan.clip_candidates_used = static_cast<std::uint32_t>(passages.size());

  // Counts over all the candidates, including rejected or merged ones, and adds the note even when
  // other clips give pieces.
  const auto unsafe = std::count_if(candidates.begin(), candidates.end(),
                                    [](const ClipCandidate& c) { return !c.editorial_safety.passed; });
  if (unsafe > 0) {
    plan.notes.push_back(decimal(static_cast<std::uint64_t>(unsafe)) +
                         " propuesta(s) de clip no superan la seguridad editorial y no generan piezas derivadas.");
  }
  // The transcript is used only when no clip survives the filters. A single usable clip is enough
  // to leave it aside, and then a missing transcript doesn't matter.
  if (passages.empty()) {
    if (!transcript) {
      plan.notes.emplace_back(kNoTranscript);
      return plan;
    }
    passages = passages_from_transcript(*transcript, takes);
    rank(passages);
    passages = dedupe(std::move(passages));
    if (passages.empty()) {
      plan.notes.emplace_back(kNothingUsable);
      return plan;
    }
    plan.notes.emplace_back(kFromBlocks);
  }
  const AssemblyContext ctx{claims, disclosures};
  // `passages` must not change from here on, because Kinds keeps pointers into it.
  Kinds(session, passages, limits, ctx, plan).run();
  return plan;
}

// ---- draft script -----------------------------------------------------------------------------------------

bool is_video_kind(PieceKind kind) noexcept {
  return kind == PieceKind::ShortVideoVertical || kind == PieceKind::LongVideoHorizontal ||
         kind == PieceKind::ScreenTutorial;
}

// Builds a draft with one scene and one block per part of the body, so a thread of five messages
// gives five blocks. It only returns the script; saving it is up to the caller.
contracts::Script script_from_proposal(const DerivedProposal& p, std::string_view project_id,
                                       std::string_view session_title) {
  const std::string now = contracts::ids::now_ts();
  contracts::Script script;
  script.id = contracts::ids::new_id();
  script.project_id = std::string(project_id);
  script.title = p.title;
  script.kind = p.kind;
  script.audience = contracts::Audience::GeneralPublic;
  script.status = contracts::ScriptStatus::Draft;
  script.version = 1;
  script.estimated_seconds = 0;
  script.created_at = script.updated_at = now;

  contracts::Scene scene;
  scene.id = contracts::ids::new_id();
  scene.title = "Texto";
  scene.estimated_seconds = 0;
  // The scene's notes carry the provenance, the caveats to keep and the conflicts of interest, so
  // whoever edits the draft has them next to the text.
  scene.notes = "Derivado de la sesión «" + std::string(session_title) + "». Procedencia: " + span_label(p.provenance) +
                ". El texto son extractos literales de la transcripción; edítalo sin cambiar su certeza ni sus "
                "condiciones.";
  if (!p.uncertainty_statements.empty()) {
    scene.notes += "\nFrases de incertidumbre del pasaje original que debes conservar: " +
                   join(p.uncertainty_statements, " | ");
  }
  if (!p.coi_statements.empty()) {
    scene.notes += "\nConflictos de intereses aplicables: " + join(p.coi_statements, " | ");
  }
  std::uint64_t words = 0;
  for (const auto& text : p.body) {
    contracts::ScriptBlock block;
    block.id = contracts::ids::new_id();
    block.kind = contracts::ScriptBlockKind::Free;
    block.text = text;
    // Claims and sources are known for the proposal as a whole, not for each part, so each block
    // gets the full lists.
    block.claim_ids = p.claim_ids;
    block.source_ids = p.source_ids;
    scene.blocks.push_back(std::move(block));
    words += textutil::ws_word_count(text);
  }
  // Summed in 64 bits and held at the 32-bit maximum, so that a huge count can't wrap round to a
  // small one.
  script.word_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(words, UINT32_MAX));
  script.scenes.push_back(std::move(scene));
  return script;
}

}  // namespace library::onetake
