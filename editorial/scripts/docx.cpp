// The body of a DOCX document: "word/document.xml" read from the archive in memory and walked
// by a small pull tokenizer. The tokenizer knows no DTD: only the five predefined entities and
// numeric references are unescaped, and only for text inside a text run.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/utf8.hpp"
#include "core/proc/text.hpp"
#include "editorial/scripts/readers.hpp"
#include "editorial/text/tokenize.hpp"

namespace editorial::import {

namespace {

using contracts::AppError;

constexpr std::string_view kUnreadable = "El archivo no es un documento DOCX legible.";

// Every structural failure shares the one user-facing message; the technical cause, from libzip or
// the XML walk, goes in the detail.
AppError unreadable(std::string detail) { return AppError::invalid(std::string(kUnreadable)).with_detail(std::move(detail)); }

std::string zip_text(zip_error_t* err) { return zip_error_strerror(err); }

// Reads "word/document.xml" whole (at most kDocxBodyLimit bytes) as UTF-8 text.
contracts::Result<std::string> read_body(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip reads straight from `bytes` without copying or
  // freeing it, so the view must stay alive until the archive is discarded.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string text = zip_text(&err);
    zip_error_fini(&err);
    return contracts::fail(unreadable(std::move(text)));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    std::string text = zip_text(&err);
    zip_error_fini(&err);
    // The source passes to the archive only when the open succeeds, so on failure it is still ours
    // to free.
    zip_source_free(src);
    return contracts::fail(unreadable(std::move(text)));
  }
  zip_error_fini(&err);
  // Discarding closes the archive without writing anything back and also releases the source it
  // took over.
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(za, [](zip_t* z) { zip_discard(z); });

  const zip_int64_t index = zip_name_locate(za, "word/document.xml", 0);
  if (index < 0) return contracts::fail(unreadable(zip_strerror(za)));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0)
    return contracts::fail(unreadable(zip_strerror(za)));
  // The size is only what the archive declares, and may be absent. This test refuses a large
  // document early; the read loop below applies the same limit to the bytes that really arrive.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kDocxBodyLimit)
    return contracts::fail(AppError::invalid("El documento es demasiado grande para importarlo."));

  zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (!file) return contracts::fail(unreadable(zip_strerror(za)));
  // Declared after `archive` so that it is destroyed first: the entry has to be closed while its
  // archive is still open.
  std::unique_ptr<zip_file_t, void (*)(zip_file_t*)> entry(file, [](zip_file_t* f) { zip_fclose(f); });
  std::string body;
  // The declared size is just a first guess for the buffer. With a size of 0 the loop below begins
  // by growing it to 65536 bytes, or to the limit if that is smaller.
  body.resize(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, kDocxBodyLimit)));
  std::size_t filled = 0;
  for (;;) {
    // A full buffer does not prove the end of the entry, so it grows and reads again until a read
    // returns 0. An entry of 100000 bytes with a correct size fills the buffer once, grows it to
    // 200000 if the limit allows, and then reads 0.
    if (filled == body.size()) {
      if (filled >= kDocxBodyLimit) break;
      body.resize(std::min<std::size_t>(kDocxBodyLimit, std::max<std::size_t>(filled * 2, 65536)));
    }
    const zip_int64_t n = zip_fread(file, body.data() + filled, body.size() - filled);
    if (n < 0) return contracts::fail(unreadable(zip_file_strerror(file)));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Drops the unfilled tail, which would otherwise reach the XML walk as zero bytes.
  body.resize(filled);
  // The walk compares single bytes and assumes UTF-8, so a body in another encoding, such as
  // UTF-16, is refused here instead of being misread.
  if (!core::proc::utf8_valid(body)) return contracts::fail(unreadable("document.xml no está en UTF-8"));
  return body;
}

// Appends `raw` to `out` with the predefined entities and numeric references replaced; the
// error names the reference that cannot be unescaped.
std::optional<std::string> unescape_into(std::string& out, std::string_view raw) {
  // Copies the stretch before each "&", then the replacement. On an error `out` keeps what was
  // appended so far, so the caller has to give up the result.
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return std::nullopt;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return "referencia sin ';'";
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "apos") out += '\'';
    else if (name == "quot") out += '"';
    else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      // At most 8 digits keep `cp` from overflowing 32 bits: the largest values are FFFFFFFF in
      // hexadecimal and 99999999 in decimal. Leading zeros count towards the 8.
      if (digits.empty() || digits.size() > 8) return "referencia numérica no válida: &" + std::string(name) + ";";
      std::uint32_t cp = 0;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return "referencia numérica no válida: &" + std::string(name) + ";";
        // For "#x41" this gives 4, then 4 * 16 + 1 = 65, the letter A.
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      // Zero, the surrogate halves and values past the last code point are not characters XML can
      // hold, so they are refused before being encoded.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return "referencia numérica imposible: &" + std::string(name) + ";";
      contracts::append_utf8(out, cp);
    } else {
      return "entidad desconocida: &" + std::string(name) + ";";
    }
    // Scanning goes on after the ";", so a replacement is never unescaped again: "&amp;lt;"
    // becomes the text "&lt;", not "<".
    i = semi + 1;
  }
  return std::nullopt;
}

// Drops the namespace prefix, so "w:p" and "p" both read as "p". The result is a view into
// `qname`.
std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

bool name_char_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

// Calls `fn(local_name, raw_value)` for each attribute of a tag's inside (after its name) that
// reads as name="value" or name='value'; anything else is skipped.
template <class Fn>
void for_each_attribute(std::string_view s, Fn fn) {
  // Each pass must move `i` forward, whatever the input, or the loop would not end.
  std::size_t i = 0;
  auto ws = [&] { while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i; };
  while (i < s.size()) {
    ws();
    const std::size_t start = i;
    while (i < s.size() && !name_char_end(s[i]) && s[i] != '=') ++i;
    const std::string_view name = s.substr(start, i - start);
    ws();
    if (i >= s.size() || s[i] != '=') {
      // An empty name here means a stray "/" or ">", which neither the name scan nor `ws` steps
      // over.
      if (i == start) ++i;
      continue;
    }
    ++i;
    ws();
    // An unquoted value is not reported; the next pass reads its text as if it were a name.
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
    const char q = s[i++];
    const std::size_t close = s.find(q, i);
    if (close == std::string_view::npos) return;
    if (!name.empty()) fn(local_name(name), s.substr(i, close - i));
    i = close + 1;
  }
}

// Reads a decimal number from 0 to 255 with an optional leading "+"; any other character, or no
// digits, gives nothing. The range is tested after each digit, so `v` cannot overflow however long
// the text is.
std::optional<unsigned> small_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return v;
}

// Clamps the number after `prefix` to heading levels 1 to 6: "heading 0" gives 1 and "heading 9"
// gives 6. "heading 300" gives nothing, because small_number stops at 255, and so does a bare
// "heading".
std::optional<std::uint8_t> level_after(std::string_view folded, std::string_view prefix) {
  if (!folded.starts_with(prefix)) return std::nullopt;
  const auto n = small_number(core::proc::trim_ws(folded.substr(prefix.size())));
  if (!n) return std::nullopt;
  return static_cast<std::uint8_t>(*n == 0 ? 1 : *n > 6 ? 6 : *n);
}

// Counts characters by leaving out UTF-8 continuation bytes, those of the form 10xxxxxx.
std::size_t count_cps(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Returns a heading level from 1 to 6, or 0 for a style that is not a heading. A bare title word
// is level 1; otherwise the number after a known prefix decides, so the folded name "heading 2"
// leaves " 2", trimmed and read as 2. A prefix followed by anything but a number falls through to
// 0.
std::uint8_t style_level(std::string_view style_name) {
  const std::string folded = editorial::text::tokenize::fold(core::proc::utf8_lossy(style_name));
  const std::size_t chars = count_cps(folded);
  if (chars == 5 && (folded == "title" || folded == "ttulo")) return 1;
  if (chars == 6 && folded == "titulo") return 1;
  if (chars > 7) {
    if (auto level = level_after(folded, "heading")) return *level;
  }
  if (auto level = level_after(folded, "titulo")) return *level;
  if (auto level = level_after(folded, "ttulo")) return *level;
  return 0;
}

// Makes one pass over the XML, keeping the open elements on a stack and the text of the current
// paragraph in `buffer`. A syntax error discards the paragraphs already collected and returns only
// the error.
contracts::Result<std::vector<Para>> parse_docx(std::string_view bytes) {
  auto body = read_body(bytes);
  if (!body) return contracts::fail(std::move(body.error()));
  // `xml`, and every name in `open`, points into `body`, which must therefore stay alive and
  // unchanged until the walk ends. The paragraphs own their text.
  std::string_view xml = *body;
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);

  std::vector<Para> paras;
  std::string buffer;
  std::uint8_t level = 0;
  bool in_para = false;
  bool in_run = false;
  std::vector<std::string_view> open;  // qualified names of the open elements

  auto syntax = [](std::string what) { return contracts::fail(unreadable("XML: " + std::move(what))); };
  // Stores the buffered text with the level read from its style. A paragraph with nothing left
  // after sanitize is dropped.
  auto finish = [&] {
    std::string clean = sanitize(buffer);
    if (!clean.empty()) paras.push_back(Para{std::move(clean), level});
  };

  std::size_t i = 0;
  while (i < xml.size()) {
    // Ends the walk early with kDocxParagraphStop + 1 paragraphs, so the caller can tell that the
    // limit was passed. The XML beyond that point is not looked at, nor are its errors reported.
    if (paras.size() > kDocxParagraphStop) return paras;
    if (xml[i] != '<') {
      const std::size_t lt = xml.find('<', i);
      const std::string_view text = xml.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i);
      // Text outside a text run, such as the white space between tags, is passed over without
      // unescaping, so a bad reference there is no error.
      if (in_run) {
        if (auto bad = unescape_into(buffer, text)) return syntax(*bad);
      }
      i = lt == std::string_view::npos ? xml.size() : lt;
      continue;
    }
    const std::string_view rest = xml.substr(i);
    // Comments and CDATA also begin with "<!", so they must be tested before the general
    // declaration below. The search for the end starts after the opening mark, so that "<!-->"
    // does not close itself.
    if (rest.starts_with("<!--")) {
      const std::size_t end = xml.find("-->", i + 4);
      if (end == std::string_view::npos) return syntax("comentario sin cerrar");
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = xml.find("]]>", i + 9);
      if (end == std::string_view::npos) return syntax("CDATA sin cerrar");
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<?")) {
      const std::size_t end = xml.find("?>", i + 2);
      if (end == std::string_view::npos) return syntax("instrucción sin cerrar");
      i = end + 2;
      continue;
    }
    if (rest.starts_with("<!")) {
      // A declaration or document type, skipped with any internal subset, never processed.
      std::size_t j = i + 2;
      // A ">" ends the declaration only outside quotes and brackets. In `<!DOCTYPE a [<!ENTITY b
      // "c>">]>` the first is quoted and the second falls inside the bracket, so the third is the
      // end.
      int brackets = 0;
      char quote = 0;
      for (; j < xml.size(); ++j) {
        const char c = xml[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          break;
        }
      }
      if (j >= xml.size()) return syntax("declaración sin cerrar");
      i = j + 1;
      continue;
    }
    // An element tag: its end is the first ">" outside quoted attribute values.
    std::size_t j = i + 1;
    char quote = 0;
    for (; j < xml.size(); ++j) {
      const char c = xml[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (j >= xml.size()) return syntax("etiqueta cortada");
    std::string_view inside = xml.substr(i + 1, j - i - 1);
    // Moves past the tag before handling it, so that each `continue` below resumes at the next
    // token.
    i = j + 1;
    if (inside.starts_with("/")) {
      const std::string_view name = core::proc::trim_end_ws(inside.substr(1));
      if (open.empty()) return syntax("etiqueta de cierre sin apertura: " + std::string(name));
      // Tags are matched on the full name, prefix included, although their meaning is decided on
      // the local name.
      if (open.back() != name)
        return syntax("se esperaba </" + std::string(open.back()) + "> y se encontró </" + std::string(name) + ">");
      open.pop_back();
      const std::string_view local = local_name(name);
      if (local == "p") {
        finish();
        in_para = false;
      } else if (local == "t") {
        in_run = false;
      }
      continue;
    }
    const bool empty = inside.ends_with("/");
    if (empty) inside.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < inside.size() && !name_char_end(inside[name_end])) ++name_end;
    const std::string_view name = inside.substr(0, name_end);
    if (name.empty()) return syntax("etiqueta sin nombre");
    const std::string_view local = local_name(name);
    // An empty element has no closing tag, so it is neither pushed nor allowed to set a flag. Were
    // `<w:t/>` to set `in_run`, the text after it would be taken as run text.
    if (!empty) {
      // Tested before the push, so the stack never holds more than kDocxMaxDepth names.
      if (open.size() >= kDocxMaxDepth) {
        return contracts::fail(AppError::invalid(std::string(kDocxTooDeep))
                                   .with_detail("más de " + std::to_string(kDocxMaxDepth) + " niveles")
                                   .with_recovery("Guarda el documento de nuevo desde el procesador de textos o pega "
                                                  "el texto directamente."));
      }
      open.push_back(name);
      if (local == "p") {
        buffer.clear();
        // Without this reset a heading's level would carry over to a following paragraph that has
        // no style.
        level = 0;
        in_para = true;
      } else if (local == "t") {
        in_run = true;
      }
      continue;
    }
    if (!in_para) continue;
    // A space keeps the words on either side apart: "uno", a break and "dos" give "uno dos".
    if (local == "br" || local == "cr" || local == "tab") {
      buffer += ' ';
    } else if (local == "pStyle") {
      // The attribute is usually written with a prefix, as "w:val"; for_each_attribute hands over
      // its local name.
      for_each_attribute(inside.substr(name_end), [&](std::string_view attr, std::string_view value) {
        if (attr == "val") level = style_level(value);
      });
    }
  }
  return paras;
}

}  // namespace editorial::import
