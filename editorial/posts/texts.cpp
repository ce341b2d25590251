/*
 * Derives short display texts, file stems, Markdown and fresh records from publication data,
 * without an application context. Shortened texts share one path: `collapse` flattens the white
 * space, the length is measured on that result, and `cut` runs only when it is over the limit.
 * Lengths go through the model's character helpers rather than byte counts. `markdown` walks the
 * composed items in the order given, while `link_sources` edits its units in place.
 */
#include "editorial/posts/texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "contracts/ids.hpp"
#include "core/paths/paths.hpp"
#include "editorial/text/chars.hpp"

namespace editorial::posts::service {

namespace {

namespace ch = editorial::text::chars;

// A run of white space is only remembered in `gap` and written as one space when another character
// follows, so blanks at either end vanish: "  a \n b " gives "a b".
std::string collapse(std::string_view text) {
  const std::u32string cps = ch::decode(text);
  std::u32string out;
  bool gap = false;
  for (char32_t c : cps) {
    if (ch::space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return ch::encode(out);
}

// The first n characters, trailing white space removed, and "…".
std::string cut(std::string_view text, std::size_t n) {
  // Trimming comes before the ellipsis, so a cut that falls after a word does not leave a space in
  // front of it.
  return model::trim_end(model::first_chars(text, n)) + "\u2026";
}

}  // namespace

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// The ellipsis counts towards `max`: with 5, "uno dos" is cut to its first 4 characters, "uno ",
// and becomes "uno…".
std::string clip(std::string_view text, std::size_t max) {
  std::string c = collapse(text);
  if (model::scalars(c) <= max) return c;
  // The test for 0 keeps the unsigned subtraction from wrapping; a non-empty text then gives the
  // ellipsis alone.
  return cut(c, max == 0 ? 0 : max - 1);
}

std::string excerpt(const std::vector<model::PublicationUnit>& units) {
  std::string c = collapse(model::full_text(units));
  if (model::scalars(c) <= 160) return c;
  // 157 characters and the ellipsis make at most 158, inside the 160 that pass uncut.
  return cut(c, 157);
}

// From two authors on, only the first is named. A first family name "Ruiz" among three, journal
// "Revista" and year 2020 give "Ruiz et al., Revista 2020"; without authors the label is "Revista
// 2020".
std::string citation_label(const contracts::evidence::SourceRecord& source) {
  std::string authors;
  if (source.authors.size() == 1) {
    authors = source.authors.front().family;
  } else if (source.authors.size() >= 2) {
    authors = source.authors.front().family + " et al.";
  }
  std::vector<std::string> jy;
  if (source.journal) jy.push_back(*source.journal);
  if (source.year) jy.push_back(std::to_string(*source.year));
  std::string journal_year;
  for (std::size_t i = 0; i < jy.size(); ++i) journal_year += (i ? " " : "") + jy[i];
  std::string label;
  for (const auto* part : {&authors, &journal_year}) {
    // A blank part is skipped, so an author with an empty family name leaves no stray comma.
    if (model::blank(*part)) continue;
    if (!label.empty()) label += ", ";
    label += *part;
  }
  return label.empty() ? source.title : label;
}

std::string stem(std::string_view title, bool draft) {
  // "{stem}.docx" is the longest name an export makes; the whole name stays within the 120
  // characters of a safe file name, so the save never has to cut it again.
  constexpr std::size_t kLongestExtension = 4;
  constexpr std::string_view kDraft = "-BORRADOR";
  // The 1 is the dot: 115 characters remain for the name, or 106 for a draft, whose suffix takes
  // 9.
  const std::size_t room = 120 - 1 - kLongestExtension - (draft ? kDraft.size() : 0);
  std::string base = core::paths::safe_file_name(title);
  if (model::scalars(base) > room) {
    // The cut can end on a space or dot from inside the name, so those are removed again.
    base = model::first_chars(base, room);
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    if (base.empty()) base = "sin-titulo";
  }
  // Added after the cut, so a long title cannot push the draft mark out of the name.
  if (draft) base.append(kDraft);
  return base;
}

std::string markdown(std::string_view title, std::string_view meta_line, contracts::PieceKind kind,
                     const std::vector<model::ComposedItem>& items, bool draft) {
  std::string out = fmt::format("# {}\n\n_{}_\n\n", title, meta_line);
  if (draft) out += "> BORRADOR DE TRABAJO: sin firma de revisión vigente.\n\n";
  const bool headings = model::is_multi_unit(kind);
  constexpr std::string_view kRefs = "Referencias:";
  constexpr std::string_view kCoi = "Conflictos de intereses: ";
  for (const auto& it : items) {
    // A closing item is told apart by its opening words, which then become a heading. The match is
    // exact, so both constants must agree with the text the composed items carry; any other
    // closing is written as it stands.
    if (it.kind == model::ComposedItemKind::Closing) {
      std::string_view t = it.text;
      if (t.starts_with(kRefs)) {
        t.remove_prefix(kRefs.size());
        while (!t.empty() && t.front() == '\n') t.remove_prefix(1);
        out += "## Referencias\n\n";
        out.append(t);
        out += "\n\n";
      } else if (t.starts_with(kCoi)) {
        t.remove_prefix(kCoi.size());
        out += "## Conflictos de intereses\n\n";
        out.append(t);
        out += "\n\n";
      } else {
        out.append(t);
        out += "\n\n";
      }
      continue;
    }
    // Written even when the item's text is blank, so a multi-unit piece shows each of its units.
    if (headings) {
      out += it.heading ? fmt::format("## {} \u2014 {}\n\n", it.label, *it.heading) : fmt::format("## {}\n\n", it.label);
    }
    if (!model::blank(it.text)) {
      out += it.text;
      out += "\n\n";
    }
  }
  out = model::trim_end(out);
  out.push_back('\n');
  return out;
}

contracts::Script blank_script(contracts::PieceKind kind, std::string title, contracts::Audience audience,
                               std::string project_id) {
  contracts::Script s;
  s.id = contracts::ids::new_id();
  s.project_id = std::move(project_id);
  s.title = std::move(title);
  s.kind = kind;
  s.audience = audience;
  s.status = contracts::ScriptStatus::Draft;
  s.version = 1;
  s.created_at = contracts::ids::now_ts();
  // Copied, since a second reading of the clock could differ.
  s.updated_at = s.created_at;
  return s;
}

void link_sources(std::vector<model::PublicationUnit>& units, const std::vector<std::string>& ids) {
  for (auto& u : units) {
    if (u.role == model::UnitRole::Subject || u.role == model::UnitRole::Preheader) continue;
    for (const auto& id : ids) {
      // Ids already held keep their place and new ones follow in the order of `ids`, so linking
      // the same list twice changes nothing.
      if (std::find(u.source_ids.begin(), u.source_ids.end(), id) == u.source_ids.end()) u.source_ids.push_back(id);
    }
  }
}

}  // namespace editorial::posts::service
