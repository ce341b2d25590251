// Internals shared by the rule families of the detector.
#pragma once

#include <cstdint>

#include "privacy/pattern.hpp"

namespace privacy::detector {

// The built-in patterns, in the order in which `detect` first uses them. `EmailDomain` is an aid of
// the e-mail family (it spells the tail of the e-mail pattern) and is not one of the rule patterns.
enum class Pat : std::uint8_t {
  Email,
  Dni,
  Nie,
  Mrn,
  HospitalId,
  License,
  Bed,
  HealthCardCtx,
  Cip,
  Ssn,
  Iban,
  Passport,
  Plate,
  Card,
  PhonePrefixed,
  PhoneEs,
  PhoneUs,
  AddressEs,
  AddressEn,
  Postcode,
  DateNum,
  DateText,
  AgeNum,
  AgeOfAge,
  AgeOld,
  DurationTail,
  AgePerson,
  AgeVerb,
  AgeDe,
  AgeLabel,
  TitlePrivate,
  TitlePro,
  PatientCtx,
  NameField,
  Called,
  GivenSurname,
  Sentence,
  SubjectCue,
  Center,
  Locality,
  Occupation,
  EmailDomain,
  Count,
};

const Pattern& pat(Pat p);

}  // namespace privacy::detector
