// The built-in pattern table. Each pattern is compiled on first use and kept for the process.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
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

std::string name_seq(int a, int b) {
  return kNameWord +
         R"re((?:\s+(?:de\s+la\s+|de\s+los\s+|de\s+las\s+|del\s+|de\s+|la\s+|y\s+|van\s+der\s+|van\s+|von\s+|da\s+|dos\s+|di\s+)?)re" +
         kNameWord + "){" + std::to_string(a) + "," + std::to_string(b) + "}";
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
  // When not empty, a match beginning with an ASCII letter begins with one of these (lower-case
  // ASCII) words.
  std::vector<std::string_view> words;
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
  std::vector<std::string_view> words;
  std::vector<std::string_view> required;
};

// The characters every match of a whole-text pattern begins with, read off its first items. Patterns
// left out either start their matches almost anywhere or are already fast (the engine finds their
// first character on its own).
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
    case Pat::Mrn: s.letters_ci("nhmc"); break;
    case Pat::HospitalId:
      s.letters_ci("neav");
      s.words = {"n", "episodio", "accession", "encounter", "visit"};
      break;
    case Pat::License:
      s.letters_ci("nc");
      s.words = {"n", "colegiad"};
      s.required = {"colegiad"};
      break;
    case Pat::Bed:
      s.letters_ci("chbr");
      s.words = {"cama", "habitaci", "box", "room", "bed"};
      break;
    case Pat::HealthCardCtx:
      s.letters_ci("tcsnhi");
      s.words = {"t", "cip", "c.i.p.", "sip", "n", "seguridad", "health", "insurance"};
      break;
    case Pat::Cip:
    case Pat::Iban:
      s.capitals();
      break;
    case Pat::PhoneEs: s.chars("6789"); break;
    case Pat::PhoneUs: s.chars("(", kAlways).digits(); break;
    case Pat::AddressEs:
      s.letters_ci("caprtugb");
      s.words = {"calle", "av", "plaza", "pza", "paseo", "camino", "carretera", "ctra", "ronda", "traves",
                 "urbanizaci", "glorieta", "rambla", "pasaje", "bulevar", "c/"};
      break;
    case Pat::Postcode: s.letters_ci("czp"); break;
    case Pat::DateText:
      s.digits().letters_ci("efmajsond");
      s.words = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
                 "setiembre", "octubre", "noviembre", "diciembre", "january", "february", "march", "april",
                 "may", "june", "july", "august", "september", "october", "november", "december"};
      break;
    case Pat::AgeLabel:
      s.letters_ci("ea");
      s.words = {"edad", "age"};
      break;
    case Pat::TitlePrivate: s.chars("DSM"); break;
    case Pat::PatientCtx:
      s.letters_ci("peu");
      s.words = {"paciente", "enferm", "usuari", "patient"};
      break;
    case Pat::NameField:
      s.letters_ci("nafps");
      s.words = {"nombre", "apellidos", "full", "patient", "name", "paciente", "firmado", "fdo", "signed"};
      break;
    case Pat::Called:
      s.letters_ci("smldnch");
      s.words = {"se", "me", "llamad", "de", "named", "called", "my", "his", "her"};
      s.required = {"llam", "nombre", "name", "called"};
      break;
    case Pat::GivenSurname:
      // No \b in front: a capital may begin a match inside a word. Á É Í Ó Ú Ñ Ü share lead byte C3.
      s.capitals(kAlways).set(0xC3, kAlways);
      break;
    default:
      return std::nullopt;
  }
  return StartFilter{s.t, std::move(s.words), std::move(s.required)};
}

char ascii_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Whether the text at `at` may spell `word` without regard to ASCII case. A byte beyond ASCII gives
// yes: under Unicode case folding some such characters match ASCII letters.
bool may_spell(const unsigned char* b, std::size_t size, std::size_t at, std::string_view word) {
  if (word.size() > size - at) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    unsigned char c = b[at + i];
    if (c >= 0x80) return true;
    if (ascii_lower(c) != word[i]) return false;
  }
  return true;
}

bool spells_one_of(const unsigned char* b, std::size_t size, std::size_t at, const std::vector<std::string_view>& ws) {
  for (auto w : ws) {
    if (may_spell(b, size, at, w)) return true;
  }
  return false;
}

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

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Skipped starting positions after which one search gives up, as the plain search does.
constexpr std::uint32_t kMaxSkips = 1024;

thread_local bool t_filters_on = true;

struct Table {
  std::array<std::once_flag, kAll> once;
  std::array<std::unique_ptr<Pattern>, kAll> compiled;
  std::array<std::optional<StartFilter>, kAll> starts;

  Table() {
    for (std::size_t i = 0; i < kAll; ++i) starts[i] = start_table_of(static_cast<Pat>(i));
  }
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

const Pattern& pat(Pat p) {
  auto& t = table();
  auto i = static_cast<std::size_t>(p);
  std::call_once(t.once[i], [&] { t.compiled[i] = std::make_unique<Pattern>(source(p), options(p)); });
  return *t.compiled[i];
}

bool next_match(Pat p, std::string_view text, std::size_t from, Match& m) {
  const Pattern& re = pat(p);
  const auto& table_of_starts = table().starts[static_cast<std::size_t>(p)];
  if (!t_filters_on || !table_of_starts) return re.next(text, from, m);
  const StartTable& t = table_of_starts->t;
  const auto& words = table_of_starts->words;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (!table_of_starts->required.empty() && !holds_one_of(b, size, from, table_of_starts->required)) return false;
  std::uint32_t hits = limit_hits();
  std::uint32_t skips = 0;
  for (std::size_t o = from; o < text.size(); ++o) {
    std::uint8_t k = t[b[o]];
    if (k == kNever || (k == kWordStart && o > 0 && ascii_word(b[o - 1]))) continue;
    if (!words.empty() && ascii_letter(b[o]) && !spells_one_of(b, size, o, words)) continue;
    if (re.next_within(text, o, o, m)) return true;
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
