// The detector asks the engine only at positions where a match may begin. These checks run the same
// texts with and without that filtering and require the very same matches and detections.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "privacy/detector.hpp"
#include "privacy/detector_rules.hpp"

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

struct Plain {
  Plain() { set_start_filters(false); }
  ~Plain() { set_start_filters(true); }
};

std::vector<std::pair<std::size_t, std::size_t>> matches(Pat p, std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  scan(p, text, [&](const Match& m) {
    out.emplace_back(m.start, m.end);
    for (int g = 1; g < kMaxGroups; ++g) out.emplace_back(m.groups[2 * g], m.groups[2 * g + 1]);
  });
  return out;
}

}  // namespace

TEST(DetectorStartFilter, SameMatchesForEveryPattern) {
  ASSERT_TRUE(start_filters());
  for (const auto& text : corpus()) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(Pat::Count); ++i) {
      auto p = static_cast<Pat>(i);
      auto filtered = matches(p, text);
      std::vector<std::pair<std::size_t, std::size_t>> plain;
      {
        Plain off;
        plain = matches(p, text);
      }
      ASSERT_EQ(filtered, plain) << "pattern " << i << " on «" << text << "»";
    }
  }
}

TEST(DetectorStartFilter, SameDetections) {
  std::size_t total = 0;
  for (const auto& text : corpus()) {
    auto filtered = detect_report(text);
    DetectReport plain;
    {
      Plain off;
      plain = detect_report(text);
    }
    ASSERT_EQ(filtered.detections, plain.detections) << "«" << text << "»";
    EXPECT_EQ(filtered.limit_hits, plain.limit_hits);
    total += filtered.detections.size();
  }
  EXPECT_GT(total, 1000u);  // the corpus exercises the rules, not just empty results
}
