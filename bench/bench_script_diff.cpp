// The word diff of two versions of one 600,000-character script block with about 1 % of the words
// replaced, against dtl's edit script of the same tokens in the same run; target: within 2x dtl.
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <dtl/dtl.hpp>

#include "bench/timing.hpp"
#include "editorial/scripts/diff.hpp"
#include "editorial/text/chars.hpp"

namespace {

using bench::median_of;
namespace sc = editorial::scripts;

// Builds a text of exactly `characters` code points. The loop overshoots by less than one word and
// its separator, and the excess is cut at the end. The same generator state gives the same text.
std::string block_text(std::size_t characters, std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "la", "vacuna", "reduce", "el", "riesgo", "de", "hospitalización", "en", "mayores", "según", "los",
      "ensayos", "clínicos,", "aunque", "la", "protección", "disminuye", "con", "el", "tiempo.", "Además",
      "conviene", "revisar", "la", "dosis", "y", "consultar", "al", "médico", "si", "aparecen", "síntomas."};
  std::string out;
  std::size_t count = 0;
  while (count < characters) {
    // Repeated entries weight the draw: "la" is listed three times among 32 words, so it comes up
    // about three times as often as "vacuna".
    const std::string& w = words[rng() % words.size()];
    out += w;
    out += (rng() % 12 == 0) ? "\n" : " ";
    // Counts code points, not bytes, plus one for the separator: "según" adds 6 although it takes
    // 6 bytes without it.
    count += editorial::text::chars::decode(w).size() + 1;
  }
  // The cut is made on decoded text so that it cannot split a multi-byte character. It may still
  // shorten the last word.
  std::u32string cps = editorial::text::chars::decode(out);
  cps.resize(characters);
  return editorial::text::chars::encode(cps);
}

// The same text with about `share` of its words replaced by words the text does not use.
std::string edited(const std::string& text, double share, std::mt19937& rng) {
  std::string out;
  std::size_t changed = 0;
  for (auto tok : sc::word_tokens(text)) {
    const bool word = !editorial::text::chars::space(static_cast<unsigned char>(tok[0]));
    // The draw happens only for words, since `&&` stops at a whitespace token. Each word is
    // replaced independently, so a share of 0.01 changes about one in a hundred, not an exact
    // number.
    if (word && std::uniform_real_distribution<double>(0, 1)(rng) < share) {
      // The running number makes every replacement different (cambio0, cambio1), so none can match
      // another token in either text.
      out += "cambio" + std::to_string(changed++);
    } else {
      out += tok;
    }
  }
  return out;
}

// Gives each distinct token the next free number and repeats it on later sightings: "la", " ",
// "la" becomes 0, 1, 0. Both texts must go through the same `ids`, or equal words would get
// different numbers. The keys are views, so the texts must outlive the map.
std::vector<std::uint32_t> numbered(const std::vector<std::string_view>& toks,
                                    std::unordered_map<std::string_view, std::uint32_t>& ids) {
  std::vector<std::uint32_t> out;
  out.reserve(toks.size());
  for (auto t : toks) out.push_back(ids.try_emplace(t, static_cast<std::uint32_t>(ids.size())).first->second);
  return out;
}

}  // namespace

int main() {
  std::mt19937 rng(12345);
  const std::string from = block_text(600000, rng);
  const std::string to = edited(from, 0.01, rng);
  const auto ta = sc::word_tokens(from);
  const auto tb = sc::word_tokens(to);
  std::unordered_map<std::string_view, std::uint32_t> ids;
  const auto a = numbered(ta, ids);
  const auto b = numbered(tb, ids);

  std::size_t ours_edits = 0, dtl_edits = 0, segments = 0;
  const double ours_script = median_of(5, [&] {
    const auto ops = sc::edit_script(a, b);
    // Reset on each run, because the callable is timed several times and would otherwise add up.
    ours_edits = 0;
    for (auto op : ops) ours_edits += op != sc::ScriptDiffOp::Equal;
  });
  // Starts from the raw strings, so splitting into tokens and building the segments are timed too.
  const double ours_full = median_of(5, [&] { segments = sc::word_diff(from, to).size(); });
  const double theirs = median_of(5, [&] {
    dtl::Diff<std::uint32_t, std::vector<std::uint32_t>> d(a, b);
    d.compose();
    // The distance counts insertions and deletions, so one replaced word counts as 2.
    dtl_edits = static_cast<std::size_t>(d.getEditDistance());
  });
  // The full diff is set against dtl working on ready-made numbers, the stricter comparison; the
  // time of the bare edit script is only printed.
  const double ratio = ours_full / theirs;
  std::printf("bloque: 600000 caracteres, %zu y %zu piezas\n", a.size(), b.size());
  std::printf("ediciones: %zu (dtl %zu), %zu tramos\n", ours_edits, dtl_edits, segments);
  std::printf("guion de edición (mismas piezas): %.2f ms\n", ours_script * 1e3);
  std::printf("diferencia por palabras completa: %.2f ms\n", ours_full * 1e3);
  std::printf("dtl (mismas piezas): %.2f ms\n", theirs * 1e3);
  std::printf("proporción: %.2fx (objetivo <= 2x) %s\n", ratio, ratio <= 2.0 ? "OK" : "FUERA");
  const bool met = bench::report("script word diff vs dtl", ratio, 2.0);
  // Speed alone is not enough: the edit count must equal dtl's, so a faster but longer script
  // fails.
  return (met && ours_edits == dtl_edits) ? 0 : 1;
}
