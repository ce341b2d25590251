/*
 * Turns plain text and Markdown into cleaned paragraphs. Both parsers first unify line ends and
 * then split the text into views, which stay valid because the unified string outlives them. Their
 * paragraphs go through `push_para`, which cleans with `sanitize` and drops whatever ends up
 * empty. The Markdown parser works line by line, gathering body lines until a blank line, heading,
 * list item or code fence closes the paragraph.
 */
#include "editorial/scripts/readers.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/proc/text.hpp"

namespace editorial::import {

namespace {

// Decodes one code point of valid UTF-8 at `i` and advances `i`.
char32_t next_cp(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
  std::size_t j = i + 1;
  // The bound on `j` stops a sequence cut off by the end of the text from being read past it.
  for (int k = 1; k < len && j < s.size(); ++k, ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  i = j;
  return cp;
}

std::size_t count_cps(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so "año" is 3 characters although it
  // takes 4 bytes.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The gap between 0x08 and 0x0B spares the tab and the line feed: `sanitize` turns the first into
// a space and keeps the second. The rest are control characters, the soft hyphen, and zero-width,
// direction and other invisible format characters.
bool removed(char32_t c) {
  return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0xAD ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
         c == 0xFEFF;
}

// Every "\r\n" and then every lone "\r" becomes "\n".
std::string unify_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Gives at least one part, even for empty text, and an empty part between adjacent separators. The
// parts point into `text`, and `sep` must not be empty or the search would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

void push_para(std::vector<Para>& out, std::string_view raw, std::uint8_t level) {
  std::string clean = sanitize(raw);
  if (!clean.empty()) out.push_back(Para{std::move(clean), level});
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

// Positions of the next `c` at or after each index (npos when none), built in one pass from
// the end so that every scanner below stays linear however the brackets are nested.
std::vector<std::size_t> next_of(std::string_view s, char c) {
  // One entry more than the text has, so looking just past the last character gives npos and the
  // scanners need no bounds check of their own.
  std::vector<std::size_t> next(s.size() + 1, std::string_view::npos);
  for (std::size_t i = s.size(); i-- > 0;) next[i] = s[i] == c ? i : next[i + 1];
  return next;
}

// Links and images "!?[label](destination)": an image goes, a link leaves its label. The label
// holds no "]" and the destination no ")", so the first "]" and the first ")" after it close a
// match and a failed start never needs a second look.
std::string replace_links(std::string_view s, std::uint32_t& links) {
  if (s.find('[') == std::string_view::npos) return std::string(s);
  const auto close_bracket = next_of(s, ']');
  const auto close_paren = next_of(s, ')');
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const bool image = s[i] == '!' && i + 1 < s.size() && s[i + 1] == '[';
    const std::size_t open = image ? i + 1 : i;
    // With "ver [web](u) y ![foto](f)" the label "web" is copied and counted, while the image is
    // skipped whole, giving "ver web y ". A bracket that does not complete the pattern falls
    // through and is copied as an ordinary character.
    if (s[open] == '[') {
      const std::size_t rb = close_bracket[open + 1];
      if (rb != std::string_view::npos && rb + 1 < s.size() && s[rb + 1] == '(') {
        const std::size_t rp = close_paren[rb + 2];
        if (rp != std::string_view::npos) {
          if (!image) {
            out.append(s.substr(open + 1, rb - open - 1));
            ++links;
          }
          i = rp + 1;
          continue;
        }
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Tags "</?[a-zA-Z][^>]*>" removed.
std::string remove_tags(std::string_view s) {
  if (s.find('<') == std::string_view::npos) return std::string(s);
  const auto close = next_of(s, '>');
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '<') {
      std::size_t p = i + 1;
      if (p < s.size() && s[p] == '/') ++p;
      // A letter must follow "<" or "</", so "3 < 5" stays as it is. A tag that is never closed
      // stays too.
      if (p < s.size() && ascii_letter(s[p]) && close[p + 1] != std::string_view::npos) {
        i = close[p + 1] + 1;
        continue;
      }
    }
    out += s[i];
    ++i;
  }
  return out;
}

// Emphasis and code marks: "**", "__", "*", "_", "~~" and "`" removed.
std::string remove_marks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '*' || c == '_' || c == '`') continue;
    // A single "~" is ordinary text and is kept; only a pair is taken as a mark.
    if (c == '~' && i + 1 < s.size() && s[i + 1] == '~') {
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_item(std::string_view s) {
  if (s.size() >= 2 && (s[0] == '-' || s[0] == '*' || s[0] == '+' || s[0] == '>') && s[1] == ' ') return true;
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  // Digits need both a point and a space after them: "12. Cierre" is an item, "1.5 litros" is not.
  return i > 0 && i + 1 < s.size() && s[i] == '.' && s[i + 1] == ' ';
}

}  // namespace

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_cp(text, i);
    if (c == '\t' || c == 0xA0) {
      if (out.empty() || out.back() != ' ') out += ' ';
      continue;
    }
    // Skipped without touching `out`, so two spaces with an invisible character between them still
    // merge into one.
    if (removed(c)) continue;
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.append(text.substr(start, i - start));
  }
  return std::string(core::proc::trim_ws(out));
}

std::vector<Para> parse_text(std::string_view text) {
  const std::string unified = unify_line_ends(text);
  std::vector<Para> out;
  for (std::string_view block : split(unified, "\n\n")) {
    std::vector<std::string_view> lines;
    bool all_short = true;
    // Lines that are empty after trimming are skipped, which also absorbs the extra line feed left
    // when blocks are separated by more than one blank line.
    for (std::string_view line : split(block, "\n")) {
      line = core::proc::trim_ws(line);
      if (line.empty()) continue;
      if (count_cps(line) >= 60) all_short = false;
      lines.push_back(line);
    }
    // Short lines are taken as separate items, such as a list or verse. A single line of 60
    // characters or more makes the whole block count as wrapped prose, whose lines are joined with
    // spaces.
    if (lines.size() >= 2 && all_short) {
      for (std::string_view line : lines) push_para(out, line, 0);
    } else if (!lines.empty()) {
      push_para(out, join(lines), 0);
    }
  }
  return out;
}

MarkdownRead parse_markdown(std::string_view text) {
  const std::string unified = unify_line_ends(text);
  MarkdownRead read;
  std::vector<std::string> pending;
  bool in_code = false;
  auto flush = [&] {
    if (pending.empty()) return;
    std::vector<std::string_view> views(pending.begin(), pending.end());
    push_para(read.paragraphs, join(views), 0);
    pending.clear();
  };
  for (std::string_view raw : split(unified, "\n")) {
    const std::string_view line = core::proc::trim_end_ws(raw);
    // Tested before anything else so that a closing fence is seen inside code. The fence line
    // itself is dropped, along with any language name after the marks.
    if (core::proc::trim_start_ws(line).starts_with("```")) {
      flush();
      in_code = !in_code;
      continue;
    }
    if (line.empty()) {
      flush();
      continue;
    }
    if (in_code) {
      // Stored without rewriting, so a "#" or "*" in code is neither a heading nor emphasis. The
      // lines are still joined with spaces and cleaned by `flush`.
      pending.emplace_back(line);
      continue;
    }
    // Emphasis marks are left in for now because "*" may also open a list item; each branch below
    // removes them once the kind of line is known.
    const std::string rewritten = remove_tags(replace_links(line, read.links));
    const std::string_view rest = core::proc::trim_start_ws(rewritten);
    std::size_t hashes = 0;
    while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
    // One to six marks and then a space are required, so "#tema" and a run of seven marks are body
    // text. For "## Inicio ##" the level is 2, the closing marks are cut off and the space they
    // leave is trimmed by `sanitize`.
    if (hashes >= 1 && hashes <= 6 && hashes < rest.size() && rest[hashes] == ' ') {
      flush();
      std::string_view title = core::proc::trim_ws(rest.substr(hashes));
      while (!title.empty() && title.back() == '#') title.remove_suffix(1);
      push_para(read.paragraphs, remove_marks(title), static_cast<std::uint8_t>(hashes));
    } else if (is_item(rest)) {
      flush();
      std::size_t cut = 0;
      // Stops at the space after the mark, so digits belonging to the text survive: "- 3 ideas"
      // gives "3 ideas" and "12. Cierre" gives "Cierre".
      while (cut < rest.size() && (is_digit(rest[cut]) || rest[cut] == '*' || rest[cut] == '+' ||
                                   rest[cut] == '-' || rest[cut] == '>' || rest[cut] == '.'))
        ++cut;
      push_para(read.paragraphs, remove_marks(core::proc::trim_ws(rest.substr(cut))), 0);
    } else {
      pending.push_back(remove_marks(rest));
    }
  }
  // Emits the last paragraph when no blank line follows it, including the text of a code fence
  // that was never closed.
  flush();
  return read;
}

}  // namespace editorial::import
