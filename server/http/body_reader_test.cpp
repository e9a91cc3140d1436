#include "http/body_reader.hpp"

#include <gtest/gtest.h>

namespace skivra::server::http {
namespace {

// Lower-cases the value; refuses "BAD" the way a handler refuses a value
// that is well-typed but unacceptable.
std::optional<Response> lowered(std::string& text) {
  if (text == "BAD") return refused(1000, "not acceptable");
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::nullopt;
}

struct Inner {
  bool on = false;
  static constexpr auto fields() { return std::tuple(field("on", &Inner::on)); }
};

struct Sample {
  std::string s;
  std::optional<std::int64_t> n;
  std::optional<bool> b;
  std::optional<Json> o;
  std::optional<std::optional<std::string>> clearable;
  std::optional<std::string> name;
  std::optional<Inner> inner;
  std::optional<std::vector<Json>> list;
  std::optional<double> x;
  static constexpr auto fields() {
    return std::tuple(field("s", &Sample::s, lowered), field("n", &Sample::n),
                      field("b", &Sample::b), field("o", &Sample::o),
                      field("clearable", &Sample::clearable),
                      field("name", &Sample::name).null_refused(), field("inner", &Sample::inner),
                      field("list", &Sample::list), field("x", &Sample::x));
  }
};

// What was read, as JSON: absent members are left out, an explicit null is null.
Json summary(const Sample& sample) {
  Json out = {{"s", sample.s}};
  if (sample.n) out["n"] = *sample.n;
  if (sample.b) out["b"] = *sample.b;
  if (sample.o) out["o"] = *sample.o;
  if (sample.clearable) out["clearable"] = sample.clearable->value_or("<null>");
  if (sample.name) out["name"] = *sample.name;
  if (sample.inner) out["inner.on"] = sample.inner->on;
  if (sample.list) out["list"] = *sample.list;
  if (sample.x) out["x"] = *sample.x;
  return out;
}

TEST(BodyReader, FieldsAreReadByTypeAndPresence) {
  const struct {
    const char* body;
    const char* read;  // summary of the struct when the body is accepted
    unsigned status;   // else the refusal: HTTP status, service code and text
    int code;
    const char* msg;
  } cases[] = {
      {R"({"s":"X"})", R"({"s":"x"})", 0, 0, nullptr},
      // Optional members: absent or null give nothing; extra members are ignored.
      {R"({"s":"x","n":null,"b":null,"o":null,"name":"","inner":null,"list":null,"zz":[1]})",
       R"({"s":"x","name":""})", 0, 0, nullptr},
      {R"({"s":"x","n":-3,"b":false,"o":{"k":1},"inner":{"on":true},"list":[1,"a"]})",
       R"({"s":"x","n":-3,"b":false,"o":{"k":1},"inner.on":true,"list":[1,"a"]})", 0, 0, nullptr},
      {R"({"s":"x","n":9223372036854775807})", R"({"s":"x","n":9223372036854775807})", 0, 0,
       nullptr},
      // A number may be whole or not.
      {R"({"s":"x","x":2.5})", R"({"s":"x","x":2.5})", 0, 0, nullptr},
      {R"({"s":"x","x":-7})", R"({"s":"x","x":-7.0})", 0, 0, nullptr},
      {R"({"s":"x","x":"2.5"})", nullptr, 400, 400, R"("x" must be a number)"},
      {R"({"s":"x","x":true})", nullptr, 400, 400, R"("x" must be a number)"},
      // Missing, null and wrong types of a required member.
      {R"({})", nullptr, 400, 400, R"("s" must be a string)"},
      {R"({"s":null})", nullptr, 400, 400, R"("s" must be a string)"},
      {R"({"s":5})", nullptr, 400, 400, R"("s" must be a string)"},
      {R"({"s":["x"]})", nullptr, 400, 400, R"("s" must be a string)"},
      // Wrong types of optional members.
      {R"({"s":"x","n":1.5})", nullptr, 400, 400, R"("n" must be an integer)"},
      {R"({"s":"x","n":"1"})", nullptr, 400, 400, R"("n" must be an integer)"},
      {R"({"s":"x","n":9223372036854775808})", nullptr, 400, 400, R"("n" must be an integer)"},
      {R"({"s":"x","b":1})", nullptr, 400, 400, R"("b" must be true or false)"},
      {R"({"s":"x","o":[]})", nullptr, 400, 400, R"("o" must be an object)"},
      {R"({"s":"x","list":{}})", nullptr, 400, 400, R"("list" must be a list)"},
      // Absent, explicit null and a value are three different things here.
      {R"({"s":"x","clearable":null})", R"({"s":"x","clearable":"<null>"})", 0, 0, nullptr},
      {R"({"s":"x","clearable":"v"})", R"({"s":"x","clearable":"v"})", 0, 0, nullptr},
      {R"({"s":"x","clearable":false})", nullptr, 400, 400, R"("clearable" must be a string)"},
      // May be left out, but not sent as null.
      {R"({"s":"x","name":null})", nullptr, 400, 400, R"("name" must be a string)"},
      // A nested object names its members through the outer one.
      {R"({"s":"x","inner":5})", nullptr, 400, 400, R"("inner" must be an object)"},
      {R"({"s":"x","inner":{}})", nullptr, 400, 400, R"("inner.on" must be true or false)"},
      {R"({"s":"x","inner":{"on":"yes"}})", nullptr, 400, 400,
       R"("inner.on" must be true or false)"},
      // A check refuses with its own reply, in field order: before later fields are looked at.
      {R"({"s":"BAD","b":"x"})", nullptr, 200, 1000, "not acceptable"},
      {R"({"s":7,"b":"x"})", nullptr, 400, 400, R"("s" must be a string)"},
      {R"({"s":"x","b":"x","o":1})", nullptr, 400, 400, R"("b" must be true or false)"},
      // The body itself.
      {R"([{"s":"x"}])", nullptr, 400, 400, "the body must be a JSON object"},
      {R"({"s":"x")", nullptr, 400, 400, "the body is not valid JSON"},
      {R"({"s":"x","s":"y"})", nullptr, 400, 400, "the body repeats a key"},
      {"", nullptr, 400, 400, "the body is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto read = read_body<Sample>(c.body);
    if (c.read != nullptr) {
      ASSERT_TRUE(read) << read.error().body;
      EXPECT_EQ(summary(*read), Json::parse(c.read));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().status, c.status);
      const Json reply = Json::parse(read.error().body);
      EXPECT_EQ(reply["code"], c.code);
      EXPECT_EQ(reply["msg"], c.msg);
    }
  }
}

TEST(BodyReader, AnEmptyBodyIsAnEmptyObjectOnlyWhereAllowed) {
  EXPECT_TRUE(read_body<NoFields>("", EmptyBody::kIsEmptyObject));
  EXPECT_TRUE(read_body<NoFields>(" \r\n", EmptyBody::kIsEmptyObject));
  EXPECT_TRUE(read_body<NoFields>(R"({"any":1})", EmptyBody::kIsEmptyObject));
  EXPECT_EQ(read_body<NoFields>("[]", EmptyBody::kIsEmptyObject).error().status, 400u);
  EXPECT_EQ(read_body<NoFields>("").error().status, 400u);
  // An empty body still lacks the required members.
  EXPECT_EQ(Json::parse(read_body<Sample>("", EmptyBody::kIsEmptyObject).error().body)["msg"],
            R"("s" must be a string)");
  EXPECT_EQ(read_object<Sample>(Json::array()).error().status, 400u);
}

}  // namespace
}  // namespace skivra::server::http
