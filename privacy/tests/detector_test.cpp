// Tables of Spanish (and some English) sentences for each rule family of the detector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "privacy/detector.hpp"

namespace detector_test {

using namespace privacy::detector;
using contracts::privacy::PiiCategory;
using contracts::privacy::PrivacySeverity;

namespace {

std::string span(std::string_view text, std::size_t start, std::size_t end) {
  return std::string(text.substr(start, end - start));
}
std::string span(std::string_view text, const Detection& d) { return span(text, d.start, d.end); }

std::string dump(std::string_view text, const std::vector<Detection>& ds) {
  std::string s;
  for (const auto& d : ds) s += std::string(d.rule) + "[" + span(text, d) + "] ";
  return s;
}

struct Found {
  const char* text;
  const char* rule;
  const char* matched;
  PrivacySeverity severity;
};

void expect_found(const Found& c) {
  auto ds = detect(c.text);
  bool ok = false;
  for (const auto& d : ds) {
    if (d.rule == c.rule && span(c.text, d) == c.matched) {
      ok = true;
      EXPECT_EQ(d.severity, c.severity) << c.text;
    }
  }
  EXPECT_TRUE(ok) << "«" << c.text << "» expected " << c.rule << "[" << c.matched << "], got " << dump(c.text, ds);
}

// Nothing at all is found in these texts.
void expect_nothing(const char* text) {
  auto ds = detect(text);
  EXPECT_TRUE(ds.empty()) << "«" << text << "» got " << dump(text, ds);
}

// No detection with this rule (other rules may fire).
void expect_no_rule(const char* text, std::string_view rule) {
  for (const auto& d : detect(text)) EXPECT_NE(d.rule, rule) << "«" << text << "» " << span(text, d);
}

}  // namespace

TEST(Detector, IdentifiersContactsAndAddresses) {
  using S = PrivacySeverity;
  const Found cases[] = {
      {"Contacto: ana.gil@hospital.es para dudas", "EMAIL", "ana.gil@hospital.es", S::Critical},
      {"Documento 12345678Z aportado", "ES_DNI", "12345678Z", S::Critical},
      {"con 12.345.678-Z en ficha", "ES_DNI", "12.345.678-Z", S::Critical},
      {"DNI: 12345678A", "ES_DNI_ETIQUETADO", "12345678A", S::Critical},
      {"valor 12345678A", "ES_DNI_LETRA_NO_VALIDA", "12345678A", S::Medium},
      {"NIE X1234567L", "ES_NIE", "X1234567L", S::Critical},
      {"Y1234567X", "ES_NIE", "Y1234567X", S::Critical},
      {"Z1234567R", "ES_NIE", "Z1234567R", S::Critical},
      {"X1234567A", "ES_NIE_LETRA_NO_VALIDA", "X1234567A", S::Medium},
      {"NHC: 1234567", "MRN", "NHC: 1234567", S::Critical},
      {"historia clínica nº 556677", "MRN", "historia clínica nº 556677", S::Critical},
      {"episodio 20230045 abierto", "HOSPITAL_EPISODE_ID", "episodio 20230045", S::Critical},
      {"nº de colegiado 282812345", "PROFESSIONAL_LICENSE", "nº de colegiado 282812345", S::Medium},
      {"ingresado en cama 12B", "BED_ROOM", "cama 12B", S::Low},
      {"tarjeta sanitaria: BBBB 123456 789012", "HEALTH_CARD", "tarjeta sanitaria: BBBB 123456 789012", S::Critical},
      {"código BBBB123456789012 asignado", "ES_CIP", "BBBB123456789012", S::Critical},
      {"SSN 123-45-6789", "US_SSN", "123-45-6789", S::Critical},
      {"cuenta ES91 2100 0418 4502 0005 1332", "IBAN", "ES91 2100 0418 4502 0005 1332", S::Critical},
      {"pasaporte AB1234567", "PASSPORT", "pasaporte AB1234567", S::Critical},
      {"matrícula 1234 BCD", "ES_CAR_PLATE", "1234 BCD", S::Medium},
      {"Visa 4111 1111 1111 1111", "PAYMENT_CARD", "4111 1111 1111 1111", S::Critical},
      {"+34 612 345 678", "PHONE_INTL", "+34 612 345 678", S::Critical},
      {"Tel. 612 345 678", "PHONE_ES_CONTEXTO", "612 345 678", S::Critical},
      {"Hotel Central, 612 345 678", "PHONE_ES_CONTEXTO", "612 345 678", S::Critical},
      {"612 345 678", "PHONE_ES", "612 345 678", S::Critical},
      {"612345678", "PHONE_ES_SIN_FORMATO", "612345678", S::Medium},
      {"612 345 678 ext. 4", "PHONE_ES", "612 345 678", S::Critical},
      {"612 345 678 Madrid", "PHONE_ES", "612 345 678", S::Critical},
      {"(555) 123-4567", "PHONE_US", "(555) 123-4567", S::Critical},
      {"vive en Calle Mayor 5", "ADDRESS_ES", "Calle Mayor 5", S::Critical},
      {"c/ mayor 5", "ADDRESS_ES", "c/ mayor 5", S::Critical},
      {"221 Baker Street", "ADDRESS_EN", "221 Baker Street", S::Critical},
      {"CP: 28001", "POSTCODE", "CP: 28001", S::Critical},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.rule) == "POSTCODE") {
      auto ds = detect(c.text);
      ASSERT_EQ(ds.size(), 1u) << dump(c.text, ds);
      EXPECT_EQ(span(c.text, ds[0]), "CP: 28001");
      EXPECT_EQ(ds[0].severity, S::Medium);
      continue;
    }
    expect_found(c);
  }
}

TEST(Detector, IdentifierLookalikesAreNotReported) {
  for (const char* t : {"12345678 A", "X 1234567 A", "1234 BCD", "1234 ABC", "4111 1111 1111 1111",
                        "tarjeta 4111 1111 1111 1112", "+1 23 45", "612 345 678 pacientes",
                        "612 345 000 habitantes", "ref. 612 345 678", "ISBN 978 845 123", "x=612345678",
                        "612345678-9", "612 345 678 seguimiento", "calle mayor 5", "221 baker street",
                        "es12 3456 7890 1234 5678 90", "0123-45-6789", "123-45-6789-1"}) {
    expect_nothing(t);
  }
}

TEST(Detector, DatesAndAges) {
  using S = PrivacySeverity;
  const Found cases[] = {
      {"31/12/2023", "DATE", "31/12/2023", S::Low},
      {"12/31/2023", "DATE", "12/31/2023", S::Low},
      {"Fecha de nacimiento: 03/04/1950", "BIRTH_DATE", "03/04/1950", S::Critical},
      {"ingresó el 12/05/2023", "CLINICAL_EVENT_DATE", "12/05/2023", S::Medium},
      {"el 3 de marzo de 2021", "DATE_TEXT", "3 de marzo de 2021", S::Low},
      {"acudió el 3 de marzo", "CLINICAL_EVENT_DATE", "3 de marzo", S::Medium},
      {"March 3rd, 2021", "DATE_TEXT", "March 3rd, 2021", S::Low},
      {"45 años de edad", "AGE", "45 años de edad", S::Low},
      {"varón de 92 años", "AGE_OVER_89", "de 92 años", S::Medium},
      {"tiene 45 años", "AGE", "45 años", S::Low},
      {"el lactante tiene 3 meses", "AGE", "3 meses", S::Low},
      {"paciente, 45 años", "AGE", "45 años", S::Low},
      {"a 45-year-old man", "AGE", "45-year-old", S::Low},
      {"niño de 100 meses", "AGE", "de 100 meses", S::Low},
      {"95 y/o", "AGE_OVER_89", "95 y/o", S::Medium},
      {"Edad: 45", "AGE", "Edad: 45", S::Low},
      {"varón de 45 años, edad 45", "AGE", "edad 45", S::Low},
  };
  for (const auto& c : cases) expect_found(c);

  for (const char* t : {"32/01/2023", "00/05/2020", "13/13/2023", "el 3 de marzo", "paciente de 150 años",
                        "con 45 años", "tiene 3 meses", "tras 5 años de seguimiento", "hace 2 años después",
                        "paciente, 45 meses", "for 5 years"}) {
    expect_nothing(t);
  }
  expect_no_rule("una mujer con una media de 67 años", "AGE");
  // A cue further than the window before the date has no effect.
  expect_found({"ingresó aquella vez, y luego mucho más tarde: 12/05/2023", "DATE", "12/05/2023", S::Low});
}

TEST(Detector, PersonNames) {
  using S = PrivacySeverity;
  const Found cases[] = {
      {"Sra. García", "NAME_TITLE_SINGLE", "García", S::Medium},
      {"Sr. Juan Pérez", "NAME_TITLE_PRIVATE", "Juan Pérez", S::Critical},
      {"la Dra. Martínez", "NAME_TITLE_PROFESSIONAL", "Martínez", S::Medium},
      {"la paciente María", "NAME_PATIENT_CONTEXT", "María", S::Critical},
      {"el paciente Ramírez Soto", "NAME_PATIENT_CONTEXT", "Ramírez Soto", S::Critical},
      {"Nombre y apellidos: Luis Gómez", "NAME_FIELD", "Luis Gómez", S::Critical},
      {"se llama Pepe", "NAME_CALLED", "Pepe", S::Medium},
      {"se llama María", "NAME_CALLED", "María", S::Critical},
      {"se llama Pepe Ruiz", "NAME_CALLED", "Pepe Ruiz", S::Critical},
      {"Juan García", "NAME_GIVEN_SURNAME", "Juan García", S::Medium},
      {"Juan García ingresó ayer", "NAME_GIVEN_SURNAME_CLINICAL", "Juan García", S::Critical},
  };
  for (const auto& c : cases) expect_found(c);
  // Eponyms, citations, stop words and lower-case titles are not names.
  for (const char* t : {"Sra. La Fuente", "Dr. López et al.", "Dr. López (2019)", "dr. López",
                        "el paciente Diabético", "enfermedad de Carlos Jiménez", "Juan García et al.", "Pedro"}) {
    expect_nothing(t);
  }
}

// A deck is scanned as one text with one line per element: chart categories, table cells and
// bullets each begin a line, and a name there is found like a name on the first line, with its
// extent ending at the line break.
TEST(Detector, NamesAtLineStarts) {
  using S = PrivacySeverity;
  const Found cases[] = {
      // chart categories
      {"Respuesta al tratamiento\nPlacebo\nJuan Pérez García", "NAME_GIVEN_SURNAME", "Juan Pérez García", S::Medium},
      {"Placebo\nJuan Pérez García\nDosis alta", "NAME_GIVEN_SURNAME", "Juan Pérez García", S::Medium},
      {"Grupo A\r\nMaría López de la Fuente", "NAME_GIVEN_SURNAME", "María López de la Fuente", S::Medium},
      // table cells
      {"Caso\nEdad\nDiagnóstico\nLuis Gómez Ruiz\n54\nDiabetes", "NAME_GIVEN_SURNAME_CLINICAL", "Luis Gómez Ruiz",
       S::Critical},
      {"Tratamiento Control\tAna Torres Vidal", "NAME_GIVEN_SURNAME", "Ana Torres Vidal", S::Medium},
      // bullets
      {"Objetivos\n• Carmen Ruiz Soto ingresó ayer", "NAME_GIVEN_SURNAME_CLINICAL", "Carmen Ruiz Soto", S::Critical},
      {"Conclusiones\nResultado\nPedro Sánchez-Vidal", "NAME_GIVEN_SURNAME", "Pedro Sánchez-Vidal", S::Medium},
      // a capitalised word before the name on the same line
      {"Con Javier Martín Gil", "NAME_GIVEN_SURNAME", "Javier Martín Gil", S::Medium},
      // a name on the first line does not run on into the next one
      {"Juan Pérez García\nDosis Alta", "NAME_GIVEN_SURNAME", "Juan Pérez García", S::Medium},
      {"Sr. Juan Pérez\nResultados", "NAME_TITLE_PRIVATE", "Juan Pérez", S::Critical},
  };
  for (const auto& c : cases) expect_found(c);
  // Lines of capitalised words without a given name stay unreported.
  for (const char* t : {"Placebo\nDosis Alta\nGrupo Control", "Respuesta Completa\nRespuesta Parcial",
                        "enfermedad de\nCarlos Jiménez"}) {
    expect_nothing(t);
  }
}

TEST(Detector, OverlapsAndFinalOrder) {
  // The title rule and the given-name rule cover the same words: only the title rule remains.
  const char* t = "Sr. Juan Pérez";
  auto ds = detect(t);
  ASSERT_EQ(ds.size(), 1u) << dump(t, ds);
  EXPECT_EQ(ds[0].rule, "NAME_TITLE_PRIVATE");

  auto mk = [](std::size_t s, std::size_t e, PrivacySeverity sev, float c, std::string_view rule) {
    return Detection{s, e, rule, "regex", PiiCategory::Other, sev, c, {}};
  };
  using S = PrivacySeverity;
  // Severity beats confidence; equal thousandths fall to length, then start, then emission order.
  auto r = resolve_overlaps({mk(0, 10, S::Medium, 0.9f, "m"), mk(2, 6, S::Critical, 0.5f, "c")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rule, "c");
  r = resolve_overlaps({mk(0, 4, S::Low, 0.9f, "short"), mk(0, 8, S::Low, 0.9004f, "long")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rule, "long");
  r = resolve_overlaps({mk(0, 4, S::Low, 0.5f, "first"), mk(0, 4, S::Low, 0.5f, "second")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].rule, "first");
  r = resolve_overlaps({mk(5, 9, S::Low, 0.5f, "b"), mk(0, 5, S::Low, 0.5f, "a"), mk(3, 6, S::Low, 0.4f, "x")});
  ASSERT_EQ(r.size(), 2u);  // touching spans both survive, sorted by start
  EXPECT_EQ(r[0].rule, "a");
  EXPECT_EQ(r[1].rule, "b");
  EXPECT_EQ(thousandths(0.9f), thousandths(0.9004f));
  EXPECT_EQ(thousandths(0.7f), 700u);
  EXPECT_EQ(thousandths(-1.0f), 0u);
  EXPECT_EQ(thousandths(1e12f), 4294967295u);
}

TEST(Detector, QuasiIdentifierCombinations) {
  const std::string t = "Varón de 45 años, vecino de Villanueva del Río, ingresó el 3 de marzo de 2021.";
  auto ds = detect(t);
  std::vector<std::string> rules;
  for (const auto& d : ds) rules.emplace_back(d.rule);
  ASSERT_EQ(rules, (std::vector<std::string>{"AGE", "QUASI_IDENTIFIERS_3", "CLINICAL_EVENT_DATE"})) << dump(t, ds);
  const auto& c = ds[1];
  EXPECT_EQ(c.severity, PrivacySeverity::Critical);
  EXPECT_EQ(c.category, PiiCategory::Combination);
  ASSERT_EQ(c.parts.size(), 3u);
  EXPECT_EQ(span(t, c.parts[0].first, c.parts[0].second), "de 45 años");
  EXPECT_EQ(span(t, c.parts[1].first, c.parts[1].second), "Villanueva del Río");
  EXPECT_EQ(span(t, c.parts[2].first, c.parts[2].second), "3 de marzo de 2021");
  EXPECT_EQ(c.start, ds[0].start);
  EXPECT_EQ(c.end, ds[2].end);

  const std::string t2 = "La paciente de 30 años trabaja como enfermera.";
  bool two = false;
  for (const auto& d : detect(t2)) {
    if (d.rule == "QUASI_IDENTIFIERS_2") {
      two = true;
      EXPECT_EQ(d.parts.size(), 2u);
      EXPECT_EQ(d.severity, PrivacySeverity::Medium);
    }
  }
  EXPECT_TRUE(two) << dump(t2, detect(t2));

  // No subject word, two sentences, or one kind only: no combination.
  for (const char* no : {"Con 45 años, ingresó el 3 de marzo de 2021.", "Varón de 45 años. Ingresó el 3 de marzo de 2021.",
                         "Varón de 45 años y su hermano de 50 años."}) {
    for (const auto& d : detect(no)) EXPECT_NE(d.category, PiiCategory::Combination) << no;
  }
  // A bed and a named hospital are one kind (place of care).
  for (const auto& d : detect("Paciente en cama 12 del Hospital General Villanueva."))
    EXPECT_NE(d.category, PiiCategory::Combination);
}

TEST(Detector, HelpersAndWindows) {
  EXPECT_EQ(fold("ÁNGEL Núñez"), "angel nunez");
  EXPECT_EQ(fold("Øß"), "Øß");
  EXPECT_EQ(first_token("Ana-María Gil"), "ana");
  EXPECT_EQ(token_count("García de la Vega DNI"), 3u);
  EXPECT_TRUE(digit_neighbours("1612345678", 1, 10));
  EXPECT_FALSE(digit_neighbours("a612345678b", 1, 10));
  EXPECT_FALSE(digit_neighbours("\xD9\xA1" "612345678", 2, 11));  // Arabic-Indic digit one
  EXPECT_TRUE(luhn("4111 1111 1111 1111"));
  EXPECT_FALSE(luhn("4111 1111 1111 1112"));
  EXPECT_TRUE(looks_like_citation(" et al. 2020", 0));
  EXPECT_TRUE(looks_like_citation(" (2019)", 0));
  EXPECT_TRUE(looks_like_citation(" (20", 0));
  EXPECT_FALSE(looks_like_citation(" (ver", 0));
  // A window that would start inside "ñ" starts at its first byte; windows are lower-cased.
  EXPECT_EQ(window_before("ÑXab", 5, 4), "ñxab");
  EXPECT_EQ(window_after("ab ÑX", 2, 2), " ñ");
  // Offsets count bytes.
  const char* t = "Tel: ñ 612345678";
  auto ds = detect(t);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].start, 8u);
  EXPECT_TRUE(detect("").empty());
  EXPECT_EQ(detect(t), detect(t));
}

TEST(Detector, PatternTable) {
  EXPECT_EQ(pattern_count(), 41u);
  compile_all();
}

}  // namespace detector_test
