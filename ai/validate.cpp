/*
 * Turns a provider's text answer into checked JSON and prepares schemas for such answers.
 * extract_json strips an optional code fence and parses the rest; validate_schema runs valijson
 * over a parsed value, and enforce_closed_sources compares the ids it cites with an allowed list.
 * These steps do not call each other, so the caller chains them, parsing first. Failures come back
 * as AppError: ProviderError blames the answer, Internal the schema. The functions share only
 * constant tables and keep nothing between calls.
 */
#include "ai/validate.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "contracts/json/dialect.hpp"
#include "core/proc/text.hpp"

namespace ai::validate {
namespace {

using contracts::AppError;
using contracts::ErrorCode;
using nlohmann::json;

constexpr std::string_view kAnswerRecovery =
    "Vuelve a intentarlo. Si se repite, sigue sin conexión: las plantillas y reglas de Lumivale siguen disponibles.";
// Bounds the length of the detail: validate_schema stops after the fifth fault and drops the rest.
constexpr std::size_t kMaxSchemaFaults = 5;

// The reader's fault without the scalar it may quote (a key or a string of the answer).
std::string fault_without_quotes(const contracts::json::JsonError& err) {
  std::string out;
  // Flips at each backtick, and characters are copied only while it is false. The opening backtick
  // also writes an ellipsis, so a quoted abc leaves just the pair with the ellipsis between. A
  // backtick without a partner hides the rest of the message.
  bool inside = false;
  for (const char c : err.message) {
    if (c == '`') {
      out += inside ? "`" : "`…";
      inside = !inside;
      continue;
    }
    if (!inside) out += c;
  }
  if (err.line != 0) out += fmt::format(" at line {} column {}", err.line, err.column);
  return out;
}

// valijson's fault texts, by their fixed beginning, mapped to this validator's numbering.
CheckKind kind_of(std::string_view description) {
  // The entries depend on valijson's wording: if the library changes a text, its faults fall back
  // to Unknown. The size must equal the number of entries, because a leftover one would have an
  // empty prefix, which matches every description. No prefix begins another, so their order
  // decides nothing.
  static constexpr std::array<std::pair<std::string_view, CheckKind>, 34> kPrefixes = {{
      {"Object contains a property that could not be validated", CheckKind::AdditionalProperties},
      {"Failed to validate against additional properties schema", CheckKind::AdditionalProperties},
      {"Failed to validate item #", CheckKind::Items},
      {"Value type not permitted by 'type' constraint", CheckKind::Type},
      {"Elements at indexes #", CheckKind::UniqueItems},
      {"Target value and comparison value are not equal", CheckKind::Const},
      {"Failed to match expected value set by 'const'", CheckKind::Const},
      {"Missing required property", CheckKind::Required},
      {"Missing dependency", CheckKind::Dependencies},
      {"Failed to validate against dependent schema", CheckKind::Dependencies},
      {"Failed to validate against schema associated with pattern", CheckKind::PatternProperties},
      {"Failed to validate against schema associated with property name", CheckKind::Properties},
      {"Failed to validate against any schemas allowed by anyOf", CheckKind::AnyOf},
      {"Failed to validate against child schema #", CheckKind::AllOf},
      {"Failed to validate against a conditional schema", CheckKind::IfThenElse},
      {"Failed to any values against subschema in 'contains'", CheckKind::Contains},
      {"Failed to match against any enum values", CheckKind::Enum},
      {"String should be a valid", CheckKind::Format},
      {"Array contains more items than allowed by items", CheckKind::AdditionalItems},
      {"Cannot validate item #", CheckKind::AdditionalItems},
      {"Expected number less than", CheckKind::Maximum},
      {"Array should contain no more than", CheckKind::MaxItems},
      {"String should be no more than", CheckKind::MaxLength},
      {"Object should have no more than", CheckKind::MaxProperties},
      {"Expected number greater than", CheckKind::Minimum},
      {"Array should contain no fewer than", CheckKind::MinItems},
      {"String should be no fewer than", CheckKind::MinLength},
      {"Object should have no fewer than", CheckKind::MinProperties},
      {"Value could not be converted", CheckKind::MultipleOf},
      {"Value should be a multiple of", CheckKind::MultipleOf},
      {"Target should not validate against schema specified in 'not'", CheckKind::Not},
      {"Failed to validate against any child schemas allowed by oneOf", CheckKind::OneOf},
      {"Failed to validate against exactly one child schema", CheckKind::OneOf},
      {"Failed to match regex specified by 'pattern'", CheckKind::Pattern},
  }};
  for (const auto& [prefix, kind] : kPrefixes) {
    if (description.starts_with(prefix)) return kind;
  }
  return CheckKind::Unknown;
}

// What a failed check means, as the user reads it after the position.
std::string_view meaning(CheckKind kind) {
  // Without a default label, a compiler that checks switches over enumerations can point out a
  // kind added without a text.
  switch (kind) {
    case CheckKind::Unknown: return "no cumple el formato pedido";
    case CheckKind::AdditionalProperties: return "trae un campo que el formato no prevé";
    case CheckKind::Items: return "un elemento de la lista no es válido";
    case CheckKind::Type: return "el valor no es del tipo esperado";
    case CheckKind::UniqueItems: return "la lista repite elementos";
    case CheckKind::Const: return "el valor no es el fijado";
    case CheckKind::Required: return "falta un campo obligatorio";
    case CheckKind::Dependencies: return "falta un campo que otro exige";
    case CheckKind::PatternProperties: return "un campo no es válido";
    case CheckKind::Properties: return "un campo no es válido";
    case CheckKind::AnyOf: return "no tiene ninguna de las formas admitidas";
    case CheckKind::AllOf: return "no cumple todas las condiciones";
    case CheckKind::IfThenElse: return "no cumple una condición";
    case CheckKind::Contains: return "la lista no contiene ningún elemento válido";
    case CheckKind::Enum: return "el valor no es uno de los admitidos";
    case CheckKind::Format: return "el texto no tiene el formato esperado";
    case CheckKind::AdditionalItems: return "la lista tiene más elementos de los previstos";
    case CheckKind::Maximum: return "el número es mayor de lo permitido";
    case CheckKind::MaxItems: return "la lista tiene más elementos de los permitidos";
    case CheckKind::MaxLength: return "el texto es más largo de lo permitido";
    case CheckKind::MaxProperties: return "tiene más campos de los permitidos";
    case CheckKind::Minimum: return "el número es menor de lo permitido";
    case CheckKind::MinItems: return "la lista tiene menos elementos de los necesarios";
    case CheckKind::MinLength: return "el texto es más corto de lo necesario";
    case CheckKind::MinProperties: return "tiene menos campos de los necesarios";
    case CheckKind::MultipleOf: return "el número no es un múltiplo válido";
    case CheckKind::Not: return "tiene una forma no admitida";
    case CheckKind::OneOf: return "no tiene exactamente una de las formas admitidas";
    case CheckKind::Pattern: return "el texto no sigue el patrón esperado";
  }
  return "no cumple el formato pedido";
}

// valijson's context ("<root>", then "[name]" or "[index]") as a JSON pointer (RFC 6901).
std::string pointer_of(const std::vector<std::string>& context) {
  std::string out;
  for (std::size_t i = 0; i < context.size(); ++i) {
    std::string_view part = context[i];
    // The root adds no token, so a fault there gives an empty pointer, which validate_schema
    // prints as (raíz). The context <root>, [items], [1] becomes /items/1.
    if (i == 0 && part == "<root>") continue;
    if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
    out += '/';
    for (const char c : part) {
      if (c == '~') {
        out += "~0";
      } else if (c == '/') {
        out += "~1";
      } else {
        out += c;
      }
    }
  }
  return out;
}

// valijson measures strings up to their first U+0000; a noncharacter of one code point stands in
// for each zero so that lengths count the whole text. Applied alike to schema and answer.
constexpr std::string_view kZeroStandIn = "\xEF\xB7\x90";  // U+FDD0

void replace_zeros(json& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    if (s.find('\0') == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + 8);
    for (const char c : s) {
      if (c == '\0') {
        out += kZeroStandIn;
      } else {
        out += c;
      }
    }
    s = std::move(out);
  } else if (v.is_array()) {
    for (auto& e : v) replace_zeros(e);
  } else if (v.is_object()) {
    // Object keys cannot be changed in place, so a new object is needed when a key holds a zero.
    // The first loop converts the values and looks for such a key; the second moves the converted
    // values under the new names.
    json rebuilt = json::object();
    bool renamed = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
      replace_zeros(it.value());
      if (it.key().find('\0') != std::string::npos) renamed = true;
    }
    if (!renamed) return;
    for (auto it = v.begin(); it != v.end(); ++it) {
      json key = it.key();
      replace_zeros(key);
      rebuilt[key.get<std::string>()] = std::move(it.value());
    }
    v = std::move(rebuilt);
  }
}

// Lets validate_schema skip copying both documents when neither holds a zero. Keys are checked
// too, since replace_zeros changes them as well.
bool has_zero(const json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (v.is_array()) return std::any_of(v.begin(), v.end(), has_zero);
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key().find('\0') != std::string::npos || has_zero(it.value())) return true;
    }
  }
  return false;
}

// Goes depth first, in array order and in the sorted key order of nlohmann::json. Repeats are
// kept, which enforce_closed_sources relies on to count each citation.
void collect(const json& value, std::vector<std::string>& out) {
  if (value.is_array()) {
    for (const auto& e : value) collect(e, out);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const auto& key = it.key();
    const auto& v = it.value();
    // A source_ids that is not an array falls through to the last branch: an object is searched
    // like any other, a string or number adds nothing.
    if (key == "source_ids" && v.is_array()) {
      bool other = false;
      for (const auto& e : v) {
        if (e.is_string()) {
          out.push_back(e.get<std::string>());
        } else {
          other = true;
        }
      }
      // One marker for the whole list, however many elements are not text; those elements are not
      // searched for ids.
      if (other) out.emplace_back(kNonTextualMarker);
    } else if (key == "source_id") {
      // null is taken as no citation. Any other value that is not text leaves the marker, which
      // counts as outside the allowed set unless that set contains it.
      if (v.is_null()) continue;
      if (v.is_string()) {
        out.push_back(v.get<std::string>());
      } else {
        out.emplace_back(kNonTextualMarker);
      }
    } else {
      collect(v, out);
    }
  }
}

bool dropped_keyword(std::string_view key) {
  // minItems is absent because its value decides, and sanitize_for_structured_output tests it
  // separately. Callers must not pass property names, which may equal a keyword.
  static constexpr std::array<std::string_view, 17> kDropped = {
      "$id",       "$schema",   "title",           "default",     "examples",      "minimum",
      "maximum",   "exclusiveMinimum", "exclusiveMaximum", "multipleOf", "pattern", "minLength",
      "maxLength", "maxItems",  "uniqueItems",     "minProperties", "maxProperties"};
  return std::find(kDropped.begin(), kDropped.end(), key) != kDropped.end();
}

// Keywords whose checks run std::regex, which recurses once per character of the answer and can
// exhaust the stack on a long text: output schemas must not use them.
constexpr std::array<std::string_view, 3> kRegexKeywords = {"pattern", "patternProperties", "format"};

// Escapes one token as pointer_of does: a/b becomes a~1b. Otherwise a slash in a name would read
// as another level.
std::string pointer_token(std::string_view key) {
  std::string out;
  for (const char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Walks the schema positions only (not "enum", "const", "default", "examples", "required"), so a
// property that happens to be called "format" is no fault.
void regex_keywords_at(const json& node, const std::string& at, std::vector<std::string>& out) {
  if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i) regex_keywords_at(node[i], fmt::format("{}/{}", at, i), out);
    return;
  }
  if (!node.is_object()) return;
  // The keys inside these maps are names, so the walk goes straight to their values without
  // comparing the names with the keywords. Lists of names under dependencies add nothing, since
  // strings end the walk.
  static constexpr std::array<std::string_view, 5> kSchemaMaps = {"properties", "patternProperties", "definitions",
                                                                  "$defs", "dependencies"};
  static constexpr std::array<std::string_view, 14> kSubschemas = {
      "items", "additionalProperties", "additionalItems", "contains", "not", "if", "then", "else", "propertyNames",
      "allOf", "anyOf", "oneOf", "prefixItems", "unevaluatedProperties"};
  for (const auto& [key, value] : node.items()) {
    const std::string here = at + "/" + pointer_token(key);
    // Recorded before the walk goes on, so patternProperties is listed and its subschemas are
    // searched as well. pattern and format are in neither table, so their values are not entered.
    if (std::find(kRegexKeywords.begin(), kRegexKeywords.end(), key) != kRegexKeywords.end()) out.push_back(here);
    if (std::find(kSchemaMaps.begin(), kSchemaMaps.end(), key) != kSchemaMaps.end() && value.is_object()) {
      for (const auto& [name, sub] : value.items()) regex_keywords_at(sub, here + "/" + pointer_token(name), out);
    } else if (std::find(kSubschemas.begin(), kSubschemas.end(), key) != kSubschemas.end()) {
      regex_keywords_at(value, here, out);
    }
  }
}

}  // namespace

// Starts from the empty pointer of the root, so each result begins with a slash. validate_schema
// goes on to valijson only if the result is empty.
std::vector<std::string> regex_keywords(const nlohmann::json& schema) {
  std::vector<std::string> out;
  regex_keywords_at(schema, "", out);
  return out;
}

contracts::Result<json> extract_json(std::string_view answer) {
  std::string_view text = core::proc::trim_ws(answer);
  // A fence counts only at the very start of the trimmed answer; text before it stays and makes
  // the parse fail.
  if (text.size() >= 3 && text.starts_with("```")) {
    text.remove_prefix(3);
    if (text.size() >= 4 && (text.starts_with("json") || text.starts_with("JSON"))) text.remove_prefix(4);
    // Drops the newline after the label; the trim further down drops the one before the closing
    // fence. An answer that is only an opening fence ends up empty, and the parser refuses it.
    text = core::proc::trim_ws(text);
    if (text.size() >= 3 && text.ends_with("```")) text.remove_suffix(3);
    text = core::proc::trim_ws(text);
  }
  auto parsed = contracts::json::parse_value(text);
  if (!parsed) {
    return contracts::fail(AppError::make(ErrorCode::ProviderError, "La respuesta del proveedor no es JSON válido.")
                               .with_detail(fault_without_quotes(parsed.error()))
                               .with_recovery(std::string(kAnswerRecovery))
                               .with_retryable(true));
  }
  return std::move(*parsed);
}

contracts::Status validate_schema(const json& schema_value, const json& instance_value) {
  const json* schema_doc = &schema_value;
  const json* instance_doc = &instance_value;
  json schema_copy;
  json instance_copy;
  // A zero in either document sends both through the replacement, so that equal strings, for
  // example in enum, still compare equal and property names still match.
  if (has_zero(schema_value) || has_zero(instance_value)) {
    schema_copy = schema_value;
    instance_copy = instance_value;
    replace_zeros(schema_copy);
    replace_zeros(instance_copy);
    schema_doc = &schema_copy;
    instance_doc = &instance_copy;
  }

  // Has to come before validation, since this is what keeps valijson's std::regex checks from
  // running on the answer. Only the first pointer found is reported.
  if (auto regex = regex_keywords(schema_value); !regex.empty()) {
    return contracts::fail(AppError::internal(
        fmt::format("esquema de salida no válido: usa expresiones regulares en {}", regex.front())));
  }

  valijson::Schema schema;
  // valijson throws on a malformed schema such as {"type": 5}; the exception becomes an Internal
  // error here.
  try {
    valijson::SchemaParser parser;
    const valijson::adapters::NlohmannJsonAdapter adapter(*schema_doc);
    parser.populateSchema(adapter, schema);
  } catch (const std::exception& e) {
    return contracts::fail(AppError::internal(fmt::format("esquema de salida no válido: {}", e.what())));
  }

  valijson::ValidationResults results;
  try {
    valijson::Validator validator;
    const valijson::adapters::NlohmannJsonAdapter target(*instance_doc);
    // Passing results makes valijson go on after a fault and collect the others; with a null
    // pointer it would stop at the first.
    if (validator.validate(schema, target, &results)) return {};
  } catch (const std::exception& e) {
    return contracts::fail(AppError::internal(fmt::format("esquema de salida no válido: {}", e.what())));
  }

  std::string detail;
  std::size_t kept = 0;
  valijson::ValidationResults::Error error;
  // The count is tested first, so no sixth fault is taken. Faults leave in the order they were
  // recorded, inner ones before the levels around them.
  while (kept < kMaxSchemaFaults && results.popError(error)) {
    if (kept != 0) detail += "; ";
    // Kept in a named variable because the format call below only views the string.
    const std::string at = pointer_of(error.context);
    detail += fmt::format("{}: {}", at.empty() ? std::string_view("(raíz)") : std::string_view(at),
                          meaning(kind_of(error.description)));
    ++kept;
  }
  return contracts::fail(AppError::make(ErrorCode::ProviderError,
                                        "La respuesta del proveedor no cumple el formato esperado y se ha descartado.")
                             .with_detail(std::move(detail))
                             .with_recovery(std::string(kAnswerRecovery))
                             .with_retryable(true));
}

void collect_source_ids(const json& value, std::vector<std::string>& out) { collect(value, out); }

contracts::Status enforce_closed_sources(const json& value, const std::vector<std::string>& allowed) {
  // A set, so repeats in allowed do not raise the total given in the detail.
  const std::set<std::string> allowed_set(allowed.begin(), allowed.end());
  std::vector<std::string> cited;
  collect(value, cited);
  // An answer without citations passes even when allowed is empty.
  if (cited.empty()) return {};
  const auto outside = std::count_if(cited.begin(), cited.end(), [&](const std::string& id) {
    return !allowed_set.contains(id);
  });
  if (outside == 0) return {};
  return contracts::fail(
      AppError::make(ErrorCode::ProviderError,
                     "La respuesta citaba fuentes que no están en tu biblioteca verificada y se ha descartado.")
          .with_detail(fmt::format("{} identificador(es) fuera del conjunto cerrado de {}", outside, allowed_set.size()))
          .with_recovery("Añade y verifica la fuente en Revisión antes de citarla, o vuelve a intentarlo.")
          .with_retryable(false));
}

// Builds a new document and leaves the input alone. Strings, numbers, booleans and null come back
// unchanged, which ends the recursion.
json sanitize_for_structured_output(const json& schema) {
  if (schema.is_array()) {
    json out = json::array();
    for (const auto& e : schema) out.push_back(sanitize_for_structured_output(e));
    return out;
  }
  if (!schema.is_object()) return schema;
  json out = json::object();
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    const auto& key = it.key();
    const auto& v = it.value();
    if (dropped_keyword(key)) continue;
    // Drops 2 or more and keeps 0 and 1. Both number kinds occur: a parsed 2 is unsigned, one
    // built from a C++ int is signed. is_number_integer is also true for unsigned values, hence
    // the exclusion. A fraction such as 2.5 meets neither part and stays.
    if (key == "minItems" && ((v.is_number_unsigned() && v.get<std::uint64_t>() >= 2) ||
                              (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 2))) {
      continue;
    }
    // The keys here are names, so only the values are treated as schemas: a property called title
    // stays, while a title keyword inside it goes. A value that is not an object becomes an empty
    // one.
    if (key == "properties" || key == "$defs" || key == "definitions") {
      json map = json::object();
      if (v.is_object()) {
        for (auto m = v.begin(); m != v.end(); ++m) map[m.key()] = sanitize_for_structured_output(m.value());
      }
      out[key] = std::move(map);
      continue;
    }
    out[key] = sanitize_for_structured_output(v);
  }
  // Done after the loop so that it overrides any additionalProperties the schema had. Either type
  // object or the presence of properties is enough; a type list such as ["object","null"] on its
  // own is not.
  const auto type = out.find("type");
  if ((type != out.end() && type->is_string() && type->get_ref<const std::string&>() == "object") ||
      out.contains("properties")) {
    out["additionalProperties"] = false;
  }
  return out;
}

}  // namespace ai::validate
