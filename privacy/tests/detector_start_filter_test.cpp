// The detector asks the engine only at positions where a match may begin. These checks run the same
// texts with and without that filtering and require the very same matches and detections.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "privacy/detector.hpp"
#include "privacy/detector_rules.hpp"

namespace detector_start_filter_test {

using namespace privacy::detector;

namespace {

// Pieces of clinical prose, identifiers of every family, look-alikes and characters that the
// engine treats specially under Unicode rules: digits of other scripts, the long s and the Kelvin
// sign (which match "s" and "k" without regard to case), a no-break space, accented capitals.
const std::vector<std::string> kPieces = {
    "La paciente refiere dolor torácico desde hace tres días.",
    "El ensayo incluyó 300 pacientes con insuficiencia cardíaca (Smith et al., 2019).",
    "Varón de 67 años, vecino de Villanueva del Río, ingresó el 3 de marzo de 2021.",
    "Contacto del servicio: Tel. 612 345 678 o consultas@hospital-ejemplo.es.",
    "Paciente Juan García López, DNI 12345678Z, NHC: 1234567, cama 12B.",
    "Fecha de nacimiento: 03/04/1950; tarjeta sanitaria BBBB 123456 789012.",
    "NIE X1234567L y X-1234567-T",
    "12.345.678-Z",
    "nº de historia clínica 00123456",
    "Nº de episodio: 2023-445566, nº de petición 778899",
    "colegiado nº 282812345",
    "habitación 214, box 3",
    "tarjeta sanitaria individual: ABCD 123456 789012",
    "SIP 12345678, N.A.S.S. 28/12345678/90",
    "CIP MRTN123456789012",
    "SSN 123-45-6789",
    "IBAN ES91 2100 0418 4502 0005 1332",
    "pasaporte nº AB1234567",
    "matrícula 1234 BCD del coche",
    "tarjeta visa 4539 1488 0343 6467",
    "+34 612 345 678, 0034 91 123 45 67",
    "llamar al 912345678 o al 91 234 56 78",
    "(555) 123-4567 y 555.123.4567",
    "calle Mayor 5, 3º B",
    "c/ de la Paz, 12",
    "Avda. de América nº 45 bis",
    "221 Baker Street, Apt 4",
    "C.P. 28001, código postal 08001, zip 90210",
    "el 15/07/2022 y el 2022-07-15",
    "nacido el 5 de enero de 1948",
    "March 3, 2020 y el 4 de abril",
    "de 45 años de edad, 3 meses de seguimiento",
    "12 y/o 30 years old",
    "edad: 77, age 81",
    "niña de 7 años, con 90 años",
    "D. Antonio Pérez Ruiz y Dña. Carmen",
    "Sr. Martínez, Sra. López de la Fuente",
    "Dr. Ramírez et al. (2018)",
    "paciente llamada Lucía Gómez",
    "Nombre y apellidos: María José Sánchez",
    "se llama Pedro, me llamo Ana Belén Ortiz",
    "María Fernández acudió a urgencias",
    "enfermedad de Carlos Pérez",
    "Hospital Universitario La Paz",
    "natural de Alcalá de Henares, de profesión maestra",
    "٣٤٥٦٧٨٩٠ ١٢ años, ١٢/٠٣/٢٠٢٠",
    "１２３４５６７８Z y ٦١٢ ٣٤٥ ٦٧٨",
    "epiſodio 123456, hiſtoria clínica 445566",
    "ſr. Gómez, ſe llama Juan Ruiz",
    "\u212Aama 12, CAMA 7, Cama 8",
    "cama\u00a012, 3\u00a0de\u00a0mayo\u00a0de\u00a02020",
    "ÁNGEL Ñúñez, Émile Zola, Ólafur",
    "McDonald O'Brien D’Angelo",
    "abc123 x_12 _45 años a1234BCD",
    "tel:612345678;fax:+1 (212) 555-0100",
    "ISBN 978-84-123-4567-8, doi 10.1000/182",
};

const std::vector<std::string> kSeparators = {" ", "", "\n", ", ", "-", "_", "á", ". ", "1", "a", "(", "\u00a0"};

// Labels, openings and their near misses for every rule, with the separators and characters that
// the opening checks treat specially (tabs, vertical tabs, no-break and wide spaces, ordinal signs,
// accented capitals and lower-case letters, other scripts' digits, the long s and the Kelvin sign).
const std::vector<std::string> kLabelledPieces = {
    "N.H.C. 12345", "N H C: 1234567", "nhc 123456", "n historia 445566", "no de historia 12345",
    "nº historia clínica: AB-12345", "n.º historia 7788", "número de historia clínica 99887766",
    "historia clinica n 123456", "H.C. nº 556677", "HC 12345", "MRN 1234567", "medical record # 5566778",
    "chart no. 887766", "nº episodio 123456", "Nº de ingreso: 445566", "n. de petición 778899",
    "nº muestra 11223344", "volante 1234", "accession number 99887766", "encounter id 12345",
    "visit number 554433", "nº colegiado 282812345", "colegiada nº 12345", "número de colegiado: 1234",
    "cama nº 12", "cama12", "Habitación 214B", "box 3", "room 12", "bed 4A", "T.S.I. 1234567890",
    "TSI: ABCD 1234 5678 90", "CIPA MRTN 123456 7890", "C.I.P. 12345678", "SIP 12345678",
    "N.U.S.S. 28 12345678 90", "NASS 281234567890", "nº de la seguridad social 28/12345678/90",
    "nº afiliación 281234567890", "seguridad social: 12345678901", "NHS number 943 476 5919",
    "health card no. 1234567890", "insurance id 12345678", "MRTN 123456 789012", "MRTN1234567890",
    "ES9121000418450200051332", "GB29 NWBK 6016 1331 9268 19", "pasaporte AB123456", "1234-BCD",
    "1234BCD", "4111-1111-1111-1111", "4111111111111111", "91.234.56.78", "612-345-678", "91 234 567 8",
    "612 34 56 78", "555-123-4567", "(555)123-4567", "12.345.678 Z", "12345678 - Z", "12345678–Z",
    "10 Downing Street", "1600 Pennsylvania Avenue", "123456 Main Street", "5 Oak Ln.", "C.P. 28001",
    "c p: 28001", "cp28001", "codigo postal 28001", "código postal: 08001", "zip code 90210",
    "postcode 12345", "1/2/23", "2020-01-15", "12.05.2023", "1999-12-31", "3 de marzo", "12 marzo 2020",
    "March 3rd, 2021", "may 5, 2020", "september 30 2019", "3-meses", "5 days old", "4 weeks", "2 y/o",
    "30 yo", "12   años", "7\taños", "99 AÑOS", "1 día", "2 días", "edad de 45", "age: 81",
    "Señora García", "Dª. Pérez", "Dña. Ruiz", "Mrs Smith", "Miss Jones", "Doña Ana", "Don José",
    "Srta. Ñúñez", "O'Brien García", "D’Angelo Ruiz", "Ana-María Gil", "José de la Fuente Díaz",
    "Juan van der Berg", "María y José", "Úrsula Díaz", "Élodie Martin", "enfermo llamado Juan",
    "usuaria de nombre Laura", "patient named John Smith", "Fdo.: Ana López", "firmado por: Ana López",
    "signed by: John Smith", "full name: Mary Jones", "nombre completo: Ana Ruiz", "his name is Peter Pan",
    "my name is Emma Stone", "se llamaba Rosa", "Hospital Clínico Universitario Lozano Blesa",
    "vive en San Sebastián de los Reyes", "trabaja como enfermera", "occupation: nurse",
    "La paciente de 30 años trabaja como enfermera.", "Varón de 45 años, natural de Soria? ingresó el 3/5/2021!",
    "mujer de 50 años\ncama 12, Hospital General Villanueva", "niño de 7 años, residente en Burgos; habitación 214",
    "..paciente de 80 años, Residencia Santa Ana..", "?!", "\n\n", "a patient, 45 years old, from the town of Ely",
};

const std::vector<std::string> kGlue = {" ",  "",       "\t", "\v", "\u2003", "\u3000", ":", ".", "º", "°",
                                        "ª",  "\u017f", "\u212a", "É", "ñ", "٣", "0", "Z", "-", "/", "\n", "?", "!"};

// Texts glued from labelled pieces, whole or cut at a random byte (so that openings stop at every
// point), with odd characters between them.
std::vector<std::string> labelled_corpus() {
  std::vector<std::string> texts;
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> piece(0, kLabelledPieces.size() - 1);
  std::uniform_int_distribution<std::size_t> glue(0, kGlue.size() - 1);
  std::uniform_int_distribution<int> length(2, 10);
  std::uniform_int_distribution<int> coin(0, 3);
  for (const auto& p : kLabelledPieces) texts.push_back(p);
  for (int n = 0; n < 400; ++n) {
    std::string t;
    for (int k = length(rng); k > 0; --k) {
      std::string p = kLabelledPieces[piece(rng)];
      if (coin(rng) == 0) {
        std::uniform_int_distribution<std::size_t> cut(1, p.size());
        p.resize(cut(rng));
        // Keep the text valid UTF-8: drop a cut character.
        while (!p.empty() && (static_cast<unsigned char>(p.back()) & 0xC0) == 0xC0) p.pop_back();
        while (!p.empty() && !valid_utf8(p)) p.pop_back();
      }
      t += p + kGlue[glue(rng)];
    }
    texts.push_back(std::move(t));
  }
  return texts;
}

std::vector<std::string> corpus() {
  std::vector<std::string> texts(kPieces);
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<std::size_t> sep(0, kSeparators.size() - 1);
  std::uniform_int_distribution<int> length(2, 12);
  for (int n = 0; n < 300; ++n) {
    std::string t;
    for (int k = length(rng); k > 0; --k) t += kPieces[piece(rng)] + kSeparators[sep(rng)];
    texts.push_back(std::move(t));
  }
  return texts;
}

// What `f` gives with the start filters off.
template <class F>
auto unfiltered(F&& f) {
  struct Off {
    Off() { set_start_filters(false); }
    ~Off() { set_start_filters(true); }
  } off;
  return f();
}

// The spans of every match and of its groups, searched in a text or in a text's index.
template <class Subject>
std::vector<std::pair<std::size_t, std::size_t>> matches(Pat p, const Subject& subject) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  scan(p, subject, [&](const Match& m) {
    out.emplace_back(m.start, m.end);
    for (int g = 1; g < kMaxGroups; ++g) out.emplace_back(m.groups[2 * g], m.groups[2 * g + 1]);
  });
  return out;
}

// Every pattern gives the same matches filtered, filtered through the index, and plain.
void expect_same_matches(const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    TextIndex index(text);
    for (std::size_t i = 0; i < static_cast<std::size_t>(Pat::Count); ++i) {
      auto p = static_cast<Pat>(i);
      auto filtered = matches(p, text);
      auto indexed = matches(p, index);
      auto plain = unfiltered([&] { return matches(p, text); });
      ASSERT_EQ(filtered, plain) << "pattern " << i << " on «" << text << "»";
      ASSERT_EQ(indexed, plain) << "pattern " << i << " (index) on «" << text << "»";
    }
  }
}

}  // namespace

TEST(DetectorStartFilter, SameMatchesForEveryPattern) {
  ASSERT_TRUE(start_filters());
  expect_same_matches(corpus());
}

TEST(DetectorStartFilter, SameMatchesOnLabelsAndTheirNearMisses) {
  ASSERT_TRUE(start_filters());
  auto texts = labelled_corpus();
  expect_same_matches(texts);
  // The corpus reaches the label rules, not only their misses.
  std::size_t found = 0;
  for (Pat p : {Pat::Mrn, Pat::HospitalId, Pat::License, Pat::HealthCardCtx, Pat::Postcode, Pat::NameField,
                Pat::Called, Pat::TitlePrivate, Pat::GivenSurname, Pat::AgeNum, Pat::DateText}) {
    std::size_t n = 0;
    for (const auto& t : texts) scan(p, t, [&](const Match&) { ++n; });
    EXPECT_GT(n, 0u) << "pattern " << static_cast<int>(p);
    found += n;
  }
  EXPECT_GT(found, 500u);
}

TEST(DetectorStartFilter, SameDetectionsOnLabelsAndTheirNearMisses) {
  std::size_t combinations = 0;
  for (const auto& text : labelled_corpus()) {
    auto filtered = detect_report(text);
    auto plain = unfiltered([&] { return detect_report(text); });
    ASSERT_EQ(filtered.detections, plain.detections) << "«" << text << "»";
    for (const auto& d : filtered.detections) combinations += d.parts.empty() ? 0 : 1;
  }
  EXPECT_GT(combinations, 20u);  // sentences with several quasi-identifiers are reached too
}

TEST(DetectorStartFilter, IndexListsWordAndNumberStarts) {
  TextIndex index("ab 12 x3 (45) ñu _7 ٣");
  std::vector<std::uint32_t> words(index.word_starts().begin(), index.word_starts().end());
  std::vector<std::uint32_t> digits(index.digit_starts().begin(), index.digit_starts().end());
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0, 3, 6, 10, 14, 16, 18, 21}));
  EXPECT_EQ(digits, (std::vector<std::uint32_t>{3, 10, 21}));
  EXPECT_EQ(index.last_required(Pat::License), kUnset);
  TextIndex with_words("se llama Ana; colegiado 1234; de nombre Luis");
  EXPECT_EQ(with_words.last_required(Pat::License), 14u);
  EXPECT_EQ(with_words.last_required(Pat::Called), 33u);
}

TEST(DetectorStartFilter, SameDetections) {
  std::size_t total = 0;
  for (const auto& text : corpus()) {
    auto filtered = detect_report(text);
    auto plain = unfiltered([&] { return detect_report(text); });
    ASSERT_EQ(filtered.detections, plain.detections) << "«" << text << "»";
    EXPECT_EQ(filtered.limit_hits, plain.limit_hits);
    total += filtered.detections.size();
  }
  EXPECT_GT(total, 1000u);  // the corpus exercises the rules, not just empty results
}

TEST(DetectorStartFilter, GroupsBeyondThoseOfThePatternAreUnset) {
  Match m;
  ASSERT_TRUE(pat(Pat::Dni).find("12345678Z", m));
  ASSERT_TRUE(m.has(1));
  ASSERT_TRUE(m.has(2));
  // The same thread's next match, of a pattern without groups, leaves nothing of the first behind.
  ASSERT_TRUE(pat(Pat::Ssn).find("123-45-6789", m));
  EXPECT_EQ(m.start, 0u);
  EXPECT_EQ(m.end, 11u);
  for (int g = 1; g < kMaxGroups; ++g) EXPECT_FALSE(m.has(g)) << "group " << g;
}

TEST(DetectorStartFilter, IndexAgreesWithAByteByByteReading) {
  auto word = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  const std::string alphabet = std::string("aZA_09 .-(\n@`[{/:") + "\xC0\xC3\xA1\xD8\xD9\xE2\xF4\xF5\xFF\x7F\x80";
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 200u, 1000u}) {
    std::string text;
    for (std::size_t i = 0; i < len; ++i) text.push_back(alphabet[pick(rng)]);
    std::vector<std::uint32_t> words, digits, capitals;
    for (std::size_t o = 0; o < text.size(); ++o) {
      auto c = static_cast<unsigned char>(text[o]);
      if ((c >= 'A' && c <= 'Z') || c == 0xC3) capitals.push_back(static_cast<std::uint32_t>(o));
      bool starts = (o == 0 || !word(static_cast<unsigned char>(text[o - 1]))) && (word(c) || c >= 0xC0);
      if (!starts) continue;
      words.push_back(static_cast<std::uint32_t>(o));
      if ((c >= '0' && c <= '9') || (c >= 0xD9 && c <= 0xF4)) digits.push_back(static_cast<std::uint32_t>(o));
    }
    TextIndex index(text);
    EXPECT_EQ(std::vector<std::uint32_t>(index.word_starts().begin(), index.word_starts().end()), words) << len;
    EXPECT_EQ(std::vector<std::uint32_t>(index.digit_starts().begin(), index.digit_starts().end()), digits) << len;
    EXPECT_EQ(std::vector<std::uint32_t>(index.capitals().begin(), index.capitals().end()), capitals) << len;
  }
}

TEST(DetectorStartFilter, PatternsOpeningWithACaretMatchOnlyAtTheStart) {
  const std::string far = std::string(200000, 'x') + " de edad";
  struct Case {
    std::string text;
    std::size_t from;
    bool found;
  };
  const std::vector<Case> cases = {
      {" de edad", 0, true},      {"  DE  EDAD, varón", 0, true}, {"x de edad", 0, false},
      {" de edad", 1, false},     {far, 0, false},                {" de edad " + far, 0, true},
      {"\n\n de edad", 2, false},
  };
  for (const auto& c : cases) {
    Match m;
    EXPECT_EQ(pat(Pat::AgeOfAge).next(c.text, c.from, m), c.found) << c.text.substr(0, 20) << " from " << c.from;
    if (c.found) {
      EXPECT_EQ(m.start, c.from);
    }
  }
  Match m;
  EXPECT_TRUE(pat(Pat::AgeOld).find(" - old", m));
  EXPECT_FALSE(pat(Pat::AgeOld).find("y old", m));
  EXPECT_TRUE(pat(Pat::DurationTail).find(" de seguimiento", m));
  EXPECT_FALSE(pat(Pat::DurationTail).find(std::string(70000, ' ') + "x de seguimiento", m));
}

TEST(DetectorStartFilter, PartsOfAnIndexedTextMatchLikeTextsOfTheirOwn) {
  std::mt19937 rng(13);
  std::size_t found = 0;
  for (const auto& text : labelled_corpus()) {
    if (text.empty()) continue;
    TextIndex index(text);
    std::uniform_int_distribution<std::size_t> pos(0, text.size());
    for (int k = 0; k < 4; ++k) {
      std::size_t s = pos(rng);
      std::size_t e = pos(rng);
      if (s > e) std::swap(s, e);
      // Keep both ends on character boundaries.
      while (s > 0 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
      while (e < text.size() && (static_cast<unsigned char>(text[e]) & 0xC0) == 0x80) ++e;
      std::string part = text.substr(s, e - s);
      for (Pat p : {Pat::SubjectCue, Pat::Center, Pat::Locality, Pat::Occupation, Pat::Mrn, Pat::GivenSurname}) {
        std::vector<std::pair<std::size_t, std::size_t>> in_part;
        Match m;
        for (std::size_t from = 0; from < part.size() && next_match_in(p, index, s, e, from, m);
             from = m.end > m.start ? m.end : m.start + 1)
          in_part.emplace_back(m.start, m.end);
        auto alone = unfiltered([&] { return matches(p, part); });
        std::vector<std::pair<std::size_t, std::size_t>> alone_spans;
        for (std::size_t i = 0; i < alone.size(); i += kMaxGroups) alone_spans.push_back(alone[i]);
        ASSERT_EQ(in_part, alone_spans) << "pattern " << static_cast<int>(p) << " on «" << part << "»";
        found += in_part.size();
      }
    }
  }
  EXPECT_GT(found, 50u);
}

}  // namespace detector_start_filter_test
