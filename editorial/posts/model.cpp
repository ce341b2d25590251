/*
 * Turns publications into ordered units of text and back, and derives from those units the limits,
 * labels and texts shown to the user. Units come from distribute or template_units for new
 * content, or from units_from_script for a stored script; normalize_units repairs their roles, ids
 * and sources before apply_units writes them into scenes and blocks. Much of the code forks on
 * is_multi_unit: multi-unit kinds map units to scenes, while the others hold one Body unit whose
 * text may span several blocks. compose joins units, references and conflict statements into items
 * measured against the limits that rules_for returns. The functions share no mutable state; unit
 * and block ids link the two forms.
 */
#include "editorial/posts/model.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "editorial/text/chars.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::posts::model {

namespace chars_ns = editorial::text::chars;
using contracts::AppError;
using contracts::Script;
using contracts::ScriptBlock;
using contracts::ScriptBlockKind;

// ---- text helpers ---------------------------------------------------------------------------

std::uint32_t chars(std::string_view text) noexcept {
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). Carriage returns are left
  // out, so "a\r\nb" counts 3, the same as "a\nb"; the limits in item and split_lines are measured
  // this way.
  std::uint32_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80 && c != '\r') ++n;
  }
  return n;
}

// Unlike chars, this counts carriage returns too. normalize_units uses it for the storage cap,
// before it strips them, and pack_sentences uses it for its budget.
std::size_t scalars(std::string_view text) noexcept {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace {

// White_Space test on the code point that starts at `i`; `len` receives its byte length.
bool space_at(std::string_view s, std::size_t i, std::size_t& len) {
  // The caller must pass i below s.size(), since the byte is read unchecked.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A sequence cut off at the end of the text is shortened to the bytes left, so lead_end can add
  // len without stepping past the end.
  if (i + len > s.size()) len = s.size() - i;
  const auto cps = chars_ns::decode(s.substr(i, len));
  return !cps.empty() && chars_ns::space(cps.front());
}

// Returns the byte offset of the first character that is not white space, or the text's size when
// there is none. blank relies on that second case, so an empty text counts as blank.
std::size_t lead_end(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    if (!space_at(s, i, len)) break;
    i += len;
  }
  return i;
}

// Where the trailing run of white space begins (never before `from`), scanning backwards.
std::size_t trail_start(std::string_view s, std::size_t from) {
  std::size_t end = s.size();
  while (end > from) {
    // Steps back over continuation bytes to the lead byte, because space_at must start on one: a
    // three-byte space such as U+2003 would go unrecognised if tested from its last byte.
    std::size_t start = end - 1;
    while (start > from && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 1;
    if (!space_at(s, start, len)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string trim(std::string_view text) {
  // The trailing scan stops at b, so e is never below b. For an all-blank text both equal the size
  // and the result is empty, not an underflowed length.
  const std::size_t b = lead_end(text);
  const std::size_t e = trail_start(text, b);
  return std::string(text.substr(b, e - b));
}

std::string trim_end(std::string_view text) { return std::string(text.substr(0, trail_start(text, 0))); }

bool blank(std::string_view text) { return lead_end(text) == text.size(); }

// Cuts just before code point n + 1, so a multi-byte character is never split: "año" with n = 2
// stops at byte 3 and gives "añ". A shorter text comes back whole, and n = 0 gives an empty
// string.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

// ---- units and rules ------------------------------------------------------------------------

PublicationUnit PublicationUnit::fresh(UnitRole role, std::optional<std::string> heading, std::string text) {
  PublicationUnit unit;
  unit.id = contracts::ids::new_id();
  unit.role = role;
  // Slides and sections get a heading that is set even if empty; for other roles a heading passed
  // in is dropped. normalize_units keeps the same rule through headed.
  if (role == UnitRole::Slide || role == UnitRole::Section) unit.heading = heading.value_or(std::string{});
  unit.text = std::move(text);
  return unit;
}

// Built once, on first use, and shared by reference afterwards.
const std::vector<PieceKind>& publication_kinds() {
  static const std::vector<PieceKind> kinds{PieceKind::PostLinkedin, PieceKind::PostInstagram,   PieceKind::PostX,
                                            PieceKind::PostFacebook, PieceKind::Thread,          PieceKind::Newsletter,
                                            PieceKind::Carousel,     PieceKind::ResearchSummary, PieceKind::VideoCaption};
  return kinds;
}

bool is_publication_kind(PieceKind kind) noexcept { return contracts::is_publication_kind(kind); }

// Decides which of two shapes a kind has: several units, or exactly one Body unit.
// normalize_units, apply_units, units_from_script, hold_paragraphs and compose all branch on it,
// so a new kind must be classified here as well as in kind_role and accepts.
bool is_multi_unit(PieceKind kind) noexcept {
  return kind == PieceKind::Thread || kind == PieceKind::Newsletter || kind == PieceKind::Carousel ||
         kind == PieceKind::ResearchSummary;
}

std::string_view kind_label(PieceKind kind) noexcept {
  switch (kind) {
    case PieceKind::PostLinkedin: return "Post de LinkedIn";
    case PieceKind::PostInstagram: return "Post de Instagram";
    case PieceKind::PostX: return "Post de X";
    case PieceKind::PostFacebook: return "Post de Facebook";
    case PieceKind::Thread: return "Hilo";
    case PieceKind::Newsletter: return "Newsletter";
    case PieceKind::Carousel: return "Copy de carrusel";
    case PieceKind::ResearchSummary: return "Resumen de investigación";
    case PieceKind::VideoCaption: return "Texto acompañante de vídeo";
    default: return "Pieza";
  }
}

// The first entry is the default platform: default_platform and rules_for take front() unchecked,
// so every branch must return at least one entry.
std::vector<std::string_view> allowed_platforms(PieceKind kind) {
  switch (kind) {
    case PieceKind::PostLinkedin: return {"linkedin"};
    case PieceKind::PostInstagram: return {"instagram"};
    case PieceKind::PostX: return {"x"};
    case PieceKind::PostFacebook: return {"facebook"};
    case PieceKind::Thread: return {"x_thread"};
    case PieceKind::Newsletter: return {"newsletter"};
    case PieceKind::Carousel: return {"instagram", "linkedin", "facebook"};
    case PieceKind::VideoCaption: return {"video_caption"};
    default: return {"document"};
  }
}

// The vector is a temporary, but the returned view points at a string literal and so outlives it.
std::string_view default_platform(PieceKind kind) { return allowed_platforms(kind).front(); }

namespace {

constexpr std::string_view kXNote =
    " X pondera enlaces y algunos caracteres de otra forma: comprueba el recuento final en la red.";

// Reads platform, platform_label and reviewed_on from the rules, so rules_for has to fill those
// before it calls this. The extra sentence about weighted links is added only for the two X
// platforms.
std::string shared_note(std::string_view lead, const PublicationRules& r) {
  const bool x = r.platform == "x" || r.platform == "x_thread";
  return fmt::format(
      "{} según el límite configurado para {} (revisado el {}). Se cuentan caracteres Unicode; las redes cambian "
      "sus límites sin aviso y puedes ajustarlos.{}",
      lead, r.platform_label, r.reviewed_on, x ? kXNote : std::string_view{});
}

constexpr std::string_view kFullTextLead =
    "El texto completo, con referencias y declaración de conflictos, se mide";

}  // namespace

PublicationRules rules_for(PieceKind kind, const std::optional<std::string>& platform,
                           const std::vector<text::adapt::PlatformTextSpec>& specs) {
  PublicationRules r;
  r.kind = kind;
  const auto allowed = allowed_platforms(kind);
  // A platform that is missing, or not allowed for the kind, is replaced by the default without an
  // error. A carousel asked for "x" gets "instagram", for instance.
  if (platform && std::find(allowed.begin(), allowed.end(), std::string_view(*platform)) != allowed.end()) {
    r.platform = *platform;
  } else {
    r.platform = std::string(allowed.front());
  }
  r.kind_label = std::string(kind_label(kind));

  std::optional<text::adapt::PlatformTextSpec> spec;
  for (const auto& s : specs) {
    if (s.id == r.platform) {
      spec = s;
      break;
    }
  }
  // The caller's specs take precedence; the built-in ones are consulted only when none of the
  // caller's has this platform id. In both lists the first match wins.
  if (!spec) {
    for (auto& s : text::adapt::default_specs()) {
      if (s.id == r.platform) {
        spec = std::move(s);
        break;
      }
    }
  }
  std::uint32_t platform_limit = 0;
  if (spec) {
    r.platform_label = spec->label;
    r.reviewed_on = spec->reviewed_on;
    r.max_hashtags = spec->max_hashtags;
    r.references_inline = spec->include_references;
    // Zero stands for no limit throughout: item never marks an entry as over when its limit is 0,
    // and split_lines then returns the text whole.
    platform_limit = spec->max_chars;
  } else {
    r.platform_label = "Documento";
    r.references_inline = true;
  }
  r.multi_unit = is_multi_unit(kind);
  r.supports_headings =
      kind == PieceKind::Newsletter || kind == PieceKind::Carousel || kind == PieceKind::ResearchSummary;

  switch (kind) {
    case PieceKind::Thread:
      // For a thread the platform's limit applies to each element, not to the whole text, so
      // max_chars is left alone and compose reads unit_max_chars.
      r.unit_max_chars = platform_limit;
      r.max_units = kThreadMaxItems;
      r.limit_origin = LimitOrigin::PlatformSpec;
      r.limit_note = shared_note("Cada elemento del hilo se mide", r);
      break;
    case PieceKind::Newsletter:
      r.subject_max_chars = kNewsletterSubjectChars;
      r.preheader_max_chars = kNewsletterPreheaderChars;
      r.limit_origin = LimitOrigin::EditorialGuide;
      r.limit_note = fmt::format(
          "Recomendación editorial: asunto de hasta {} caracteres y preencabezado de hasta {} para que no se corten "
          "en la bandeja de entrada. Cada cliente de correo corta en un punto distinto; el cuerpo no tiene límite.",
          kNewsletterSubjectChars, kNewsletterPreheaderChars);
      break;
    case PieceKind::Carousel:
      // Carousel limits come from the editorial constants, not from the platform spec, which here
      // supplies only the label, review date, hashtag maximum and reference placement.
      r.unit_max_chars = kCarouselSlideChars;
      r.heading_max_chars = kCarouselHeadingChars;
      r.max_units = kCarouselMaxSlides;
      r.limit_origin = LimitOrigin::EditorialGuide;
      r.limit_note = fmt::format(
          "Recomendación editorial de Lumivale para que una lámina se lea de un vistazo: titular de hasta {} "
          "caracteres, texto de hasta {} y no más de {} láminas. No es un límite de la red.",
          kCarouselHeadingChars, kCarouselSlideChars, kCarouselMaxSlides);
      break;
    case PieceKind::ResearchSummary:
      r.limit_origin = LimitOrigin::None;
      r.limit_note = "Sin límite de extensión. Prioriza qué se preguntó, qué se encontró y qué no se puede concluir.";
      break;
    default:
      r.max_chars = platform_limit;
      if (platform_limit != 0) {
        r.limit_origin = LimitOrigin::PlatformSpec;
        r.limit_note = shared_note(kFullTextLead, r);
      } else {
        r.limit_origin = LimitOrigin::None;
      }
      break;
  }
  const bool post = kind == PieceKind::PostLinkedin || kind == PieceKind::PostInstagram ||
                    kind == PieceKind::PostX || kind == PieceKind::PostFacebook;
  // The short goal is set only for the four post kinds and only when it is stricter than the
  // maximum. With no platform limit max_chars is 0, the comparison fails, and no short goal is
  // set.
  if (post && r.max_chars > kShortGoalChars) r.short_goal_chars = kShortGoalChars;
  return r;
}

// The position is zero-based and counted per role by the callers, so position 2 of a thread gives
// "Elemento 3". apply_units counts every unit while compose counts only filled ones, so an empty
// unit can make the two numberings differ.
std::string unit_label(PieceKind kind, UnitRole role, std::size_t position) {
  const std::size_t n = position + 1;
  switch (role) {
    case UnitRole::Body: return "Texto";
    case UnitRole::Item: return fmt::format("Elemento {}", n);
    case UnitRole::Slide: return position == 0 ? std::string("Lámina 1 · Portada") : fmt::format("Lámina {}", n);
    case UnitRole::Subject: return "Asunto";
    case UnitRole::Preheader: return "Preencabezado";
    case UnitRole::Section:
      return kind == PieceKind::ResearchSummary ? fmt::format("Apartado {}", n) : fmt::format("Sección {}", n);
  }
  return {};
}

// ---- normalisation ----------------------------------------------------------------------------

namespace {

// The role given to units whose own role does not suit the kind. It must be one that accepts
// allows for the same kind, or normalize_units would put back an invalid role.
UnitRole kind_role(PieceKind kind) {
  switch (kind) {
    case PieceKind::Thread: return UnitRole::Item;
    case PieceKind::Newsletter: return UnitRole::Section;
    case PieceKind::Carousel: return UnitRole::Slide;
    case PieceKind::ResearchSummary: return UnitRole::Section;
    default: return UnitRole::Body;
  }
}

bool accepts(PieceKind kind, UnitRole role) {
  switch (kind) {
    case PieceKind::Thread: return role == UnitRole::Item;
    case PieceKind::Newsletter:
      return role == UnitRole::Subject || role == UnitRole::Preheader || role == UnitRole::Section;
    case PieceKind::Carousel: return role == UnitRole::Slide;
    case PieceKind::ResearchSummary: return role == UnitRole::Section;
    default: return role == UnitRole::Body;
  }
}

bool headed(UnitRole role) { return role == UnitRole::Slide || role == UnitRole::Section; }

std::string without(std::string_view text, char drop) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != drop) out.push_back(c);
  }
  return out;
}

std::string replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

// Linear search that keeps the order of first appearance, which is what fixes the order of merged
// source ids.
void append_unique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The ids of `ids`, trimmed, that the unit still cites, each once, in the order of `ids`.
std::vector<std::string> still_cited(const std::vector<std::string>& ids, const std::vector<std::string>& cited) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    std::string t = trim(id);
    if (has(cited, t)) append_unique(out, t);
  }
  return out;
}

}  // namespace

contracts::Result<std::vector<PublicationUnit>> normalize_units(PieceKind kind, std::vector<PublicationUnit> units) {
  // Both size checks return an error instead of truncating, so text is never cut silently. The
  // length is measured per unit and before carriage returns are removed.
  if (units.size() > kMaxUnits) {
    return tl::unexpected(AppError::invalid(fmt::format("Una publicación no puede tener más de {} unidades.", kMaxUnits))
                              .with_recovery("Divide el contenido en varias publicaciones."));
  }
  std::unordered_set<std::string> used;
  bool subject = false;
  bool preheader = false;
  for (auto& u : units) {
    if (scalars(u.text) > kMaxUnitChars) {
      return tl::unexpected(AppError::invalid("Una unidad de texto es demasiado larga para guardarla.")
                                .with_recovery("Divide el texto en varias unidades o publicaciones."));
    }
    // The role is settled before the heading and the text are treated, because both depend on it.
    if (!accepts(kind, u.role)) u.role = kind_role(kind);
    if (u.role == UnitRole::Subject) {
      // Only the first subject and the first preheader keep their role; later ones become
      // sections. They then gain a heading, empty if they had none, and keep their line breaks,
      // since the single-line rule below tests the new role.
      if (subject) u.role = UnitRole::Section;
      subject = true;
    } else if (u.role == UnitRole::Preheader) {
      if (preheader) u.role = UnitRole::Section;
      preheader = true;
    }
    if (headed(u.role)) {
      // Each line break becomes a space, so a heading stays on one line and its words do not run
      // together. The trim then removes spaces left at the ends.
      std::string h = replaced(replaced(u.heading.value_or(std::string{}), '\n', ' '), '\r', ' ');
      u.heading = trim(h);
    } else {
      u.heading.reset();
    }
    u.text = without(u.text, '\r');
    if (u.role == UnitRole::Subject || u.role == UnitRole::Preheader) u.text = replaced(u.text, '\n', ' ');
    // An id that is blank, longer than 64 bytes or already used in this list is replaced; of two
    // units with the same id the first keeps it. apply_units looks up stored blocks by id, so a
    // duplicate would tie two units to one block.
    if (blank(u.id) || u.id.size() > 64 || used.contains(u.id)) u.id = contracts::ids::new_id();
    used.insert(u.id);
    std::vector<std::string> sources;
    for (const auto& s : u.source_ids) {
      std::string t = trim(s);
      if (!t.empty()) append_unique(sources, t);
    }
    u.source_ids = std::move(sources);
  }

  // From here only the shape is fixed: multi-unit kinds keep their list, never empty, and the
  // other kinds are reduced to one Body unit.
  if (is_multi_unit(kind)) {
    if (units.empty()) {
      units.push_back(PublicationUnit::fresh(kind_role(kind), std::nullopt, {}));
    } else if (kind == PieceKind::Newsletter) {
      // Puts the subject first, the preheader second and the sections after them. The sort is
      // stable, so sections keep the order the user gave them.
      std::stable_sort(units.begin(), units.end(), [](const PublicationUnit& a, const PublicationUnit& b) {
        auto rank = [](UnitRole r) { return r == UnitRole::Subject ? 0 : r == UnitRole::Preheader ? 1 : 2; };
        return rank(a.role) < rank(b.role);
      });
    }
    return units;
  }
  if (units.empty()) return std::vector<PublicationUnit>{PublicationUnit::fresh(UnitRole::Body, std::nullopt, {})};
  // A single unit is returned with its outer white space intact; only the merge below trims, and
  // then only the end of each part.
  if (units.size() == 1) return units;
  PublicationUnit merged;
  // The merged unit takes the first unit's id, so the block stored under that id is found again.
  // Blank units add no text, but their sources are still collected.
  merged.id = units.front().id;
  merged.role = UnitRole::Body;
  std::vector<std::string> texts;
  for (const auto& u : units) {
    if (!blank(u.text)) texts.push_back(trim_end(u.text));
    for (const auto& s : u.source_ids) append_unique(merged.source_ids, s);
  }
  merged.text = join(texts, "\n\n");
  return std::vector<PublicationUnit>{std::move(merged)};
}

// ---- storage ------------------------------------------------------------------------------------

std::vector<std::string> body_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find("\n\n", from);
    if (at == std::string_view::npos) break;
    const std::string_view head = text.substr(start, at - start);
    // Splits only where joining the pieces with a blank line gives back the exact text. "a\n\nb"
    // gives two pieces, but "a \n\nb" stays whole, because units_from_script would trim the space
    // after "a" when reading it back. The rest must not be blank either, so trailing blank lines
    // stay in the last piece.
    if (!blank(head) && trail_start(head, 0) == head.size() && !blank(text.substr(at + 2))) {
      out.emplace_back(head);
      start = at + 2;
      from = start;
    } else {
      // Moves one byte, not two, so that in a run of three or more line breaks the next pair is
      // also tried.
      from = at + 1;
    }
  }
  // A blank text gives no pieces at all, and apply_units then falls back to a single block.
  if (!blank(text.substr(start))) out.emplace_back(text.substr(start));
  return out;
}

namespace {

// One block per paragraph of a body that `before` held paragraph by paragraph (the rules are
// those of `apply_units`). No block takes the unit's id: that one holds the unit's sources.
std::vector<ScriptBlock> paragraph_blocks(const PublicationUnit& u, const std::vector<std::string>& pieces,
                                          const std::vector<const ScriptBlock*>& before) {
  std::vector<bool> taken(before.size(), false);
  // Blank blocks are marked as taken from the start, so they are neither matched nor counted as
  // replaced. The empty block that carries the unit's id is one of these.
  for (std::size_t k = 0; k < before.size(); ++k) taken[k] = blank(before[k]->text);
  std::vector<ScriptBlock> out(pieces.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string key = trim(pieces[i]);
    std::size_t k = 0;
    while (k < before.size() && (taken[k] || trim(before[k]->text) != key)) ++k;
    if (k < before.size()) {
      taken[k] = true;
      out[i] = *before[k];
      out[i].source_ids = still_cited(before[k]->source_ids, u.source_ids);
    } else {
      out[i].id = contracts::ids::new_id();
      changed.push_back(i);
    }
  }
  std::vector<std::size_t> replaced;
  for (std::size_t k = 0; k < before.size(); ++k) {
    if (!taken[k]) replaced.push_back(k);
  }
  if (!changed.empty() && !replaced.empty()) {
    // As many rewritten paragraphs as unclaimed blocks: they are paired in order. With A, B, C
    // before and A, B2, C now, only index 1 is left on both sides, so B2 inherits B's block, with
    // its id and those sources the unit still cites.
    if (changed.size() == replaced.size()) {
      for (std::size_t j = 0; j < changed.size(); ++j) {
        ScriptBlock& b = out[changed[j]];
        b = *before[replaced[j]];
        b.source_ids = still_cited(before[replaced[j]]->source_ids, u.source_ids);
      }
    } else if (replaced.size() == 1 || changed.size() == 1) {
      // One paragraph was split, or several were merged into one. If B became B1 and B2, both
      // receive B's sources; if B and C became one, it receives the sources of both. The ids stay
      // new, as no old block corresponds one to one.
      std::vector<std::string> ids;
      for (const std::size_t k : replaced) {
        for (const auto& s : before[k]->source_ids) ids.push_back(s);
      }
      for (const std::size_t i : changed) out[i].source_ids = still_cited(ids, u.source_ids);
    }
    // Otherwise too much changed at once to tell which paragraph cites what: none is said to.
  }
  // Seeding the set with the unit's id forces a new id on a paragraph that carried it, as happens
  // when the body's first block held text. Repeated ids are renewed too, and a block that changes
  // id loses its claim links.
  std::unordered_set<std::string> ids{u.id};
  for (std::size_t i = 0; i < out.size(); ++i) {
    ScriptBlock& b = out[i];
    if (!ids.insert(b.id).second) {
      b.id = contracts::ids::new_id();
      b.claim_ids.clear();
      ids.insert(b.id);
    }
    b.kind = ScriptBlockKind::Free;
    // Stores the piece as split, not the trimmed key used for matching, so its inner and leading
    // white space survives.
    b.text = pieces[i];
    b.pause_ms.reset();
  }
  return out;
}

}  // namespace

// Rebuilds all scenes, one per unit, reusing old ids and block data where a unit's id matches an
// old block. Blocks that are not reused are dropped. The units should come from normalize_units,
// because the matching relies on unique ids.
void apply_units(PieceKind kind, Script& script, const std::vector<PublicationUnit>& units) {
  // The old scenes are kept alive in this local: held, home, found and reuse all point into it, so
  // it must not change until the loop ends.
  std::vector<contracts::Scene> old = std::move(script.scenes);
  script.scenes.clear();
  // A single-text body held paragraph by paragraph stays so.
  std::vector<const ScriptBlock*> held;
  if (!is_multi_unit(kind) && units.size() == 1) {
    for (const auto& s : old) {
      for (const auto& b : s.blocks) {
        if (b.kind != ScriptBlockKind::Note) held.push_back(&b);
      }
    }
  }
  std::unordered_set<std::string> taken_scenes;
  std::unordered_set<std::string> taken_blocks;
  // One counter per role, indexed by the enum value; the size must cover every UnitRole. It makes
  // the first section of a newsletter "Sección 1" even though a subject and a preheader come
  // before it.
  std::array<std::size_t, 6> counters{};
  for (const auto& u : units) {
    auto& counter = counters[static_cast<std::size_t>(u.role)];
    contracts::Scene scene;
    scene.title = unit_label(kind, u.role, counter);
    ++counter;

    const contracts::Scene* home = nullptr;
    const ScriptBlock* found = nullptr;
    for (const auto& s : old) {
      for (const auto& b : s.blocks) {
        if (b.id == u.id) {
          home = &s;
          found = &b;
          break;
        }
      }
      if (home) break;
    }
    // An old scene id is used once. If a scene held two text blocks, they were read as two units:
    // the first keeps the scene's id and the second gets a new scene.
    if (home && !taken_scenes.contains(home->id)) {
      scene.id = home->id;
      taken_scenes.insert(home->id);
    } else {
      scene.id = contracts::ids::new_id();
    }

    ScriptBlock text_block;
    if (found) {
      // Copies the whole old block first, so fields not overwritten below survive the edit.
      text_block = *found;
    } else {
      text_block.id = u.id;
    }
    // The kind is how the role survives storage: units_from_script reads a lone Hook in a
    // newsletter scene as the subject and a lone Context as the preheader.
    text_block.kind = u.role == UnitRole::Subject     ? ScriptBlockKind::Hook
                      : u.role == UnitRole::Preheader ? ScriptBlockKind::Context
                                                      : ScriptBlockKind::Free;
    text_block.text = u.text;
    text_block.source_ids = u.source_ids;
    text_block.pause_ms.reset();
    taken_blocks.insert(text_block.id);

    if (u.heading) {
      ScriptBlock heading_block;
      const ScriptBlock* reuse = nullptr;
      if (home) {
        for (const auto& b : home->blocks) {
          // Looks for the scene's earlier heading block, skipping the unit's own text block and
          // those already used, so two units from one scene cannot write the same heading id.
          if (b.kind == ScriptBlockKind::Hook && b.id != text_block.id && !taken_blocks.contains(b.id)) {
            reuse = &b;
            break;
          }
        }
      }
      if (reuse) {
        heading_block = *reuse;
      } else {
        heading_block.id = contracts::ids::new_id();
        heading_block.kind = ScriptBlockKind::Hook;
      }
      heading_block.text = *u.heading;
      heading_block.source_ids = u.source_ids;
      taken_blocks.insert(heading_block.id);
      // The heading goes in before the text, since units_from_script recognises a heading only as
      // the first of at least two blocks.
      scene.blocks.push_back(std::move(heading_block));
    }
    // Splitting applies only to a body that already had two or more blocks; in other cases held
    // has fewer entries and the text stays in one block.
    const auto pieces = held.size() >= 2 ? body_paragraphs(u.text) : std::vector<std::string>{};
    if (!pieces.empty()) {
      // The block with the unit's id stays first, emptied of text but holding all the sources.
      // Reading back then yields the same id and source order, while the text comes from the
      // paragraph blocks after it.
      text_block.text.clear();
      scene.blocks.push_back(std::move(text_block));
      for (auto& b : paragraph_blocks(u, pieces, held)) scene.blocks.push_back(std::move(b));
    } else {
      scene.blocks.push_back(std::move(text_block));
    }
    scene.estimated_seconds = 0;
    script.scenes.push_back(std::move(scene));
  }
  script.editor_state.reset();
}

// Inverse of apply_units that also accepts scripts with other block layouts. Notes are ignored,
// and the result always has at least one unit, which hold_paragraphs relies on when it takes
// front().
std::vector<PublicationUnit> units_from_script(PieceKind kind, const Script& script) {
  std::vector<PublicationUnit> out;
  if (is_multi_unit(kind)) {
    const UnitRole role = kind_role(kind);
    for (const auto& scene : script.scenes) {
      std::vector<const ScriptBlock*> blocks;
      for (const auto& b : scene.blocks) {
        if (b.kind != ScriptBlockKind::Note) blocks.push_back(&b);
      }
      if (blocks.empty()) continue;
      // The lone-block test tells a subject or preheader apart from a section, whose Hook is a
      // heading followed by text.
      if (kind == PieceKind::Newsletter && blocks.size() == 1 &&
          (blocks[0]->kind == ScriptBlockKind::Hook || blocks[0]->kind == ScriptBlockKind::Context)) {
        PublicationUnit u;
        u.id = blocks[0]->id;
        u.role = blocks[0]->kind == ScriptBlockKind::Hook ? UnitRole::Subject : UnitRole::Preheader;
        u.text = blocks[0]->text;
        u.source_ids = blocks[0]->source_ids;
        out.push_back(std::move(u));
        continue;
      }
      const ScriptBlock* heading = nullptr;
      std::size_t first = 0;
      // Threads have no headings, so a Hook there is read as an ordinary element. In the other
      // kinds a Hook that is alone in its scene becomes unit text, so that it is not lost as a
      // heading without a unit.
      if (kind != PieceKind::Thread && blocks.size() >= 2 && blocks[0]->kind == ScriptBlockKind::Hook) {
        heading = blocks[0];
        first = 1;
      }
      for (std::size_t i = first; i < blocks.size(); ++i) {
        PublicationUnit u;
        u.id = blocks[i]->id;
        u.role = role;
        u.text = blocks[i]->text;
        u.source_ids = blocks[i]->source_ids;
        // Only the first text block takes the heading and its sources; further blocks of the scene
        // become units with an empty heading.
        if (i == first && heading) {
          for (const auto& s : heading->source_ids) append_unique(u.source_ids, s);
        }
        if (headed(role)) u.heading = (i == first && heading) ? heading->text : std::string{};
        out.push_back(std::move(u));
      }
    }
    if (out.empty()) out.push_back(PublicationUnit::fresh(role, std::nullopt, {}));
    return out;
  }
  std::vector<const ScriptBlock*> blocks;
  for (const auto& scene : script.scenes) {
    for (const auto& b : scene.blocks) {
      if (b.kind != ScriptBlockKind::Note) blocks.push_back(&b);
    }
  }
  PublicationUnit u;
  u.role = UnitRole::Body;
  // Takes the id of the first block even if that block is empty, which is the layout apply_units
  // leaves for a body held by paragraphs.
  u.id = blocks.empty() ? contracts::ids::new_id() : blocks.front()->id;
  if (blocks.size() == 1) {
    u.text = blocks.front()->text;
  } else {
    const ScriptBlock* last = nullptr;
    for (const auto* b : blocks) {
      if (!blank(b->text)) last = b;
    }
    std::vector<std::string> texts;
    for (const auto* b : blocks) {
      // Every paragraph but the last loses its trailing white space before the join; the last
      // keeps it, so a user's final space or line break survives a save and reload.
      if (!blank(b->text)) texts.push_back(b == last ? b->text : trim_end(b->text));
    }
    u.text = join(texts, "\n\n");
  }
  for (const auto* b : blocks) {
    for (const auto& s : b->source_ids) append_unique(u.source_ids, s);
  }
  out.push_back(std::move(u));
  return out;
}

// Splits a freshly stored body into one block per paragraph so that each keeps its own sources. It
// does so only when the paragraphs cite different sets and the body still reads back unchanged;
// otherwise the script is left as it was.
void hold_paragraphs(PieceKind kind, Script& script, const std::vector<SeedParagraph>& paragraphs) {
  if (is_multi_unit(kind)) return;
  const auto units = units_from_script(kind, script);
  const PublicationUnit& body = units.front();
  std::vector<ScriptBlock> blocks;
  std::optional<std::vector<std::string>> first;
  bool differ = false;
  for (const auto& p : paragraphs) {
    if (blank(p.text)) continue;
    auto cited = still_cited(p.source_ids, body.source_ids);
    if (!first) {
      // The lists have no repeats after still_cited, so a permutation test compares them as sets:
      // {s1, s2} and {s2, s1} are equal, {s1} and {s1, s2} are not.
      first = cited;
    } else if (!std::is_permutation(first->begin(), first->end(), cited.begin(), cited.end())) {
      differ = true;
    }
    for (auto& piece : body_paragraphs(p.text)) {
      ScriptBlock b;
      b.id = contracts::ids::new_id();
      b.kind = ScriptBlockKind::Free;
      b.text = std::move(piece);
      b.source_ids = cited;
      blocks.push_back(std::move(b));
    }
  }
  if (!differ) return;
  // Works on a copy, so each early return below leaves the caller's script untouched.
  Script held = script;
  contracts::Scene* home = nullptr;
  for (auto& scene : held.scenes) {
    for (const auto& b : scene.blocks) {
      if (b.kind != ScriptBlockKind::Note && b.id != body.id) return;  // not the one block apply_units wrote
      if (b.id == body.id) home = &scene;
    }
  }
  if (!home) return;
  // With the notes gone, the body block is the front one, which the next line empties. The order
  // of these two steps matters.
  std::erase_if(home->blocks, [](const ScriptBlock& b) { return b.kind == ScriptBlockKind::Note; });
  home->blocks.front().text.clear();
  for (auto& b : blocks) home->blocks.push_back(std::move(b));
  // Compares id, text and sources by reading the copy back. Seed paragraphs that do not join into
  // exactly the stored body, say because of different spacing, fail here and nothing is split.
  if (units_from_script(kind, held) != units) return;
  script = std::move(held);
}

// Gives the block texts untrimmed, unlike script_paragraphs. The emptied block that only carries
// the body's id and sources is skipped as blank.
std::vector<SeedParagraph> body_blocks(const Script& script) {
  std::vector<SeedParagraph> out;
  for (const auto& scene : script.scenes) {
    for (const auto& b : scene.blocks) {
      if (b.kind == ScriptBlockKind::Note || blank(b.text)) continue;
      out.push_back(SeedParagraph{b.text, b.source_ids});
    }
  }
  return out;
}

// ---- distribution -------------------------------------------------------------------------------

std::vector<std::string> pack_sentences(std::string_view text, std::uint32_t limit) {
  // A limit below 20 is raised to 20, so pieces may then be longer than the limit asked for.
  const std::size_t budget = std::max<std::uint32_t>(limit, 20);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t next = text.find("\n\n", pos);
    std::string_view block = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    std::string current;
    std::size_t current_chars = 0;
    for (const auto& sentence : text::tokenize::sentences(block)) {
      std::string s = trim(sentence.text);
      if (s.empty()) continue;
      const std::size_t n = scalars(s);
      if (current.empty()) {
        current = std::move(s);
        // A sentence is never cut: one longer than the budget becomes a piece of its own, over the
        // limit.
        current_chars = n;
      } else if (current_chars + 1 + n > budget) {
        out.push_back(std::move(current));
        current = std::move(s);
        current_chars = n;
      } else {
        current.push_back(' ');
        current.append(s);
        current_chars += 1 + n;
      }
    }
    // Flushed at each blank line, so sentences from different paragraphs never share a piece.
    if (!current.empty()) out.push_back(std::move(current));
    if (next == std::string_view::npos) break;
    pos = next + 2;
  }
  return out;
}

std::vector<PublicationUnit> template_units(PieceKind kind) {
  std::vector<PublicationUnit> out;
  switch (kind) {
    case PieceKind::Thread:
      for (int i = 0; i < 5; ++i) out.push_back(PublicationUnit::fresh(UnitRole::Item, std::nullopt, {}));
      break;
    case PieceKind::Newsletter:
      out.push_back(PublicationUnit::fresh(UnitRole::Subject, std::nullopt, {}));
      out.push_back(PublicationUnit::fresh(UnitRole::Preheader, std::nullopt, {}));
      for (int i = 0; i < 3; ++i) out.push_back(PublicationUnit::fresh(UnitRole::Section, std::string{}, {}));
      break;
    case PieceKind::Carousel:
      for (int i = 0; i < 6; ++i) out.push_back(PublicationUnit::fresh(UnitRole::Slide, std::string{}, {}));
      break;
    case PieceKind::ResearchSummary:
      for (const char* h : {"Qué se preguntó", "Qué se encontró", "Qué no se puede concluir",
                            "Qué significa en la práctica"}) {
        out.push_back(PublicationUnit::fresh(UnitRole::Section, std::string(h), {}));
      }
      break;
    default:
      out.push_back(PublicationUnit::fresh(UnitRole::Body, std::nullopt, {}));
      break;
  }
  return out;
}

// Lays out seed paragraphs as units of the kind, carrying each paragraph's sources to the units
// made from it. Units get new ids, and blank paragraphs are dropped together with their sources.
std::vector<PublicationUnit> distribute(PieceKind kind, const PublicationRules& rules, std::string_view title,
                                        const std::vector<SeedParagraph>& paragraphs) {
  std::vector<const SeedParagraph*> kept;
  std::vector<std::string> all_sources;
  for (const auto& p : paragraphs) {
    if (blank(p.text)) continue;
    kept.push_back(&p);
    for (const auto& s : p.source_ids) append_unique(all_sources, s);
  }
  std::vector<PublicationUnit> out;
  auto pieces = [](const SeedParagraph& p, std::uint32_t limit) {
    if (limit == 0) return std::vector<std::string>{trim(p.text)};
    return pack_sentences(p.text, limit);
  };
  switch (kind) {
    case PieceKind::Thread: {
      // Leaves room for the counter that compose may append: " 10/100" takes 7 characters, so a
      // limit of 280 packs up to 273. A limit of 7 or less gives 0, which keeps each paragraph
      // whole.
      const std::uint32_t limit = rules.unit_max_chars < 7 ? 0 : rules.unit_max_chars - 7;
      for (const auto* p : kept) {
        for (auto& piece : pieces(*p, limit)) {
          auto u = PublicationUnit::fresh(UnitRole::Item, std::nullopt, std::move(piece));
          u.source_ids = p->source_ids;
          out.push_back(std::move(u));
        }
      }
      if (out.empty()) return template_units(PieceKind::Thread);
      return out;
    }
    case PieceKind::Carousel: {
      // The cover slide carries the title as its heading and has no text or sources; the
      // paragraphs start on the second slide.
      out.push_back(PublicationUnit::fresh(UnitRole::Slide, trim(title), {}));
      for (const auto* p : kept) {
        for (auto& piece : pieces(*p, rules.unit_max_chars)) {
          auto u = PublicationUnit::fresh(UnitRole::Slide, std::string{}, std::move(piece));
          u.source_ids = p->source_ids;
          out.push_back(std::move(u));
        }
      }
      return out;
    }
    case PieceKind::Newsletter: {
      out.push_back(PublicationUnit::fresh(UnitRole::Subject, std::nullopt, trim(title)));
      out.push_back(PublicationUnit::fresh(UnitRole::Preheader, std::nullopt, {}));
      std::vector<const SeedParagraph*> group;
      std::size_t count = 0;
      bool made = false;
      auto close = [&] {
        std::vector<std::string> texts;
        auto u = PublicationUnit::fresh(UnitRole::Section, std::string{}, {});
        for (const auto* p : group) {
          texts.push_back(trim(p->text));
          for (const auto& s : p->source_ids) append_unique(u.source_ids, s);
        }
        u.text = join(texts, "\n\n");
        out.push_back(std::move(u));
        made = true;
        group.clear();
        count = 0;
      };
      // Paragraphs share a section only while they cite the same sources, so a section's sources
      // are those of each of its sentences.
      const auto same_sources = [](const SeedParagraph& a, const SeedParagraph& b) {
        const std::set<std::string> x(a.source_ids.begin(), a.source_ids.end());
        const std::set<std::string> y(b.source_ids.begin(), b.source_ids.end());
        return x == y;
      };
      for (const auto* p : kept) {
        const std::size_t w = text::tokenize::words(p->text).size();
        // Sections close before passing 120 words: paragraphs of 70 and 40 words share one, and a
        // third of 20 would make 130 and opens the next. A paragraph longer than 120 words still
        // gets a section to itself. Comparing with the front is enough, since all the group
        // already matches it.
        if (!group.empty() && (count + w > 120 || !same_sources(*group.front(), *p))) close();
        group.push_back(p);
        count += w;
      }
      if (!group.empty()) close();
      // With no paragraphs to place, one empty section is added, so the newsletter still has a
      // body to write in.
      if (!made) out.push_back(PublicationUnit::fresh(UnitRole::Section, std::string{}, {}));
      return out;
    }
    case PieceKind::ResearchSummary:
      // The title and paragraphs are not placed: the result is the four headed sections with empty
      // text.
      return template_units(PieceKind::ResearchSummary);
    default: {
      std::vector<std::string> texts;
      for (const auto* p : kept) texts.push_back(trim(p->text));
      auto u = PublicationUnit::fresh(UnitRole::Body, std::nullopt, join(texts, "\n\n"));
      u.source_ids = std::move(all_sources);
      out.push_back(std::move(u));
      return out;
    }
  }
}

// Packs whole lines into pieces within the limit, so a reference is not broken in the middle. It
// always returns at least one piece, and a single line longer than the limit stays whole and over
// it.
std::vector<std::string> split_lines(std::string_view text, std::uint32_t limit) {
  if (limit == 0 || text.empty() || chars(text) <= limit) return {std::string(text)};
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t content_end = end;
    if (nl != std::string_view::npos && content_end > pos && text[content_end - 1] == '\r') --content_end;
    lines.push_back(text.substr(pos, content_end - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::vector<std::string> out;
  std::string current;
  std::size_t current_chars = 0;
  for (auto line : lines) {
    const std::size_t n = chars(line);
    if (!current.empty()) {
      // The 1 counts the line break put back between lines. With a limit of 10, lines of 4 and 5
      // characters fit together (4 + 1 + 5), and any further line starts a new piece.
      if (current_chars + 1 + n > limit) {
        out.push_back(std::move(current));
        current.clear();
        current_chars = 0;
      } else {
        current.push_back('\n');
        current_chars += 1;
      }
    }
    current.append(line);
    current_chars += n;
  }
  if (!current.empty()) out.push_back(std::move(current));
  // Reached when the text held nothing but line breaks, since empty lines at the start of a piece
  // are dropped.
  if (out.empty()) out.emplace_back();
  return out;
}

std::vector<SeedParagraph> script_paragraphs(const Script& script) {
  std::vector<SeedParagraph> out;
  for (const auto& scene : script.scenes) {
    for (const auto& b : scene.blocks) {
      if (b.kind == ScriptBlockKind::Note || blank(b.text)) continue;
      out.push_back(SeedParagraph{trim(b.text), b.source_ids});
    }
  }
  return out;
}

// ---- composition --------------------------------------------------------------------------------

ComposedItem item(std::string label, std::optional<std::string> unit_id, std::optional<std::string_view> heading,
                  std::string text, std::uint32_t limit) {
  ComposedItem it;
  it.label = std::move(label);
  it.kind = ComposedItemKind::Content;
  it.unit_id = std::move(unit_id);
  if (heading) {
    std::string h = trim(*heading);
    if (!h.empty()) it.heading = std::move(h);
  }
  // Has to come before the text is moved on the next line. The heading is not included in the
  // count.
  it.chars = chars(text);
  it.text = std::move(text);
  it.limit = limit;
  it.over = limit != 0 && it.chars > limit;
  return it;
}

namespace {

ComposedItem closing(std::string label, std::string text, std::uint32_t limit) {
  ComposedItem it = item(std::move(label), std::nullopt, std::nullopt, std::move(text), limit);
  it.kind = ComposedItemKind::Closing;
  return it;
}

// A slide with only a heading, such as the cover that distribute makes, counts as filled and is
// kept by compose.
bool filled(const PublicationUnit& u) { return !blank(u.text) || (u.heading && !blank(*u.heading)); }

}  // namespace

std::vector<ComposedItem> compose(PieceKind kind, const PublicationRules& rules,
                                  const std::vector<PublicationUnit>& units,
                                  const std::vector<std::string>& references,
                                  const std::vector<std::string>& coi_statements, bool include_references,
                                  bool include_coi, bool number_units) {
  std::optional<std::string> refs;
  if (include_references && !references.empty()) {
    std::string block = "Referencias:";
    for (std::size_t i = 0; i < references.size(); ++i) block += fmt::format("\n{}. {}", i + 1, references[i]);
    refs = std::move(block);
  }
  std::optional<std::string> coi;
  if (include_coi && !coi_statements.empty()) coi = "Conflictos de intereses: " + join(coi_statements, " ");

  std::vector<ComposedItem> items;
  if (kind == PieceKind::Thread) {
    const std::uint32_t limit = rules.unit_max_chars;
    std::size_t position = 0;
    for (const auto& u : units) {
      if (!filled(u)) continue;
      // The position advances only for filled units, so skipped empty ones leave no gap in the
      // labels.
      items.push_back(item(unit_label(kind, u.role, position++), u.id, std::nullopt, trim(u.text), limit));
    }
    // Closing pieces are split 7 characters short when numbering is on, to make room for the
    // counter added below.
    const std::uint32_t piece_limit = number_units ? (limit < 7 ? 0 : limit - 7) : limit;
    for (const auto* block : {&refs, &coi}) {
      if (!*block) continue;
      for (auto& piece : split_lines(**block, piece_limit)) items.push_back(closing("Cierre", std::move(piece), limit));
    }
    // Numbering runs last because the total includes the closing pieces. A lone item gets no
    // counter.
    if (number_units && items.size() >= 2) {
      const std::size_t total = items.size();
      for (std::size_t i = 0; i < total; ++i) {
        auto& it = items[i];
        it.text += fmt::format(" {}/{}", i + 1, total);
        // The suffix counts towards the limit, so both values are computed again: 277 characters
        // plus " 3/12" make 282, which is over a limit of 280 although the bare text was not.
        it.chars = chars(it.text);
        it.over = it.limit != 0 && it.chars > it.limit;
      }
    }
    return items;
  }
  if (is_multi_unit(kind)) {
    std::array<std::size_t, 6> counters{};
    for (const auto& u : units) {
      if (!filled(u)) continue;
      auto& counter = counters[static_cast<std::size_t>(u.role)];
      std::uint32_t limit = 0;
      switch (u.role) {
        case UnitRole::Item:
        case UnitRole::Slide: limit = rules.unit_max_chars; break;
        case UnitRole::Subject: limit = rules.subject_max_chars; break;
        case UnitRole::Preheader: limit = rules.preheader_max_chars; break;
        default: limit = 0; break;
      }
      std::optional<std::string_view> heading;
      // Only a view of the unit's heading; item copies it, so nothing in the result points back
      // into units.
      if (u.heading) heading = *u.heading;
      items.push_back(item(unit_label(kind, u.role, counter++), u.id, heading, trim(u.text), limit));
    }
    const char* label = kind == PieceKind::Carousel ? "Lámina final" : "Cierre";
    if (refs) items.push_back(closing(label, *refs, 0));
    if (coi) items.push_back(closing(label, *coi, 0));
    return items;
  }
  // Only the first unit is read, which is why the kinds with a single text must have been merged
  // by normalize_units beforehand.
  std::string text = units.empty() ? std::string{} : trim(units.front().text);
  auto add = [&text](const std::string& block) {
    if (!text.empty()) text += "\n\n";
    text += block;
  };
  // Inline references and the conflict statement become part of the text before it is measured, so
  // they use up the same max_chars as the user's words.
  if (refs && rules.references_inline) add(*refs);
  if (coi) add(*coi);
  std::optional<std::string> unit_id;
  if (!units.empty()) unit_id = units.front().id;
  items.push_back(item("Texto", std::move(unit_id), std::nullopt, std::move(text), rules.max_chars));
  // When references do not go inline they become separate closing items, each measured on its own,
  // while the conflict statement still stays in the main text.
  if (refs && !rules.references_inline) {
    for (auto& piece : split_lines(*refs, rules.max_chars)) {
      items.push_back(closing("Respuesta con las referencias", std::move(piece), rules.max_chars));
    }
  }
  return items;
}

// Joins the user's own words only, headings included; references, conflict statements and
// numbering are added by compose and do not appear here.
std::string full_text(const std::vector<PublicationUnit>& units) {
  std::vector<std::string> parts;
  for (const auto& u : units) {
    if (u.heading) {
      std::string h = trim(*u.heading);
      if (!h.empty()) parts.push_back(std::move(h));
    }
    std::string t = trim(u.text);
    if (!t.empty()) parts.push_back(std::move(t));
  }
  return join(parts, "\n\n");
}

// Renders composed items for plain output. Labels are left out, and a heading sits directly above
// its text with a single line break, while items are separated by a blank line.
std::string plain_text(const std::vector<ComposedItem>& items) {
  std::vector<std::string> parts;
  for (const auto& it : items) {
    std::string s;
    if (it.heading && !it.text.empty()) {
      s = *it.heading + "\n" + it.text;
    } else if (it.heading) {
      s = *it.heading;
    } else {
      s = it.text;
    }
    if (!blank(s)) parts.push_back(std::move(s));
  }
  return join(parts, "\n\n");
}

std::vector<std::string> linked_source_ids(const std::vector<PublicationUnit>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) {
    for (const auto& s : u.source_ids) append_unique(out, s);
  }
  return out;
}

// Returns the distinct tags in lower case, without the "#", in order of first appearance: "#Salud
// #salud" gives one entry, "salud".
std::vector<std::string> hashtags(std::string_view text) {
  const std::u32string cps = chars_ns::decode(text);
  std::vector<std::string> out;
  auto word = [](char32_t c) { return c == U'_' || chars_ns::alphanumeric(c); };
  std::size_t i = 0;
  while (i < cps.size()) {
    // A "#" straight after a letter, digit or underscore does not start a tag, so "a#b" has none.
    if (cps[i] == U'#' && (i == 0 || !word(cps[i - 1]))) {
      std::size_t j = i + 1;
      bool letter = false;
      while (j < cps.size() && word(cps[j])) {
        if (chars_ns::alphabetic(cps[j])) letter = true;
        ++j;
      }
      // At least one letter is required: "#covid19" counts and "#2024" does not.
      if (letter) {
        std::string tag = chars_ns::encode(chars_ns::to_lower(std::u32string_view(cps).substr(i + 1, j - i - 1)));
        append_unique(out, tag);
      }
      // Continues at the character that ended the tag, so in "##salud" the second "#" is examined
      // in its own right and yields the tag.
      i = j;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace editorial::posts::model
