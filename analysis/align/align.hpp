// Keeps a speaker's place in a script read aloud: each update takes the last words the speech
// program heard and the recording time they reach, aligns them locally against a window of the
// script around the expected place, and moves the place as far as the match allows. A plain
// in-memory object: no clock, no input or output, never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analysis::align {

enum class AlignStep {
  Follow,       // found near the expected place
  JumpBack,     // found more than 3 words behind the cursor
  JumpForward,  // found beyond the forward limit
  NoMatch,      // nothing found with enough confidence
  NoInput,      // no usable recognised word, or a script without words
};

struct AlignUpdate {
  std::uint32_t word_index = 0;  // word index of the cursor after the update
  float confidence = 0.0F;       // share of the recognised words found in the script
  AlignStep step = AlignStep::NoInput;
};

// A script token that normalises to something: its normalised text and its token number.
struct ScriptWord {
  std::string text;
  std::uint32_t token = 0;
};

class ScriptAligner {
 public:
  // Cuts the text at white space into numbered tokens; tokens that normalise to nothing keep
  // their number but get no entry in words().
  explicit ScriptAligner(std::string_view script);

  // Aligns the recognised words (in spoken order) reaching recording time `now_s` seconds.
  AlignUpdate update(const std::vector<std::string>& heard, double now_s);
  // Moves the cursor to the first entry whose token number is at least `n` (the end when none)
  // and forgets the last accepted time.
  void seek(std::uint32_t n);
  // Token number of the entry at position p, or total() past the last entry.
  std::uint32_t word_index_at(std::size_t p) const;

  const std::vector<ScriptWord>& words() const { return words_; }
  std::uint32_t total() const { return total_; }
  std::size_t cursor() const { return cursor_; }
  float rate() const { return rate_; }
  std::optional<double> last_accept() const { return last_accept_; }

 private:
  std::vector<ScriptWord> words_;
  std::uint32_t total_ = 0;
  std::size_t cursor_ = 0;
  std::optional<double> last_accept_;
  float rate_ = 2.5F;  // script words per second
};

}  // namespace analysis::align
