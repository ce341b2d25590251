// This file is compiled with -ffp-contract=off (see evidence/CMakeLists.txt): the layout is
// computed step by step in 32-bit floats, and a fused multiply-add would change printed values.
#include "evidence/export/pdf.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "privacy/pattern.hpp"

namespace evidence::export_ {

namespace det = privacy::detector;

namespace {

// Helvetica advance widths of the printable ASCII bytes 0x20..0x7E, by the glyph WinAnsi draws.
constexpr std::array<std::uint16_t, 95> kAsciiWidths{
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 0x20
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0x30
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, // 0x40
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 0x50
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 0x60
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // 0x70
};

// Width of one WinAnsi byte in thousandths of the font size. Beyond ASCII only the bytes that
// differ from 556 by group are listed, such as accented capitals, the narrow i forms, the bullet
// and the em dash; every other byte, é and ñ among them, counts as 556.
int byte_width(unsigned char b) {
  if (b >= 0x20 && b <= 0x7E) return kAsciiWidths[b - 0x20];
  if ((b >= 0xC0 && b <= 0xC5) || (b >= 0xC8 && b <= 0xCB)) return 667;
  if ((b >= 0xCC && b <= 0xCF) || (b >= 0xEC && b <= 0xEF)) return 278;
  if (b == 0xD1 || (b >= 0xD9 && b <= 0xDC)) return 722;
  if (b >= 0xD2 && b <= 0xD6) return 778;
  if (b == 0xE7) return 500;
  if (b == 0x95) return 350;
  if (b == 0x97) return 1000;
  return 556;
}

// Lengths are in points. `size_text` is `size` as printed in the page content, so the two must
// change together. `factor` widens the measured text for F2, the bold font, because the width
// table is that of the regular one.
struct Style {
  std::string_view font;
  float size;
  std::string_view size_text;
  float indent;
  float before;
  float after;
  float factor;
};

Style style_of(BlockKind kind) {
  switch (kind) {
    case BlockKind::Title: return {"F2", 16.0f, "16", 0.0f, 0.0f, 8.0f, 1.06f};
    case BlockKind::Heading: return {"F2", 12.0f, "12", 0.0f, 12.0f, 4.0f, 1.06f};
    case BlockKind::Paragraph: return {"F1", 10.0f, "10", 0.0f, 3.0f, 1.0f, 1.0f};
    case BlockKind::Detail: return {"F1", 8.5f, "8.5", 12.0f, 1.0f, 1.0f, 1.0f};
    case BlockKind::Quote: return {"F1", 9.0f, "9", 24.0f, 1.0f, 2.0f, 1.0f};
  }
  return {"F1", 10.0f, "10", 0.0f, 3.0f, 1.0f, 1.0f};
}

// 483 is the page width of 595 less 56 on each side. A Paragraph at 10 pt holds 86 bytes of width
// 556 (478.16) but not 87 (483.72).
bool fits(int width_sum, const Style& s) {
  const float w = static_cast<float>(width_sum) / 1000.0f;
  const float scaled = w * s.size;
  const float wide = scaled * s.factor;
  const float available = 483.0f - s.indent;
  return wide <= available;
}

// Adds in integers, so no rounding builds up; floats enter only in `fits`.
int width_of(std::string_view bytes) {
  int sum = 0;
  for (char c : bytes) sum += byte_width(static_cast<unsigned char>(c));
  return sum;
}

// Splits at white space while the text is still UTF-8, then converts each word to WinAnsi, so that
// from there on one byte is one glyph and a cut at any byte is valid. Runs of white space shrink
// to one blank, and a text of nothing else gives no lines.
std::vector<std::string> break_lines(std::string_view text, const Style& s) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = det::next_cp(text, i);
    if (det::is_white_space(cp)) {
      if (!word.empty()) words.push_back(to_winansi(std::exchange(word, {})));
    } else {
      word.append(text.substr(start, i - start));
    }
  }
  if (!word.empty()) words.push_back(to_winansi(word));

  std::vector<std::string> lines;
  std::string line;
  for (const auto& w : words) {
    std::string candidate = line.empty() ? w : line + " " + w;
    // The candidate is measured with its joining blank. A first word is accepted at any width and
    // left to the loop below.
    if (!line.empty() && !fits(width_of(candidate), s)) {
      lines.push_back(std::move(line));
      line = w;
    } else {
      line = std::move(candidate);
    }
    // Only a single word can be too wide here, since a joined line was kept because it fits. Each
    // pass removes at least 8 bytes, so the loop ends; a rest under 9 bytes stays as it is, and
    // later words may join it.
    while (line.size() >= 9 && !fits(width_of(line), s)) {
      // The longest prefix of at least 9 bytes that fits, or the first 8 bytes.
      std::size_t cut = 8;
      int sum = 0;
      for (std::size_t n = 1; n <= line.size(); ++n) {
        sum += byte_width(static_cast<unsigned char>(line[n - 1]));
        // Widths are positive, so the last `n` that fits is the longest prefix. A Paragraph word
        // of 100 bytes of width 556 is cut at 86 and leaves 14.
        if (n >= 9 && fits(sum, s)) cut = n;
      }
      lines.push_back(line.substr(0, cut));
      line.erase(0, cut);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// to_chars ignores the locale, so the decimal separator is always a point, as PDF requires. The
// longest float in this form takes 43 characters, well within the buffer.
void append_fixed2(std::string& out, float value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 2);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, std::uint64_t value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// Cross-reference offsets must have exactly ten digits: 15 becomes 0000000015.
void append_padded10(std::string& out, std::uint64_t value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  const auto len = static_cast<std::size_t>(r.ptr - buf);
  if (len < 10) out.append(10 - len, '0');
  out.append(buf, r.ptr);
}

// Each call writes a complete text object, so x and y count from the page origin and not from the
// previous line. Escaping happens here; callers pass plain WinAnsi bytes.
void text_object(std::string& out, std::string_view font, std::string_view size, float x, float y,
                 std::string_view bytes) {
  out.append("BT /").append(font).append(" ").append(size).append(" Tf ");
  append_fixed2(out, x);
  out += ' ';
  append_fixed2(out, y);
  out.append(" Td (").append(pdf_escape(bytes)).append(") Tj ET\n");
}

// The document title as a UTF-16BE hex string with a byte-order mark, so viewers show it
// whatever the characters (a literal string would be read as PDFDocEncoding).
std::string utf16_hex(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<FEFF";
  auto unit = [&](std::uint16_t u) {
    out += kHex[(u >> 12) & 0xF];
    out += kHex[(u >> 8) & 0xF];
    out += kHex[(u >> 4) & 0xF];
    out += kHex[u & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = det::next_cp(text, i);
    if (cp < 0x20) {
      // Line breaks and tabs as a space; other C0 controls left out.
      if (cp == 0x09 || cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D) unit(0x20);
      continue;
    }
    if (cp >= 0x10000) {
      // Characters beyond U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
      // upper bits give D83D and lower ten bits DE00.
      cp -= 0x10000;
      unit(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<std::uint16_t>(cp));
    }
  }
  out += '>';
  return out;
}

}  // namespace

std::string to_winansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = det::next_cp(text, i);
    // In these two ranges the WinAnsi byte equals the code point. Between 0x80 and 0x9F it does
    // not, so those bytes are reached only through the cases below.
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    // Characters without a WinAnsi byte are spelled out or replaced by a question mark, so one
    // character may give several bytes. Widths must therefore be measured on the result, as
    // break_lines does.
    switch (cp) {
      case 0x09:
      case 0x0A:
      case 0x0B:  // a vertical tab (a line break pasted from office programs) and a form feed
      case 0x0C:
      case 0x0D:
      case 0x2009:
      case 0x202F: out += ' '; break;
      case 0x2013: out += '\x96'; break;
      case 0x2014: out += '\x97'; break;
      case 0x2018: out += '\x91'; break;
      case 0x2019: out += '\x92'; break;
      case 0x201C: out += '\x93'; break;
      case 0x201D: out += '\x94'; break;
      case 0x2022: out += '\x95'; break;
      case 0x2026: out += '\x85'; break;
      case 0x20AC: out += '\x80'; break;
      case 0x2212: out += '-'; break;
      case 0x2264: out += "<="; break;
      case 0x2265: out += ">="; break;
      case 0x03B1: out += "alfa"; break;
      case 0x03B2: out += "beta"; break;
      case 0x03B3: out += "gamma"; break;
      case 0x03BC: out += '\xB5'; break;
      default:
        if (cp < 0x20) break;  // other C0 controls draw nothing
        out += '?';
    }
  }
  return out;
}

// An unescaped parenthesis or backslash could end the literal string early or change its meaning;
// a(b becomes a\(b.
std::string pdf_escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Works in three passes: text is laid out into pages, objects are built in number order, and the
// file is written while their offsets are noted. Layout has to come first because the footer and
// the page tree need the final page count.
std::string to_pdf(const std::vector<Block>& blocks, std::string_view title, std::string_view creation_time) {
  // Layout: one content text per page.
  std::vector<std::string> pages(1);
  // `y` is the baseline, measured upward from the page bottom; 786 leaves 56 pt at the top. One
  // page exists from the start, so an empty block list still gives a page with a footer.
  float y = 786.0f;
  for (const auto& block : blocks) {
    const Style s = style_of(block.kind);
    y = y - s.before;
    const float line_height = 1.38f * s.size;
    for (const auto& line : break_lines(block.text, s)) {
      const float below = y - line_height;
      if (below < 72.0f) {
        pages.emplace_back();
        y = 786.0f;
      }
      y = y - line_height;
      text_object(pages.back(), s.font, s.size_text, 56.0f + s.indent, y, line);
    }
    y = y - s.after;
  }
  const std::size_t page_count = pages.size();
  for (std::size_t i = 0; i < page_count; ++i) {
    const std::string footer = "Lumivale · Dossier de evidencia · página " + std::to_string(i + 1) + " de " +
                               std::to_string(page_count);
    // The footer literal is UTF-8, so it needs the same conversion as block text before it is
    // drawn.
    text_object(pages[i], "F1", "8", 56.0f, 34.0f, to_winansi(footer));
  }

  // Objects in number order.
  std::vector<std::string> bodies;
  // An object's number is its position in `bodies` plus one: catalog 1, page tree 2, fonts 3 and
  // 4, information 5. Page i then takes 4 + 2i for its content and 5 + 2i for itself, so page 1
  // uses 6 and 7. An object inserted earlier would shift every number written as a literal.
  bodies.emplace_back("<< /Type /Catalog /Pages 2 0 R /Lang (es-ES) >>");
  std::string kids;
  for (std::size_t i = 1; i <= page_count; ++i) {
    if (i > 1) kids += ' ';
    append_int(kids, 5 + 2 * i);
    kids += " 0 R";
  }
  std::string tree = "<< /Type /Pages /Count ";
  append_int(tree, page_count);
  tree.append(" /Kids [").append(kids).append("] >>");
  bodies.push_back(std::move(tree));
  bodies.emplace_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  bodies.emplace_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  std::string digits;
  for (char c : creation_time) {
    // Fourteen digits reach from the year to the second, so any fraction is dropped. The Z added
    // below marks the time as UTC; no offset is converted.
    if (digits.size() == 14) break;
    if (c >= '0' && c <= '9') digits += c;
  }
  bodies.push_back("<< /Title " + utf16_hex(title) + " /Producer (Lumivale) /CreationDate (D:" + digits + "Z) >>");
  for (std::size_t i = 1; i <= page_count; ++i) {
    const std::string& content = pages[i - 1];
    std::string stream = "<< /Length ";
    // The length includes the newline that ends the last text object, which also puts `endstream`
    // on a line of its own.
    append_int(stream, content.size());
    stream.append(" >>\nstream\n").append(content).append("endstream");
    bodies.push_back(std::move(stream));
    std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
        "/Contents ";
    append_int(page, 4 + 2 * i);
    page += " 0 R >>";
    bodies.push_back(std::move(page));
  }

  // Four bytes above 0x7F in a comment mark the file as binary for tools that would otherwise
  // treat it as text.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  offsets.reserve(bodies.size());
  for (std::size_t n = 1; n <= bodies.size(); ++n) {
    // Noted before the object is written, since the table must point at its number. The first
    // object starts at 15, right after the header.
    offsets.push_back(out.size());
    append_int(out, n);
    out.append(" 0 obj\n").append(bodies[n - 1]).append("\nendobj\n");
  }
  const std::size_t xref = out.size();
  out += "xref\n0 ";
  // One more than the objects written, because the table also lists the free entry 0.
  append_int(out, bodies.size() + 1);
  out += "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    append_padded10(out, off);
    // The blank before the newline is required: it brings each entry to exactly 20 bytes, which
    // lets readers find an entry by its number.
    out += " 00000 n \n";
  }
  out += "trailer\n<< /Size ";
  append_int(out, bodies.size() + 1);
  out += " /Root 1 0 R /Info 5 0 R >>\nstartxref\n";
  // Points at the word `xref` itself, which is why the position was taken before the table was
  // written.
  append_int(out, xref);
  out += "\n%%EOF\n";
  return out;
}

}  // namespace evidence::export_
