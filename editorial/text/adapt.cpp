/*
 * Turns a script into the text to publish on one platform. `adapt` gathers the usable blocks in
 * scene order, adds a default call to action if the script has none, and builds a closing part
 * with references and conflict statements. A threaded platform with a limit gets the body through
 * `split_thread` and then the closing packed by lines; the others get a single item. Lengths are
 * compared in code points, and text that is too long is reported, never shortened. The functions
 * keep no state between calls.
 */
#include "editorial/text/adapt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "editorial/text/chars.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::text::adapt {

namespace {

namespace tk = editorial::text::tokenize;
using contracts::ScriptBlockKind;

// Code points, not bytes: "ó" takes two bytes but counts as one against a platform limit.
std::size_t length(std::string_view s) { return chars::decode(s).size(); }

// trim returns a view into the decoded temporary, which lives only to the end of the full
// expression, so encode has to be called within it.
std::string trimmed(std::string_view s) { return chars::encode(chars::trim(chars::decode(s))); }
bool blank(std::string_view s) { return chars::trim(chars::decode(s)).empty(); }

// Removes ASCII full stops only; a closing "?" or "…" stays.
std::string without_trailing_stops(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Packs units (sentences or words) joined by `sep` into pieces of at most `budget` characters.
struct Packer {
  // In code points, like every length passed to `add`.
  std::size_t budget;
  std::vector<std::string>& out;
  std::string cur;
  // Length of `cur` in code points, kept by hand because cur.size() counts bytes. The two must
  // change together.
  std::size_t cur_len = 0;

  // Does nothing when no piece is pending, so calling it twice adds no empty item. The clear is
  // needed because a moved-from string has no specified content.
  void close() {
    if (cur_len > 0 || !cur.empty()) out.push_back(std::move(cur));
    cur.clear();
    cur_len = 0;
  }
  // `sep` must be one character, since the sum adds 1 for it. With a budget of 20, a pending 12
  // takes a unit of 7 (12 + 1 + 7 = 20), while one of 8 starts a new piece. A unit longer than the
  // budget is kept whole in a piece of its own.
  void add(const std::string& unit, std::size_t len, std::string_view sep) {
    if (cur.empty() && cur_len == 0) {
      cur = unit;
      cur_len = len;
    } else if (cur_len + 1 + len <= budget) {
      cur += sep;
      cur += unit;
      cur_len += 1 + len;
    } else {
      close();
      cur = unit;
      cur_len = len;
    }
  }
};

}  // namespace

// The values are positional and follow the member order of PlatformTextSpec: limit, threaded,
// hashtags, include references. A limit of 0 turns off the length check in `adapt`.
std::vector<PlatformTextSpec> default_specs() {
  const std::string d = "2026-11-21";
  return {
      {"linkedin", "LinkedIn", 3000, false, 3, true,
       "Límite por defecto de una publicación. Revísalo si la plataforma lo cambia.", d},
      {"instagram", "Instagram (pie de foto)", 2200, false, 5, true,
       "Las primeras líneas son las que se ven sin desplegar.", d},
      {"x", "X (publicación)", 280, false, 2, false,
       "Límite de la cuenta estándar. Las referencias van en una respuesta.", d},
      {"x_thread", "X (hilo)", 280, true, 2, true, "Cada elemento respeta el límite; las referencias cierran el hilo.",
       d},
      {"facebook", "Facebook", 5000, false, 3, true, "Límite práctico por defecto; el técnico es mayor.", d},
      {"newsletter", "Newsletter", 0, false, 0, true, "Sin límite: prioriza la estructura con subtítulos.", d},
      {"video_caption", "Texto acompañante del vídeo", 2200, false, 5, true,
       "Descripción que acompaña al vídeo exportado.", d},
  };
}

std::string short_reference(const contracts::evidence::SourceRecord& s) {
  std::vector<std::string> parts;
  if (!s.authors.empty() && !s.authors.front().family.empty()) {
    // Only the first author is named; two authors are enough for "et al.".
    parts.push_back(s.authors.front().family + (s.authors.size() >= 2 ? " et al." : ""));
  }
  parts.push_back(without_trailing_stops(s.title));
  if (s.journal) parts.push_back(*s.journal);
  if (s.year) parts.push_back(std::to_string(*s.year));
  if (s.doi) {
    parts.push_back("doi:" + *s.doi);
  } else if (s.pmid) {
    parts.push_back("PMID " + *s.pmid);
  } else {
    parts.push_back(s.canonical_url);
  }
  std::string out;
  for (auto& p : parts) {
    // "García et al." loses its stop here and gets it back from the ". " separator; otherwise it
    // would read "et al.. Title". Parts left empty are skipped, so a missing title leaves no stray
    // separator.
    std::string t = without_trailing_stops(trimmed(p));
    if (t.empty()) continue;
    if (!out.empty()) out += ". ";
    out += t;
  }
  return out;
}

std::vector<std::string> split_thread(std::string_view text, std::uint32_t limit) {
  // Seven characters are kept free for the counter; " 99/99" takes six. A limit of 280 gives 273.
  // Limits up to 27 give 20, which also keeps the unsigned subtraction from wrapping.
  const std::size_t budget = limit > 27 ? limit - 7 : 20;
  std::vector<std::string> items;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t at = text.find("\n\n", from);
    const std::string_view para = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    // A new packer for each paragraph, so an item never mixes sentences from two of them.
    Packer p{budget, items, {}};
    for (const auto& s : tk::sentences(para)) {
      const std::size_t len = s.end - s.start;
      if (len <= budget) {
        p.add(s.text, len, " ");
        continue;
      }
      // The pending piece is closed first, so a sentence over the budget starts in a new item.
      p.close();
      // Words: runs between white space, packed the same way; the last piece stays open.
      const std::u32string cps = chars::decode(s.text);
      std::size_t k = 0;
      while (k < cps.size()) {
        while (k < cps.size() && chars::space(cps[k])) ++k;
        std::size_t e = k;
        while (e < cps.size() && !chars::space(cps[e])) ++e;
        // Line breaks and repeated blanks between words become one space; a single word over the
        // budget stays whole.
        if (e > k) p.add(chars::encode(std::u32string_view(cps).substr(k, e - k)), e - k, " ");
        k = e;
      }
    }
    p.close();
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  // The total is known only now, so the counters are added in a second pass. A single item gets
  // none.
  if (items.size() >= 2) {
    const std::size_t n = items.size();
    for (std::size_t k = 0; k < n; ++k) items[k] += fmt::format(" {}/{}", k + 1, n);
  }
  return items;
}

AdaptedText adapt(const contracts::Script& script, const PlatformTextSpec& spec,
                  const std::vector<contracts::evidence::SourceRecord>& sources,
                  const std::vector<std::string>& coi_statements, std::string_view default_cta) {
  AdaptedText r;
  r.platform = spec.id;
  r.label = spec.label;
  r.limit = spec.max_chars;
  r.coi_statements = coi_statements;

  std::vector<std::string> paragraphs;
  std::vector<std::string> cited;
  bool has_limits = false;
  bool has_cta = false;
  for (const auto& scene : script.scenes) {
    for (const auto& b : scene.blocks) {
      // A blank call to action does not count, so the default one is still added.
      if (b.kind == ScriptBlockKind::CallToAction && !blank(b.text)) has_cta = true;
      // Notes stay out of the text, and the sources linked only from them are not cited.
      if (b.kind == ScriptBlockKind::Note || blank(b.text)) continue;
      paragraphs.push_back(trimmed(b.text));
      r.source_block_ids.push_back(b.id);
      // Order of first citation, without repeats, which fixes the reference numbers: b, a, b gives
      // b as 1 and a as 2.
      for (const auto& id : b.source_ids)
        if (std::find(cited.begin(), cited.end(), id) == cited.end()) cited.push_back(id);
      if (b.kind == ScriptBlockKind::EvidenceLimits) has_limits = true;
    }
  }
  // Checked before the default call to action is appended, which would otherwise make an empty
  // script look filled.
  if (paragraphs.empty()) {
    r.warnings.push_back("El guion está vacío: no hay nada que adaptar.");
  } else if (!has_limits) {
    r.warnings.push_back("El guion no tiene un bloque de «límites de la evidencia». Considera añadirlo antes de publicar.");
  }
  if (!has_cta && !blank(default_cta)) paragraphs.push_back(trimmed(default_cta));

  std::size_t skipped = 0;
  for (const auto& id : cited) {
    // An id missing from `sources` is counted and left out; the numbers of the others stay
    // consecutive.
    const auto it = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s.id == id; });
    if (it == sources.end()) {
      ++skipped;
    } else {
      r.references.push_back(short_reference(*it));
    }
  }
  if (skipped > 0) {
    r.warnings.push_back(
        fmt::format("{} referencia(s) enlazada(s) no se han encontrado en tu biblioteca y no se incluyen.", skipped));
  }

  std::string body;
  for (const auto& p : paragraphs) {
    // The empty line is also where split_thread separates paragraphs, so in a thread two blocks
    // never share an item.
    if (!body.empty() || &p != &paragraphs.front()) body += "\n\n";
    body += p;
  }
  std::string closing;
  if (!r.references.empty() && spec.include_references) {
    closing += "\n\nReferencias:\n";
    for (std::size_t k = 0; k < r.references.size(); ++k) closing += fmt::format("{}. {}\n", k + 1, r.references[k]);
  }
  if (!coi_statements.empty()) {
    closing += "\n\nConflictos de intereses: ";
    for (std::size_t k = 0; k < coi_statements.size(); ++k) closing += (k ? " " : "") + coi_statements[k];
  }

  // A threaded platform without a limit takes the single-text branch, as there is no length to
  // split by.
  if (spec.threaded && spec.max_chars != 0) {
    r.items = split_thread(body, spec.max_chars);
    if (!blank(closing)) {
      const std::string t = trimmed(closing);
      std::vector<std::string> lines;
      std::size_t from = 0;
      while (true) {
        const std::size_t at = t.find('\n', from);
        std::string line = t.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (at == std::string::npos) break;
        from = at + 1;
      }
      // These items follow the numbered ones and carry no counter, so they may use the full limit.
      Packer p{spec.max_chars, r.items, {}};
      // Needed because an empty line is content here, while Packer::add would take an empty `cur`
      // for nothing pending and drop the line.
      bool open = false;
      for (const auto& line : lines) {
        const std::size_t len = length(line);
        if (!open) {
          p.cur = line;
          p.cur_len = len;
          open = true;
        } else if (p.cur_len + 1 + len <= spec.max_chars) {
          p.cur += "\n" + line;
          p.cur_len += 1 + len;
        } else {
          r.items.push_back(std::move(p.cur));
          p.cur = line;
          p.cur_len = len;
        }
      }
      if (open) r.items.push_back(std::move(p.cur));
    }
  } else {
    // References end in a newline; trailing white space is cut before the length is measured.
    std::string item = body + closing;
    const std::u32string cps = chars::decode(item);
    std::size_t e = cps.size();
    while (e > 0 && chars::space(cps[e - 1])) --e;
    r.items.push_back(chars::encode(std::u32string_view(cps).substr(0, e)));
  }

  // Measured on the finished items, so the thread counters are included. Exactly max_chars is
  // still within the limit.
  std::size_t largest = 0;
  for (const auto& item : r.items) {
    const std::size_t n = length(item);
    r.char_counts.push_back(static_cast<std::uint32_t>(n));
    largest = std::max(largest, n);
  }
  if (spec.max_chars != 0 && largest > spec.max_chars) {
    r.over_limit = true;
    r.warnings.push_back(fmt::format(
        "Supera el límite configurado para {} ({} de {} caracteres). Recorta tú el texto: Lumivale no elimina frases "
        "por su cuenta.",
        spec.label, largest, spec.max_chars));
  }
  if (!r.references.empty() && !spec.include_references) {
    r.warnings.push_back("Esta plataforma no incluye las referencias en el texto: publícalas en una respuesta o en el enlace.");
  }
  return r;
}

}  // namespace editorial::text::adapt
