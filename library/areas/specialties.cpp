/*
 * Matches typed text against a fixed table of health specialties and hands back owned copies of
 * the rows that fit. Both lookups normalise the text, then compare it with the normalised label
 * and aliases of a row, going down the table in order. The suggestion lookup ranks word-start
 * matches above inner ones, while the exact lookup wants full equality. Slugs and search terms
 * take no part in matching; they travel with the result. The table is constant once built, so the
 * calls share no changing state and need no particular order.
 */
#include "library/areas/specialties.hpp"

#include "library/textutil/textutil.hpp"

namespace library::areas::specialties {

namespace {

// The local static is built on the first call, and C++ makes that first build happen once even
// with several threads. The views inside the rows point at string literals, which live as long as
// the program.
const std::vector<Specialty>& rows() {
  // Row order is visible to callers: it orders the suggestions within a group and decides which
  // row wins an exact match. Aliases also make short forms work for exact matching: "cirugia"
  // equals an alias of cirugia-general, while other surgery rows merely begin with that word.
  static const std::vector<Specialty> kRows = {
    {"alergologia", "Alergología", {"alergia", "alergias"}, {"Hypersensitivity", "Allergy and Immunology"}},
    {"anatomia-patologica", "Anatomía patológica", {"patologia"}, {"Pathology", "Pathology, Clinical"}},
    {"anestesiologia", "Anestesiología y reanimación", {"anestesia", "anestesiologia"}, {"Anesthesia", "Anesthesiology", "Pain Management"}},
    {"angiologia", "Angiología y cirugía vascular", {"cirugia vascular", "vascular"}, {"Vascular Diseases", "Vascular Surgical Procedures"}},
    {"aparato-digestivo", "Aparato digestivo", {"digestivo", "gastroenterologia", "hepatologia"}, {"Digestive System Diseases", "Gastroenterology"}},
    {"cardiologia", "Cardiología", {"cardio", "corazon"}, {"Cardiovascular Diseases", "Heart Diseases", "Cardiology"}},
    {"cirugia-cardiovascular", "Cirugía cardiovascular", {"cirugia cardiaca"}, {"Cardiac Surgical Procedures", "Thoracic Surgery"}},
    {"cirugia-general", "Cirugía general y del aparato digestivo", {"cirugia general", "cirugia"}, {"Digestive System Surgical Procedures", "General Surgery"}},
    {"cirugia-maxilofacial", "Cirugía oral y maxilofacial", {"maxilofacial"}, {"Oral Surgical Procedures", "Surgery, Oral"}},
    {"traumatologia", "Cirugía ortopédica y traumatología", {"traumatologia", "ortopedia", "trauma"}, {"Musculoskeletal Diseases", "Orthopedic Procedures", "Orthopedics"}},
    {"cirugia-plastica", "Cirugía plástica, estética y reparadora", {"cirugia plastica", "cirugia estetica"}, {"Plastic Surgery Procedures", "Surgery, Plastic"}},
    {"cirugia-toracica", "Cirugía torácica", {}, {"Thoracic Surgical Procedures", "Thoracic Surgery"}},
    {"cuidados-paliativos", "Cuidados paliativos", {"paliativos", "medicina paliativa"}, {"Palliative Care", "Terminal Care", "Palliative Medicine"}},
    {"dermatologia", "Dermatología", {"piel", "dermatologia y venereologia"}, {"Skin Diseases", "Dermatology"}},
    {"endocrinologia", "Endocrinología y nutrición", {"endocrinologia", "endocrino", "diabetes"}, {"Endocrine System Diseases", "Diabetes Mellitus", "Endocrinology"}},
    {"enfermedades-infecciosas", "Enfermedades infecciosas", {"infecciosas", "infectologia"}, {"Communicable Diseases", "Infections", "Infectious Disease Medicine"}},
    {"enfermeria", "Enfermería", {"enfermera", "enfermero", "cuidados de enfermeria"}, {"Nursing Care", "Nursing"}},
    {"enfermeria-comunitaria", "Enfermería familiar y comunitaria", {"enfermeria comunitaria"}, {"Community Health Nursing", "Primary Care Nursing"}},
    {"farmacia-comunitaria", "Farmacia comunitaria", {"farmacia", "farmaceutico", "farmaceutica", "oficina de farmacia"}, {"Community Pharmacy Services", "Pharmaceutical Services"}},
    {"farmacia-hospitalaria", "Farmacia hospitalaria", {}, {"Pharmacy Service, Hospital", "Medication Therapy Management", "Medication Errors"}},
    {"farmacologia-clinica", "Farmacología clínica", {"farmacologia"}, {"Pharmacology, Clinical", "Drug Therapy"}},
    {"fisioterapia", "Fisioterapia", {"fisioterapeuta", "fisio"}, {"Physical Therapy Modalities", "Exercise Therapy"}},
    {"genetica", "Genética clínica", {"genetica", "genetica medica"}, {"Genetic Diseases, Inborn", "Genetics, Medical"}},
    {"geriatria", "Geriatría", {"gerontologia", "personas mayores"}, {"Geriatrics", "Frailty", "Health Services for the Aged"}},
    {"hematologia", "Hematología y hemoterapia", {"hematologia"}, {"Hematologic Diseases", "Hematology"}},
    {"inmunologia", "Inmunología", {}, {"Immune System Diseases", "Allergy and Immunology"}},
    {"logopedia", "Logopedia", {"logopeda"}, {"Speech-Language Pathology", "Language Disorders", "Speech Therapy"}},
    {"matrona", "Matrona (enfermería obstétrico-ginecológica)", {"matrona", "matron", "enfermeria obstetrica"}, {"Midwifery", "Parturition", "Breast Feeding"}},
    {"medicina-deporte", "Medicina de la educación física y el deporte", {"medicina del deporte", "medicina deportiva"}, {"Sports Medicine", "Athletic Injuries", "Exercise"}},
    {"medicina-familia", "Medicina familiar y comunitaria", {"medicina de familia", "atencion primaria", "medico de familia", "medica de familia"}, {"Primary Health Care", "Family Practice", "General Practice"}},
    {"medicina-trabajo", "Medicina del trabajo", {"salud laboral"}, {"Occupational Diseases", "Occupational Health", "Occupational Medicine"}},
    {"rehabilitacion", "Medicina física y rehabilitación", {"rehabilitacion"}, {"Rehabilitation", "Physical and Rehabilitation Medicine"}},
    {"medicina-intensiva", "Medicina intensiva", {"uci", "cuidados intensivos", "intensivista"}, {"Critical Care", "Critical Illness", "Intensive Care Units"}},
    {"medicina-interna", "Medicina interna", {"internista"}, {"Internal Medicine", "Multimorbidity", "Chronic Disease"}},
    {"medicina-nuclear", "Medicina nuclear", {}, {"Nuclear Medicine", "Radionuclide Imaging"}},
    {"medicina-preventiva", "Medicina preventiva y salud pública", {"salud publica", "preventiva", "epidemiologia"}, {"Public Health", "Preventive Medicine", "Vaccination"}},
    {"microbiologia", "Microbiología y parasitología", {"microbiologia"}, {"Microbiology", "Drug Resistance, Microbial", "Anti-Bacterial Agents"}},
    {"nefrologia", "Nefrología", {"rinon", "renal"}, {"Kidney Diseases", "Nephrology"}},
    {"neumologia", "Neumología", {"pulmon", "respiratorio", "neumo"}, {"Respiratory Tract Diseases", "Lung Diseases", "Pulmonary Medicine"}},
    {"neurocirugia", "Neurocirugía", {}, {"Neurosurgical Procedures", "Neurosurgery"}},
    {"neurofisiologia", "Neurofisiología clínica", {"neurofisiologia"}, {"Electroencephalography", "Electromyography", "Neurophysiology"}},
    {"neurologia", "Neurología", {"neuro"}, {"Nervous System Diseases", "Neurology"}},
    {"nutricion", "Nutrición humana y dietética", {"nutricion", "dietista", "nutricionista", "dietetica"}, {"Diet", "Nutrition Therapy", "Dietetics"}},
    {"ginecologia", "Obstetricia y ginecología", {"ginecologia", "obstetricia"}, {"Pregnancy Complications", "Genital Diseases, Female", "Obstetrics", "Gynecology"}},
    {"odontologia", "Odontología", {"dentista", "estomatologia", "salud bucodental"}, {"Stomatognathic Diseases", "Dentistry", "Oral Health"}},
    {"oftalmologia", "Oftalmología", {"ojos", "oculista"}, {"Eye Diseases", "Ophthalmology"}},
    {"oncologia-medica", "Oncología médica", {"oncologia", "cancer"}, {"Neoplasms", "Medical Oncology", "Antineoplastic Agents"}},
    {"oncologia-radioterapica", "Oncología radioterápica", {"radioterapia"}, {"Radiotherapy", "Radiation Oncology"}},
    {"optometria", "Óptica y optometría", {"optica", "optometrista", "optometria"}, {"Optometry", "Refractive Errors"}},
    {"otorrinolaringologia", "Otorrinolaringología", {"orl", "otorrino"}, {"Otorhinolaryngologic Diseases", "Otolaryngology"}},
    {"pediatria", "Pediatría", {"pediatra", "infancia", "pediatria y sus areas especificas"}, {"Pediatrics", "Child Health", "Infant, Newborn, Diseases"}},
    {"podologia", "Podología", {"podologo", "podologa"}, {"Foot Diseases", "Podiatry"}},
    {"psicologia-clinica", "Psicología clínica", {"psicologia", "psicologo", "psicologa"}, {"Psychotherapy", "Mental Disorders", "Psychology, Clinical"}},
    {"psiquiatria", "Psiquiatría", {"salud mental", "psiquiatra"}, {"Mental Disorders", "Psychiatry"}},
    {"radiodiagnostico", "Radiodiagnóstico", {"radiologia", "diagnostico por imagen"}, {"Diagnostic Imaging", "Radiology"}},
    {"reumatologia", "Reumatología", {"reuma"}, {"Rheumatic Diseases", "Rheumatology"}},
    {"terapia-ocupacional", "Terapia ocupacional", {"terapeuta ocupacional"}, {"Occupational Therapy"}},
    {"urgencias", "Medicina de urgencias y emergencias", {"urgencias", "emergencias", "urgenciologo"}, {"Emergency Medicine", "Emergencies", "Emergency Service, Hospital"}},
    {"urologia", "Urología", {}, {"Urologic Diseases", "Urology"}},
  };
  return kRows;
}

// The normalised label and aliases of a row.
std::vector<std::string> candidates(const Specialty& row) {
  // The label goes in first, so the list has at least one entry even for a row without aliases,
  // such as urologia.
  std::vector<std::string> out{textutil::normalize(row.label)};
  // Aliases pass through the same normalisation as the query, so the two sides stay comparable
  // even if a new alias is entered with a capital or an accent.
  for (auto alias : row.aliases) out.push_back(textutil::normalize(alias));
  return out;
}

// Tests the whole candidate first, then the text after each space. With "cuidados intensivos" and
// "inten", the space is at 8 and the rest from 9, "intensivos", starts with the query. The query
// may hold spaces too: "de familia" is found at the second word of "medico de familia".
bool begins_with_query(const std::string& candidate, const std::string& query) {
  if (candidate.starts_with(query)) return true;
  // The search resumes at at + 1 to step past the space just handled; resuming at the same
  // position would find it again and loop for ever.
  for (std::size_t at = candidate.find(' '); at != std::string::npos; at = candidate.find(' ', at + 1)) {
    // A view avoids copying the tail. If the space is the last character, at + 1 equals the size,
    // which substr accepts and turns into an empty view.
    if (std::string_view(candidate).substr(at + 1).starts_with(query)) return true;
  }
  return false;
}

}  // namespace

// The span borrows the static vector, so it stays valid until the program ends and costs no copy.
std::span<const Specialty> table() { return rows(); }

// Copies the views into owning strings, so the result does not depend on the table. Aliases are
// left out because they serve matching alone.
SpecialtySuggestion suggestion(const Specialty& row) {
  SpecialtySuggestion s{std::string(row.slug), std::string(row.label), {}};
  // emplace_back builds the string from the view; push_back would not compile, as that conversion
  // is explicit.
  for (auto term : row.search_terms) s.search_terms.emplace_back(term);
  return s;
}

// Walks the table once and sorts the rows into two lists, so a row appears at most once however
// many of its names match. No match gives an empty list, not an error.
std::vector<SpecialtySuggestion> suggest(const std::optional<std::string>& query) {
  // A missing query becomes empty text and so follows the same path as a blank one.
  const std::string q = textutil::normalize(query.value_or(""));
  std::vector<SpecialtySuggestion> prefix;
  std::vector<SpecialtySuggestion> inside;
  for (const auto& row : rows()) {
    // An empty query is a prefix of any string, so the tests below would accept every row as well;
    // this branch reaches that result without normalising the table.
    if (q.empty()) {
      prefix.push_back(suggestion(row));
      continue;
    }
    // The normalised names are not cached: a query with text in it normalises the whole table
    // again.
    const auto cands = candidates(row);
    bool starts = false;
    bool contains = false;
    // The flags gather over all names of the row, so one name that starts with the query is enough
    // to lift the row into the first group.
    for (const auto& c : cands) {
      starts = starts || begins_with_query(c, q);
      contains = contains || c.find(q) != std::string::npos;
    }
    // A name that starts with the query also contains it, so this test has to come first.
    // "tensivos" is merely inside "cuidados intensivos" and lands in the second list.
    if (starts) {
      prefix.push_back(suggestion(row));
    } else if (contains) {
      inside.push_back(suggestion(row));
    }
  }
  // Typing "terapia" therefore offers terapia-ocupacional before fisioterapia, although its row
  // comes much later in the table.
  prefix.insert(prefix.end(), inside.begin(), inside.end());
  return prefix;
}

// Compares complete names, so part of a label or alias is not enough. If two rows share a name,
// the earlier one is returned.
std::optional<SpecialtySuggestion> exact(std::string_view text) {
  const std::string t = textutil::normalize(text);
  // Blank text names no specialty; leaving here also keeps it from equalling a name that
  // normalises to nothing.
  if (t.empty()) return std::nullopt;
  for (const auto& row : rows()) {
    for (const auto& c : candidates(row)) {
      if (c == t) return suggestion(row);
    }
  }
  return std::nullopt;
}

}  // namespace library::areas::specialties
