/*
 * Scores ideas from 0 to 100 with a list of reasons, and learns from past decisions which features
 * speak for or against an idea. Decisions are rows of feedback_events; load_model reads the switch
 * and the reset times, then accumulate turns those rows and the approved or exported pieces into
 * decayed sums per feature. explain adds fixed rules and the learned weights of those sums. Sums
 * are looked up by exact feature text, so stored features and those from idea_features must be
 * spelled alike. Weights are rebuilt by load_model rather than stored, so a reset or restore
 * changes just a time limit in the settings.
 */
#include "library/ranking/ranking.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>

#include "contracts/json/instantiate.hpp"
#include "core/context/context.hpp"
#include "core/settings/settings.hpp"
#include "core/store/db.hpp"
#include "core/store/pieces.hpp"
#include "core/store/stored_library.hpp"
#include "library/textutil/textutil.hpp"

// These are the two types that ranking.hpp marks with LUMI_JSON_EXTERN; keep both lists in step.
LUMI_JSON_INSTANTIATE(library::ranking::RankExplanation)
LUMI_JSON_INSTANTIATE(library::ranking::RankingState)

namespace library::ranking {

using contracts::AppError;
using contracts::fail;
using contracts::IdeaOrigin;
using contracts::ids::Instant;
using core::store::Statement;
namespace tu = library::textutil;

namespace {

// Reads exactly n ASCII digits starting at `at`. The length test comes first so that no index
// passes the end, and `out` is written only on success. Callers ask for two or four digits, which
// an int holds easily.
bool digits_at(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// How much one signal adds to the positive and negative sums of a feature before decay.
struct SignalWeight {
  std::string_view word;
  double positive;
  double negative;
};
// Approval and export count half as much again as acceptance, and a postponement is a mild
// negative: it takes more than three of them to equal one rejection.
constexpr SignalWeight kSignals[] = {
    {"ACCEPTED", 1.0, 0.0}, {"APPROVED", 1.5, 0.0}, {"EXPORTED", 1.5, 0.0}, {"REJECTED", 0.0, 1.0}, {"POSTPONED", 0.0, 0.3},
};

// Returns null for a word outside the table, which accumulate takes as "skip this row". The
// pointer refers to the static table, so it outlives the text that was passed in.
const SignalWeight* signal_weight(std::string_view word) {
  for (const auto& s : kSignals) {
    if (s.word == word) return &s;
  }
  return nullptr;
}

std::string whole(long long value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room and the error code can be ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

// The space keeps the last word of the title and the first of the summary from merging, which
// would hide or invent term matches.
std::string idea_text(const Idea& idea) { return idea.title + " " + idea.summary; }

void add_signal(Weights& weights, const std::vector<std::string>& features, double decay, double positive,
                double negative) {
  // A feature seen for the first time starts from (0, 0), because operator[] value-initialises the
  // pair.
  for (const auto& f : features) {
    auto& pair = weights[f];
    pair.first += decay * positive;
    pair.second += decay * negative;
  }
}

// Serialises the read-change-write-announce of the ranking settings.
std::mutex& settings_mutex() {
  // A function-local static is built on first use, and the language makes that thread-safe.
  static std::mutex m;
  return m;
}

}  // namespace

// Checks the fixed-width part by position, then walks the optional fraction and the zone with
// `at`. Anything malformed, out of range or left over gives nullopt. The result is in UTC seconds
// plus nanoseconds.
std::optional<Instant> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The shortest accepted text, such as 2024-01-31T10:20:30Z, has 20 characters; testing that
  // first makes the fixed indexes below valid. The chain stops at the first failure, so the
  // integers are all set once it has been passed.
  if (s.size() < 20 || !digits_at(s, 0, 4, y) || s[4] != '-' || !digits_at(s, 5, 2, mo) || s[7] != '-' ||
      !digits_at(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits_at(s, 11, 2, h) || s[13] != ':' ||
      !digits_at(s, 14, 2, mi) || s[16] != ':' || !digits_at(s, 17, 2, sec)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // date.ok() rejects days such as 30 February. Second 60 is let through for leap seconds and
  // lands on the first second of the next minute in the sum below.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t at = 19;
  std::uint64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t start = at;
    int scale = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is truncated to nanoseconds
      // and cannot overflow.
      if (scale < 9) {
        nanos = nanos * 10 + static_cast<std::uint64_t>(s[at] - '0');
        ++scale;
      }
      ++at;
    }
    if (at == start) return std::nullopt;
    // Pads to nine digits: ".5" leaves nanos = 5 and scale = 1, and eight multiplications make
    // 500000000.
    for (; scale < 9; ++scale) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!digits_at(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits_at(s, at + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // A zone ahead of UTC is positive here and is subtracted later: 10:00:00+02:00 has offset 7200
    // and becomes 08:00:00 UTC.
    offset = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Rejects trailing characters, so a valid time followed by other text does not pass.
  if (at != s.size()) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t secs = static_cast<std::int64_t>(days) * 86400 + h * 3600 + mi * 60 + sec - offset;
  return Instant{secs, static_cast<std::uint32_t>(nanos)};
}

Instant now_instant() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
  // one second keeps the nanoseconds in 0..999999999: −1 ns becomes second −1 with 999999999 ns.
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return Instant{secs, static_cast<std::uint32_t>(rest)};
}

double age_days(std::string_view then, const Instant& now) {
  auto t = parse_rfc3339(then);
  // An unreadable date counts as age 0, so it gets the full recency points in explain and no decay
  // in accumulate.
  if (!t) return 0.0;
  // The nanoseconds are unsigned, so they are converted before the subtraction; otherwise a
  // smaller `now.nanos` would wrap around.
  const double seconds = static_cast<double>(now.seconds - t->seconds) +
                         (static_cast<double>(now.nanos) - static_cast<double>(t->nanos)) / 1e9;
  const double days = seconds / 86400.0;
  return days > 0 ? days : 0.0;
}

// Adding one to both sides keeps the logarithm finite and makes no evidence neutral: (0, 0) gives
// 0, (3, 0) gives ln 4 ≈ 1.39 and (0, 1) gives ln 0.5 ≈ −0.69. The clamp is reached once the ratio
// passes about 7.4.
float learned_weight(double positive, double negative) {
  const double w = std::clamp(std::log((positive + 1.0) / (negative + 1.0)), -2.0, 2.0);
  return static_cast<float>(w);
}

// Builds the "name=value" texts under which sums are stored and looked up, so changing a spelling
// cuts an idea off from its earlier signals. The order matters too: explain spends its learned
// points in this order.
std::vector<std::string> idea_features(const Idea& idea, const std::vector<SourceRecord>& sources,
                                       const EditorialLine* line) {
  std::vector<std::string> out;
  out.push_back("origin=" + tu::enum_text(idea.origin));
  if (idea.suggested_kind) out.push_back("kind=" + tu::enum_text(*idea.suggested_kind));
  if (idea.audience) out.push_back("audience=" + tu::enum_text(*idea.audience));
  for (const auto& s : sources) {
    std::string f = "evidence=" + tu::enum_text(s.evidence_type);
    // Several sources with the same evidence type yield one feature, so the number of sources does
    // not multiply a signal.
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  }
  if (line) {
    const std::string text = idea_text(idea);
    for (const auto& kw : line->keywords) {
      if (tu::contains_term(text, kw)) out.push_back("keyword=" + tu::normalize(kw));
    }
  }
  return out;
}

// Splits the feature at its first '=' and words it in Spanish. A feature with an unknown name, or
// without '=', comes back as it is.
std::string feature_label(std::string_view feature) {
  const auto eq = feature.find('=');
  const std::string_view name = eq == std::string_view::npos ? feature : feature.substr(0, eq);
  const std::string_view value = eq == std::string_view::npos ? std::string_view() : feature.substr(eq + 1);
  using Pair = std::pair<std::string_view, std::string_view>;
  // Without a fallback text in `other`, an unlisted value is shown raw; with one, the fallback
  // replaces it.
  auto lookup = [&](std::initializer_list<Pair> table, std::optional<std::string_view> other) -> std::string {
    for (const auto& [k, v] : table) {
      if (k == value) return std::string(v);
    }
    return other ? std::string(*other) : std::string(value);
  };
  if (name == "kind") {
    std::string v(value);
    for (auto& c : v) {
      // Only ASCII letters are lowered, so "AB_CD" is shown as "ab cd".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '_') c = ' ';
    }
    return "formato: " + v;
  }
  if (name == "origin") {
    return "origen: " + lookup({{"OWN_PUBLICATION", "publicación propia"},
                                {"PUBMED_QUERY", "búsqueda PubMed"},
                                {"OPENALEX", "OpenAlex"},
                                {"CROSSREF", "Crossref"},
                                {"GUIDELINE", "guía"},
                                {"HEALTH_DAY", "efeméride sanitaria"},
                                {"AUDIENCE_QUESTION", "duda de la audiencia"},
                                {"VERIFIED_MISINFORMATION", "desinformación contrastada"},
                                {"REUSED_TALK", "charla reutilizada"}},
                               "idea manual");
  }
  if (name == "keyword") return "palabra clave «" + std::string(value) + "»";
  if (name == "audience") {
    return "audiencia: " + lookup({{"GENERAL_PUBLIC", "público general"},
                                   {"PATIENTS", "pacientes"},
                                   {"RESIDENTS", "residentes"},
                                   {"SPECIALISTS", "especialistas"},
                                   {"RESEARCHERS", "investigadores"},
                                   {"PRESS", "prensa"},
                                   {"CONGRESS", "congreso"}},
                                  std::nullopt);
  }
  if (name == "evidence") {
    return "tipo de evidencia: " + lookup({{"GUIDELINE", "guía"},
                                           {"SYSTEMATIC_REVIEW", "revisión sistemática"},
                                           {"META_ANALYSIS", "metaanálisis"},
                                           {"RANDOMIZED_TRIAL", "ensayo aleatorizado"},
                                           {"OBSERVATIONAL", "estudio observacional"},
                                           {"CASE_REPORT", "caso clínico"},
                                           {"NARRATIVE_REVIEW", "revisión narrativa"},
                                           {"EDITORIAL", "editorial"},
                                           {"PREPRINT", "preprint"},
                                           {"UNKNOWN", "sin clasificar"}},
                                          "otro");
  }
  return std::string(feature);
}

// Collects signed contributions, starting from a base of 50, and sums them at the end. It touches
// neither the database nor the clock, so the same arguments give the same result.
RankExplanation explain(const Idea& idea, const std::vector<SourceRecord>& sources, const EditorialLine* line,
                        const Model& model, const Instant& now) {
  RankExplanation ex;
  auto add = [&](std::string key, std::string label, float points) {
    ex.contributions.push_back(RankContribution{std::move(key), std::move(label), points});
  };
  add("base", "Punto de partida", 50.0f);

  const double days = age_days(idea.origin_date, now);
  // The limits are inclusive: exactly 7 days gives 12 points, 30 days gives 8 and 90 days gives 3.
  const float recency = days <= 7 ? 12.0f : days <= 30 ? 8.0f : days <= 90 ? 3.0f : 0.0f;
  // Health days get no recency points; they have their own fixed points in the switch below.
  if (recency > 0 && idea.origin != IdeaOrigin::HealthDay) {
    add("recency", "Reciente: detectada hace " + whole(std::llround(days)) + " días", recency);
  }

  if (line) {
    const std::string text = idea_text(idea);
    int total = 0;
    for (const auto& kw : line->keywords) {
      // At 5 points per match the limit of 15 admits three keywords, and the order in the line
      // decides which three are listed.
      if (total < 15 && tu::contains_term(text, kw)) {
        total += 5;
        add("keyword=" + tu::normalize(kw), "Coincide con «" + kw + "» de la línea «" + line->name + "»", 5.0f);
      }
    }
  }

  if (idea.priority != 3) {
    // Priority 3 is neutral and each step is worth 4 points, so 1 gives −8 and 5 gives +8. The
    // clamp treats a stored 9 as 5.
    const int p = std::clamp<int>(idea.priority, 1, 5);
    add("priority", "Prioridad que le has dado", static_cast<float>((p - 3) * 4));
  }

  const std::string origin_key = "origin=" + tu::enum_text(idea.origin);
  switch (idea.origin) {
    case IdeaOrigin::OwnPublication: add(origin_key, "Es una publicación tuya", 6.0f); break;
    case IdeaOrigin::Guideline: add(origin_key, "Procede de una guía", 4.0f); break;
    case IdeaOrigin::HealthDay: add(origin_key, "Efeméride sanitaria próxima", 3.0f); break;
    case IdeaOrigin::AudienceQuestion: add(origin_key, "Responde a una duda real de tu audiencia", 5.0f); break;
    case IdeaOrigin::VerifiedMisinformation: add(origin_key, "Desmiente desinformación ya contrastada", 4.0f); break;
    default: break;
  }

  using contracts::evidence::SourceNotice;
  auto any = [&](SourceNotice n) {
    return std::any_of(sources.begin(), sources.end(), [&](const SourceRecord& s) {
      return std::find(s.notices.begin(), s.notices.end(), n) != s.notices.end();
    });
  };
  // Each penalty applies once, however many sources carry the notice, and retracted and withdrawn
  // share one. Different penalties add up: a retraction plus an expression of concern costs 60
  // points.
  if (any(SourceNotice::Retracted) || any(SourceNotice::Withdrawn)) {
    add("notice=RETRACTED", "La fuente está retractada o retirada: revísala antes de usarla", -40.0f);
  }
  if (any(SourceNotice::ExpressionOfConcern)) {
    add("notice=EXPRESSION_OF_CONCERN", "La fuente tiene una expresión de preocupación", -20.0f);
  }
  if (any(SourceNotice::Preprint)) add("notice=PREPRINT", "Preprint: todavía sin revisión por pares", -5.0f);

  if (model.enabled) {
    float total = 0;
    for (const auto& f : idea_features(idea, sources, line)) {
      const auto it = model.weights.find(f);
      const float w = it == model.weights.end() ? 0.0f : learned_weight(it->second.first, it->second.second);
      // Weights this small would move the score by less than 0.3 points, so they are left out of
      // the explanation.
      if (std::fabs(w) < 0.05f) continue;
      // Keeps the net learned effect within ±20. Two weights of 2.0 ask for 12 points each: the
      // first gets 12, the second is cut to the remaining 8, and the loop then stops, even if
      // later features would pull the other way.
      const float room = 20.0f - std::fabs(total);
      if (room <= 0) break;
      const float points = std::clamp(6.0f * w, -room, room);
      add(f, std::string(points > 0 ? "Sueles aceptar" : "Sueles descartar o posponer") + " ideas con " + feature_label(f),
          points);
      total += points;
      ex.learned = true;
    }
  }

  float sum = 0;
  for (const auto& c : ex.contributions) sum += c.points;
  // Only the score is clamped, so the listed points can add up to more than 100 or less than 0.
  ex.score = std::clamp(sum, 0.0f, 100.0f);
  return ex;
}

// Maps a scope, a line id or "*", to its reset time. With no stored setting the map is empty and
// nothing is cut off.
Result<std::map<std::string, std::string>> reset_map(AppContext& ctx) {
  return core::settings::get_or<std::map<std::string, std::string>>(*ctx.db, kResetKey, {});
}

// Sums two kinds of evidence: stored decisions, and approved or exported pieces made from
// converted ideas. A missing line_id takes in all lines, and a missing `since` takes in all dates.
Result<Accumulated> accumulate(AppContext& ctx, const std::optional<std::string>& line_id,
                               const std::optional<std::string>& since, const Instant& now) {
  Accumulated acc;
  {
    // The block ends the statement and then the lease before the store calls further down.
    auto lease = ctx.db->acquire();
    if (!lease) return fail(std::move(lease.error()));
    // A null parameter switches its filter off. Dates are compared as text, which relies on a
    // uniform timestamp format, and a row stamped exactly at the reset time is excluded.
    auto st = Statement::prepare(**lease,
                                 "SELECT signal, features, created_at FROM feedback_events WHERE subject_type = 'idea' "
                                 "AND (?1 IS NULL OR line_id = ?1) AND (?2 IS NULL OR created_at > ?2)");
    if (!st) return fail(std::move(st.error()));
    if (auto b = st->bind(1, line_id); !b) return fail(std::move(b.error()));
    if (auto b = st->bind(2, since); !b) return fail(std::move(b.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return fail(std::move(row.error()));
      if (!*row) break;
      const SignalWeight* sw = signal_weight(st->column_text(0).value_or(""));
      // Unknown signals add no weight and do not count toward kLineSignalsNeeded.
      if (!sw) continue;
      std::vector<std::string> features;
      // If the features cannot be parsed the list stays empty: the row changes no weight but is
      // still counted.
      if (auto parsed = contracts::json::from_text<std::vector<std::string>>(st->column_text(1).value_or(""))) {
        features = std::move(*parsed);
      }
      // Halves the weight every kHalfLifeDays: at 120 days decay is 0.5, at 240 it is 0.25.
      // age_days is never negative, so decay stays at or below 1.
      const double decay = std::exp2(-age_days(st->column_text(2).value_or(""), now) / kHalfLifeDays);
      add_signal(acc.weights, features, decay, sw->positive, sw->negative);
      ++acc.count;
    }
  }
  auto converted = ctx.store->list_by<Idea>("status", contracts::idea_status_text(contracts::IdeaStatus::Converted));
  if (!converted) return fail(std::move(converted.error()));
  for (const auto& idea : *converted) {
    if (line_id && idea.line_id != line_id) continue;
    if (!idea.converted_script_id) continue;
    auto pieces = core::store::list_pieces<contracts::ContentPiece>(
        *ctx.store, core::store::PieceFilter{"script_id", *idea.converted_script_id});
    if (!pieces) return fail(std::move(pieces.error()));
    for (const auto& piece : *pieces) {
      if (piece.status != contracts::WorkflowStatus::Approved && piece.status != contracts::WorkflowStatus::Exported) {
        continue;
      }
      // A piece is dated by its last update, so changing it after a reset brings it back into the
      // sums.
      if (since && !(piece.updated_at > *since)) continue;
      const double decay = std::exp2(-age_days(piece.updated_at, now) / kHalfLifeDays);
      // Passing no sources and no line limits these signals to the origin, kind and audience
      // features.
      add_signal(acc.weights, idea_features(idea, {}, nullptr), decay, 1.5, 0.0);
      ++acc.count;
    }
  }
  return acc;
}

// Prefers the line's own signals and falls back to those of all lines when they are too few. The
// line_id of the result tells which was used: empty means the general model.
Result<Model> load_model(AppContext& ctx, const std::optional<std::string>& line_id) {
  auto enabled = core::settings::get_or<bool>(*ctx.db, kEnabledKey, true);
  if (!enabled) return fail(std::move(enabled.error()));
  auto resets = reset_map(ctx);
  if (!resets) return fail(std::move(resets.error()));
  const Instant now = now_instant();
  // Switched off, the model has no weights and explain skips its learned part; no signals are
  // read.
  if (!*enabled) return Model{line_id, std::nullopt, {}, 0, false};
  std::optional<std::string> all;
  if (auto it = resets->find("*"); it != resets->end()) all = it->second;
  if (line_id) {
    std::optional<std::string> since = all;
    if (auto it = resets->find(*line_id); it != resets->end()) {
      // The later of the general and the line's own reset wins, so a general reset also covers a
      // line that was reset earlier.
      if (!since || it->second > *since) since = it->second;
    }
    auto own = accumulate(ctx, line_id, since, now);
    if (!own) return fail(std::move(own.error()));
    // With two signals the line still uses the general model; the third switches it to its own.
    if (own->count >= kLineSignalsNeeded) return Model{line_id, since, std::move(own->weights), own->count, true};
  }
  // Only the "*" reset applies here, so signals older than one line's own reset still count in the
  // general model.
  auto general = accumulate(ctx, std::nullopt, all, now);
  if (!general) return fail(std::move(general.error()));
  return Model{std::nullopt, all, std::move(general->weights), general->count, true};
}

namespace {

// Works on the caller's connection, so that the insert can be part of a larger transaction.
Status insert_feedback(core::store::Connection& conn, const Idea& idea, std::string_view signal,
                       const std::optional<std::string>& reason, const std::vector<std::string>& features) {
  std::string json;
  // Serialising may throw; the exception is turned into an error Status here so that callers have
  // one failure path.
  try {
    json = contracts::json::to_text(features);
  } catch (const std::exception& e) {
    return fail(AppError::from_json(e.what()));
  }
  auto st = Statement::prepare(conn,
                               "INSERT INTO feedback_events(id, subject_type, subject_id, signal, line_id, reason, "
                               "features, created_at) VALUES (?,?,?,?,?,?,?,?)");
  if (!st) return fail(std::move(st.error()));
  // The values follow the column list of the statement; reorder both together.
  if (auto b = st->bind_all(contracts::ids::new_id(), std::string("idea"), idea.id, std::string(signal), idea.line_id,
                            reason, json, contracts::ids::now_ts());
      !b) {
    return b;
  }
  auto done = st->run();
  if (!done) return fail(std::move(done.error()));
  return {};
}

Result<std::int64_t> delete_feedback(core::store::Connection& conn, std::string_view idea_id) {
  auto st = Statement::prepare(conn, "DELETE FROM feedback_events WHERE subject_type = 'idea' AND subject_id = ?");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind(1, idea_id); !b) return fail(std::move(b.error()));
  return st->run();
}

}  // namespace

// Adds a row and leaves earlier ones for the idea in place, unlike replace_feedback.
Status record_feedback(AppContext& ctx, const Idea& idea, std::string_view signal,
                       const std::optional<std::string>& reason, const std::vector<std::string>& features) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  return insert_feedback(**lease, idea, signal, reason, features);
}

Result<std::int64_t> forget_feedback(AppContext& ctx, std::string_view idea_id) {
  auto lease = ctx.db->acquire();
  if (!lease) return fail(std::move(lease.error()));
  return delete_feedback(**lease, idea_id);
}

Status replace_feedback(AppContext& ctx, const Idea& idea, const std::optional<std::string_view>& signal,
                        const std::optional<std::string>& reason, const std::vector<std::string>& features) {
  // Both helpers use the transaction's own connection. Calling record_feedback or forget_feedback
  // here would acquire a separate lease instead.
  return core::store::with_write_transaction(*ctx.db, [&](core::store::Connection& conn) -> Status {
    if (auto gone = delete_feedback(conn, idea.id); !gone) return fail(std::move(gone.error()));
    // Without a new signal the deletion alone is the result.
    if (!signal) return {};
    return insert_feedback(conn, idea, *signal, reason, features);
  });
}

// ---- the ranking commands ------------------------------------------------------------------------

Result<RankingState> state(AppContext& ctx, const std::optional<std::string>& line_id) {
  auto model = load_model(ctx, line_id);
  if (!model) return fail(std::move(model.error()));
  RankingState out;
  // These fields describe the model in use, so line_id is empty when a requested line fell back to
  // the general model.
  out.enabled = model->enabled;
  out.line_id = model->line_id;
  out.reset_at = model->reset_at;
  out.events_used = model->events_used;
  for (const auto& [feature, pn] : model->weights) {
    out.weights.push_back(LearnedWeight{feature, feature_label(feature), learned_weight(pn.first, pn.second),
                                        static_cast<float>(pn.first), static_cast<float>(pn.second)});
  }
  // Strongest weights come first, whatever their sign; ties keep the map's byte order, which makes
  // the listing repeatable.
  std::stable_sort(out.weights.begin(), out.weights.end(), [](const LearnedWeight& a, const LearnedWeight& b) {
    return std::fabs(a.weight) > std::fabs(b.weight);
  });
  const std::string_view first = model->line_id ? "Se usan las señales de esta línea editorial."
                                 : line_id     ? "Esta línea aún tiene pocas señales: se usa el aprendizaje general."
                                               : "Aprendizaje general de todas las líneas.";
  out.note = std::string(first) + " Cada señal pierde la mitad de su peso a los " + whole(kHalfLifeDays) +
             " días. Puedes inspeccionar el historial, reiniciarlo o desactivarlo.";
  return out;
}

Status reset(AppContext& ctx, const std::optional<std::string>& line_id, bool restore) {
  // The whole map is read, changed and written back, so two resets at once without the lock could
  // lose one of the changes.
  std::lock_guard hold(settings_mutex());
  auto map = reset_map(ctx);
  if (!map) return fail(std::move(map.error()));
  const std::string scope = line_id ? *line_id : std::string("*");
  if (restore) {
    // Signals are not deleted by a reset, so removing the time makes the older ones count again.
    // Erasing an absent scope changes nothing.
    map->erase(scope);
  } else {
    (*map)[scope] = contracts::ids::now_ts();
  }
  if (auto st = core::settings::set(*ctx.db, kResetKey, *map); !st) return st;
  // Announced only after the write succeeded, and still under the lock, so announcements follow
  // the order of the writes.
  ctx.events.entity_changed(contracts::kIdeaEntity, "ranking");
  return {};
}

// Changes just the switch: signals and reset times stay, so turning learning back on resumes with
// the same history.
Status set_enabled(AppContext& ctx, bool enabled) {
  std::lock_guard hold(settings_mutex());
  if (auto st = core::settings::set(*ctx.db, kEnabledKey, enabled); !st) return st;
  ctx.events.entity_changed(contracts::kIdeaEntity, "ranking");
  return {};
}

}  // namespace library::ranking
