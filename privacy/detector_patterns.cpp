// The built-in pattern table. Each pattern is compiled on first use and kept for the process.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "privacy/detector.hpp"
#include "privacy/detector_rules.hpp"

namespace privacy::detector {
namespace {

const std::string kMonths =
    "enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|setiembre|octubre|noviembre|diciembre|"
    "january|february|march|april|may|june|july|august|september|october|november|december";

const std::string kNameWord = R"re((?:[A-Z]['’])?[A-ZÁÉÍÓÚÑÜ][a-záéíóúñüç]+(?:-[A-ZÁÉÍÓÚÑÜ][a-záéíóúñüç]+)?)re";

// The words of one name stay on one line: a line break ends the name, so that a name on the next
// line (a bullet, a table cell, a chart category) is a candidate of its own.
std::string name_seq(int a, int b) {
  const std::string gap = R"re([^\S\r\n]+)re";
  std::string joining;
  for (const char* w : {"de la", "de los", "de las", "del", "de", "la", "y", "van der", "van", "von", "da", "dos", "di"}) {
    if (!joining.empty()) joining += '|';
    for (const char* c = w; *c; ++c) {
      if (*c == ' ') joining += gap;
      else joining += *c;
    }
    joining += gap;
  }
  return kNameWord + "(?:" + gap + "(?:" + joining + ")?" + kNameWord + "){" + std::to_string(a) + "," +
         std::to_string(b) + "}";
}

std::string source(Pat p) {
  switch (p) {
    case Pat::Email:
      return R"re((?i)\b[a-z0-9][a-z0-9._%+-]*@[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,}\b)re";
    case Pat::Dni:
      return R"re((?i)\b(\d{2}\.?\d{3}\.?\d{3})\s?[-–]?\s?([A-Z])\b)re";
    case Pat::Nie:
      return R"re((?i)\b([XYZ])\s?[-–]?\s?(\d{7})\s?[-–]?\s?([A-Z])\b)re";
    case Pat::Mrn:
      return R"re((?i)(?:\bN\.?\s?H\.?\s?C\.?|\bn[ºo°.]?\s*(?:de\s+)?historia(?:\s+cl[ií]nica)?|\bn[uú]mero\s+de\s+historia(?:\s+cl[ií]nica)?|\bhistoria\s+cl[ií]nica(?:\s+(?:n[ºo°.]?|n[uú]mero))?|\bH\.?C\.?\s*(?:n[ºo°.]?)|\bMRN|\bmedical\s+record(?:\s+(?:number|no\.?|#))?|\bchart\s+(?:number|no\.?|#))\s*[:#]?\s*([A-Z]{0,3}[-/]?\d{4,12})\b)re";
    case Pat::HospitalId:
      return R"re((?i)\b(?:n[ºo°.]?\s*(?:de\s+)?episodio|episodio|n[ºo°.]?\s*(?:de\s+)?ingreso|n[ºo°.]?\s*(?:de\s+)?petici[oó]n|n[ºo°.]?\s*(?:de\s+)?muestra|n[ºo°.]?\s*(?:de\s+)?volante|accession(?:\s+(?:number|no\.?))?|encounter(?:\s+(?:id|number))?|visit\s+(?:id|number))\s*[:#]?\s*([A-Z]{0,3}[-/]?\d{4,12})\b)re";
    case Pat::License:
      return R"re((?i)\b(?:n[ºo°.]?\s*(?:de\s+)?colegiad[oa]|colegiad[oa]\s+n[ºo°.]?|n[uú]mero\s+de\s+colegiad[oa])\s*[:#]?\s*(\d{4,10})\b)re";
    case Pat::Bed:
      return R"re((?i)\b(?:cama|habitaci[oó]n|box|room|bed)\s*(?:n[ºo°.]?\s*)?\d{1,4}[A-Z]?\b)re";
    case Pat::HealthCardCtx:
      return R"re((?i)\b(?:tarjeta\s+sanitaria(?:\s+individual)?|T\.?S\.?I\.?|CIPA?|C\.I\.P\.|SIP|N\.?U\.?S\.?S\.?|N\.?A\.?S\.?S\.?|n[ºo°.]?\s*(?:de\s+(?:la\s+)?)?(?:seguridad\s+social|afiliaci[oó]n)|seguridad\s+social|NHS\s+(?:number|no\.?)|health\s+card(?:\s+(?:number|no\.?))?|insurance\s+(?:id|number))\s*(?:n[ºo°.]?)?\s*[:#]?\s*([A-Z]{0,4}[ -]?\d[\d /-]{6,18}\d[A-Z]{0,2}))re";
    case Pat::Cip:
      return R"re(\b[A-Z]{4}\s?\d{6}\s?\d{6}\b|\b[A-Z]{4}\d{10}\b)re";
    case Pat::Ssn:
      return R"re(\b\d{3}-\d{2}-\d{4}\b)re";
    case Pat::Iban:
      return R"re(\b[A-Z]{2}\d{2}(?:\s?\d{4}){4,5}(?:\s?\d{1,4})?\b)re";
    case Pat::Passport:
      return R"re((?i)\b(?:pasaporte|passport)\s*(?:n[ºo°.]?|number|no\.?)?\s*[:#]?\s*([A-Z]{1,3}\d{6,8})\b)re";
    case Pat::Plate:
      return R"re(\b\d{4}[ -]?[BCDFGHJKLMNPRSTVWXYZ]{3}\b)re";
    case Pat::Card:
      return R"re(\b(?:\d[ -]?){13,19}\b)re";
    case Pat::PhonePrefixed:
      return R"re((?:\+|\b00)\d{1,3}[ .-]?(?:\(\d{1,4}\)[ .-]?)?\d{2,4}(?:[ .-]?\d{2,4}){1,4}\b)re";
    case Pat::PhoneEs:
      return R"re(\b[6789]\d{2}(?:[ .-]?\d{3}){2}\b|\b[6789]\d{2}(?:[ .-]?\d{2}){3}\b|\b[6789]\d(?:[ .-]?\d{3}){2}[ .-]?\d\b)re";
    case Pat::PhoneUs:
      return R"re(\(\d{3}\)\s?\d{3}[ .-]\d{4}\b|\b\d{3}[.-]\d{3}[.-]\d{4}\b)re";
    case Pat::AddressEs:
      return R"re((?i)(?:\b(?:calle|avenida|avda\.?|av\.|plaza|pza\.?|paseo|camino|carretera|ctra\.?|ronda|travesía|travesia|urbanización|urbanizacion|glorieta|rambla|pasaje|bulevar)|\bc/)\s*(?:de\s+|del\s+|de\s+la\s+|de\s+los\s+|de\s+las\s+)?[\p{L}0-9'ºª. ]{2,48}?,?\s*(?:n[ºo°.]?\s*|núm\.?\s*|numero\s+|número\s+)?\d{1,4}(?:\s?(?:bis|[A-D])\b)?(?:,?\s*(?:\d{1,2}\s?[ºª°]\s?[A-Z]?|piso\s+\d{1,2}|portal\s+\d{1,2}|esc(?:alera)?\.?\s*\w{1,3}|puerta\s+\w{1,3}|bajo\s?[A-D]?|ático)){0,3})re";
    case Pat::AddressEn:
      return R"re(\b\d{1,5}\s+(?:[A-Z][a-z]+\s){1,3}(?:Street|St\.?|Avenue|Ave\.?|Road|Rd\.?|Boulevard|Blvd\.?|Lane|Ln\.?|Drive|Dr\.?|Court|Ct\.?|Way|Place|Pl\.?)\b(?:,?\s*(?:Apt|Apartment|Suite|Unit|#)\.?\s*\w{1,5})?)re";
    case Pat::Postcode:
      return R"re((?i)\b(?:c\.?\s?p\.?|código postal|codigo postal|zip(?: code)?|postcode)\s*:?\s*(\d{5})\b)re";
    case Pat::DateNum:
      return R"re(\b(\d{1,2})[/.-](\d{1,2})[/.-](\d{4}|\d{2})\b|\b(?:19|20)\d{2}-\d{2}-\d{2}\b)re";
    case Pat::DateText:
      return R"re((?i)\b\d{1,2}\s+(?:de\s+)?(?:)re" + kMonths + R"re()(?:\s+(?:de|del)\s+\d{4}|,?\s+\d{4})?\b|\b(?:)re" +
             kMonths + R"re()\s+\d{1,2}(?:st|nd|rd|th)?,?\s+\d{4}\b)re";
    case Pat::AgeNum:
      return R"re((?i)\b(\d{1,3})[\s-]*(años|año|meses|mes|semanas|semana|días|día|years?|months?|weeks?|days?|y/o|yo)\b)re";
    case Pat::AgeOfAge:
      return R"re((?i)^\s+de\s+edad\b|^\s+of\s+age\b)re";
    case Pat::AgeOld:
      return R"re((?i)^[\s-]+old\b)re";
    case Pat::DurationTail:
      return R"re((?i)^\s+(?:de\s+(?:seguimiento|tratamiento|evoluci[oó]n|duraci[oó]n|experiencia|antig[uü]edad|supervivencia|rehabilitaci[oó]n|terapia|estudio|ejercicio|observaci[oó]n|ingreso|baja|retraso|espera)\b|despu[eé]s\b|antes\b|m[aá]s\s+tarde\b|atr[aá]s\b))re";
    case Pat::AgePerson:
      return R"re((?i)\b(?:paciente|var[oó]n|mujer|hombre|niñ[oa]|lactante|neonato|beb[eé]|reci[eé]n\s+nacid[oa]|adolescente|joven|chic[oa]|ancian[oa]|señora?|gestante|embarazada|enferm[oa]|usuari[oa]|hij[oa]|madre|padre|abuel[oa]|herman[oa]|marido|espos[oa]|niet[oa]|ti[oa])\b)re";
    case Pat::AgeVerb:
      return R"re((?i)\b(tiene|ten[ií]a|cumple|cumpli[oó]|cumplidos|con)\s+$)re";
    case Pat::AgeDe:
      return R"re((?i)(?:([\p{L}]+)[\s,]*)?\b(de)\s+$)re";
    case Pat::AgeLabel:
      return R"re((?i)\b(?:edad|age)\s*(?::|de|of)?\s*(\d{1,3})\b)re";
    case Pat::TitlePrivate:
      return R"re(\b(?:D\.|Dña\.|Dª\.?|Don|Doña|Sr\.|Sra\.|Srta\.|Señor|Señora|Mr\.?|Mrs\.?|Ms\.?|Miss)\s+()re" +
             name_seq(0, 3) + ")";
    case Pat::TitlePro:
      return R"re(\b(?:Dr\.|Dra\.|Prof\.|Profa\.|Doctor|Doctora)\s+()re" + name_seq(0, 3) + ")";
    case Pat::PatientCtx:
      return R"re(\b(?i:paciente|enfermo|enferma|usuario|usuaria|patient)\s+(?:(?i:llamad[oa]|de\s+nombre|named|called)\s+)?()re" +
             name_seq(0, 3) + ")";
    case Pat::NameField:
      return R"re(\b(?i:nombre(?:\s+y\s+apellidos|\s+completo)?|apellidos|full\s+name|patient\s+name|name|paciente|firmado(?:\s+por)?|fdo\.?|signed(?:\s+by)?)\s*:\s*()re" +
             name_seq(0, 3) + ")";
    case Pat::Called:
      return R"re(\b(?i:se\s+llama(?:ba)?|me\s+llamo|llamad[oa]|de\s+nombre|named|called|my\s+name\s+is|his\s+name\s+is|her\s+name\s+is)\s+()re" +
             name_seq(0, 3) + ")";
    case Pat::GivenSurname:
      return name_seq(1, 3);
    case Pat::Sentence:
      return R"re([^.!?\n]+[.!?]?)re";
    case Pat::SubjectCue:
      return R"re((?i)\b(?:var[oó]n|mujer|hombre|niñ[oa]|paciente|lactante|adolescente|ancian[oa]|gestante|embarazada|male|female|woman|man|boy|girl|patient|infant)\b)re";
    case Pat::Center:
      return R"re(\b(?:Hospital|Clínica|Clinica|Centro\s+de\s+Salud|Ambulatorio|Residencia|Complejo\s+Hospitalario|Consultorio)(?:\s+(?:de\s+la|de\s+los|del|de|la|el|General|Universitario|Universitaria|Clínico|Clinico|Comarcal|Provincial|Infantil|Materno))*\s+)re" +
             kNameWord + R"re((?:\s+)re" + kNameWord + "){0,3}";
    case Pat::Locality:
      return R"re(\b(?i:vecin[oa]\s+de|natural\s+de|residente\s+en|domiciliad[oa]\s+en|procedente\s+de|vive\s+en|reside\s+en|lives\s+in|resident\s+of|living\s+in|from\s+the\s+(?:town|village)\s+of)\s+((?:)re" +
             kNameWord + R"re()(?:\s+(?:de\s+la\s+|del\s+|de\s+)?)re" + kNameWord + "){0,3})";
    case Pat::Occupation:
      return R"re((?i)\b(?:de\s+profesi[oó]n|profesi[oó]n\s*:|trabaja\s+como|trabajador[a]?\s+de|empleado\s+de|empleada\s+de|works\s+as\s+an?|occupation\s*:)\s+[\p{L}]+(?:\s+(?:de|del|en)\s+[\p{L}]+)?)re";
    case Pat::EmailDomain:
      // The part of an e-mail address from the "@" on, exactly as the e-mail pattern spells it.
      return R"re((?i)@[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,}\b)re";
    case Pat::Count:
      break;
  }
  return {};
}

std::uint32_t options(Pat p) {
  // The two window patterns end with "$": it must mean the very end of the window.
  return (p == Pat::AgeVerb || p == Pat::AgeDe) ? PCRE2_DOLLAR_ENDONLY : 0;
}

constexpr std::size_t kAll = static_cast<std::size_t>(Pat::Count);

// ---- starting characters ----

// For each first byte of a character: 0 = no match of the pattern can begin there, 1 = one may,
// 2 = one may only where a word begins (the pattern opens with \b before a word character, so the
// character before must not be a word character; only ASCII ones are ruled out here).
using StartTable = std::array<std::uint8_t, 256>;
constexpr std::uint8_t kNever = 0;
constexpr std::uint8_t kAlways = 1;
constexpr std::uint8_t kWordStart = 2;

struct Starts {
  StartTable t{};
  // When not empty, every match holds one of these (lower-case ASCII, without "s" or "k").
  std::vector<std::string_view> required;

  void set(unsigned b, std::uint8_t v) {
    if (v == kAlways || t[b] == kNever) t[b] = v;
  }
  // \d with UCP is any decimal digit of Unicode; none lies between U+0080 and U+065F, so only the
  // lead bytes from U+0640 on may begin one beyond the ASCII digits.
  Starts& digits(std::uint8_t v = kWordStart) {
    for (unsigned c = '0'; c <= '9'; ++c) set(c, v);
    for (unsigned b = 0xD9; b <= 0xF4; ++b) set(b, v);
    return *this;
  }
  Starts& chars(std::string_view cs, std::uint8_t v = kWordStart) {
    for (char c : cs) set(static_cast<unsigned char>(c), v);
    return *this;
  }
  Starts& capitals(std::uint8_t v = kWordStart) {
    for (unsigned c = 'A'; c <= 'Z'; ++c) set(c, v);
    return *this;
  }
  // ASCII letters matched without regard to case. Under Unicode case folding "s" also matches
  // U+017F (lead byte C5) and "k" U+212A (lead byte E2).
  Starts& letters_ci(std::string_view ls, std::uint8_t v = kWordStart) {
    for (char c : ls) {
      set(static_cast<unsigned char>(c), v);
      set(static_cast<unsigned char>(c - 'a' + 'A'), v);
      if (c == 's') set(0xC5, v);
      if (c == 'k') set(0xE2, v);
    }
    return *this;
  }
};

struct StartFilter {
  StartTable t{};
  std::vector<std::string_view> required;
};

// The characters every match of a pattern begins with, read off its first items. Patterns left out
// either start their matches almost anywhere or are already fast (the engine finds their first
// character on its own), or are searched only inside short windows.
std::optional<StartFilter> start_table_of(Pat p) {
  Starts s;
  switch (p) {
    case Pat::Dni:
    case Pat::Ssn:
    case Pat::Plate:
    case Pat::Card:
    case Pat::AddressEn:
    case Pat::DateNum:
    case Pat::AgeNum:
      s.digits();
      break;
    case Pat::Nie: s.letters_ci("xyz"); break;
    case Pat::Mrn: s.letters_ci("nhmc"); break;
    case Pat::HospitalId:
      s.letters_ci("neav");
      break;
    case Pat::License:
      s.letters_ci("nc");
      s.required = {"colegiad"};
      break;
    case Pat::Bed:
      s.letters_ci("chbr");
      break;
    case Pat::HealthCardCtx:
      s.letters_ci("tcsnhi");
      break;
    case Pat::Cip:
    case Pat::Iban:
      s.capitals();
      break;
    case Pat::PhoneEs: s.chars("6789"); break;
    case Pat::PhoneUs: s.chars("(", kAlways).digits(); break;
    case Pat::AddressEs:
      s.letters_ci("caprtugb");
      break;
    case Pat::Postcode: s.letters_ci("czp"); break;
    case Pat::DateText:
      s.digits().letters_ci("efmajsond");
      break;
    case Pat::AgeLabel:
      s.letters_ci("ea");
      break;
    case Pat::TitlePrivate: s.chars("DSM"); break;
    case Pat::PatientCtx:
      s.letters_ci("peu");
      break;
    case Pat::NameField:
      s.letters_ci("nafps");
      break;
    case Pat::Called:
      s.letters_ci("smldnch");
      s.required = {"llam", "nombre", "name", "called"};
      break;
    case Pat::SubjectCue: s.letters_ci("vmhnplagefwbi"); break;
    case Pat::Center: s.chars("HCAR"); break;
    case Pat::Locality: s.letters_ci("vnrdplf"); break;
    case Pat::Occupation: s.letters_ci("dptewo"); break;
    case Pat::GivenSurname:
      // No \b in front: a capital may begin a match inside a word. Á É Í Ó Ú Ñ Ü share lead byte C3.
      s.capitals(kAlways).set(0xC3, kAlways);
      break;
    default:
      return std::nullopt;
  }
  return StartFilter{s.t, std::move(s.required)};
}

char ascii_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Whether one of `required` (plain ASCII words) occurs at or after `from`, without regard to case.
bool holds_one_of(const unsigned char* b, std::size_t size, std::size_t from,
                  const std::vector<std::string_view>& required) {
  for (std::size_t i = from; i < size; ++i) {
    char c = ascii_lower(b[i]);
    for (auto w : required) {
      if (w[0] != c || w.size() > size - i) continue;
      std::size_t k = 1;
      while (k < w.size() && ascii_lower(b[i + k]) == w[k]) ++k;
      if (k == w.size()) return true;
    }
  }
  return false;
}

// Whether one of `required` begins at `at`, without regard to ASCII case.
bool holds_one_at(const unsigned char* b, std::size_t size, std::size_t at,
                  const std::vector<std::string_view>& required) {
  char c = ascii_lower(b[at]);
  for (auto w : required) {
    if (w[0] != c || w.size() > size - at) continue;
    std::size_t k = 1;
    while (k < w.size() && ascii_lower(b[at + k]) == w[k]) ++k;
    if (k == w.size()) return true;
  }
  return false;
}

bool ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// ---- opening shapes ----

// The opening of every match of a pattern, written in a small subset of the pattern language and
// checked byte by byte before the engine is asked: a position whose bytes cannot open a match is
// passed over. The check is a necessary condition only, so it may say "maybe" where the engine then
// finds nothing, but never "no" where a match begins.
//
// Shape syntax: alternatives separated by "|", each a sequence of items with an optional quantifier
// (?, *, +, {n}, {n,m}). An item is a literal ASCII character, "\xHH" (one byte), "\s" (white
// space), "\d" (a decimal digit), "\U" (an ASCII capital, never folded), "\" before any other
// character (that character) or a class "[...]" of such items and ASCII ranges. In a shape of a
// case-insensitive pattern every ASCII letter stands for both of its cases.
//
// Each item has the set of bytes it consumes and the set of bytes at which the check gives up and
// says "maybe": bytes that begin characters beyond ASCII that the item may match under Unicode rules
// (white space, digits of other scripts, letters matched without regard to case).
using ByteSet = std::bitset<256>;

struct Item {
  ByteSet set;
  ByteSet unknown;
  std::uint32_t min = 1;
  std::uint32_t max = 1;
};

using Alternative = std::vector<Item>;

struct Shape {
  std::vector<Alternative> alternatives;
  // For each first byte, the alternatives that may open there (bit i for alternative i).
  std::array<std::uint64_t, 256> first{};
  // The pairs of first and second byte that may open a match (first * 256 + second).
  std::bitset<65536> pairs;
};

constexpr std::uint32_t kMany = 0xFFFFFFFFu;

ByteSet high_bytes() {
  ByteSet s;
  for (unsigned b = 0x80; b < 256; ++b) s.set(b);
  return s;
}

// Lead bytes of the white space beyond ASCII: U+0085 and U+00A0 (C2), U+1680 and U+180E (E1),
// U+2000 to U+205F (E2), U+3000 (E3).
ByteSet space_unknown() {
  ByteSet s;
  for (unsigned b : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) s.set(b);
  return s;
}

// Decimal digits beyond ASCII begin at U+0660: lead bytes from D9 on.
ByteSet digit_unknown() {
  ByteSet s;
  for (unsigned b = 0xD9; b <= 0xF4; ++b) s.set(b);
  return s;
}

ByteSet space_set() {
  ByteSet s;
  for (unsigned b : {9u, 10u, 11u, 12u, 13u, 32u}) s.set(b);
  return s;
}

ByteSet digit_set() {
  ByteSet s;
  for (unsigned b = '0'; b <= '9'; ++b) s.set(b);
  return s;
}

bool is_ascii_letter(unsigned b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

class ShapeParser {
 public:
  ShapeParser(std::string_view spec, bool ci) : spec_(spec), ci_(ci) {}

  std::vector<Alternative> parse() {
    std::vector<Alternative> alts(1);
    while (i_ < spec_.size()) {
      if (spec_[i_] == '|') {
        ++i_;
        alts.emplace_back();
        continue;
      }
      Item it = atom();
      quantifier(it);
      alts.back().push_back(it);
    }
    return alts;
  }

 private:
  // One byte, "\" escape or class element into `it`; a range when `range_ok` and "-" follows.
  void element(Item& it, bool in_class) {
    char c = spec_[i_++];
    if (c == '\\') {
      char e = spec_[i_++];
      if (e == 's') {
        it.set |= space_set();
        it.unknown |= space_unknown();
      } else if (e == 'd') {
        it.set |= digit_set();
        it.unknown |= digit_unknown();
      } else if (e == 'U') {
        for (unsigned b = 'A'; b <= 'Z'; ++b) it.set.set(b);
      } else if (e == 'x') {
        unsigned v = hex_value(spec_[i_]) * 16 + hex_value(spec_[i_ + 1]);
        i_ += 2;
        add_byte(it, v);
      } else {
        add_byte(it, static_cast<unsigned char>(e));
      }
      return;
    }
    auto lo = static_cast<unsigned char>(c);
    if (in_class && i_ + 1 < spec_.size() && spec_[i_] == '-' && spec_[i_ + 1] != ']') {
      auto hi = static_cast<unsigned char>(spec_[i_ + 1]);
      i_ += 2;
      for (unsigned b = lo; b <= hi; ++b) add_byte(it, b);
      return;
    }
    add_byte(it, lo);
  }

  void add_byte(Item& it, unsigned b) {
    it.set.set(b);
    if (!ci_) return;
    if (is_ascii_letter(b)) {
      it.set.set(b ^ 0x20u);
      it.unknown |= high_bytes();
    } else if (b >= 0x80) {
      it.unknown |= high_bytes();
    }
  }

  Item atom() {
    Item it;
    if (spec_[i_] == '[') {
      ++i_;
      while (spec_[i_] != ']') element(it, true);
      ++i_;
    } else {
      element(it, false);
    }
    return it;
  }

  std::uint32_t number() {
    std::uint32_t n = 0;
    while (i_ < spec_.size() && spec_[i_] >= '0' && spec_[i_] <= '9') n = n * 10 + static_cast<unsigned>(spec_[i_++] - '0');
    return n;
  }

  void quantifier(Item& it) {
    if (i_ >= spec_.size()) return;
    switch (spec_[i_]) {
      case '?': it.min = 0; it.max = 1; ++i_; break;
      case '*': it.min = 0; it.max = kMany; ++i_; break;
      case '+': it.min = 1; it.max = kMany; ++i_; break;
      case '{': {
        ++i_;
        it.min = number();
        it.max = it.min;
        if (spec_[i_] == ',') {
          ++i_;
          it.max = number();
        }
        ++i_;  // '}'
        break;
      }
      default: break;
    }
  }

  std::string_view spec_;
  bool ci_;
  std::size_t i_ = 0;
};

// Items are checked greedily, without going back. That is exact when no byte that a repeated item
// may take could also begin what follows it; where it could, the alternative is cut after that item
// (everything after it counts as "maybe").
void cut_where_greedy_is_unsafe(Alternative& alt) {
  for (std::size_t i = 0; i < alt.size(); ++i) {
    if (alt[i].min == alt[i].max) continue;
    ByteSet follow;
    for (std::size_t j = i + 1; j < alt.size(); ++j) {
      follow |= alt[j].set | alt[j].unknown;
      if (alt[j].min > 0) break;
    }
    if ((alt[i].set & follow).any()) {
      alt.resize(i + 1);
      return;
    }
  }
}

Shape make_shape(std::string_view spec, bool ci) {
  Shape sh;
  sh.alternatives = ShapeParser(spec, ci).parse();
  for (std::size_t a = 0; a < sh.alternatives.size(); ++a) {
    auto& alt = sh.alternatives[a];
    cut_where_greedy_is_unsafe(alt);
    for (unsigned b = 0; b < 256; ++b) {
      bool may = alt.empty() || alt[0].min == 0 || alt[0].set[b] || alt[0].unknown[b];
      if (!may) continue;
      sh.first[b] |= std::uint64_t{1} << a;
      // After a first item that took b, the second byte belongs to that item again (when it may
      // repeat) or begins the next item (when one byte may be enough); anything may follow an
      // item that b only may begin, the end of the shape, or an optional second item.
      ByteSet second;
      if (alt.empty() || alt[0].min == 0 || !alt[0].set[b]) {
        second.set();
      } else {
        if (alt[0].max >= 2) second |= alt[0].set | alt[0].unknown;
        if (alt[0].min <= 1) {
          // What may begin the rest: the following items up to the first one that is required.
          bool required = false;
          for (std::size_t j = 1; j < alt.size() && !required; ++j) {
            second |= alt[j].set | alt[j].unknown;
            required = alt[j].min > 0;
          }
          if (!required) second.set();
        }
      }
      for (unsigned c = 0; c < 256; ++c) {
        if (second[c]) sh.pairs[b * 256 + c] = true;
      }
    }
  }
  return sh;
}

// Whether the bytes from `at` on may open a match of one alternative.
bool may_open(const unsigned char* b, std::size_t size, std::size_t at, const Alternative& alt) {
  std::size_t o = at;
  for (const Item& it : alt) {
    std::uint32_t n = 0;
    while (n < it.max && o < size) {
      unsigned char c = b[o];
      if (it.set[c]) {
        ++o;
        ++n;
        continue;
      }
      if (it.unknown[c]) return true;
      break;
    }
    if (n < it.min) return false;
  }
  return true;
}

bool may_open(const unsigned char* b, std::size_t size, std::size_t at, const Shape& sh) {
  if (at + 1 < size && !sh.pairs[std::size_t{b[at]} * 256 + b[at + 1]]) return false;
  std::uint64_t alts = sh.first[b[at]];
  while (alts) {
    auto a = static_cast<std::size_t>(std::countr_zero(alts));
    alts &= alts - 1;
    if (may_open(b, size, at, sh.alternatives[a])) return true;
  }
  return false;
}

std::string months_shape() {
  std::string out = R"re(\d{1,2}\s+[defmajson])re";
  std::string_view months = "enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|setiembre|octubre|noviembre|"
                            "diciembre|january|february|march|april|may|june|july|august|september|october|november|"
                            "december";
  std::size_t i = 0;
  while (i <= months.size()) {
    std::size_t j = months.find('|', i);
    if (j == std::string_view::npos) j = months.size();
    out += "|";
    out += months.substr(i, j - i);
    out += R"re(\s+\d)re";
    i = j + 1;
  }
  return out;
}

std::string card_shape() {
  std::string out;
  for (int k = 0; k < 13; ++k) out += R"re(\d[ \-]?)re";
  return out;
}

// The openings, read off each pattern (see `source`). Patterns without one either start their
// matches almost anywhere or are already fast.
std::optional<Shape> shape_of(Pat p) {
  switch (p) {
    case Pat::Dni: return make_shape(R"re(\d{2}\.?\d{3}\.?\d{3})re", true);
    case Pat::Nie: return make_shape(R"re([xyz][\d\-\xE2]|[xyz]\s[\s\d\-\xE2])re", true);
    case Pat::Mrn:
      return make_shape(R"re(n\.?\s?h\.?\s?c|n[o\.]?\s*[dh]|numero\s+de\s+historia|historia\s+cl|h\.?c|mrn|medical\s+record|chart\s+[n#])re",
                        true);
    case Pat::HospitalId:
      return make_shape(R"re(n[o\.]?\s*[deipmv]|episodio|accession|encounter|visit\s+[in])re", true);
    case Pat::License: return make_shape(R"re(n[o\.]?\s*[dc]|colegiad[oa]\s+n|numero\s+de\s+colegiad)re", true);
    case Pat::Bed: return make_shape(R"re(cama\s*[n\d]|habitaci|box\s*[n\d]|room\s*[n\d]|bed\s*[n\d])re", true);
    case Pat::HealthCardCtx:
      return make_shape(R"re(tarjeta\s+sanitaria|t\.?s\.?i|cip|c\.i\.p|sip|n\.?u\.?s\.?s|n\.?a\.?s\.?s|n[o\.]?\s*[dsa]|seguridad\s+social|nhs\s+n|health\s+card|insurance\s+[in])re",
                        true);
    case Pat::Cip: return make_shape(R"re(\U{4}\s?\d{6})re", false);
    case Pat::Ssn: return make_shape(R"re(\d{3}-\d{2}-\d{4})re", false);
    case Pat::Iban: return make_shape(R"re(\U{2}\d{2}\s?\d{4}\s?\d{4}\s?\d{4}\s?\d{4})re", false);
    case Pat::Plate: return make_shape(R"re(\d{4}[ \-]?[BCDFGHJKLMNPRSTVWXYZ]{3})re", false);
    case Pat::Card: return make_shape(card_shape(), false);
    case Pat::PhoneEs:
      return make_shape(
          R"re([6789]\d{2}[ .\-]?\d{3}[ .\-]?\d{3}|[6789]\d{2}[ .\-]?\d{2}[ .\-]?\d{2}[ .\-]?\d{2}|[6789]\d[ .\-]?\d{3}[ .\-]?\d{3}[ .\-]?\d)re",
          false);
    case Pat::PhoneUs: return make_shape(R"re(\(\d{3}\)|\d{3}[.\-]\d{3}[.\-]\d{4})re", false);
    case Pat::AddressEs:
      return make_shape(
          R"re(calle|av|plaza|pza|paseo|camino|carretera|ctra|ronda|traves|urbanizaci|glorieta|rambla|pasaje|bulevar|c/)re",
          true);
    case Pat::AddressEn: return make_shape(R"re(\d{1,5}\s+\U[a-z]+\s)re", false);
    case Pat::Postcode: return make_shape(R"re(c\.?\s?p\.?\s*:?\s*\d{5}|codigo postal|zip|postcode)re", true);
    case Pat::DateNum:
      return make_shape(R"re(\d{1,2}[/.\-]\d{1,2}[/.\-]\d{2}|[12][09]\d{2}-\d{2}-\d{2})re", false);
    case Pat::DateText: return make_shape(months_shape(), true);
    case Pat::AgeNum:
      return make_shape(
          R"re(\d{1,3}[\s\-]*a\xC3|\d{1,3}[\s\-]*m[eo]|\d{1,3}[\s\-]*se|\d{1,3}[\s\-]*d[a\xC3]|\d{1,3}[\s\-]*y[eo/]|\d{1,3}[\s\-]*we)re",
          true);
    case Pat::AgeLabel: return make_shape(R"re(edad|age)re", true);
    case Pat::TitlePrivate:
      return make_shape(
          R"re(D\.\s+[\U\xC3]|D\xC3|D\xC2|Don\s+[\U\xC3]|Do\xC3|Sr\.\s+[\U\xC3]|Sra\.\s+[\U\xC3]|Srta\.\s+[\U\xC3]|Se\xC3|Mr\.?\s+[\U\xC3]|Mrs\.?\s+[\U\xC3]|Ms\.?\s+[\U\xC3]|Miss\s+[\U\xC3])re",
          false);
    case Pat::PatientCtx:
      return make_shape(
          R"re(paciente\s+[\Uldnc\xC3]|enfermo\s+[\Uldnc\xC3]|enferma\s+[\Uldnc\xC3]|usuario\s+[\Uldnc\xC3]|usuaria\s+[\Uldnc\xC3]|patient\s+[\Uldnc\xC3])re",
          true);
    case Pat::NameField:
      return make_shape(
          R"re(nombre\s*[:yc]|apellidos\s*:|full\s+name|patient\s+name|name\s*:|paciente\s*:|firmado\s*[:p]|fdo\.?\s*:|signed\s*[:b])re",
          true);
    case Pat::Called:
      return make_shape(R"re(se\s+llama|me\s+llamo|llamad|de\s+nombre|named|called|my\s+name|his\s+name|her\s+name)re",
                        true);
    case Pat::GivenSurname: {
      // A capital (Á É Í Ó Ú Ñ Ü are C3 81, 89, 8D, 93, 9A, 91, 9C), lower-case letters (á é í ó ú ñ
      // ü ç are C3 A1, A9, AD, B3, BA, B1, BC, A7), then a hyphen, or white space and a capital or
      // the first letter of a joining word (de, del, la, y, van, von, da, dos, di).
      const std::string cap_c3 = R"re(\xC3[\x81\x89\x8D\x93\x9A\x91\x9C])re";
      const std::string lower = R"re([a-z\xC3\xA1\xA9\xAD\xB3\xBA\xB1\xBC\xA7]+)re";
      const std::string next = R"re(\s+[\Udlyv\xC3])re";
      return make_shape(R"re(\U['\xE2]|\U)re" + lower + "-|\\U" + lower + next + "|" + cap_c3 + lower + "-|" + cap_c3 +
                            lower + next,
                        false);
    }
    case Pat::SubjectCue:
      return make_shape(
          R"re(var|mujer|hombre|ni\xC3|paciente|lactante|adolescente|ancian|gestante|embarazada|male|female|woman|man|boy|girl|patient|infant)re",
          true);
    case Pat::Center:
      return make_shape(
          R"re(Hospital|Cl\xC3|Clinica|Centro\s+de\s+Salud|Ambulatorio|Residencia|Complejo\s+Hospitalario|Consultorio)re",
          false);
    case Pat::Locality:
      return make_shape(
          R"re(vecin[oa]\s+de\s+[\U\xC3]|natural\s+de\s+[\U\xC3]|residente\s+en\s+[\U\xC3]|domiciliad[oa]\s+en\s+[\U\xC3]|procedente\s+de\s+[\U\xC3]|vive\s+en\s+[\U\xC3]|reside\s+en\s+[\U\xC3]|lives\s+in\s+[\U\xC3]|resident\s+of\s+[\U\xC3]|living\s+in\s+[\U\xC3]|from\s+the\s+[tv])re",
          true);
    case Pat::Occupation:
      return make_shape(R"re(de\s+profesi|profesi|trabaja|emplead|works\s+as|occupation\s*:)re", true);
    default: return std::nullopt;
  }
}

// ---- the shared index of a text ----

// Bytes that may begin a word-led match: ASCII letters and digits and the lead bytes beyond ASCII.
bool may_lead_word(unsigned char c) { return ascii_word(c) || c >= 0xC0; }
bool may_lead_digit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 0xD9 && c <= 0xF4); }
bool may_lead_capital(unsigned char c) { return (c >= 'A' && c <= 'Z') || c == 0xC3; }

// Skipped starting positions after which one search gives up, as the plain search does.
constexpr std::uint32_t kMaxSkips = 1024;

thread_local bool t_filters_on = true;

// Where the candidates of a pattern come from: every byte, the word starts, the number starts, or
// the number starts and every occurrence of one byte (`Filter::extra`).
enum class Candidates : std::uint8_t { Bytes, Words, Digits, DigitsAndByte, Capitals };

struct Filter {
  std::optional<StartFilter> starts;
  std::optional<Shape> shape;
  Candidates from = Candidates::Bytes;
  char extra = 0;
};

Candidates candidates_of(const StartTable& t, char& extra) {
  bool capitals_anywhere = true;
  for (unsigned b = 0; b < 256; ++b) {
    if (t[b] != kNever && (t[b] != kAlways || !may_lead_capital(static_cast<unsigned char>(b))))
      capitals_anywhere = false;
  }
  if (capitals_anywhere) return Candidates::Capitals;
  bool digits_only = true;
  int always = -1;
  for (unsigned b = 0; b < 256; ++b) {
    if (t[b] == kAlways) {
      if (always >= 0 || b >= 0x80) return Candidates::Bytes;
      always = static_cast<int>(b);
      continue;
    }
    if (t[b] == kWordStart) {
      if (!may_lead_word(static_cast<unsigned char>(b))) return Candidates::Bytes;
      if (!may_lead_digit(static_cast<unsigned char>(b))) digits_only = false;
    }
  }
  if (always >= 0) {
    if (!digits_only) return Candidates::Bytes;
    extra = static_cast<char>(always);
    return Candidates::DigitsAndByte;
  }
  return digits_only ? Candidates::Digits : Candidates::Words;
}

struct Table {
  std::array<std::once_flag, kAll> once;
  std::array<std::unique_ptr<Pattern>, kAll> compiled;
  std::array<Filter, kAll> filters;
  // The patterns with required words, and for each byte those of them with a word beginning there.
  std::vector<Pat> with_required;
  std::vector<std::uint8_t> required_pairs = std::vector<std::uint8_t>(65536);
  // The distinct lower-case first two letters of the required words.
  std::vector<std::pair<unsigned, unsigned>> required_lower_pairs;

  Table() {
    for (std::size_t i = 0; i < kAll; ++i) {
      auto p = static_cast<Pat>(i);
      filters[i].starts = start_table_of(p);
      if (!filters[i].starts) continue;
      filters[i].shape = shape_of(p);
      filters[i].from = candidates_of(filters[i].starts->t, filters[i].extra);
      if (filters[i].starts->required.empty()) continue;
      auto bit = static_cast<std::uint8_t>(1u << with_required.size());
      with_required.push_back(p);
      for (auto w : filters[i].starts->required) {
        // Every required word has two or more ASCII letters.
        unsigned c0 = static_cast<unsigned char>(w[0]);
        unsigned c1 = static_cast<unsigned char>(w[1]);
        for (unsigned a : {c0, c0 ^ 0x20u}) {
          for (unsigned z : {c1, c1 ^ 0x20u}) required_pairs[(a << 8) | z] |= bit;
        }
        std::pair<unsigned, unsigned> lower_pair{c0 | 0x20u, c1 | 0x20u};
        if (std::find(required_lower_pairs.begin(), required_lower_pairs.end(), lower_pair) ==
            required_lower_pairs.end())
          required_lower_pairs.push_back(lower_pair);
      }
    }
  }
};

Table& table() {
  static Table t;
  return t;
}

// Whether the engine should be asked at `o`.
inline bool worth_asking(const Filter& f, const unsigned char* b, std::size_t size, std::size_t o) {
  const StartFilter& sf = *f.starts;
  std::uint8_t k = sf.t[b[o]];
  if (k == kNever || (k == kWordStart && o > 0 && ascii_word(b[o - 1]))) return false;
  return !f.shape || may_open(b, size, o, *f.shape);
}

// Asks the engine at each position of [first, last) that `worth_asking` lets through.
template <class Positions, class Last>
bool search_positions(const Pattern& re, const Filter& f, std::string_view text, Positions first, Last last,
                      Match& m) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint32_t hits = limit_hits();
  std::uint32_t skips = 0;
  for (; first != last; ++first) {
    std::size_t o = *first;
    if (!worth_asking(f, b, size, o)) continue;
    if (re.next_within(text, o, o, m)) return true;
    if (limit_hits() != hits) {
      hits = limit_hits();
      if (++skips >= kMaxSkips) return false;
    }
  }
  return false;
}

// The number starts of a list merged with the occurrences of one byte, as an iterator; equal to
// `MergedEnd` once both are used up.
struct Merged {
  std::span<const std::uint32_t>::iterator it;
  std::span<const std::uint32_t>::iterator end;
  std::string_view text;
  char byte;
  std::size_t next_byte;  // kUnset when there is none left

  static std::size_t find(std::string_view text, char byte, std::size_t from) {
    std::size_t at = text.find(byte, from);
    return at == std::string_view::npos ? kUnset : at;
  }
  Merged(std::span<const std::uint32_t> list, std::string_view t, char b, std::size_t from)
      : it(std::lower_bound(list.begin(), list.end(), from)), end(list.end()), text(t), byte(b),
        next_byte(find(t, b, from)) {}
  std::size_t operator*() const { return it != end ? std::min<std::size_t>(*it, next_byte) : next_byte; }
  Merged& operator++() {
    std::size_t at = **this;
    if (it != end && *it == at) ++it;
    if (next_byte == at) next_byte = find(text, byte, at + 1);
    return *this;
  }
  bool done() const { return it == end && next_byte == kUnset; }
};
struct MergedEnd {};
bool operator!=(const Merged& m, MergedEnd) { return !m.done(); }

// Counting positions 0, 1, 2, ... as an iterator.
struct Counter {
  std::size_t v;
  std::size_t operator*() const { return v; }
  Counter& operator++() {
    ++v;
    return *this;
  }
  bool operator!=(const Counter& o) const { return v != o.v; }
};

// Notes where a required word of some pattern begins at `o` (o + 1 < size).
void note_required(const unsigned char* b, std::size_t size, std::size_t o, const Table& t,
                   std::array<std::size_t, kAll>& last) {
  std::uint8_t r = t.required_pairs[(std::size_t{b[o]} << 8) | b[o + 1]];
  while (r) {
    auto k = static_cast<std::size_t>(std::countr_zero(r));
    r = static_cast<std::uint8_t>(r & (r - 1));
    Pat p = t.with_required[k];
    if (holds_one_at(b, size, o, t.filters[static_cast<std::size_t>(p)].starts->required))
      last[static_cast<std::size_t>(p)] = o;
  }
}

// One bit per byte of a block of up to 64 bytes.
struct ByteKinds {
  std::uint64_t capital = 0;  // an ASCII capital or the lead byte C3 (of Á É Í Ó Ú Ñ Ü and others)
  std::uint64_t word = 0;   // an ASCII word character
  std::uint64_t lead = 0;   // may begin a word: an ASCII word character or a lead byte from C0 on
  std::uint64_t digit = 0;  // may begin a number: an ASCII digit or a lead byte from D9 to F4
};

ByteKinds byte_kinds(const unsigned char* p, std::size_t len) {
  static const std::array<std::uint8_t, 256> kinds = [] {
    std::array<std::uint8_t, 256> k{};
    for (unsigned c = 0; c < 256; ++c) {
      auto u = static_cast<unsigned char>(c);
      k[c] = static_cast<std::uint8_t>((ascii_word(u) ? 1 : 0) | (may_lead_word(u) ? 2 : 0) |
                                       (may_lead_digit(u) ? 4 : 0) | (may_lead_capital(u) ? 8 : 0));
    }
    return k;
  }();
  ByteKinds k;
  std::size_t j = 0;
#if defined(__SSE2__)
  // Unsigned range tests: x - lo <= span.
  auto in_range = [](__m128i x, int lo, int span) {
    __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(span))), d);
  };
  auto bits = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
  for (; j + 16 <= len; j += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    __m128i digit = in_range(v, '0', 9);
    // With the case bit set only the ASCII letters fall between "a" and "z".
    __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25);
    __m128i word = _mm_or_si128(_mm_or_si128(digit, letter), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    __m128i lead = _mm_or_si128(word, in_range(v, 0xC0, 0x3F));
    __m128i may_digit = _mm_or_si128(digit, in_range(v, 0xD9, 0xF4 - 0xD9));
    __m128i capital = _mm_or_si128(in_range(v, 'A', 25), _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC3))));
    k.word |= bits(word) << j;
    k.lead |= bits(lead) << j;
    k.digit |= bits(may_digit) << j;
    k.capital |= bits(capital) << j;
  }
#endif
  for (; j < len; ++j) {
    std::uint64_t c = kinds[p[j]];
    k.word |= (c & 1) << j;
    k.lead |= ((c >> 1) & 1) << j;
    k.digit |= ((c >> 2) & 1) << j;
    k.capital |= ((c >> 3) & 1) << j;
  }
  return k;
}

}  // namespace

TextIndex::TextIndex(std::string_view text) : text_(text) {
  last_required_.fill(kUnset);
  if (text.size() >= 0xFFFFFFFFu) return;
  usable_ = true;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  // Word and number starts, 64 bytes at a time: one bit per byte for "is a word character", "may
  // begin a word" and "may begin a number", then the starts are the positions whose byte may begin a
  // word and whose previous byte is no word character.
  word_starts_.reserve(size / 6 + 64);
  std::uint64_t carry = 0;  // whether the byte before the block is a word character
  for (std::size_t base = 0; base < size; base += 64) {
    std::size_t len = std::min<std::size_t>(64, size - base);
    ByteKinds k = byte_kinds(b + base, len);
    std::uint64_t starts = k.lead & ~((k.word << 1) | carry);
    carry = k.word >> 63;
    std::uint64_t digits = starts & k.digit;
    for (std::uint64_t caps = k.capital; caps; caps &= caps - 1)
      capitals_.push_back(static_cast<std::uint32_t>(base + static_cast<std::size_t>(std::countr_zero(caps))));
    while (starts) {
      word_starts_.push_back(static_cast<std::uint32_t>(base + static_cast<std::size_t>(std::countr_zero(starts))));
      starts &= starts - 1;
    }
    while (digits) {
      digit_starts_.push_back(static_cast<std::uint32_t>(base + static_cast<std::size_t>(std::countr_zero(digits))));
      digits &= digits - 1;
    }
  }
  // Required words may lie anywhere, inside words too; their first two bytes are looked up first.
  const auto& t = table();
  if (t.with_required.empty() || size < 2) return;
  std::size_t o = 0;
#if defined(__SSE2__)
  // Sixteen positions at a time: only those whose two bytes open a required word (ASCII letters,
  // compared with the case bit set) go on to the byte table and the full comparison.
  if (t.required_lower_pairs.size() <= 16) {
    const __m128i case_bit = _mm_set1_epi8(0x20);
    for (; o + 17 <= size; o += 16) {
      __m128i first = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o)), case_bit);
      __m128i second = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o + 1)), case_bit);
      __m128i hit = _mm_setzero_si128();
      for (auto [c0, c1] : t.required_lower_pairs) {
        hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(c0))),
                                              _mm_cmpeq_epi8(second, _mm_set1_epi8(static_cast<char>(c1)))));
      }
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (mask) {
        std::size_t at = o + static_cast<std::size_t>(std::countr_zero(mask));
        mask &= mask - 1;
        note_required(b, size, at, t, last_required_);
      }
    }
  }
#endif
  for (; o + 1 < size; ++o) note_required(b, size, o, t, last_required_);
}

const Pattern& pat(Pat p) {
  auto& t = table();
  auto i = static_cast<std::size_t>(p);
  std::call_once(t.once[i], [&] { t.compiled[i] = std::make_unique<Pattern>(source(p), options(p)); });
  return *t.compiled[i];
}

namespace {

bool sentence_mark(char c) { return c == '.' || c == '!' || c == '?' || c == '\n'; }

// The first sentence mark at or after `i`, or the text size.
std::size_t find_sentence_mark(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const __m128i dot = _mm_set1_epi8('.'), bang = _mm_set1_epi8('!'), ask = _mm_set1_epi8('?'),
                feed = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dot), _mm_cmpeq_epi8(v, bang)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, ask), _mm_cmpeq_epi8(v, feed)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  while (i < n && !sentence_mark(text[i])) ++i;
  return i;
}

// The sentence pattern without the engine: a run of characters other than the four marks, then the
// mark that ends it unless that is a line feed.
bool next_sentence(std::string_view text, std::size_t from, Match& m) {
  std::size_t i = from;
  const std::size_t n = text.size();
  while (i < n && sentence_mark(text[i])) ++i;
  if (i >= n) return false;
  std::size_t s = i;
  i = find_sentence_mark(text, i);
  if (i < n && text[i] != '\n') ++i;
  m.groups.fill(kUnset);
  m.groups[0] = m.start = s;
  m.groups[1] = m.end = i;
  return true;
}

}  // namespace

bool next_match(Pat p, std::string_view text, std::size_t from, Match& m) {
  if (p == Pat::Sentence && t_filters_on) return next_sentence(text, from, m);
  const Pattern& re = pat(p);
  const Filter& f = table().filters[static_cast<std::size_t>(p)];
  if (!t_filters_on || !f.starts) return re.next(text, from, m);
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  if (!f.starts->required.empty() && !holds_one_of(b, text.size(), from, f.starts->required)) return false;
  return search_positions(re, f, text, Counter{from}, Counter{std::max(from, text.size())}, m);
}

bool next_match(Pat p, const TextIndex& index, std::size_t from, Match& m) {
  std::string_view text = index.text();
  const Filter& f = table().filters[static_cast<std::size_t>(p)];
  if (!t_filters_on || !f.starts || !index.usable()) return next_match(p, text, from, m);
  const Pattern& re = pat(p);
  if (!f.starts->required.empty()) {
    std::size_t last = index.last_required(p);
    if (last == kUnset || last < from) return false;
  }
  if (f.from == Candidates::Bytes) {
    return search_positions(re, f, text, Counter{from}, Counter{std::max(from, text.size())}, m);
  }
  if (f.from == Candidates::DigitsAndByte) {
    return search_positions(re, f, text, Merged(index.digit_starts(), text, f.extra, from), MergedEnd{}, m);
  }
  auto list = f.from == Candidates::Digits     ? index.digit_starts()
              : f.from == Candidates::Capitals ? index.capitals()
                                               : index.word_starts();
  auto first = std::lower_bound(list.begin(), list.end(), from);
  return search_positions(re, f, text, first, list.end(), m);
}

bool next_match_in(Pat p, const TextIndex& index, std::size_t s, std::size_t e, std::size_t from, Match& m) {
  std::string_view text = index.text();
  std::string_view part = text.substr(s, e - s);
  const Filter& f = table().filters[static_cast<std::size_t>(p)];
  // The word starts of the part are those of the text inside it unless a word runs into it.
  bool same_starts = s == 0 || !ascii_word(static_cast<unsigned char>(text[s - 1]));
  if (!t_filters_on || !f.starts || !index.usable() || f.from != Candidates::Words || !same_starts ||
      !f.starts->required.empty())
    return next_match(p, part, from, m);
  const Pattern& re = pat(p);
  auto list = index.word_starts();
  const auto* b = reinterpret_cast<const unsigned char*>(part.data());
  std::uint32_t hits = limit_hits();
  std::uint32_t skips = 0;
  for (auto it = std::lower_bound(list.begin(), list.end(), s + from); it != list.end() && *it < e; ++it) {
    std::size_t o = *it - s;
    if (!worth_asking(f, b, part.size(), o)) continue;
    if (re.next_within(part, o, o, m)) return true;
    if (limit_hits() != hits) {
      hits = limit_hits();
      if (++skips >= kMaxSkips) return false;
    }
  }
  return false;
}

void set_start_filters(bool on) noexcept { t_filters_on = on; }
bool start_filters() noexcept { return t_filters_on; }

std::size_t pattern_count() noexcept { return static_cast<std::size_t>(Pat::EmailDomain); }

void compile_all() {
  for (std::size_t i = 0; i < kAll; ++i) (void)pat(static_cast<Pat>(i));
}

}  // namespace privacy::detector
