// Structured answers: extraction from fences, schema faults without answer text, the closed set
// of cited sources and the reduced schema for providers.
#include "ai/validate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace validate_test {

namespace {

using nlohmann::json;
using namespace ai::validate;
using contracts::ErrorCode;

// Repeated here in full, so a change of wording in extract_json makes RefusedForms fail.
constexpr std::string_view kNotJson = "La respuesta del proveedor no es JSON válido.";

// Pins how forgiving the fence handling is: the label may be json, JSON or absent, the newline
// after it is optional, a missing closing fence is tolerated, and Unicode spaces such as U+00A0
// and U+3000 are trimmed. A bare string is a valid answer, so the root need not be an object.
TEST(ExtractJson, AcceptedForms) {
  const struct {
    std::string answer;
    json value;
  } cases[] = {
      {"```json\n{\"a\":1}\n```", json{{"a", 1}}},
      {"```JSON\n{\"a\":1}\n```", json{{"a", 1}}},
      {"  \n```\n[1,2]\n```  \n", json::array({1, 2})},
      {"```json\n{\"a\":1}", json{{"a", 1}}},  // no closing fence
      {"\u00a0{\"a\":null}\u3000", json{{"a", nullptr}}},
      {"```json{\"a\":1}```", json{{"a", 1}}},
      {"\"solo texto\"", json("solo texto")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto v = extract_json(c.answer);
    ASSERT_TRUE(v) << v.error().detail.value_or("");
    EXPECT_EQ(*v, c.value);
  }
}

// All of these must end in the same retryable ProviderError. Labels are matched by exact case, so
// Json stays in the text and breaks the parse. Prose on either side, a byte order mark, a repeated
// key or a second value is refused too; no usable object is picked out of the text.
TEST(ExtractJson, RefusedForms) {
  // One level over the reader's limit: 128 nested arrays must fail, while the 127 checked after
  // the loop must pass. Both are needed to fix the boundary.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const std::string answers[] = {
      "```Json\n{\"a\":1}\n```",
      "```javascript\n{\"a\":1}\n```",
      "Aquí tienes: {\"a\":1}",
      "{\"a\":1} Espero que sirva.",
      "",
      "   ",
      "```",
      deep,
      "\xEF\xBB\xBF{\"a\":1}",
      "{\"a\":1,\"a\":2}",
      "{\"a\":1}\n{\"b\":2}",
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.substr(0, 40));
    const auto v = extract_json(a);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(v.error().message, kNotJson);
    EXPECT_TRUE(v.error().retryable);
    EXPECT_EQ(v.error().recovery.value_or(""),
              "Vuelve a intentarlo. Si se repite, sigue sin conexión: las plantillas y reglas de Lumivale siguen "
              "disponibles.");
    // Looks for the position that extract_json appends when the reader reports a nonzero line. The
    // empty answer is expected to have one too.
    EXPECT_NE(v.error().detail.value_or("").find("line"), std::string::npos) << v.error().detail.value_or("");
  }
  // 127 levels are fine.
  EXPECT_TRUE(extract_json(std::string(127, '[') + std::string(127, ']')));
}

// Each answer stops the reader for a different reason: a repeated key, a comma with nothing after
// it, a byte that is not UTF-8, and a broken literal. The words searched for are planted in them,
// so a reader message that begins to quote its input outside backticks fails here.
TEST(ExtractJson, DetailNeverQuotesTheAnswer) {
  for (const std::string answer : {"{\"secreto_paciente\":1,\"secreto_paciente\":2}", "{\"x\": \"Juan Pérez\" ,}",
                                   "[\"Juan\xff Pérez\"]", "{\"x\":tru_Juan}"}) {
    const auto v = extract_json(answer);
    ASSERT_FALSE(v);
    const auto detail = v.error().detail.value_or("");
    EXPECT_EQ(detail.find("secreto"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("Juan"), std::string::npos) << detail;
  }
}

// The limits are small so that short values cross them: title takes 2 to 5 characters and items at
// most 2 integers. kind may be left out because it is not in required.
const json kSchema = json::parse(R"({
  "type": "object",
  "required": ["title", "items"],
  "additionalProperties": false,
  "properties": {
    "title": {"type": "string", "minLength": 2, "maxLength": 5},
    "items": {"type": "array", "maxItems": 2, "items": {"type": "integer"}},
    "kind": {"enum": ["a", "b"]}
  }
})");

TEST(ValidateSchema, Passes) {
  EXPECT_TRUE(validate_schema(kSchema, json::parse(R"({"title":"hola","items":[1,2],"kind":"a"})")));
}

// Compares the whole detail, which fixes the order as well as the wording: the innermost fault
// comes first. For items [1,"x"] that gives /items/1, then /items, then the root.
TEST(ValidateSchema, FaultsArePointersAndKinds) {
  const struct {
    const char* name;
    json instance;
    std::string detail;
  } cases[] = {
      {"root type", json::array(), "(raíz): el valor no es del tipo esperado"},
      {"missing required", json::parse(R"({"title":"hola"})"), "(raíz): falta un campo obligatorio"},
      {"too long", json::parse(R"({"title":"demasiado","items":[]})"),
       "/title: el texto es más largo de lo permitido; (raíz): un campo no es válido"},
      {"nested item", json::parse(R"({"title":"ok","items":[1,"x"]})"),
       "/items/1: el valor no es del tipo esperado; /items: un elemento de la lista no es válido; (raíz): un campo no "
       "es válido"},
      {"not one of the listed values", json::parse(R"({"title":"ok","items":[],"kind":"c"})"),
       "/kind: el valor no es uno de los admitidos; (raíz): un campo no es válido"},
      {"a field the schema does not have", json::parse(R"({"title":"ok","items":[],"otro":1})"),
       "(raíz): trae un campo que el formato no prevé"},
      {"zero counts in length", json{{"title", std::string("abcd\0e", 6)}, {"items", json::array()}},
       "/title: el texto es más largo de lo permitido; (raíz): un campo no es válido"},
  };
  // The zero case holds six characters against a maxLength of 5. Measured only up to U+0000 it
  // would be four long and pass, so it fails as expected only if replace_zeros has done its work.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = validate_schema(kSchema, c.instance);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(r.error().message, "La respuesta del proveedor no cumple el formato esperado y se ha descartado.");
    EXPECT_TRUE(r.error().retryable);
    EXPECT_EQ(r.error().detail.value_or(""), c.detail);
  }
}

// Seven properties fail, two more than the detail may list. Each value starts with the planted
// name, so the last search shows whether a value got into the text.
TEST(ValidateSchema, AtMostFiveFaultsAndNoAnswerValues) {
  json schema = {{"type", "object"}, {"properties", json::object()}};
  json instance = json::object();
  for (const char* k : {"a", "b", "c", "d", "e", "f", "g"}) {
    schema["properties"][k] = {{"type", "integer"}};
    instance[k] = std::string("Juan Pérez ") + k;
  }
  const auto r = validate_schema(schema, instance);
  ASSERT_FALSE(r);
  const auto detail = r.error().detail.value_or("");
  // Separators plus one; no fault text contains a semicolon and a space itself, so four separators
  // mean five faults.
  std::size_t parts = 1;
  for (auto at = detail.find("; "); at != std::string::npos; at = detail.find("; ", at + 1)) ++parts;
  EXPECT_EQ(parts, 5u) << detail;
  EXPECT_EQ(detail.find("Juan"), std::string::npos);
}

TEST(ValidateSchema, KeysNeedPointerEscapes) {
  const json schema = json::parse(R"({"properties":{"a/b~c":{"type":"string"}}})");
  const auto r = validate_schema(schema, json::parse(R"({"a/b~c":1})"));
  ASSERT_FALSE(r);
  // rfind at position 0 is a starts-with test, because the fault of the enclosing object may
  // follow this one.
  EXPECT_EQ(r.error().detail.value_or("").rfind("/a~1b~0c: el valor no es del tipo esperado", 0), 0u) << r.error().detail.value_or("");
}

// A schema that valijson's parser rejects is not the provider's doing, so the code is Internal and
// a retry is not offered. Only the prefix is compared because the rest is the library's own text.
TEST(ValidateSchema, BadSchemaIsInternal) {
  const auto r = validate_schema(json::parse(R"({"type": 5})"), json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Internal);
  EXPECT_EQ(r.error().message, "Se ha producido un error interno.");
  EXPECT_EQ(r.error().detail.value_or("").rfind("esquema de salida no válido: ", 0), 0u);
  EXPECT_FALSE(r.error().retryable);
}

// Fixes what counts as a citation: the key must match exactly, null cites nothing, and a source_id
// that is not text becomes the marker without being searched. Repeats are kept.
TEST(SourceIds, Collection) {
  const std::string marker(kNonTextualMarker);
  const struct {
    const char* value;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({"source_id":null})", {}},
      {R"({"source_id":5})", {marker}},
      {R"({"source_id":{"source_id":"x"}})", {marker}},
      {R"({"source_ids":["s1",3,{"source_id":"x"}]})", {"s1", marker}},
      {R"({"source_ids":"s1"})", {}},
      {R"({"source_ids":{"source_id":"s4"}})", {"s4"}},
      {R"([{"b":[{"source_id":"s2"}]},{"a":{"source_ids":["s1","s1"]}}])", {"s2", "s1", "s1"}},
      {R"({"sourceId":"x","Source_id":"y","source_ids ":["z"]})", {}},
      {R"({"z":{"source_id":"late"},"a":{"source_id":"early"}})", {"early", "late"}},
  };
  // The last case shows the order: nlohmann::json keeps object keys sorted, so the id under a
  // comes out before the one under z, although z is written first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> out;
    collect_source_ids(json::parse(c.value), out);
    EXPECT_EQ(out, c.ids);
  }
}

// The two numbers in the detail are counted differently. Citations count one by one, so s9 twice
// gives 2, while the allowed list is reduced to distinct ids, so s1, s1, s2 gives 2 as well. For 3
// and {} in one list a single marker stands, and the count is 1.
TEST(SourceIds, ClosedSet) {
  const struct {
    const char* value;
    std::vector<std::string> allowed;
    const char* detail;  // nullptr: accepted
  } cases[] = {
      {R"({"c":[{"source_id":"s1"},{"source_id":"s9"}]})", {"s1", "s1", "s2"},
       "1 identificador(es) fuera del conjunto cerrado de 2"},
      {R"({"source_ids":["s9","s9"]})", {"s1"}, "2 identificador(es) fuera del conjunto cerrado de 1"},
      {R"({"source_id":"s1"})", {}, "1 identificador(es) fuera del conjunto cerrado de 0"},
      {R"({"source_ids":["s1",3,{}]})", {"s1"}, "1 identificador(es) fuera del conjunto cerrado de 1"},
      {R"({"texto":"sin citas"})", {}, nullptr},
      {R"({"source_ids":["s1","s2"]})", {"s2", "s1"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto r = enforce_closed_sources(json::parse(c.value), c.allowed);
    if (c.detail == nullptr) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::ProviderError);
    EXPECT_FALSE(r.error().retryable);
    EXPECT_EQ(r.error().message,
              "La respuesta citaba fuentes que no están en tu biblioteca verificada y se ha descartado.");
    EXPECT_EQ(r.error().detail.value_or(""), c.detail);
    EXPECT_EQ(r.error().recovery.value_or(""),
              "Añade y verifica la fuente en Revisión antes de citarla, o vuelve a intentarlo.");
  }
}

// Keeps names and keywords apart: title goes as a keyword but stays as a property name, and
// default survives as a name under $defs. The minItems cases mark the threshold: 1 stays, 2 goes,
// and 2.5 stays because it is not an integer.
TEST(Sanitize, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"type":"object","title":"T","additionalProperties":true,
           "properties":{"title":{"type":"string","maxLength":80}}})",
       R"({"type":"object","additionalProperties":false,"properties":{"title":{"type":"string"}}})"},
      {R"({"type":"array","minItems":1})", R"({"type":"array","minItems":1})"},
      {R"({"type":"array","minItems":2,"maxItems":4,"uniqueItems":true})", R"({"type":"array"})"},
      {R"({"type":"array","minItems":2.5})", R"({"type":"array","minItems":2.5})"},
      {R"({"type":["object","null"]})", R"({"type":["object","null"]})"},
      {R"({"properties":5})", R"({"properties":{},"additionalProperties":false})"},
      {R"({"enum":[{"title":"x","pattern":"y","k":1}]})", R"({"enum":[{"k":1}]})"},
      {R"({"$defs":{"default":{"type":"object","minProperties":1}},"$ref":"#/$defs/default"})",
       R"({"$defs":{"default":{"type":"object","additionalProperties":false}},"$ref":"#/$defs/default"})"},
      {R"({"$id":"x","$schema":"y","default":1,"examples":[],"minimum":0,"maximum":1,"exclusiveMinimum":0,
           "exclusiveMaximum":1,"multipleOf":2,"pattern":"a","minLength":1,"maxProperties":3,"format":"date",
           "description":"d","required":["a"]})",
       R"({"format":"date","description":"d","required":["a"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_for_structured_output(json::parse(c.in)), json::parse(c.out));
  }
}

// Output schemas stay free of the keywords checked with std::regex (its recursion per character can
// exhaust the stack on a long answer); a property that is merely called "format" is fine.
TEST(RegexKeywords, FoundOnlyInSchemaPositions) {
  const struct {
    const char* schema;
    std::vector<std::string> found;
  } cases[] = {
      {R"({"type":"object","properties":{"format":{"type":"string"},"pattern":{"enum":["pattern"]}}})", {}},
      {R"({"type":"string","pattern":"^a+$"})", {"/pattern"}},
      {R"({"properties":{"fecha":{"type":"string","format":"date"}}})", {"/properties/fecha/format"}},
      {R"({"type":"array","items":{"anyOf":[{"type":"null"},{"patternProperties":{"^x":{}}}]}})",
       {"/items/anyOf/1/patternProperties"}},
      {R"({"$defs":{"a/b":{"format":"uri"}},"const":{"pattern":"x"},"default":{"format":"y"}})", {"/$defs/a~1b/format"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(regex_keywords(json::parse(c.schema)), c.found);
  }
  // The schema alone must cause the refusal, before the long answer is matched; the Internal code
  // tells this apart from a fault of the answer.
  const auto refused = validate_schema(json::parse(R"({"type":"string","pattern":"^(a|b)*$"})"),
                                       json(std::string(200000, 'a')));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Internal);
}

}  // namespace

}  // namespace validate_test
