// Imported logos judged by their content: a PNG measured from its header, an SVG document parsed
// and written again from the drawing allow-list.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "brand/bytes.hpp"
#include "brand/logo.hpp"
#include "brand/monogram.hpp"
#include "core/proc/text.hpp"
#include "editorial/profile/svg_filter.hpp"
#include "editorial/text/chars.hpp"

namespace brand::logo {
namespace {

using contracts::AppError;
namespace text_chars = editorial::text::chars;

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";
// The root is at depth 0 and the test is `>`, so 65 nested levels pass and the 66th refuses the
// document. This bounds the recursion of `walk`.
constexpr std::uint32_t kMaxDepth = 64;
// Counts the elements `walk` enters, those it leaves out included; what lies inside a left-out
// element is not counted.
constexpr std::uint32_t kMaxElements = 50000;

AppError not_svg(std::optional<std::string> detail = std::nullopt) {
  auto e = AppError::invalid("El archivo no es un SVG válido ni un PNG.")
               .with_recovery("Exporta el logotipo como SVG plano (sin efectos incrustados) o como PNG.");
  if (detail) e = std::move(e).with_detail(std::move(*detail));
  return e;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Local names, matched with their exact case: "lineargradient" is not on the list. `walk` asks
// after the element's namespace has matched, and an element not listed goes with its whole
// content.
bool allowed_element(std::string_view n) {
  return one_of(n, {"svg", "g", "defs", "symbol", "use", "switch", "a", "path", "rect", "circle", "ellipse", "line",
                    "polyline", "polygon", "text", "tspan", "linearGradient", "radialGradient", "stop", "pattern",
                    "clipPath", "mask", "marker", "title", "desc", "style", "filter", "feGaussianBlur", "feOffset",
                    "feMerge", "feMergeNode", "feColorMatrix", "feComposite", "feFlood", "feBlend", "feDropShadow",
                    "feComponentTransfer", "feFuncR", "feFuncG", "feFuncB", "feFuncA", "feMorphology",
                    "feTurbulence", "feDisplacementMap"});
}
// What counts as a drawing at the end: a document left with groups, gradients and titles but none
// of these is refused.
bool drawing_element(std::string_view n) {
  return one_of(n, {"path", "rect", "line", "text", "circle", "ellipse", "polygon", "polyline", "use", "tspan"});
}
bool keeps_text(std::string_view n) { return one_of(n, {"title", "desc", "text", "tspan", "style"}); }

// A name as XML with namespaces writes it: an NCName, or prefix and NCName around one colon.
bool ncname(std::string_view s) {
  if (s.empty() || s.find(':') != std::string_view::npos) return false;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == '-' || c == '.' || (c >= '0' && c <= '9')) return false;
  return true;
}

struct QName {
  std::string_view prefix, local;
};
// "xlink:href" gives "xlink" and "href". The split is at the first colon, so "a:b:c" leaves "b:c"
// as the local part, which is refused, as are ":a" and "a:". Both views point into `name` and live
// no longer than it.
std::optional<QName> split_qname(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) {
    if (!ncname(name)) return std::nullopt;
    return QName{{}, name};
  }
  QName q{name.substr(0, colon), name.substr(colon + 1)};
  if (!ncname(q.prefix) || !ncname(q.local)) return std::nullopt;
  return q;
}

// The namespace bindings in force at one element.
struct Scope {
  // Used as a stack: `declare` appends an element's own bindings, and `walk` and `namespace_error`
  // drop that same number on leaving the element.
  std::vector<std::pair<std::string, std::string>> bindings;  // prefix ("" the default) -> name
  // Searched from the newest, so an inner declaration hides an outer one for the same prefix.
  // `xmlns=""` hides it too but gives nothing, as if unbound. The view points into `bindings` and
  // is good until they change.
  std::optional<std::string_view> lookup(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNs;
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
      if (it->first == prefix) return it->second.empty() ? std::nullopt : std::optional<std::string_view>(it->second);
    return std::nullopt;
  }
};

bool is_namespace_declaration(std::string_view name) { return name == "xmlns" || name.rfind("xmlns:", 0) == 0; }

// Pushes the element's declarations; false when one is not allowed.
bool declare(const pugi::xml_node& el, Scope& scope, std::size_t& pushed) {
  // Kept exact on failure too, so the caller can take back what was appended before the refusal.
  pushed = 0;
  for (auto a = el.first_attribute(); a; a = a.next_attribute()) {
    const char* raw = a.name();
    if (raw[0] != 'x') continue;
    const std::string_view name = raw;
    if (!is_namespace_declaration(name)) continue;
    std::string prefix = name == "xmlns" ? std::string() : std::string(name.substr(6));
    const std::string_view value = a.value();
    // The default namespace may be cleared with `xmlns=""`, but a prefix must get a name, and
    // "xmlns" itself cannot be declared.
    if (!prefix.empty() && (!ncname(prefix) || value.empty() || prefix == "xmlns")) return false;
    // "xml" and its namespace belong together: the prefix takes no other name, and no other
    // prefix, the default included, takes that name or the one reserved for declarations.
    if (prefix == "xml" && value != kXmlNs) return false;
    if (prefix != "xml" && (value == kXmlNs || value == kXmlnsNs)) return false;
    scope.bindings.emplace_back(std::move(prefix), std::string(value));
    ++pushed;
  }
  return true;
}

// C0 controls other than tab, line feed and carriage return, U+FFFE and U+FFFF.
bool forbidden_char(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while none is below 0x20 or is 0xEF.
    if (n - i >= 8) {
      const std::uint64_t w = bytes::load8(s.data() + i);
      // Tabs and line feeds hit as well. A hit refuses nothing: it hands one byte to the tests
      // below, after which the eight-byte step is tried again from the next byte.
      const std::uint64_t below = (w - bytes::kOnes * 0x20) & ~w & bytes::kHighs;  // some byte < 0x20
      if ((below | bytes::has_byte(w, 0xEF)) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF in UTF-8; other characters that start with EF
    // pass.
    if (c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) return true;
    ++i;
  }
  return false;
}

using SeenNames = std::vector<std::pair<std::string_view, std::string_view>>;

// Some expanded attribute name twice.
bool repeated(SeenNames& seen) {
  // Up to 8 names cost at most 28 comparisons in pairs; longer lists are sorted first. Sorting
  // reorders `seen`, which does no harm because callers fill it afresh for each node.
  if (seen.size() > 8) {
    std::sort(seen.begin(), seen.end());
    return std::adjacent_find(seen.begin(), seen.end()) != seen.end();
  }
  for (std::size_t i = 0; i < seen.size(); ++i)
    for (std::size_t j = i + 1; j < seen.size(); ++j)
      if (seen[i] == seen[j]) return true;
  return false;
}

// The namespace rules of one node, its own declarations in scope: names well formed, every prefix
// bound, no attribute twice by its expanded name, no forbidden character in a decoded value.
std::optional<std::string> node_error(const pugi::xml_node& node, const Scope& scope, bool char_refs, SeenNames& seen) {
  // The raw bytes are checked before the tree is visited, so text needs a second look only if a
  // reference such as `&#1;` could have put a character there.
  if (node.type() != pugi::node_element) {
    if (char_refs && forbidden_char(node.value())) return "carácter no permitido en el texto";
    return std::nullopt;
  }
  auto q = split_qname(node.name());
  if (!q) return fmt::format("nombre no válido: {}", node.name());
  if (!q->prefix.empty() && !scope.lookup(q->prefix)) return fmt::format("prefijo sin declarar: {}", q->prefix);
  seen.clear();
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    if (char_refs && forbidden_char(a.value())) return "carácter no permitido en un atributo";
    const std::string_view name = a.name();
    if (is_namespace_declaration(name)) {
      // Filed whole under the namespace of declarations, so `xmlns:a` given twice is a repeat,
      // while an ordinary attribute cannot clash with it.
      seen.emplace_back(kXmlnsNs, name);
      continue;
    }
    auto aq = split_qname(name);
    if (!aq) return fmt::format("nombre de atributo no válido: {}", name);
    // An attribute without a prefix takes no default namespace. With `a` and `b` bound to one
    // name, `a:x` and `b:x` are a repeat; `x` and `a:x` are two attributes.
    std::string_view ns;
    if (!aq->prefix.empty()) {
      auto bound = scope.lookup(aq->prefix);
      if (!bound) return fmt::format("prefijo sin declarar: {}", aq->prefix);
      ns = *bound;
    }
    seen.emplace_back(ns, aq->local);
  }
  return repeated(seen) ? std::optional<std::string>("atributo repetido") : std::nullopt;
}

// The same rules over a whole subtree, iteratively; `scope` holds the bindings in force at the
// subtree's parent.
std::optional<std::string> namespace_error(const pugi::xml_node& root, Scope scope, bool char_refs) {
  // One entry per open node from the subtree's root down, with the number of bindings to drop on
  // leaving it. The path is held on the heap, so nesting deeper than `kMaxDepth` inside a left-out
  // element costs no call stack. `scope` came by value, so the caller's bindings stay as they
  // were.
  struct Frame {
    pugi::xml_node node;
    std::size_t pushed;
  };
  std::vector<Frame> stack;
  SeenNames seen;
  std::size_t pushed = 0;
  if (!declare(root, scope, pushed)) return "declaración de espacio de nombres no válida";
  stack.push_back({root, pushed});
  pugi::xml_node node = root;
  for (;;) {
    if (auto err = node_error(node, scope, char_refs, seen)) return err;
    // Next node in document order.
    if (node.type() == pugi::node_element && node.first_child()) {
      node = node.first_child();
      std::size_t n = 0;
      if (node.type() == pugi::node_element && !declare(node, scope, n)) return "declaración de espacio de nombres no válida";
      stack.push_back({node, n});
      continue;
    }
    // Climbs until a node has a next sibling. For `<a><b/><c/></a>`, `b` is popped and `c` takes
    // its place; then `c` and `a` are popped and, `a` being the root, the loop ends before looking
    // at the root's own siblings.
    for (;;) {
      const Frame f = stack.back();
      stack.pop_back();
      // Done before the sibling declares its own, or it would see this node's prefixes as bound.
      scope.bindings.resize(scope.bindings.size() - f.pushed);
      if (f.node == root) return std::nullopt;
      if (auto next = f.node.next_sibling()) {
        node = next;
        std::size_t n = 0;
        if (node.type() == pugi::node_element && !declare(node, scope, n))
          return "declaración de espacio de nombres no válida";
        stack.push_back({node, n});
        break;
      }
    }
  }
}

std::string count_phrase(std::uint32_t n, std::string_view singular, std::string_view plural) {
  return n == 1 ? fmt::format("1 {}", singular) : fmt::format("{} {}", n, plural);
}

// The whole text must be one finite number: "12a", "1e999" and "inf" give nothing. `from_chars`
// knows no leading plus, hence its removal, and it ignores the locale.
std::optional<double> decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "0,0 120 60" gives four numbers. A piece that is not a number is dropped without an error, so "0
// 0 a 60" gives three, and the caller then turns to width and height.
std::vector<double> view_box_numbers(std::string_view text) {
  std::vector<double> out;
  const std::u32string cps = text_chars::decode(text);
  std::u32string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    if (auto v = decimal(text_chars::encode(piece))) out.push_back(*v);
    piece.clear();
  };
  for (char32_t c : cps) {
    if (c == U',' || text_chars::space(c))
      flush();
    else
      piece.push_back(c);
  }
  flush();
  return out;
}

std::string text_children(const pugi::xml_node& el) {
  std::string out;
  for (auto c = el.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return out;
}

bool ascii_iequals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// An event handler attribute: its name starts with "on" in any case.
bool handler_name(std::string_view local) {
  return local.size() >= 2 && (local[0] == 'o' || local[0] == 'O') && (local[1] == 'n' || local[1] == 'N');
}

// What the one pass over the tree carries: the namespace rules are checked on every node as it
// goes, also inside the elements it leaves out, and the kept ones are written to `out`.
struct Walk {
  std::string& out;
  SanitizeReport& report;
  Scope scope;
  bool char_refs = false;
  // One buffer for the whole pass, to reuse its memory. It holds one node's names at a time and
  // must be used up before another node is visited.
  SeenNames seen;
};

contracts::Status invalid_xml(std::string detail) { return contracts::fail(not_svg(std::move(detail))); }

// The namespace rules over the children of an element left out (its own declarations in scope).
contracts::Status check_left_out(const pugi::xml_node& el, Walk& w) {
  for (auto c = el.first_child(); c; c = c.next_sibling()) {
    auto err = c.type() == pugi::node_element ? namespace_error(c, w.scope, w.char_refs)
                                               : node_error(c, w.scope, w.char_refs, w.seen);
    if (err) return invalid_xml(std::move(*err));
  }
  return {};
}

// Defined with `value_is_safe`: the patterns looked for in text already compacted.
bool compacted_is_safe(std::string_view c);

// Writes `el` and what it keeps below it, in document order, or leaves it out. A failed status
// refuses the whole document, and `out` may then hold half of it. `root_attrs` is used at depth 0
// alone.
contracts::Status walk(const pugi::xml_node& el, std::uint32_t depth, std::string_view root_attrs, Walk& w) {
  auto& report = w.report;
  auto& out = w.out;
  auto& scope = w.scope;
  if (depth > kMaxDepth) return contracts::fail(AppError::invalid("El SVG tiene demasiados niveles anidados y no se importa."));
  if (++report.elements > kMaxElements) return contracts::fail(AppError::invalid("El SVG es demasiado complejo y no se importa."));
  std::size_t pushed = 0;
  // The verdict waits until `pop` is in place. `pop` takes back this element's bindings on
  // whichever return is reached; otherwise the next sibling would inherit its prefixes.
  const bool declared = declare(el, scope, pushed);
  struct Pop {
    Scope& s;
    std::size_t n;
    ~Pop() { s.bindings.resize(s.bindings.size() - n); }
  } pop{scope, pushed};
  if (!declared) return invalid_xml("declaración de espacio de nombres no válida");
  const auto qn = split_qname(el.name());
  if (!qn) return invalid_xml(fmt::format("nombre no válido: {}", el.name()));
  const auto q = *qn;
  if (!q.prefix.empty() && !scope.lookup(q.prefix)) return invalid_xml(fmt::format("prefijo sin declarar: {}", q.prefix));
  // An element left out still has its attributes and its contents checked.
  const auto left_out = [&]() -> contracts::Status {
    // Nothing inside reaches the report: a script within a left-out `foreignObject` goes with it
    // and is not counted.
    if (auto err = node_error(el, scope, w.char_refs, w.seen)) return invalid_xml(std::move(*err));
    return check_left_out(el, w);
  };
  // `lookup("")` is the default namespace, so an unprefixed element is judged too. Elements in
  // other namespaces, such as an editor's own data, go without a note.
  if (scope.lookup(q.prefix) != kSvgNs) return left_out();
  const std::string_view name = q.local;
  if (!allowed_element(name)) {
    // Sorts the removal for the user's notes. `metadata` goes unmentioned, and a name in
    // `unsupported` is held once however often it occurs.
    if (name == "script") ++report.scripts;
    else if (name == "image" || name == "feImage") ++report.embedded_images;
    else if (one_of(name, {"audio", "video", "iframe", "foreignObject"})) ++report.external_refs;
    else if (name != "metadata") report.unsupported.emplace(name);
    return left_out();
  }
  // A sheet is kept or dropped whole. The search runs on the compacted text so that capitals or
  // spaces, as in "URL (", do not hide a pattern. Even `url(#id)` drops the sheet.
  if (name == "style") {
    const std::string sheet = text_children(el);
    const std::string c = compact(sheet);
    if (c.find("url(") != std::string::npos || c.find("@font-face") != std::string::npos ||
        c.find('<') != std::string::npos || !compacted_is_safe(c)) {
      ++report.stylesheets;
      return left_out();
    }
  }
  if (drawing_element(name)) ++report.drawn;
  out += '<';
  // The prefix is not written: the root declares the SVG namespace as the default, so `<s:path>`
  // comes out as `<path>`.
  out += name;
  if (depth == 0) {
    // The source's own declarations are not copied, which leaves these two as the ones in the
    // output; `xml:` needs none.
    out += fmt::format(" xmlns=\"{}\" xmlns:xlink=\"{}\"", kSvgNs, kXlinkNs);
    out += root_attrs;
  }
  // The attributes are checked and written in the same loop; a repeated one refuses the whole
  // document at the end, so what was written of it does not matter.
  auto& seen = w.seen;
  // This loop applies the attribute rules of `node_error` itself instead of calling it, so a rule
  // changed there must be changed here as well.
  seen.clear();
  for (auto a = el.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view value = a.value();
    if (w.char_refs && forbidden_char(value)) return invalid_xml("carácter no permitido en un atributo");
    const std::string_view attr = a.name();
    if (is_namespace_declaration(attr)) {
      seen.emplace_back(kXmlnsNs, attr);
      continue;
    }
    const auto aqn = split_qname(attr);
    if (!aqn) return invalid_xml(fmt::format("nombre de atributo no válido: {}", attr));
    const auto aq = *aqn;
    std::string_view ns;
    if (!aq.prefix.empty()) {
      const auto bound = scope.lookup(aq.prefix);
      if (!bound) return invalid_xml(fmt::format("prefijo sin declarar: {}", aq.prefix));
      ns = *bound;
    }
    const std::string_view local = aq.local;
    seen.emplace_back(ns, local);
    // The root's size comes from `root_attrs`; copying these too would write an attribute twice. A
    // nested `svg` has a greater depth and keeps its own.
    if (depth == 0 && ns.empty() && (local == "width" || local == "height" || local == "viewBox")) continue;
    if (handler_name(local)) {
      ++report.event_handlers;
      continue;
    }
    std::string_view prefix;
    // The output prefix follows from the namespace, not from the source: `l:href` with `l` bound
    // to xlink becomes `xlink:href`. Attributes of other namespaces are dropped without a note.
    if (ns.empty()) {
    } else if (ns == kXlinkNs && local == "href") {
      prefix = "xlink:";
    } else if (ns == kXmlNs) {
      if (local == "base") {  // a base address is a reference out of the document
        ++report.external_refs;
        continue;
      }
      prefix = "xml:";
    } else {
      continue;
    }
    // A reference must stay in the document: "#a" is kept, while "b.svg#a", "data:..." and an
    // empty value are dropped and counted. The comparison takes in "HREF" as well.
    if (ascii_iequals(local, "href")) {
      const std::string_view trimmed = core::proc::trim_ws(value);
      if (trimmed.empty() || trimmed[0] != '#') {
        ++report.external_refs;
        continue;
      }
    } else if (!value_is_safe(value)) {
      ++report.external_refs;
      continue;
    }
    out += ' ';
    out += prefix;
    out += local;
    out += "=\"";
    // The parser has decoded the value, so `&quot;` is a bare quote by now and would end the
    // attribute if written as it is.
    append_xml_escaped(out, value);
    out += '"';
  }
  // Tested before the children, whose own walk clears and refills the same list.
  if (repeated(seen)) return invalid_xml("atributo repetido");
  // The children go straight after the start tag; with none it closes itself.
  out += '>';
  const std::size_t open = out.size();
  const bool text = keeps_text(name);
  for (auto c = el.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      if (auto st = walk(c, depth + 1, {}, w); !st) return st;
      continue;
    }
    if (auto err = node_error(c, scope, w.char_refs, w.seen)) return invalid_xml(std::move(*err));
    if (text && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) append_xml_escaped(out, c.value());
  }
  // Nothing was added after the start tag, so its `>` becomes `/>`: a `<g>` whose children were
  // all dropped ends as `<g/>`.
  if (out.size() == open) {
    out.back() = '/';
    out += '>';
  } else {
    out += "</";
    out += name;
    out += '>';
  }
  return {};
}

std::uint32_t clamp_size(double v) {
  const double r = std::round(v);
  return static_cast<std::uint32_t>(std::clamp(r, 1.0, 100000.0));
}

}  // namespace

std::string compact(std::string_view text) { return editorial::profile::svg::compact(text); }

namespace {

// The filter both areas share, on text already compacted.
bool compacted_is_safe(std::string_view c) { return editorial::profile::svg::compacted_css_is_safe(c); }

}  // namespace

bool value_is_safe(std::string_view text) {
  // Compaction only removes characters, so ASCII text without any character of the patterns'
  // punctuation cannot hold one of them.
  bool ascii = true, marked = false;
  // The loop stops at the first group with a suspect byte, and the rest is read byte by byte. What
  // lies before `from` is plain ASCII without a mark, so `ascii` and `marked` hold for the whole
  // text.
  std::size_t from = 0;
  for (; from + 8 <= text.size(); from += 8) {
    const auto w = bytes::load8(text.data() + from);
    if ((w & bytes::kHighs) | bytes::has_byte(w, ':') | bytes::has_byte(w, '(') | bytes::has_byte(w, '@') |
        bytes::has_byte(w, '\\'))
      break;
  }
  for (char ch : text.substr(from)) {
    const auto u = static_cast<unsigned char>(ch);
    if (u >= 0x80) ascii = false;
    if (u >= 0x80 || ch == ':' || ch == '(' || ch == '@' || ch == '\\') marked = true;
  }
  if (!marked) return true;
  if (ascii && text.size() <= 512) {  // short ASCII values compacted on the stack
    char buf[512];
    std::size_t n = 0;
    for (char c : text) {
      // Has to drop and fold what `compact` does for ASCII, or the verdict on a value would depend
      // on its length. At most one byte is written per byte read, so 512 are enough.
      if (c <= 0x20 || c == 0x7F) continue;
      buf[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return compacted_is_safe(std::string_view(buf, n));
  }
  return compacted_is_safe(compact(text));
}

std::optional<double> svg_length(std::string_view text) {
  std::string s(core::proc::trim_ws(text));
  while (s.size() >= 2 && s.compare(s.size() - 2, 2, "px") == 0) s.resize(s.size() - 2);
  // Units other than px are still in the text and make `decimal` refuse it: "12mm" and "50%" give
  // nothing.
  auto v = decimal(s);
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

// The refusals come first, from the encoding to the declared size, and the document is written
// last, because the root's start tag needs the size. `walk` can still refuse it on the way.
contracts::Result<SanitizedSvg> sanitize_svg(std::string_view bytes) {
  if (!core::proc::utf8_valid(bytes)) return contracts::fail(not_svg());
  while (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.remove_prefix(3);
  pugi::xml_document doc;
  // pugixml skips a doctype unless asked to keep it, and the loop below needs the node to refuse
  // it. White-space text is kept too, as a space between two `tspan` elements is visible.
  const auto parsed = doc.load_buffer(bytes.data(), bytes.size(),
                                      pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata,
                                      pugi::encoding_utf8);
  const auto dtd = [] {
    return AppError::invalid("El SVG declara un DTD (entidades), que puede ocultar contenido activo, y no se importa.")
        .with_recovery("Vuelve a exportarlo como «SVG plano» u «optimizado» desde tu programa de dibujo.");
  };
  if (parsed.status == pugi::status_bad_doctype) return contracts::fail(dtd());
  if (!parsed)
    return contracts::fail(not_svg(fmt::format("{} (posición {})", parsed.description(), parsed.offset)));
  pugi::xml_node root;
  for (auto n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) return contracts::fail(dtd());
    if (n.type() == pugi::node_element) {
      if (root) return contracts::fail(not_svg("más de un elemento raíz"));
      root = n;
    } else if (n.type() == pugi::node_pcdata && !core::proc::trim_ws(n.value()).empty()) {
      return contracts::fail(not_svg("texto fuera del elemento raíz"));
    }
  }
  if (forbidden_char(bytes)) return contracts::fail(not_svg("carácter no permitido en XML"));
  if (!root) return contracts::fail(not_svg("sin elemento raíz"));
  // Only a character reference can decode into a character the raw bytes do not show.
  const bool char_refs = bytes.find("&#") != std::string_view::npos;
  {
    // A scope of its own, dropped at the end of the block: `walk` starts with an empty one and
    // declares the root again.
    Scope scope;
    std::size_t n = 0;
    SeenNames seen;
    if (!declare(root, scope, n)) return contracts::fail(not_svg("declaración de espacio de nombres no válida"));
    if (auto err = node_error(root, scope, char_refs, seen)) return contracts::fail(not_svg(std::move(*err)));
    // `node_error` has already split this name, so the optional holds a value.
    const auto q = *split_qname(root.name());
    if (q.local != "svg" || scope.lookup(q.prefix) != kSvgNs) return contracts::fail(not_svg());
  }

  // Judged on the source tree before anything is written. References multiply: ten levels that
  // each use the one below twice stand for 2^10 = 1024 copies.
  if (const auto fault = editorial::profile::svg::use_fault(root)) {
    return contracts::fail(
        AppError::invalid(*fault == editorial::profile::svg::UseFault::References
                              ? "El SVG tiene elementos <use> que se repiten a sí mismos y no se importa."
                              : "El SVG repite sus elementos (<use>) demasiadas veces y no se importa.")
            .with_recovery("Vuelve a exportarlo como «SVG plano», con los símbolos convertidos en trazados."));
  }
  const auto bad_size = [] {
    return AppError::invalid("El SVG declara un tamaño fuera de rango (viewBox, ancho o alto) y no se importa.")
        .with_recovery("Vuelve a exportarlo indicando el tamaño real de la mesa de trabajo.");
  };
  double w = 0, h = 0;
  std::string view_box;
  // An absent attribute reads as an empty string and gives no numbers, which leads to the width
  // and height below.
  const auto numbers = view_box_numbers(root.attribute("viewBox").value());
  for (const double v : numbers)
    if (!editorial::profile::svg::size_is_sane(v)) return contracts::fail(bad_size());
  // The viewBox wins over the declared size: "0 0 200 100" with a width of "50mm" is written as
  // 200 by 100, so units do not matter then.
  if (numbers.size() == 4 && numbers[2] > 0 && numbers[3] > 0) {
    w = numbers[2];
    h = numbers[3];
    view_box = fmt::format("{} {} {} {}", num(numbers[0]), num(numbers[1]), num(w), num(h));
  } else {
    const auto width = root.attribute("width") ? svg_length(root.attribute("width").value()) : std::nullopt;
    const auto height = root.attribute("height") ? svg_length(root.attribute("height").value()) : std::nullopt;
    if (!width || !height)
      return contracts::fail(AppError::invalid("El SVG no declara su tamaño (atributo viewBox o ancho y alto).")
                                 .with_recovery("Vuelve a exportarlo indicando el tamaño de la mesa de trabajo."));
    w = *width;
    h = *height;
    if (!editorial::profile::svg::size_is_sane(w) || !editorial::profile::svg::size_is_sane(h))
      return contracts::fail(bad_size());
    // The size becomes the viewBox, so the drawing scales when it is shown at another size.
    view_box = fmt::format("0 0 {} {}", num(w), num(h));
  }
  // Built from numbers passed through `num`, so no text of the source reaches these attributes and
  // nothing needs escaping.
  const std::string root_attrs = fmt::format(" viewBox=\"{}\" width=\"{}\" height=\"{}\"", view_box, num(w), num(h));

  std::string out;
  out.reserve(bytes.size() + root_attrs.size() + 128);
  SanitizeReport report;
  Walk state{out, report, {}, char_refs, {}};
  if (auto st = walk(root, 0, root_attrs, state); !st) return contracts::fail(std::move(st.error()));
  if (report.drawn == 0)
    return contracts::fail(
        AppError::invalid("Tras quitar el contenido no admitido, el SVG no contiene ningún dibujo.")
            .with_recovery("Convierte el logotipo a trazados o impórtalo como PNG."));

  SanitizedSvg result;
  auto& notes = result.notes;
  // "Se ha quitado 1 script", "Se han quitado 3 scripts".
  const auto removed = [&](std::uint32_t n, std::string_view singular, std::string_view plural) {
    return std::string(n == 1 ? "Se ha quitado " : "Se han quitado ") + count_phrase(n, singular, plural);
  };
  if (report.scripts) notes.push_back(removed(report.scripts, "script", "scripts") + ".");
  if (report.event_handlers)
    notes.push_back(removed(report.event_handlers, "manejador de eventos", "manejadores de eventos") + ".");
  if (report.external_refs)
    notes.push_back(removed(report.external_refs, "enlace o recurso externo", "enlaces o recursos externos") + ".");
  if (report.embedded_images)
    notes.push_back(removed(report.embedded_images, "imagen incrustada", "imágenes incrustadas") +
                    ": un logotipo SVG debe ser vectorial.");
  if (report.stylesheets)
    notes.emplace_back("Se ha quitado una hoja de estilos con referencias externas; revisa los colores.");
  if (!report.unsupported.empty()) {
    std::string names;
    for (const auto& n : report.unsupported) names += (names.empty() ? "" : ", ") + n;
    notes.push_back("Elementos no admitidos que se han quitado: " + names + ".");
  }
  out += '\n';
  result.svg = std::move(out);
  result.width = clamp_size(w);
  result.height = clamp_size(h);
  return result;
}

contracts::Result<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view b) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1A\n";
  // 24 bytes reach the end of the height: signature 8, chunk length 4, type 4, then the width at
  // 16 and the height at 20. Nothing after that is looked at.
  if (b.size() < 24 || b.substr(0, 8) != kSignature || b.substr(12, 4) != "IHDR")
    return contracts::fail(AppError::invalid("El archivo no es una imagen PNG válida."));
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Big-endian; the unsigned cast stops a byte such as 0xFF from filling the upper bits. 00 00
    // 01 2C is 1 × 256 + 44 = 300.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  const std::uint32_t w = be32(16), h = be32(20);
  if (w < 1 || w > 8192 || h < 1 || h > 8192)
    return contracts::fail(AppError::invalid("El PNG tiene unas dimensiones no admitidas (máx. 8192 px por lado)."));
  return std::pair{w, h};
}

contracts::Result<std::pair<std::uint32_t, std::uint32_t>> logo_png_size(std::string_view bytes) {
  auto size = png_size(bytes);
  if (!size) return size;
  // The sides alone let a small file decode into a quarter of a gigabyte.
  const auto [w, h] = *size;
  // 4096 × 4096 and 2048 × 8192 are exactly at the limit and pass; 8192 × 8192, which `png_size`
  // accepts, would decode to 256 MiB and is refused here.
  if (static_cast<std::uint64_t>(w) * h > kMaxLogoPixels)
    return contracts::fail(
        AppError::invalid(fmt::format("El PNG tiene demasiados píxeles ({} × {}; máx. 16,8 megapíxeles).", w, h))
            .with_recovery("Redúcelo (4096 × 4096 px bastan para un logotipo) y vuelve a importarlo."));
  return size;
}

}  // namespace brand::logo
