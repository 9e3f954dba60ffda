// The API description (src/api/openapi.json, compiled in) against the route
// table, the error catalogue, the access rights and the table catalogue: a
// route without a description, a description without a route, an error or
// right that does not exist, or a member whose width differs from its table
// field fails here. tests/apidoc/walk_examples.py sends the examples to a
// real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "api/access.h"
#include "api/openapi.h"
#include "api/routes.h"
#include "datastore/catalogue.h"
#include "process/errors.h"
#include "process/json.h"

using process::Value;

namespace {

// Decoded once and kept. Text that is not JSON becomes a null Value instead of throwing here, so
// IsAnOpenApiDocument can report it.
const Value& description() {
  static const Value doc = process::jsonDecode(api::openApiText()).value_or(Value());
  return doc;
}

struct Operation {
  std::string name;  // "POST /login"
  Value op;
};

// Flattens paths and their methods into one list named like "POST /login". The method is
// upper-cased because the description keys are lower case.
std::vector<Operation> operations() {
  std::vector<Operation> ops;
  for (const auto& [path, item] : description().at("paths").asMap())
    for (const auto& [method, op] : item.asMap()) {
      std::string upper = method;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      ops.push_back({upper + " " + path, op});
    }
  return ops;
}

TEST(ApiDescription, IsAnOpenApiDocument) {
  ASSERT_TRUE(description().isMap()) << "src/api/openapi.json is not JSON";
  EXPECT_EQ(description().at("openapi").asText(), "3.1.0");
}

// Compares both ways: a routed path with no description fails, and so does a described path with
// no route.
TEST(ApiDescription, DescribesEveryRouteAndNoOther) {
  std::set<std::string> routes, described;
  for (const auto& [path, handler] : api::ROUTETABLE("")) routes.insert(path);
  for (const auto& [path, item] : description().at("paths").asMap()) described.insert(path);
  for (const std::string& r : routes) EXPECT_TRUE(described.count(r)) << r << " is routed but not described";
  for (const std::string& d : described) EXPECT_TRUE(routes.count(d)) << d << " is described but not routed";
}

// An error in "x-errors" counts as known only if its subsystem, code and description all match the
// same entry of these fifteen catalogue errors.
TEST(ApiDescription, EveryOperationNamesARightCatalogueErrorsAndAnswers) {
  const process::CatalogueError catalogue[] = {
      process::kSessionError,  process::kInvalidRequest,  process::kNotFound,        process::kAlreadyExists,
      process::kLockFailed,    process::kCreateFailed,    process::kAccessDenied,    process::kJournalEmpty,
      process::kBaseCurrencyEmpty, process::kApiInvalidDate, process::kOutOfBalance, process::kZepInvalidDate,
      process::kCounterExhausted,  process::kLockDate,    process::kExchangeRateNotFound};
  std::set<int64_t> steps;
  for (const Operation& o : operations()) {
    SCOPED_TRACE(o.name);
    EXPECT_FALSE(o.op.get("summary").asText().empty());
    EXPECT_FALSE(o.op.get("description").asText().empty());
    // "x-step" must be present and an integer, and no two operations may share one.
    EXPECT_TRUE(steps.insert(o.op.at("x-step").asInt()).second) << "x-step repeated";

    // Both right keys are optional text, but any non-empty value must be one of api::kAccessKeys.
    // "x-right" itself must still be present, even if empty.
    for (const char* key : {"x-right", "x-right-for-others"}) {
      std::string right = process::textOr(o.op.get(key));
      EXPECT_TRUE(right.empty() || std::find(std::begin(api::kAccessKeys), std::end(api::kAccessKeys), right) !=
                                       std::end(api::kAccessKeys))
          << "no access right " << right;
    }
    EXPECT_TRUE(o.op.has("x-right"));

    for (const Value& e : o.op.at("x-errors").asList()) {
      bool known = std::any_of(std::begin(catalogue), std::end(catalogue), [&](const process::CatalogueError& c) {
        return e.at("subSystem").asText() == c.subsystem && e.at("subCode").asInt() == c.code &&
               e.at("description").asText() == c.description;
      });
      EXPECT_TRUE(known) << process::jsonEncode(e) << " is not in the error catalogue";
    }

    // Every operation must describe a 400 answer and a 200 answer.
    const Value& responses = o.op.at("responses");
    EXPECT_TRUE(responses.has("400"));
    ASSERT_TRUE(responses.has("200"));
    // A JSON answer shows an example answer for each example request.
    const Value& ok = responses.at("200").at("content");
    // The expected number of answer examples is 1 without a request body. With a body it is the
    // example count of the body's media type; if there are several media types, the last one
    // iterated sets the count. A missing "examples" counts as 0.
    if (const Value* json = ok.asMap().find("application/json")) {
      size_t requests = 1;
      if (const Value* body = o.op.asMap().find("requestBody"))
        for (const auto& [media, content] : body->at("content").asMap()) requests = content.at("examples").asMap().size();
      EXPECT_EQ(json->get("examples").isMap() ? json->get("examples").asMap().size() : 0, requests);
    }
  }
}

// Walks a schema; `request` is true inside request bodies, where a text
// member backed by a table field must state the field's width.
void checkFields(const Value& schema, bool request, const std::string& where) {
  // Lists such as allOf or oneOf arrays are walked element by element.
  if (schema.isList()) {
    for (const Value& v : schema.asList()) checkFields(v, request, where);
    return;
  }
  if (!schema.isMap()) return;
  // "x-field" names a catalogue field as "TABLE.FIELD", split at the first dot.
  if (const Value* field = schema.asMap().find("x-field")) {
    const std::string& ref = field->asText();
    size_t dot = ref.find('.');
    const datastore::TableDef* table = datastore::findTable(ref.substr(0, dot));
    const datastore::FieldDef* f = table ? table->findField(ref.substr(dot + 1)) : nullptr;
    if (!f) {
      ADD_FAILURE() << where << ": " << ref << " is no field of the catalogue";
    } else {
      const std::string& type = schema.at("type").asText();
      // Catalogue type letters map to JSON types: C and D to string, L to boolean, N to integer or
      // number depending on decimals. Other letters are not checked.
      switch (f->type) {
        case 'C':
          EXPECT_EQ(type, "string") << where << " " << ref;
          if (request) {
            // A missing maxLength counts as -1, so it can never equal a field width. Only request
            // members must state the width.
            EXPECT_EQ(schema.get("maxLength").isNull() ? -1 : schema.get("maxLength").asInt(), f->width)
                << where << " " << ref << " width";
          }
          break;
        case 'N':
          EXPECT_EQ(type, f->decimals ? "number" : "integer") << where << " " << ref;
          break;
        case 'D':
          EXPECT_EQ(type, "string") << where << " " << ref;
          break;
        case 'L':
          EXPECT_EQ(type, "boolean") << where << " " << ref;
          break;
      }
    }
  }
  // Recurses into every child except "example" and "examples", whose contents are sample data
  // rather than schemas.
  for (const auto& [key, child] : schema.asMap())
    if (key != "examples" && key != "example") checkFields(child, request, where);
}

// Request bodies are checked with widths; shared components only for types.
TEST(ApiDescription, MembersBackedByATableFieldTakeItsTypeAndWidth) {
  for (const Operation& o : operations())
    if (const Value* body = o.op.asMap().find("requestBody")) checkFields(*body, true, o.name);
  checkFields(description().at("components"), false, "components");
}

}  // namespace
