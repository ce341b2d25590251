// Internals shared by the rule families of the detector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// Where matches may begin in one text, worked out in one pass and shared by every pattern of a
// detection run: the positions where a word may begin (the byte before is no ASCII word character),
// the subset of them that may begin a number, the positions of capitals, and for the patterns that
// need one of a few words somewhere in every match, where the last of those words begins.
class TextIndex {
 public:
  explicit TextIndex(std::string_view text);
  std::string_view text() const noexcept { return text_; }
  // Whether the lists were built (texts of 4 GiB and more are searched without them).
  bool usable() const noexcept { return usable_; }
  std::span<const std::uint32_t> word_starts() const noexcept { return word_starts_; }
  std::span<const std::uint32_t> digit_starts() const noexcept { return digit_starts_; }
  // Every position of an ASCII capital or of the lead byte C3 (accented capitals among others).
  std::span<const std::uint32_t> capitals() const noexcept { return capitals_; }
  // The start of the last required word of `p`, or kUnset when the text holds none.
  std::size_t last_required(Pat p) const noexcept { return last_required_[static_cast<std::size_t>(p)]; }

 private:
  std::string_view text_;
  bool usable_ = false;
  std::vector<std::uint32_t> word_starts_;
  std::vector<std::uint32_t> digit_starts_;
  std::vector<std::uint32_t> capitals_;
  std::array<std::size_t, static_cast<std::size_t>(Pat::Count)> last_required_{};
};

// The leftmost match of `p` in `text` starting at or after `from`. Most patterns can only begin at
// a few kinds of characters (a digit, one of some letters), often only where a word begins, and
// only where the characters that follow have the shape of the pattern's opening; for those the
// engine is asked only at such positions, one position per call, which gives the very matches of a
// plain search at a fraction of its cost. A position whose search reaches the match limit is
// skipped and counted, as in a plain search.
bool next_match(Pat p, std::string_view text, std::size_t from, Match& m);
// The same, with the candidate positions read from an index of the text.
bool next_match(Pat p, const TextIndex& index, std::size_t from, Match& m);

// The leftmost match of `p` in the part [s, e) of an indexed text, searched as a text of its own,
// starting at or after `from` (counted from s). Offsets in `m` are counted from s too.
bool next_match_in(Pat p, const TextIndex& index, std::size_t s, std::size_t e, std::size_t from, Match& m);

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

template <class F>
void scan(Pat p, const TextIndex& index, F&& fn) {
  Match m;
  std::size_t from = 0;
  std::string_view text = index.text();
  while (from < text.size() && next_match(p, index, from, m)) {
    fn(m);
    from = m.end > m.start ? m.end : m.start + 1;
  }
}

// Whether `next_match` may pass over impossible starting positions (on by default). Turning it off
// gives the plain searches; it is kept for the check that both ways find the same. Per thread.
void set_start_filters(bool on) noexcept;
bool start_filters() noexcept;

}  // namespace privacy::detector
