// Internals shared by the rule families of the detector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The leftmost match of `p` in `text` starting at or after `from`. Most patterns can only begin at
// a few kinds of characters (a digit, one of some letters), often only where a word begins; for
// those the engine is asked only at such positions, one position per call, which gives the very
// matches of a plain search at a fraction of its cost. A position whose search reaches the match
// limit is skipped and counted, as in a plain search.
bool next_match(Pat p, std::string_view text, std::size_t from, Match& m);

// Every match of `p` in `text`, left to right, as `Pattern::for_each` gives them.
template <class F>
void scan(Pat p, std::string_view text, F&& fn) {
  Match m;
  std::size_t from = 0;
  while (from < text.size() && next_match(p, text, from, m)) {
    fn(m);
    from = m.end > m.start ? m.end : m.start + 1;
  }
}

// Whether `next_match` may pass over impossible starting positions (on by default). Turning it off
// gives the plain searches; it is kept for the check that both ways find the same. Per thread.
void set_start_filters(bool on) noexcept;
bool start_filters() noexcept;

}  // namespace privacy::detector
