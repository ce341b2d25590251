/*
 * Finds personal data in a text by running families of patterns over one shared TextIndex, each
 * adding candidates as half-open byte ranges with a rule, severity and confidence. detect_report
 * repairs invalid UTF-8 first, collects candidates for identifiers, dates, ages and names, and
 * lets resolve_overlaps keep the strongest among those that collide. The surviving list, ordered
 * by position, then feeds a search for sentences that mention a person together with several
 * indirect identifiers. Many rules read a lower-cased window of text around the match to accept
 * it, refuse it or set its severity.
 */
#include "privacy/detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "privacy/detector_rules.hpp"

namespace privacy::detector {

using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacySeverity;

namespace {

// Reported by the rules that rest on a pattern, even where a cue word nearby is also required.
constexpr std::string_view kRegex = "regex";
// Reported for names, combinations and identity numbers whose control letter does not match.
constexpr std::string_view kHeuristic = "heuristic";

// ---- word lists ----

constexpr std::array<std::string_view, 6> kIdentityLabels{"dni", "nif", "d.n.i", "n.i.f", "documento", "identidad"};
// Cue lists are searched in windows that went through lower(), not fold(), so entries must be
// lower case and words with an accent need both spellings.
constexpr std::array<std::string_view, 7> kVehicleCues{"matrícula", "matricula", "vehículo", "vehiculo",
                                                       "coche",     "plate",     "ambulancia"};
constexpr std::array<std::string_view, 8> kCardCues{"tarjeta", "card",   "visa",  "mastercard",
                                                     "crédito", "credito", "débito", "debito"};
// A number shortly after one of these is taken as a reference, not as a Spanish phone number.
constexpr std::array<std::string_view, 6> kCitationMarkers{"isbn", "issn", "doi", "pmid", "nct", "ref."};
// Several entries are stems, because any_in looks for substrings: "llam" covers both "llamar" and
// "llame".
constexpr std::array<std::string_view, 14> kPhoneCues{"tel",      "tfno",  "tlf",   "móvil", "movil",
                                                      "llam",     "contact", "whatsapp", "phone", "call",
                                                      "cell",     "mobile", "fax",   "celular"};
// Words that turn a phone-shaped number into an amount, as in "612 345 000 euros". They are
// searched after the number, not before it.
constexpr std::array<std::string_view, 17> kQuantityWords{
    "célula", "celula", "habitante", "persona", "euro",      "dosis", "unidades", "copias", "ui",
    "mg",     "ml",     "kg",        "pacientes", "casos",   "cells", "people",   "doses"};

}  // namespace

// Shared with the tests of the list sizes.
extern const std::array<std::string_view, 178> kGivenNames;
extern const std::array<std::string_view, 89> kNameStopwords;
extern const std::array<std::string_view, 47> kEponymCues;
extern const std::array<std::string_view, 10> kBirthCues;
extern const std::array<std::string_view, 21> kClinicalEventCues;
extern const std::array<std::string_view, 25> kClinicalContextCues;
extern const std::array<std::string_view, 26> kAgeDeStopwords;

// Compared as whole words with the result of first_token, which folds case and accents. Entries
// must therefore be lower case without accents: "begona" is what matches "Begoña".
const std::array<std::string_view, 178> kGivenNames{
    "maria",    "jose",     "antonio",  "manuel",   "francisco", "juan",      "david",      "javier",
    "daniel",   "carlos",   "jesus",    "alejandro", "miguel",   "rafael",    "pedro",      "pablo",
    "angel",    "sergio",   "fernando", "luis",     "jorge",     "alberto",   "alvaro",     "adrian",
    "diego",    "raul",     "enrique",  "ramon",    "vicente",   "ivan",      "ruben",      "oscar",
    "andres",   "joaquin",  "santiago", "eduardo",  "victor",    "roberto",   "mario",      "jaime",
    "ignacio",  "marcos",   "hugo",     "salvador", "ricardo",   "emilio",    "julio",      "tomas",
    "agustin",  "gabriel",  "felix",    "carmen",   "ana",       "isabel",    "dolores",    "pilar",
    "teresa",   "rosa",     "josefa",   "cristina", "laura",     "marta",     "elena",      "lucia",
    "paula",    "sara",     "raquel",   "francisca", "antonia",  "mercedes",  "julia",      "beatriz",
    "nuria",    "silvia",   "rosario",  "juana",    "irene",     "patricia",  "andrea",     "rocio",
    "monica",   "alba",     "sandra",   "sonia",    "alicia",    "susana",    "yolanda",    "marina",
    "natalia",  "margarita", "eva",     "inmaculada", "claudia", "concepcion", "encarnacion", "amparo",
    "victoria", "manuela",  "angela",   "esther",   "noelia",    "lorena",    "veronica",   "catalina",
    "montserrat", "jordi",  "josep",    "joan",     "marc",      "iker",      "aitor",      "ane",
    "nerea",    "xavier",   "begona",   "gloria",   "consuelo",  "emilia",    "lourdes",    "fatima",
    "mohamed",  "ahmed",    "youssef",  "gonzalo",  "guillermo", "nicolas",   "martin",     "lucas",
    "mateo",    "leo",      "sofia",    "valeria",  "daniela",   "carla",     "ines",       "clara",
    "james",    "john",     "robert",   "michael",  "william",   "richard",   "joseph",     "thomas",
    "charles",  "christopher", "matthew", "anthony", "mark",     "paul",      "steven",     "andrew",
    "kenneth",  "george",   "mary",     "jennifer", "linda",     "elizabeth", "barbara",    "susan",
    "jessica",  "sarah",    "karen",    "nancy",    "lisa",      "margaret",  "betty",      "ashley",
    "emily",    "emma",     "olivia",   "sophia",   "peter",     "brian",     "kevin",      "jason",
    "anna",     "helen"};

// First words that disqualify a name candidate. They are compared with folded text, so "varon"
// stops a candidate opening with "Varón", and an accented entry here would not match.
const std::array<std::string_view, 89> kNameStopwords{
    "varon",       "mujer",       "hombre",    "nino",      "nina",       "con",        "sin",      "de",
    "del",         "el",          "la",        "los",       "las",        "un",         "una",      "en",
    "que",         "se",          "no",        "male",      "female",     "with",       "without",  "the",
    "a",           "an",          "was",       "is",        "has",        "had",        "who",      "and",
    "or",          "al",          "por",       "para",      "su",         "sus",        "este",     "esta",
    "esto",        "ese",         "esa",       "como",      "cuando",     "donde",      "segun",    "tras",
    "ante",        "desde",       "hasta",     "entre",     "sobre",      "presenta",   "refiere",  "acude",
    "ingresa",     "diagnosticado", "diagnosticada", "tratado", "tratada", "adulto",    "adulta",   "joven",
    "anciano",     "anciana",     "pediatrico", "pediatrica", "oncologico", "oncologica", "cronico", "cronica",
    "critico",     "critica",     "hospital",  "clinica",   "centro",     "servicio",   "unidad",   "universidad",
    "instituto",   "fundacion",   "sociedad",  "asociacion", "ministerio", "tipo",      "grado",    "fase",
    "estadio"};

// Phrases that make the following name part of a disease, scale, institution or street. They must
// stand directly before the name and, unlike the name lists, are compared with accents intact.
const std::array<std::string_view, 47> kEponymCues{
    "enfermedad de", "síndrome de", "sindrome de", "escala de",   "índice de",   "indice de",   "signo de",
    "prueba de",     "test de",     "maniobra de", "criterios de", "clasificación de", "clasificacion de",
    "ley de",        "score de",    "puntuación de", "método de", "metodo de",   "técnica de",  "reflejo de",
    "fenómeno de",   "células de",  "ganglio de",  "ecuación de", "fórmula de",  "tríada de",   "triada de",
    "linfoma de",    "disease",     "syndrome",    "scale",       "score",       "sign",        "criteria",
    "law",           "hospital",    "universidad", "university",  "fundación",   "fundacion",   "instituto",
    "clínica",       "clinica",     "premio",      "calle",       "avenida",     "plaza"};

// Stems and abbreviations that raise a date to a birth date; "nacid" covers "nacido" and "nacida".
const std::array<std::string_view, 10> kBirthCues{"nacid", "nacimiento", "f. nac", "f.nac", "fecha nac",
                                                  "born",  "birth",      "dob",    "nació", "nacio"};

// Events that tie a date to a person's care. emit_date tries them after the birth cues, so a
// window with both gives a birth date.
const std::array<std::string_view, 21> kClinicalEventCues{
    "ingres",  "alta",      "intervenid", "operad",   "falleci",   "consulta", "cita",
    "admitted", "discharged", "surgery",  "visto el", "vista el",  "atendid",  "diagnosticad",
    "exitus",  "defunción", "defuncion",  "died",     "seen on",   "acudió",   "acudio"};

// The trailing space in "cama " and "alta " is deliberate matching text: it keeps the substring
// search from accepting longer words such as "altamente".
const std::array<std::string_view, 25> kClinicalContextCues{
    "paciente", "historia cl", "nhc",       "ingres",   "diagnostic", "diagnóstic", "habitaci",
    "cama ",    "alta ",       "urgencias", "intervenid", "operad",   "consulta",   "tratad",
    "patient",  "admitted",    "discharged", "diagnosed", "medical record", "ward",  "derivad",
    "remitid",  "atendid",     "falleci",   "exitus"};

// Words before "de" that make a number of years a duration, as in "seguimiento de 5 años". Entries
// are compared folded, so "duracion" covers "duración".
const std::array<std::string_view, 26> kAgeDeStopwords{
    "es",       "fue",       "son",      "mas",       "tras",       "media",         "plazo",
    "antes",    "menos",     "ensayo",   "mediana",   "periodo",    "estudio",       "despues",
    "durante",  "promedio",  "duracion", "programa",  "garantia",   "evolucion",     "intervalo",
    "antiguedad", "seguimiento", "tratamiento", "experiencia", "supervivencia"};

namespace {

// Substring test, so a cue also matches inside a longer word. The window has to be lower-cased by
// the caller, since the comparison is byte for byte.
template <std::size_t N>
bool any_in(std::string_view window, const std::array<std::string_view, N>& cues) {
  for (auto c : cues) {
    if (window.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Whole-word equality, in contrast to any_in; callers pass text already folded.
template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned 32-bit decimal number of ASCII digits; none otherwise.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The accumulator is 64 bits wide so that adding a digit to a value of up to 4294967295 cannot
  // wrap. The check after each digit then refuses 4294967296, and stops long runs early.
  std::uint64_t v = 0;
  for (char c : s) {
    if (!ascii_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Zero stands for an unreadable number and lies outside the ranges accepted for days, months and
// ages, so callers drop it without a separate test.
std::uint32_t number_or_zero(std::string_view s) { return parse_u32(s).value_or(0); }

// An empty group gives NUL, which equals no control letter, so it counts as a mismatch.
char ascii_upper_first(std::string_view s) {
  if (s.empty()) return 0;
  char c = s[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c;
}

// The letter at index number mod 23 is the one a Spanish identity number must carry. For 12345678
// the remainder is 14, which selects Z.
constexpr std::string_view kControlLetters = "TRWAGMYFPDXBNJZSQVHLCKE";

// Holds references, so the list and the index must outlive it. Candidates are appended as found
// and may overlap; resolve_overlaps settles that later.
struct Out {
  std::vector<Detection>& list;
  // Where the patterns' matches may begin in the text being scanned.
  const TextIndex& index;
  void add(std::size_t s, std::size_t e, std::string_view rule, std::string_view det, PiiCategory c,
           PrivacySeverity sev, float conf) {
    // Drops empty and reversed ranges. Later code subtracts start from end in unsigned arithmetic,
    // where a reversed range would wrap to a huge length.
    if (e <= s) return;
    list.push_back(Detection{s, e, rule, det, c, sev, conf, {}});
  }
};

// ---- identifiers, contacts and addresses ----

bool email_class_byte_run(std::string_view text, std::size_t i, std::size_t& start_of_char) {
  // Whether the character ending at byte i belongs to the local-part class (case-insensitive
  // [a-z0-9._%+-], which also takes U+017F and U+212A by Unicode case folding).
  std::size_t s = prev_boundary(text, i);
  // next_cp advances the offset it is given, so it works on a copy and s keeps the start of the
  // character.
  std::size_t k = s;
  char32_t cp = next_cp(text, k);
  start_of_char = s;
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii_digit(c) || c == '.' || c == '_' ||
           c == '%' || c == '+' || c == '-';
  }
  return cp == 0x017F || cp == 0x212A;
}

// Every match of an e-mail address contains an "@", and its local part is a run of class
// characters that ends right before it. The part after the "@" does not depend on where the match
// starts, so each "@" is checked once and then only the start of its run is searched.
void family_email(std::string_view text, Out& out) {
  const Pattern& email = pat(Pat::Email);
  const Pattern& domain = pat(Pat::EmailDomain);
  // Lower bound for the next match. The walk to the left stops here, so an address cannot reach
  // back into one already reported.
  std::size_t from = 0;
  Match m;
  while (from < text.size()) {
    std::size_t at = text.find('@', from);
    if (at == std::string_view::npos) break;
    std::size_t run = at;
    std::size_t ch = 0;
    while (run > from && email_class_byte_run(text, run, ch)) run = ch;
    // An empty run means there is no local part. Testing that first also guarantees run < at, so
    // at - 1 below cannot wrap.
    if (run == at || !domain.match_at(text, at, m)) {
      from = at + 1;
      continue;
    }
    if (email.next_within(text, run, at - 1, m)) {
      out.add(m.start, m.end, "EMAIL", kRegex, PiiCategory::Email, PrivacySeverity::Critical, 0.98f);
      from = m.end;
    } else {
      from = at + 1;
    }
  }
}

// Checks the control letter of each candidate and grades it: a correct letter is critical, a wrong
// one after an identity label is still critical with less confidence, and a wrong one without a
// label is medium or dropped.
void family_dni(std::string_view text, Out& out) {
  scan(Pat::Dni, out.index, [&](const Match& m) {
    std::string digits;
    for (char c : m.group(text, 1)) {
      // Dots are removed so that "12.345.678" and "12345678" give the same number.
      if (c != '.') digits.push_back(c);
    }
    auto n = parse_u32(digits);
    if (!n) return;
    char written = ascii_upper_first(m.group(text, 2));
    char expected = kControlLetters[*n % 23];
    if (written == expected) {
      out.add(m.start, m.end, "ES_DNI", kRegex, PiiCategory::NifNie, PrivacySeverity::Critical, 0.97f);
    } else if (any_in(window_before(text, m.start, 24), kIdentityLabels)) {
      // A label such as "dni" within the 24 bytes before outweighs the wrong letter: the number is
      // probably mistyped, yet still identifies someone.
      out.add(m.start, m.end, "ES_DNI_ETIQUETADO", kHeuristic, PiiCategory::NifNie, PrivacySeverity::Critical, 0.8f);
    } else if (!contains_white_space(text.substr(m.start, m.end - m.start))) {
      // Without a label, the mismatch is reported when the match is unbroken by white space. A
      // number and a letter separated by a space may simply be neighbours in a sentence.
      out.add(m.start, m.end, "ES_DNI_LETRA_NO_VALIDA", kHeuristic, PiiCategory::NifNie, PrivacySeverity::Medium,
              0.35f);
    }
  });
}

void family_nie(std::string_view text, Out& out) {
  scan(Pat::Nie, out.index, [&](const Match& m) {
    char prefix = ascii_upper_first(m.group(text, 1));
    // The prefix letter stands for a leading digit: X is 0, Y is 1 and the remaining case is 2.
    // For Y1234567 the sum is 11234567, its remainder by 23 is 10, and the expected letter is X.
    std::uint64_t base = prefix == 'X' ? 0 : prefix == 'Y' ? 10000000 : 20000000;
    auto n = parse_u32(m.group(text, 2));
    if (!n) return;
    char written = ascii_upper_first(m.group(text, 3));
    char expected = kControlLetters[(base + *n) % 23];
    if (written == expected) {
      out.add(m.start, m.end, "ES_NIE", kRegex, PiiCategory::NifNie, PrivacySeverity::Critical, 0.97f);
    } else if (!contains_white_space(text.substr(m.start, m.end - m.start))) {
      out.add(m.start, m.end, "ES_NIE_LETRA_NO_VALIDA", kHeuristic, PiiCategory::NifNie, PrivacySeverity::Medium,
              0.4f);
    }
  });
}

// For rules where the pattern match alone is enough: the surrounding text is not consulted and the
// severity is fixed by the caller.
void family_plain(Out& out, Pat p, std::string_view rule, PiiCategory c, PrivacySeverity sev,
                  float conf) {
  scan(p, out.index, [&](const Match& m) { out.add(m.start, m.end, rule, kRegex, c, sev, conf); });
}

void family_ssn(std::string_view text, Out& out) {
  scan(Pat::Ssn, out.index, [&](const Match& m) {
    auto bad = [](char c) { return ascii_digit(c) || c == '-'; };
    // A digit or hyphen touching either end shows that the match is a slice of a longer code, so
    // it is refused.
    if (m.start > 0 && bad(text[m.start - 1])) return;
    if (m.end < text.size() && bad(text[m.end])) return;
    out.add(m.start, m.end, "US_SSN", kRegex, PiiCategory::Other, PrivacySeverity::Critical, 0.8f);
  });
}

void family_iban(std::string_view text, Out& out) {
  scan(Pat::Iban, out.index, [&](const Match& m) {
    std::string_view s = text.substr(m.start, m.end - m.start);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t b = i;
      char32_t cp = next_cp(s, i);
      // Adds the byte length of each character that is not white space, so grouping does not
      // affect the length test. "ES91 2100 0418 4502 0005 1332" is 29 bytes long but counts as 24.
      if (!is_white_space(cp)) bytes += i - b;
    }
    if (bytes >= 20 && bytes <= 34)
      out.add(m.start, m.end, "IBAN", kRegex, PiiCategory::Other, PrivacySeverity::Critical, 0.85f);
  });
}

void family_plate(std::string_view text, Out& out) {
  scan(Pat::Plate, out.index, [&](const Match& m) {
    // The plate shape alone is too common to report, so a vehicle word is required in the 40 bytes
    // before it.
    if (any_in(window_before(text, m.start, 40), kVehicleCues))
      out.add(m.start, m.end, "ES_CAR_PLATE", kRegex, PiiCategory::Other, PrivacySeverity::Medium, 0.7f);
  });
}

void family_card(std::string_view text, Out& out) {
  scan(Pat::Card, out.index, [&](const Match& m) {
    // The match may end in separators; they are cut off so that the reported range ends with the
    // number itself.
    std::string_view cand = text.substr(m.start, m.end - m.start);
    while (!cand.empty() && (cand.back() == '-' || cand.back() == ' ')) cand.remove_suffix(1);
    std::size_t digits = static_cast<std::size_t>(std::count_if(cand.begin(), cand.end(), ascii_digit));
    // The digit count comes first because luhn skips other characters and would accept a string
    // without digits.
    if (digits < 13 || !luhn(cand)) return;
    // Uses the trimmed end, so a space or hyphen after the last digit counts as the end of the
    // number, while a digit touching it refuses the match.
    if (digit_neighbours(text, m.start, m.start + cand.size())) return;
    if (!any_in(window_before(text, m.start, 40), kCardCues)) return;
    out.add(m.start, m.start + cand.size(), "PAYMENT_CARD", kRegex, PiiCategory::Other, PrivacySeverity::Critical,
            0.85f);
  });
}

void family_phone_intl(std::string_view text, Out& out) {
  scan(Pat::PhonePrefixed, out.index, [&](const Match& m) {
    std::string_view s = text.substr(m.start, m.end - m.start);
    auto digits = std::count_if(s.begin(), s.end(), ascii_digit);
    // Counts digits alone, so spaces and punctuation do not matter. Fifteen is the longest
    // international number under E.164.
    if (digits >= 9 && digits <= 15 && !digit_neighbours(text, m.start, m.end))
      out.add(m.start, m.end, "PHONE_INTL", kRegex, PiiCategory::Phone, PrivacySeverity::Critical, 0.9f);
  });
}

// The order of the checks decides the result: signs of a longer code or a citation refuse the
// match, a phone cue then accepts it at once, and only numbers without a cue are tested for being
// bare digits or a quantity.
void family_phone_es(std::string_view text, Out& out) {
  scan(Pat::PhoneEs, out.index, [&](const Match& m) {
    if (digit_neighbours(text, m.start, m.end)) return;
    if (m.start > 0) {
      char b = text[m.start - 1];
      // These characters directly before the digits suggest a decimal part, a code, a path or an
      // assigned value.
      if (b == ',' || b == '-' || b == '.' || b == '/' || b == '=' || b == '_') return;
    }
    // A hyphen followed by a digit means the number goes on, as in "612345678-9". A hyphen
    // followed by anything else is accepted.
    if (m.end + 1 < text.size() && text[m.end] == '-' && ascii_digit(text[m.end + 1])) return;
    if (any_in(window_before(text, m.start, 12), kCitationMarkers)) return;
    // Must come before the test for bare digits, so that "tel 612345678" is reported as critical
    // and not as an unformatted number.
    if (any_in(window_before(text, m.start, 40), kPhoneCues)) {
      out.add(m.start, m.end, "PHONE_ES_CONTEXTO", kRegex, PiiCategory::Phone, PrivacySeverity::Critical, 0.95f);
      return;
    }
    std::string_view s = text.substr(m.start, m.end - m.start);
    // Digits without separators could be any identifier, so with no cue nearby the finding drops
    // to medium.
    if (std::all_of(s.begin(), s.end(), ascii_digit)) {
      out.add(m.start, m.end, "PHONE_ES_SIN_FORMATO", kRegex, PiiCategory::Phone, PrivacySeverity::Medium, 0.5f);
      return;
    }
    // lead is a view into this string, so the string has to stay in scope while lead is used.
    std::string after = window_after(text, m.end, 16);
    std::string_view lead = trim_leading_ws(after);
    // A round ending makes a quantity plausible even when punctuation precedes the unit; otherwise
    // a word must follow directly. "ext" is exempt because an extension confirms a phone number.
    bool suspect = s.ends_with("000");
    if (!suspect && !lead.empty()) {
      std::size_t k = 0;
      char32_t first = next_cp(lead, k);
      suspect = is_alphabetic(first) && !lead.starts_with("ext");
    }
    // Suspicion alone is not enough: "612 345 678 pacientes" is dropped, while the same number
    // followed by an ordinary word is still reported.
    if (suspect && any_in(after, kQuantityWords)) return;
    out.add(m.start, m.end, "PHONE_ES", kRegex, PiiCategory::Phone, PrivacySeverity::Critical, 0.75f);
  });
}

void family_phone_us(std::string_view text, Out& out) {
  scan(Pat::PhoneUs, out.index, [&](const Match& m) {
    if (!digit_neighbours(text, m.start, m.end))
      out.add(m.start, m.end, "PHONE_US", kRegex, PiiCategory::Phone, PrivacySeverity::Critical, 0.8f);
  });
}

// Accepts a street match if a word after the first begins with a capital, or if it opens with
// "c/". Thus "calle Mayor 5" passes and "calle principal 5" does not.
void family_address_es(std::string_view text, Out& out) {
  scan(Pat::AddressEs, out.index, [&](const Match& m) {
    std::string_view s = text.substr(m.start, m.end - m.start);
    bool capital = false;
    bool first_word = true;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
      char32_t cp = next_cp(s, i);
      if (is_white_space(cp)) {
        // The first word is over once white space follows it. Its own capital is ignored, because
        // a street type may be capitalised merely for opening a sentence.
        if (in_word) first_word = false;
        in_word = false;
        continue;
      }
      if (!in_word && !first_word && is_uppercase(cp)) {
        capital = true;
        break;
      }
      in_word = true;
    }
    if (capital || lower(s.substr(0, 4)).starts_with("c/"))
      out.add(m.start, m.end, "ADDRESS_ES", kRegex, PiiCategory::Address, PrivacySeverity::Critical, 0.8f);
  });
}

// The order of these calls is the last tie-break: resolve_overlaps sorts stably, so of two
// candidates equal in severity, confidence, length and start, the one added earlier wins.
void detect_ids(std::string_view text, Out& out) {
  family_email(text, out);
  family_dni(text, out);
  family_nie(text, out);
  family_plain(out, Pat::Mrn, "MRN", PiiCategory::MedicalRecordNumber, PrivacySeverity::Critical, 0.92f);
  family_plain(out, Pat::HospitalId, "HOSPITAL_EPISODE_ID", PiiCategory::HospitalId, PrivacySeverity::Critical,
               0.85f);
  family_plain(out, Pat::License, "PROFESSIONAL_LICENSE", PiiCategory::HospitalId, PrivacySeverity::Medium,
               0.8f);
  family_plain(out, Pat::Bed, "BED_ROOM", PiiCategory::HospitalId, PrivacySeverity::Low, 0.5f);
  // Its confidence of 0.9 lets it win over ES_CIP at 0.7 when both cover the same number, since
  // the two share a severity.
  family_plain(out, Pat::HealthCardCtx, "HEALTH_CARD", PiiCategory::HealthCardNumber, PrivacySeverity::Critical,
               0.9f);
  family_plain(out, Pat::Cip, "ES_CIP", PiiCategory::HealthCardNumber, PrivacySeverity::Critical, 0.7f);
  family_ssn(text, out);
  family_iban(text, out);
  family_plain(out, Pat::Passport, "PASSPORT", PiiCategory::Other, PrivacySeverity::Critical, 0.85f);
  family_plate(text, out);
  family_card(text, out);
  family_phone_intl(text, out);
  family_phone_es(text, out);
  family_phone_us(text, out);
  family_address_es(text, out);
  family_plain(out, Pat::AddressEn, "ADDRESS_EN", PiiCategory::Address, PrivacySeverity::Critical, 0.75f);
  family_plain(out, Pat::Postcode, "POSTCODE", PiiCategory::Address, PrivacySeverity::Medium, 0.7f);
}

// ---- dates and ages ----

enum class DateKind { Numeric, Written };

// Grades a date by the words in the 36 bytes before it; words after it have no influence. The kind
// matters only for the rule name of a date without a cue.
void emit_date(std::string_view text, Out& out, std::size_t s, std::size_t e, DateKind kind) {
  std::string w = window_before(text, s, 36);
  if (any_in(w, kBirthCues)) {
    out.add(s, e, "BIRTH_DATE", kRegex, PiiCategory::AgeOrDate, PrivacySeverity::Critical, 0.92f);
  } else if (any_in(w, kClinicalEventCues)) {
    out.add(s, e, "CLINICAL_EVENT_DATE", kRegex, PiiCategory::AgeOrDate, PrivacySeverity::Medium, 0.7f);
  } else {
    out.add(s, e, kind == DateKind::Numeric ? "DATE" : "DATE_TEXT", kRegex, PiiCategory::AgeOrDate,
            PrivacySeverity::Low, 0.4f);
  }
}

void emit_age(Out& out, std::size_t s, std::size_t e, std::uint32_t value) {
  // Also discards the zero that number_or_zero gives for an unreadable number. The limits are
  // inclusive: 120 is kept and 121 dropped.
  if (value < 1 || value > 120) return;
  // 89 stays low and 90 becomes medium, because very high ages are rare enough to single a person
  // out.
  if (value <= 89) {
    out.add(s, e, "AGE", kRegex, PiiCategory::AgeOrDate, PrivacySeverity::Low, 0.5f);
  } else {
    out.add(s, e, "AGE_OVER_89", kRegex, PiiCategory::AgeOrDate, PrivacySeverity::Medium, 0.5f);
  }
}

std::string ascii_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

// Whether the number with a unit at s..e is a person's age, and over which span.
std::optional<ByteRange> age_span(std::string_view text, const Match& m, const std::string& unit) {
  // Tries the evidence from strongest to weakest: an explicit phrase after the number, the unit
  // itself, signs of a duration, and finally the words before it within the same sentence. No
  // result means the number is not treated as an age.
  std::size_t s = m.start;
  std::size_t e = m.end;
  std::string_view rest = text.substr(e);
  Match t;
  // The pattern runs on the text after the match, so its end is relative to e and has to be added
  // to it.
  if (pat(Pat::AgeOfAge).find(rest, t)) return ByteRange{s, e + t.end};
  if (unit == "yo" || unit == "y/o") return ByteRange{s, e};
  // Removes the plural, so "years" and "year" are handled alike below.
  std::string_view stem = unit;
  while (!stem.empty() && stem.back() == 's') stem.remove_suffix(1);
  // English units also express plain durations, so they need the tail matched by AgeOld; "after 5
  // years" alone yields nothing.
  if (stem == "day" || stem == "month" || stem == "year" || stem == "week") {
    if (pat(Pat::AgeOld).find(rest, t)) return ByteRange{s, e + t.end};
    return std::nullopt;
  }
  if (pat(Pat::DurationTail).find(rest, t)) return std::nullopt;

  // Looks back 64 bytes, without wrapping below zero, and then moves left to the start of a
  // character so that the window does not begin inside one.
  std::size_t ws = s < 64 ? 0 : s - 64;
  while (ws > 0 && is_continuation(static_cast<unsigned char>(text[ws]))) --ws;
  std::string_view window = text.substr(ws, s - ws);
  std::size_t cut = window.find_last_of(".!?;\n");
  if (cut != std::string_view::npos) {
    // Keeps only the part after the last sentence break, so a person mentioned earlier does not
    // count. ws moves along because offsets found in the window are added to it below.
    ws += cut + 1;
    window = window.substr(cut + 1);
  }
  // t is reused by the searches that follow, so only the answer is kept here.
  bool person = pat(Pat::AgePerson).find(window, t);
  // Tests for units that begin with "a", as "años" does; the looser rules below accept those
  // alone.
  bool years = !unit.empty() && unit[0] == 'a';
  if (pat(Pat::AgeVerb).find(window, t)) {
    // "con" also introduces durations, so it needs a person word in the window. Other verbs are
    // enough by themselves, provided the unit is years.
    bool con = ascii_lower(t.group(window, 1)) == "con";
    if (person || (!con && years)) return ByteRange{s, e};
    return std::nullopt;
  }
  if (!person) return std::nullopt;
  if (pat(Pat::AgeDe).find(window, t)) {
    // The word before "de" decides: after "tratamiento" the number is a duration. Folding lets
    // accented forms match the list.
    if (t.has(1) && is_one_of(fold(t.group(window, 1)), kAgeDeStopwords)) return std::nullopt;
    // Here the range starts at the second group and not at the number, so the finding covers the
    // words leading up to it.
    return ByteRange{ws + t.gstart(2), e};
  }
  std::string_view trimmed = trim_trailing_ws(window);
  // With a person word in the window, a comma, colon or bracket right before the number is enough,
  // as in "Varón, 54 años".
  if (years && !trimmed.empty() && (trimmed.back() == ',' || trimmed.back() == ':' || trimmed.back() == '('))
    return ByteRange{s, e};
  return std::nullopt;
}

void detect_dates_ages(std::string_view text, Out& out) {
  scan(Pat::DateNum, out.index, [&](const Match& m) {
    // The range check applies when both groups took part in the match; a date in another layout
    // goes on without it.
    if (m.has(1) && m.has(2)) {
      std::uint32_t day = number_or_zero(m.group(text, 1));
      std::uint32_t month = number_or_zero(m.group(text, 2));
      bool dm = day >= 1 && day <= 31 && month >= 1 && month <= 12;
      // Accepts month-first dates only when the second number cannot be a month. 03/25 passes this
      // way, 05/04 already passed as day-first, and 31/13 fails both and is dropped.
      bool md = day >= 1 && day <= 12 && month >= 13 && month <= 31;
      if (!dm && !md) return;
    }
    if (digit_neighbours(text, m.start, m.end)) return;
    emit_date(text, out, m.start, m.end, DateKind::Numeric);
  });

  scan(Pat::DateText, out.index, [&](const Match& m) {
    std::string_view s = text.substr(m.start, m.end - m.start);
    // Treats four digits at the end as the year. The size test comes first because stepping back
    // four characters in a shorter match would leave the string.
    bool has_year = s.size() >= 4 && std::all_of(s.end() - 4, s.end(), ascii_digit);
    if (!has_year) {
      std::string w = window_before(text, m.start, 36);
      // A date without a year needs a cue. emit_date reads the same 36 bytes, so such a date comes
      // out as a birth or clinical event date and not as DATE_TEXT.
      if (!any_in(w, kBirthCues) && !any_in(w, kClinicalEventCues)) return;
    }
    emit_date(text, out, m.start, m.end, DateKind::Written);
  });

  // Remembers each accepted span so that the label pattern below does not report the same age
  // twice. A span is stored even if emit_age then refuses its value.
  std::vector<ByteRange> age_spans;
  scan(Pat::AgeNum, out.index, [&](const Match& m) {
    std::string unit = lower(m.group(text, 2));
    auto span = age_span(text, m, unit);
    if (!span) return;
    age_spans.push_back(*span);
    std::uint32_t value = number_or_zero(m.group(text, 1));
    // Units other than years are capped at 89, because 100 days or 110 months must not be graded
    // as an age over 89.
    if (!unit.empty() && unit[0] != 'a' && unit[0] != 'y') value = std::min<std::uint32_t>(value, 89);
    emit_age(out, span->first, span->second, value);
  });

  scan(Pat::AgeLabel, out.index, [&](const Match& m) {
    for (const auto& a : age_spans) {
      // Half-open ranges overlap when each starts before the other ends; ranges that merely touch
      // do not.
      if (a.first < m.end && m.start < a.second) return;
    }
    emit_age(out, m.start, m.end, number_or_zero(m.group(text, 1)));
  });
}

// ---- person names ----

void emit_name(std::string_view text, Out& out, std::size_t s, std::size_t e, PrivacySeverity sev,
               std::string_view rule, float conf) {
  // Last filter for all name rules: a candidate opening with a common word such as "Mujer" or
  // "Hospital" is dropped whatever its context.
  if (is_one_of(first_token(text.substr(s, e - s)), kNameStopwords)) return;
  out.add(s, e, rule, kHeuristic, PiiCategory::PersonName, sev, conf);
}

// Accepts a listed given name on its own, or two capitalised words even when neither is listed.
bool known_or_full(std::string_view name) {
  return is_one_of(first_token(name), kGivenNames) || token_count(name) >= 2;
}

// Runs the name rules from explicit cues, such as titles, fields and patient context, to the
// weakest one, which relies on the given-name list. Several rules may report the same person;
// resolve_overlaps later keeps one of the overlapping candidates.
void detect_names(std::string_view text, Out& out) {
  scan(Pat::TitlePrivate, out.index, [&](const Match& m) {
    std::string_view name = m.group(text, 1);
    // A title with a single capitalised word is weaker evidence than one with a fuller name, so it
    // is reported as medium.
    if (token_count(name) < 2) {
      emit_name(text, out, m.gstart(1), m.gend(1), PrivacySeverity::Medium, "NAME_TITLE_SINGLE", 0.5f);
    } else {
      emit_name(text, out, m.gstart(1), m.gend(1), PrivacySeverity::Critical, "NAME_TITLE_PRIVATE", 0.85f);
    }
  });
  scan(Pat::TitlePro, out.index, [&](const Match& m) {
    // A professional title before a cited author, as in "et al" or a year in brackets, points to
    // literature and not to someone in the record.
    if (looks_like_citation(text, m.gend(1))) return;
    emit_name(text, out, m.gstart(1), m.gend(1), PrivacySeverity::Medium, "NAME_TITLE_PROFESSIONAL", 0.6f);
  });
  scan(Pat::PatientCtx, out.index, [&](const Match& m) {
    if (!known_or_full(m.group(text, 1))) return;
    emit_name(text, out, m.gstart(1), m.gend(1), PrivacySeverity::Critical, "NAME_PATIENT_CONTEXT", 0.9f);
  });
  scan(Pat::NameField, out.index, [&](const Match& m) {
    emit_name(text, out, m.gstart(1), m.gend(1), PrivacySeverity::Critical, "NAME_FIELD", 0.9f);
  });
  scan(Pat::Called, out.index, [&](const Match& m) {
    if (known_or_full(m.group(text, 1))) {
      emit_name(text, out, m.gstart(1), m.gend(1), PrivacySeverity::Critical, "NAME_CALLED", 0.85f);
    } else {
      emit_name(text, out, m.gstart(1), m.gend(1), PrivacySeverity::Medium, "NAME_CALLED", 0.55f);
    }
  });
  // Capitalised words before a given name ("Placebo Juan Pérez", a table row run together) do not
  // hide the name: a candidate that does not open with a given name is searched again from its
  // second word on.
  Match m;
  // Written as its own loop because a rejected candidate moves the next search position back
  // inside the match.
  for (std::size_t from = 0; from < text.size() && next_match(Pat::GivenSurname, out.index, from, m);) {
    // An empty match advances by one byte, so the loop cannot stall.
    from = m.end > m.start ? m.end : m.start + 1;
    if (!is_one_of(first_token(text.substr(m.start, m.end - m.start)), kGivenNames)) {
      const std::size_t gap = text.find_first_of(" \t\f\v", m.start);
      // For "Placebo Juan Pérez" the search resumes at byte 7, just before "Juan". If there is no
      // blank inside the match, gap lies at or beyond its end (npos included), and the search
      // continues after the match.
      if (gap < m.end) from = gap;
      continue;
    }
    const std::size_t start = m.start;
    if (looks_like_citation(text, m.end)) continue;
    std::string before = window_before(text, start, 28);
    std::string_view tail = trim_trailing_ws(before);
    // The cue must end right where the name begins, apart from white space: "síndrome de" directly
    // before the name refuses it, but the same words earlier in the sentence do not.
    if (std::any_of(kEponymCues.begin(), kEponymCues.end(), [&](auto cue) { return tail.ends_with(cue); })) continue;
    // The space between the two windows keeps the last word before the name and the first word
    // after it from joining into a false cue.
    std::string context = window_before(text, start, 70) + " " + window_after(text, m.end, 70);
    if (any_in(context, kClinicalContextCues)) {
      emit_name(text, out, start, m.end, PrivacySeverity::Critical, "NAME_GIVEN_SURNAME_CLINICAL", 0.8f);
    } else {
      emit_name(text, out, start, m.end, PrivacySeverity::Medium, "NAME_GIVEN_SURNAME", 0.6f);
    }
  }
}

bool by_position(const Detection& a, const Detection& b) {
  if (a.start != b.start) return a.start < b.start;
  return a.end < b.end;
}

}  // namespace

// ---- public helpers ----

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 'A' && b <= 'Z') {
      out.push_back(static_cast<char>(b - 'A' + 'a'));
      continue;
    }
    // In UTF-8 the lead byte 0xC3 covers U+00C0 to U+00FF, and the low six bits of the next byte
    // complete the code point. For "é", C3 A9 gives 0xC0 | 0x29 = 0xE9, which folds to "e".
    if (b == 0xC3 && i + 1 < text.size() && is_continuation(static_cast<unsigned char>(text[i + 1]))) {
      unsigned cp = 0xC0u | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      char r = 0;
      switch (cp) {
        case 0xC0: case 0xC1: case 0xC2: case 0xC4: case 0xE0: case 0xE1: case 0xE2: case 0xE4: r = 'a'; break;
        case 0xC7: case 0xE7: r = 'c'; break;
        case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xE8: case 0xE9: case 0xEA: case 0xEB: r = 'e'; break;
        case 0xCC: case 0xCD: case 0xCE: case 0xCF: case 0xEC: case 0xED: case 0xEE: case 0xEF: r = 'i'; break;
        case 0xD1: case 0xF1: r = 'n'; break;
        case 0xD2: case 0xD3: case 0xD4: case 0xD6: case 0xF2: case 0xF3: case 0xF4: case 0xF6: r = 'o'; break;
        case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xF9: case 0xFA: case 0xFB: case 0xFC: r = 'u'; break;
        default: break;
      }
      // Characters without a plain letter in the switch fall through and are copied unchanged,
      // their second byte on the next pass. A folded one skips that byte here.
      if (r) {
        out.push_back(r);
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Ends at a hyphen as well as at white space, so "Ana-Belén García" gives "ana" and a compound
// given name is recognised by its first part. Text that opens with white space gives an empty
// string.
std::string first_token(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    char32_t cp = next_cp(text, j);
    if (cp == U'-' || is_white_space(cp)) break;
    i = j;
  }
  return fold(text.substr(0, i));
}

// Counts only words that begin with a capital, so particles do not add up: "Juan de la Cruz"
// counts as 2.
std::size_t token_count(std::string_view text) {
  std::size_t n = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_cp(text, i);
    if (is_white_space(cp)) {
      in_token = false;
      continue;
    }
    if (!in_token && is_uppercase(cp)) ++n;
    in_token = true;
  }
  return n;
}

bool looks_like_citation(std::string_view text, std::size_t pos) {
  std::string w = window_after(text, pos, 16);
  std::string_view s = trim_leading_ws(w);
  if (s.size() >= 5 && (s.starts_with("et al") || s.starts_with("y col"))) return true;
  if (s.starts_with("& ")) return true;
  if (s.starts_with("(")) {
    for (std::size_t k = 1; k <= 4; ++k) {
      // Text that ends within the four characters after the bracket counts as a citation, since
      // nothing contradicts a year. "(2019)" is accepted, whereas "(45 años)" fails at the space
      // after 45.
      if (k >= s.size()) return true;
      if (!ascii_digit(s[k])) return false;
    }
    return true;
  }
  return false;
}

// A digit touching either end means the match was cut out of a longer number. The edges of the
// text count as having no neighbour.
bool digit_neighbours(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && start <= text.size() && ascii_digit(text[start - 1])) return true;
  if (end < text.size() && ascii_digit(text[end])) return true;
  return false;
}

// Luhn checksum, taken from the right with every second digit doubled. For "18" the sum is 8 + 2 =
// 10, so it passes. A string without digits sums to 0 and passes too, so callers must check the
// digit count.
bool luhn(std::string_view candidate) {
  int sum = 0;
  bool dbl = false;
  for (auto it = candidate.rbegin(); it != candidate.rend(); ++it) {
    // Separators are skipped without switching dbl, so grouping does not shift which digits are
    // doubled.
    if (!ascii_digit(*it)) continue;
    int d = *it - '0';
    if (dbl) {
      d *= 2;
      // Subtracting 9 equals adding the two digits of the product: 7 doubled is 14, which becomes
      // 5.
      if (d > 9) d -= 9;
    }
    sum += d;
    dbl = !dbl;
  }
  return sum % 10 == 0;
}

// Returns a lower-cased copy of about n bytes before start. Comparing before subtracting keeps the
// offset from wrapping near the beginning of the text.
std::string window_before(std::string_view text, std::size_t start, std::size_t n) {
  start = std::min(start, text.size());
  std::size_t s = start < n ? 0 : start - n;
  while (s > 0 && is_continuation(static_cast<unsigned char>(text[s]))) --s;
  return lower(text.substr(s, start - s));
}

std::string window_after(std::string_view text, std::size_t end, std::size_t n) {
  end = std::min(end, text.size());
  // The end moves right past continuation bytes, so the window may be slightly longer than n but
  // does not cut a character in half.
  std::size_t e = std::min(text.size(), end + n);
  while (e < text.size() && is_continuation(static_cast<unsigned char>(text[e]))) ++e;
  return lower(text.substr(end, e - end));
}

std::uint32_t thousandths(float confidence) noexcept {
  float t = confidence * 1000.0f;
  // The negated comparison also catches NaN, which would pass a plain t <= 0 test and make the
  // cast undefined.
  if (!(t > 0.0f)) return 0;
  // As a float this constant rounds up to 2^32, so every value below it fits into 32 bits when the
  // fraction is cut off.
  if (t >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(t);
}

// Greedy choice: candidates are ranked by severity, confidence, length and earlier start, and each
// is kept if it collides with nothing kept before. A strong finding can therefore displace several
// weaker ones.
std::vector<Detection> resolve_overlaps(std::vector<Detection> raw) {
  std::stable_sort(raw.begin(), raw.end(), [](const Detection& a, const Detection& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    // Comparing whole thousandths instead of floats keeps the ordering consistent, even for NaN,
    // and treats tiny differences in confidence as equal.
    auto ta = thousandths(a.confidence);
    auto tb = thousandths(b.confidence);
    if (ta != tb) return ta > tb;
    auto la = a.end - a.start;
    auto lb = b.end - b.start;
    if (la != lb) return la > lb;
    return a.start < b.start;
  });
  // Kept spans never overlap each other, so ordered by start they are also ordered by end and an
  // overlap check needs only the neighbours of the candidate.
  std::map<std::size_t, std::size_t> kept_spans;
  std::vector<Detection> kept;
  for (auto& d : raw) {
    auto it = kept_spans.lower_bound(d.end);  // first kept span starting at or after d.end
    bool overlaps = false;
    if (it != kept_spans.begin()) {
      auto prev = std::prev(it);  // the kept span starting last before d.end
      // With 10-20 and 30-40 kept, the candidate 18-32 finds 30-40 as its neighbour; 40 > 18, so
      // it is dropped. The candidate 20-30 finds 10-20; 20 > 20 is false, so touching ranges are
      // both kept.
      overlaps = prev->second > d.start;
    }
    if (overlaps) continue;
    kept_spans.emplace(d.start, d.end);
    kept.push_back(std::move(d));
  }
  // Goes back from rank order to text order, which the binary search in combinations depends on.
  std::stable_sort(kept.begin(), kept.end(), by_position);
  return kept;
}

namespace {

// Every match of `p` in the sentence s..e of an indexed text, searched as a text of its own; the
// offsets given to `fn` are counted from s.
template <class F>
void scan_sentence(Pat p, const TextIndex& index, std::size_t s, std::size_t e, F&& fn) {
  Match m;
  std::size_t from = 0;
  while (from < e - s && next_match_in(p, index, s, e, from, m)) {
    fn(m);
    // Steps one byte past an empty match so that the loop always moves forward.
    from = m.end > m.start ? m.end : m.start + 1;
  }
}

// Builds one finding for each sentence that has a subject cue and at least two of five kinds of
// detail: age, date, place, locality and occupation. Age, date and bed findings come from the
// resolved list; the rest are searched here.
std::vector<Detection> combinations(const TextIndex& index, const std::vector<Detection>& resolved) {
  std::string_view text = index.text();
  std::vector<Detection> out;
  scan(Pat::Sentence, text, [&](const Match& sm) {
    std::size_t s = sm.start;
    std::size_t e = sm.end;
    Match t;
    // Without a mention of a person the details identify nobody, so the sentence is skipped before
    // the other patterns run.
    if (!next_match_in(Pat::SubjectCue, index, s, e, 0, t)) return;

    std::vector<ByteRange> spans;
    int kinds = 0;
    bool age = false, date = false, place = false;
    // The resolved list is ordered by start and free of overlaps: the detections inside the
    // sentence form one run.
    auto it = std::lower_bound(resolved.begin(), resolved.end(), s,
                               [](const Detection& d, std::size_t v) { return d.start < v; });
    for (; it != resolved.end() && it->start < e; ++it) {
      // A detection running past the end of the sentence is left out, as is one that started
      // before it, which the binary search has already passed over.
      if (it->end > e) continue;
      // Ages share the AgeOrDate category with dates, so they have to be picked out by rule before
      // the category test below.
      if (it->rule == "AGE" || it->rule == "AGE_OVER_89") {
        age = true;
        spans.emplace_back(it->start, it->end);
      } else if (it->category == PiiCategory::AgeOrDate) {
        date = true;
        spans.emplace_back(it->start, it->end);
      } else if (it->rule == "BED_ROOM") {
        place = true;
        spans.emplace_back(it->start, it->end);
      }
    }
    scan_sentence(Pat::Center, index, s, e, [&](const Match& m) {
      place = true;
      spans.emplace_back(s + m.start, s + m.end);
    });
    bool loc = false;
    scan_sentence(Pat::Locality, index, s, e, [&](const Match& m) {
      loc = true;
      // Takes only the first group, so the words that introduce the locality stay outside the
      // span. Offsets are relative to the sentence and need s added.
      spans.emplace_back(s + m.gstart(1), s + m.gend(1));
    });
    bool occ = false;
    scan_sentence(Pat::Occupation, index, s, e, [&](const Match& m) {
      occ = true;
      spans.emplace_back(s + m.start, s + m.end);
    });
    // Each kind counts once however often it occurs: two dates give 1 and no finding, a date and
    // an occupation give 2.
    kinds = int(age) + int(date) + int(place) + int(loc) + int(occ);
    if (kinds < 2) return;
    std::sort(spans.begin(), spans.end());
    // Removing duplicates this way needs the sorted order from the line above.
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    Detection d;
    d.start = spans.front().first;
    d.end = spans.front().second;
    // Sorting by start does not put the greatest end last, since the spans gathered here may
    // overlap, so the end is taken over all of them.
    for (const auto& p : spans) {
      d.start = std::min(d.start, p.first);
      d.end = std::max(d.end, p.second);
    }
    d.detector = kHeuristic;
    d.category = PiiCategory::Combination;
    // An age with a locality gives 2 kinds and a medium finding; adding an occupation makes 3,
    // which is critical.
    if (kinds == 2) {
      d.rule = "QUASI_IDENTIFIERS_2";
      d.severity = PrivacySeverity::Medium;
      d.confidence = 0.5f;
    } else {
      d.rule = "QUASI_IDENTIFIERS_3";
      d.severity = PrivacySeverity::Critical;
      d.confidence = 0.75f;
    }
    d.parts = std::move(spans);
    out.push_back(std::move(d));
  });
  return out;
}

}  // namespace

// Expects a list as resolve_overlaps returns it, ordered by start, free of overlaps and with
// offsets into this same text. Builds its own index, whereas detect_report reuses one.
std::vector<Detection> detect_combinations(std::string_view text, const std::vector<Detection>& resolved) {
  return combinations(TextIndex(text), resolved);
}

DetectReport detect_report(std::string_view input) {
  DetectReport report;
  // Declared outside the branch because text may become a view of it and is read until the end of
  // the function.
  std::string repaired;
  std::string_view text = input;
  if (!valid_utf8(input)) {
    repaired = repair_utf8_bytes(input);
    text = repaired;
    // Tells the caller that the offsets in the report count bytes of the repaired copy and not of
    // the input it passed.
    report.invalid_utf8 = true;
  }
  // Must precede the first pattern run, so that the hits read at the end belong to this call,
  // including those from the combination search.
  reset_limit_hits();
  std::vector<Detection> raw;
  TextIndex index(text);
  Out out{raw, index};
  detect_ids(text, out);
  detect_dates_ages(text, out);
  detect_names(text, out);
  auto resolved = resolve_overlaps(std::move(raw));
  auto combos = combinations(index, resolved);
  // Combinations are added after overlaps are resolved, since each covers the findings it was
  // built from and would otherwise compete with them.
  for (auto& c : combos) resolved.push_back(std::move(c));
  // The sort is stable and combinations were appended last, so a finding with the same range as a
  // combination stays ahead of it.
  std::stable_sort(resolved.begin(), resolved.end(), by_position);
  report.detections = std::move(resolved);
  report.limit_hits = limit_hits();
  return report;
}

// Convenience form that discards the invalid_utf8 flag and the limit hits; callers that need to
// know whether offsets refer to repaired text should use detect_report.
std::vector<Detection> detect(std::string_view text) { return detect_report(text).detections; }

}  // namespace privacy::detector
