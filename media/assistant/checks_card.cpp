// Context cards: a card puts words on screen, so every figure and nearly every term must come from
// the transcript or the linked sources, the card must follow one passage of them, and against that
// passage it may not change how certain, negative or prescriptive the statement is.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "analysis/safety/safety.hpp"
#include "analysis/text/text.hpp"
#include "editorial/text/variant.hpp"
#include "media/assistant/util.hpp"
#include "media/assistant/validate.hpp"

namespace media::assistant::validate {

namespace card_checks {

constexpr std::string_view kTranscriptLabel = "transcripción";
constexpr std::size_t kPassageMinChars = 12;  // a passage needs more than this
constexpr double kGroundedCoverage = 0.6;
// The same 2.5 to 6 s that apply enforces when it inserts a full card; change both together, or a
// checked length would be altered on applying.
constexpr std::int64_t kFullMin = 2'500 * util::kMsNs;
constexpr std::int64_t kFullMax = 6 * util::kSecNs;
constexpr std::int64_t kSideMin = 2 * util::kSecNs;
constexpr std::int64_t kSideMax = 8 * util::kSecNs;
// Measured between the starts of two cards, not from the end of one to the start of the next.
constexpr std::int64_t kCardSpacing = 20 * util::kSecNs;

// Accent-free, lower case, in the order they are looked for.
const std::vector<std::string>& recommendation_markers() {
  static const std::vector<std::string> markers = {
      "debe",     "debes",     "deben",       "deberia",      "deberias", "deberian", "hay que", "conviene",
      "recomienda", "recomendamos", "recomendado", "recomendable", "aconseja", "aconsejable", "toma", "tomar",
      "evita",    "evitar",    "deja de",     "suspende",     "suspender", "no tomes", "es mejor", "lo mejor es"};
  return markers;
}

// A plain range test works for negative char values, such as the bytes of accented letters in
// UTF-8, where std::isdigit is undefined.
bool digit(char c) { return c >= '0' && c <= '9'; }

// The text cut after every . ; ? ! (the mark kept), except a point between two digits ("0.75",
// "p<0.001" stay whole); trimmed, only passages of more than 12 characters kept.
void add_passages(std::vector<CorpusEntry>& out, const std::string& label, std::string_view text) {
  // "Baja un 0.75 el riesgo. No." gives one passage: the point in 0.75 does not cut, and "No." is
  // too short to keep.
  const auto keep = [&](std::string_view piece) {
    const auto t = util::trim(piece);
    if (util::chars(t) > kPassageMinChars) out.push_back(CorpusEntry{label, std::string(t)});
  };
  std::size_t from = 0;
  // Going byte by byte is fine for UTF-8, because these ASCII marks never occur inside a
  // multi-byte character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool mark = c == ';' || c == '?' || c == '!' ||
                      (c == '.' && !(i > 0 && digit(text[i - 1]) && i + 1 < text.size() && digit(text[i + 1])));
    if (!mark) continue;
    keep(text.substr(from, i + 1 - from));
    from = i + 1;
  }
  // The text after the last mark is a passage too; when nothing is left, the piece is empty and
  // keep drops it.
  keep(text.substr(from));
}

}  // namespace card_checks

// Sentences and source titles go in whole, whatever their length; quotes and abstracts are split.
// The transcript comes first, which matters for ties in ground_card.
std::vector<CorpusEntry> card_corpus(const AssistantContext& ctx) {
  std::vector<CorpusEntry> out;
  for (const auto& s : ctx.sentences) out.push_back(CorpusEntry{std::string(card_checks::kTranscriptLabel), s.text});
  for (const auto& src : ctx.sources) {
    out.push_back(CorpusEntry{src.label, src.source.title});
    for (const auto& q : src.quotes) card_checks::add_passages(out, src.label, q);
    if (src.source.abstract_text) card_checks::add_passages(out, src.label, *src.source.abstract_text);
  }
  return out;
}

// Figures and vocabulary are checked against the whole corpus, then the closest passage is chosen
// and certainty, negation and recommendations are checked against that passage alone. The first
// failing check gives the refusal.
Step<Grounding> ground_card(std::string_view title, std::string_view body, const std::vector<CorpusEntry>& corpus) {
  namespace text = analysis::text;
  const std::string card = body.empty() ? std::string(title) : fmt::format("{}. {}", title, body);

  // Figures are compared as the strings numbers returns, so one counts as known only when some
  // passage yields the identical string.
  std::unordered_set<std::string> figures;
  for (const auto& e : corpus)
    for (auto& f : editorial::text::variant::numbers(e.passage)) figures.insert(std::move(f));
  std::vector<std::string> fresh;
  for (auto& f : editorial::text::variant::numbers(card))
    if (!figures.contains(f)) fresh.push_back(std::move(f));
  if (!fresh.empty())
    return Refusal{"CARD_NEW_FIGURE",
                   fmt::format("La tarjeta introduce cifras que no están ni en la transcripción ni en las fuentes "
                               "vinculadas: {}.",
                               fmt::join(fresh, ", "))};

  std::unordered_set<std::string> known;
  std::vector<std::string> vocabulary;  // each corpus word once, for the near matches
  // The set receives a copy before the word is moved into the vocabulary; moving first would leave
  // the set an unspecified string.
  for (const auto& e : corpus)
    for (auto& w : text::content_words(e.passage))
      if (known.insert(w).second) vocabulary.push_back(std::move(w));
  const auto words = text::content_words(card);
  std::vector<std::string> unknown;
  for (const auto& w : words) {
    // The exact lookup comes first, so the scan of the whole vocabulary runs only for words it
    // misses.
    if (known.contains(w)) continue;
    if (std::any_of(vocabulary.begin(), vocabulary.end(), [&](const std::string& c) { return text::similar(w, c); }))
      continue;
    unknown.push_back(w);
  }
  // Integer division makes short cards strict: up to 7 content words allow no unknown one, 8 to 15
  // allow one, 16 allow two.
  if (unknown.size() > words.size() / 8)
    return Refusal{"CARD_NOT_GROUNDED",
                   fmt::format("La tarjeta usa términos que no aparecen en la transcripción ni en las fuentes: {}.",
                               fmt::join(unknown, ", "))};

  const Refusal no_passage{"CARD_NOT_GROUNDED",
                           "El texto de la tarjeta no procede de ninguna frase concreta de la transcripción ni de una "
                           "fuente vinculada."};
  // The body decides the passage when there is one; the title counts only on a card without a
  // body.
  const std::string_view measured = body.empty() ? title : body;
  const CorpusEntry* best = nullptr;
  double best_cov = 0;
  for (const auto& e : corpus) {
    const double cov = media::assistant::context::coverage(measured, e.passage);
    // On equal coverage the later entry wins, so a linked source is preferred to the transcript.
    if (!best || cov >= best_cov) {
      best = &e;
      best_cov = cov;
    }
  }
  // An empty corpus leaves best null and is refused here; the negated comparison also refuses a
  // NaN coverage.
  if (!best || !(best_cov >= card_checks::kGroundedCoverage)) return no_passage;
  const std::string& origin = best->passage;

  // Added figures are passed over because the whole corpus was already searched for them: a figure
  // from another passage is allowed.
  for (const auto& w : editorial::text::variant::check(origin, card).warnings)
    if (w.blocking && w.rule != "NUMBER_ADDED")
      return Refusal{"CARD_CHANGES_CERTAINTY", fmt::format("{} Frase de origen: {}.", w.message, quote(origin))};

  if (!analysis::safety::has_negation(origin) && analysis::safety::has_negation(card))
    return Refusal{"CARD_CHANGES_CERTAINTY",
                   fmt::format("La tarjeta niega algo que la frase de origen no niega: {}.", quote(origin))};

  // The origin must contain the very marker found in the card: "conviene" is refused when the
  // origin only says "debe".
  if (const auto marker = contains_any(text::fold_text(card), card_checks::recommendation_markers())) {
    if (!contains_any(text::fold_text(origin), {*marker}))
      return Refusal{"CARD_NEW_RECOMMENDATION",
                     fmt::format("La tarjeta introduce una recomendación («{}») que la frase de origen no hace: {}.",
                                 *marker, quote(origin))};
  }
  return Grounding{origin, best->label};
}

// Checks the text first, then the timing, then the distance to other cards. The card is recorded
// in density only after all of them pass, so a refused card does not block later ones.
Step<AssistantProposal> Checker::card(const RawOp& op) {
  using namespace card_checks;
  const std::string title = clean(op.title, 200);
  const std::string body = clean(op.body, 400);
  const auto title_chars = util::chars(title);
  if (title_chars < 3 || title_chars > 60 || util::chars(body) > 160)
    return Refusal{"INVALID_PARAMS", "Una tarjeta necesita un título de 3 a 60 caracteres y un cuerpo de hasta 160."};
  CardVariant layout = CardVariant::Side;
  // No variant means a side card; the names are matched exactly, so "full" is refused.
  if (!op.variant || *op.variant == "SIDE") layout = CardVariant::Side;
  else if (*op.variant == "FULL") layout = CardVariant::Full;
  else return Refusal{"INVALID_PARAMS", fmt::format("«{}» no es una variante de tarjeta.", *op.variant)};

  // Comes before grounding, whose refusals repeat words of the card in their message.
  if (patient_data::flagged(context, title) || (!body.empty() && patient_data::flagged(context, body)))
    return Refusal{std::string(patient_data::kRule),
                   "La tarjeta contiene algo que parece un dato personal: no se propone ponerlo en pantalla."};
  auto grounded = ground_card(title, body, card_corpus(context));
  if (auto* r = std::get_if<Refusal>(&grounded)) return std::move(*r);
  auto [grounded_in, origin] = std::get<Grounding>(std::move(grounded));

  TimeRange range;
  TimeRange session;
  std::int64_t length = 0;
  if (layout == CardVariant::Full) {
    // For a full card the raw range supplies only the length and the aligned point only the
    // position: 8 s asked at 12 s becomes 12 s to 18 s.
    auto raw = raw_range(context, op, true);
    if (auto* r = std::get_if<Refusal>(&raw)) return std::move(*r);
    auto at = aligned_point(context, op);
    if (auto* r = std::get_if<Refusal>(&at)) return std::move(*r);
    const auto [rs, re] = std::get<TimeRange>(raw);
    const auto [t, st] = std::get<Point>(at);
    length = std::clamp<std::int64_t>(re - rs, kFullMin, kFullMax);
    range = {t, util::sat_add(t, length)};  // not bounded by the piece: the card opens a pause there
    // An empty session span is enough, since apply maps its start and takes the length from the
    // params.
    session = {st, st};
  } else {
    auto span = aligned(context, op);
    if (auto* r = std::get_if<Refusal>(&span)) return std::move(*r);
    const auto [tl, ss] = std::get<Span>(span);
    length = util::sat_sub(tl.end_ns, tl.start_ns);
    // Too short is refused, too long is shortened: 1.5 s fails, while 11 s becomes 8 s, with the
    // session span shortened alike.
    if (length < kSideMin) return Refusal{"INVALID_PARAMS", "Una tarjeta debe verse al menos 2 segundos."};
    length = std::min(length, kSideMax);
    range = {tl.start_ns, util::sat_add(tl.start_ns, length)};
    session = {ss.start_ns, util::sat_add(ss.start_ns, length)};
  }
  // The difference is taken either way round, as cards need not arrive in time order. With a card
  // at 30 s, a new one at 12 s is refused and one at 10 s accepted.
  for (const auto c : density.cards)
    if (util::sat_sub(std::max(c, range.start_ns), std::min(c, range.start_ns)) < kCardSpacing)
      return Refusal{"CARD_DENSITY", "Ya hay una tarjeta a menos de 20 segundos de esta."};
  density.cards.push_back(range.start_ns);
  auto summary = fmt::format("Tarjeta {} en {}: «{}»", layout == CardVariant::Full ? "a pantalla completa" : "lateral",
                             clock(range.start_ns), title);
  // The params carry the passage and label the card was grounded in. apply reads length from them
  // for a full card, but uses the placed span for a side card.
  return proposal(AssistantOpKind::ContextCard, range, session, std::move(summary), op,
                  params::ContextCard{title, body, layout, length, std::move(grounded_in), std::move(origin)}, false);
}

}  // namespace media::assistant::validate
