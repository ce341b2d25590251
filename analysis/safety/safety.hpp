// Editorial safety review of a clip: whether cutting a time range out of a session (and removing
// the cuts inside it) splits off a negation, a condition, a figure or the qualification of what
// was said, or leaves a conclusion or a reference without what it rests on. Pure functions on the
// timed transcript; nothing is stored and nothing fails.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/media_records.hpp"

namespace analysis::safety {

using contracts::media::EditorialSafety;
using contracts::media::SafetyIssue;
using contracts::media::TimeRange;
using contracts::media::TranscriptSegment;

using Table = std::span<const std::string_view>;

// Expression tables, in normalised form (analysis::text::norm) and matched against folded text
// (analysis::text::fold_text). Where the first match is reported, the order is the order here.

// Negation expressions; compared one word at a time, the same words are the single negation
// words of internal cuts.
inline constexpr std::array<std::string_view, 11> kNegations = {
    "no", "nunca", "jamas", "ni", "tampoco", "ningun", "ninguna", "ninguno", "nadie", "nada", "sin"};

// Condition expressions.
inline constexpr std::array<std::string_view, 17> kConditions = {
    "si", "salvo", "excepto", "siempre que", "solo si", "solo en", "solo cuando", "a menos que", "a no ser que",
    "en caso de", "cuando", "mientras", "unicamente", "depende", "aunque", "con la excepcion", "siempre y cuando"};

// Expressions that qualify what was said before.
inline constexpr std::array<std::string_view, 20> kQualifiers = {
    "pero", "sin embargo", "aunque", "salvo", "excepto", "siempre que", "solo si", "solo en", "a menos que",
    "no obstante", "eso si", "ahora bien", "con la excepcion", "ojo", "cuidado", "esto no", "eso no", "no en todos",
    "no siempre", "la excepcion"};

// Expressions that point back to something said earlier.
inline constexpr std::array<std::string_view, 25> kReferences = {
    "esto", "eso", "este efecto", "ese efecto", "esta", "esa", "en ese caso", "en esos casos", "en ellos",
    "en ellas", "ademas", "tambien", "lo mismo", "y", "o", "es decir", "dicho", "como decia", "lo segundo",
    "el segundo", "la segunda", "otro", "otra", "lo otro", "tampoco"};

// Expressions that open a conclusion.
inline constexpr std::array<std::string_view, 16> kConclusions = {
    "por tanto", "por lo tanto", "por eso", "por ello", "asi que", "en conclusion", "en resumen", "en definitiva",
    "de ahi que", "por consiguiente", "en consecuencia", "entonces", "como resultado", "por esta razon",
    "por ese motivo", "conclusion"};

// Number words (with "mitad", "doble", "triple" also risk words).
inline constexpr std::array<std::string_view, 19> kNumberWords = {
    "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez", "veinte", "treinta",
    "cuarenta", "cincuenta", "cien", "mitad", "doble", "triple", "tercio"};

// Risk words.
inline constexpr std::array<std::string_view, 11> kRiskWords = {
    "por ciento", "de cada", "veces", "riesgo", "probabilidad", "mortalidad", "incidencia", "prevalencia", "doble",
    "triple", "mitad"};

// Relative-effect expressions.
inline constexpr std::array<std::string_view, 14> kRelativeEffects = {
    "riesgo relativo", "reduce un", "reduce el riesgo", "reduccion relativa", "el doble", "el triple", "veces mas",
    "veces menos", "por ciento menos", "por ciento mas", "menos riesgo", "mas riesgo", "hazard", "odds"};

// Absolute-data expressions.
inline constexpr std::array<std::string_view, 11> kAbsoluteData = {
    "riesgo absoluto", "reduccion absoluta", "terminos absolutos", "de cada", "puntos porcentuales",
    "intervalo de confianza", "nnt", "numero necesario", "en total", "pasa de", "pasa del"};

// Single condition words, compared one normalised word at a time for internal cuts.
inline constexpr std::array<std::string_view, 8> kConditionWords = {
    "si", "solo", "salvo", "cuando", "aunque", "excepto", "mientras", "unicamente"};

// Issue rules.
inline constexpr std::string_view kCutMidSentence = "CUT_MID_SENTENCE";
inline constexpr std::string_view kCutNegation = "CUT_NEGATION";
inline constexpr std::string_view kCutRiskEstimate = "CUT_RISK_ESTIMATE";
inline constexpr std::string_view kCutCondition = "CUT_CONDITION";
inline constexpr std::string_view kUnfinishedEnding = "UNFINISHED_ENDING";
inline constexpr std::string_view kOrphanConclusion = "ORPHAN_CONCLUSION";
inline constexpr std::string_view kOrphanReference = "ORPHAN_REFERENCE";
inline constexpr std::string_view kEmptyClip = "EMPTY_CLIP";

// Whether some expression of `table` occurs in `folded` as whole words (both padded with one
// space): "no" is found in "eso no funciona" but not in "nota".
bool contains_expr(std::string_view folded, Table table);
// The first expression of `table`, in table order, that `folded` equals or starts with followed by
// a space.
std::optional<std::string_view> starts_with_any(std::string_view folded, Table table);

// Single tests on raw text (folded here).
bool has_negation(std::string_view text);
bool has_condition(std::string_view text);
// (an ASCII digit or a number word) and ("%" or a risk word): "la mitad de los pacientes" and
// "un 30 %" are estimates, "tres pacientes" is not.
bool has_risk_estimate(std::string_view text);
std::optional<std::string_view> is_qualifier_start(std::string_view text);
std::optional<std::string_view> is_reference_start(std::string_view text);
std::optional<std::string_view> is_conclusion_start(std::string_view text);

// «text», or «its first 90 characters…» when it is longer.
std::string quote(std::string_view text);

SafetyIssue issue(std::string_view rule, std::string message, std::optional<TimeRange> range, bool blocking);

// Reviews `range` (session ns) of the transcript's segments, in order, with `cuts` removed from it.
// A word lies in a range when its midpoint (start + (end - start) / 2, truncating) is at or after
// the range start and before its end. passed is false when some issue blocks.
EditorialSafety evaluate(const std::vector<TranscriptSegment>& segments, TimeRange range,
                         const std::vector<TimeRange>& cuts);

}  // namespace analysis::safety
