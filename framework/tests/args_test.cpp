/*
 * Tests how command arguments are read from JSON. Args is built from the command name "cmd" and an
 * object; its readers return a value or an error text naming the key, the command and the reason.
 * The expected texts are spelled out in full, so a change of wording in the readers shows up here.
 * Nested readers carry the path down to the key that failed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "framework/base/json.h"
#include "framework/ipc/args.h"

namespace {

using pelio::Args;
using pelio::Json;

// Dereferences the parse result unchecked, so the text passed in must be valid JSON.
Args make(const char* json) { return Args("cmd", *pelio::json::parse(json)); }

TEST(Args, MissingRequiredKeyUsesTheFrameworkText) {
  auto r = make(R"({"other":1})").required_bool("dark");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `dark` for command `cmd`: command cmd missing required key dark");
  // null counts as absent for required keys too
  EXPECT_EQ(make(R"({"dark":null})").required_bool("dark").error(), r.error());
}

TEST(Args, ReadsEachKindAndTreatsNullOptionalsAsAbsent) {
  // 4294967295 is the largest u32, so reading it through an i32 would lose it.
  auto a = make(R"({"b":true,"s":"x","i":-5,"u":4294967295,"f":1.5,"bytes":[0,1,255],"list":["a","b"],"n":null})");
  EXPECT_EQ(*a.required_bool("b"), true);
  EXPECT_EQ(*a.required_string("s"), "x");
  EXPECT_EQ(*a.required_i32("i"), -5);
  EXPECT_EQ(*a.required_u32("u"), 4294967295u);
  EXPECT_EQ(*a.required_f64("f"), 1.5);
  // An integer is accepted where a float is asked for.
  EXPECT_EQ(*a.required_f64("i"), -5.0);
  EXPECT_EQ(*a.required_bytes("bytes"), (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(*a.required_strings("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(a.optional_string("n")->has_value());
  EXPECT_FALSE(a.optional_u32("absent")->has_value());
  // The first star unwraps the result, the second the optional inside it.
  EXPECT_EQ(**a.optional_i32("i"), -5);
}

TEST(Args, WrongTypesAndRangesNameKeyCommandAndReason) {
  // Each reader's error for key "k", or "" when it read a value.
  using Read = std::function<std::string(const Args&)>;
  auto err = [](auto r) { return r ? std::string() : r.error(); };
  struct Case {
    const char* json;
    Read read;
    const char* reason;
  };
  // The numbers sit just outside their ranges: 2147483648 is one past the largest i32. For lists
  // the reason quotes the offending element, so in [1,256] the 1 passes and 256 is reported.
  std::vector<Case> cases = {
      {R"({"k":"x"})", [&](const Args& a) { return err(a.required_bool("k")); },
       "invalid type: string \"x\", expected a boolean"},
      {R"({"k":2147483648})", [&](const Args& a) { return err(a.required_i32("k")); },
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"k":-1})", [&](const Args& a) { return err(a.required_u32("k")); },
       "invalid value: integer `-1`, expected u32"},
      {R"({"k":1.5})", [&](const Args& a) { return err(a.optional_u32("k")); },
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"k":[1,256]})", [&](const Args& a) { return err(a.required_bytes("k")); },
       "invalid value: integer `256`, expected u8"},
      {R"({"k":["a",1]})", [&](const Args& a) { return err(a.required_strings("k")); },
       "invalid type: integer `1`, expected a string"},
      {R"({"k":{}})", [&](const Args& a) { return err(a.optional_f64("k")); },
       "invalid type: map, expected f64"},
      {R"({"k":true})", [&](const Args& a) { return err(a.required_string("k")); },
       "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.read(make(c.json)), std::string("invalid args `k` for command `cmd`: ") + c.reason) << c.json;
}

TEST(Args, NestedReadersNameKeysByTheirPath) {
  auto a = make(R"({"payload":{"n":1,"items":[{"t":"a"},{"u":2},3]},"flat":4})");
  auto payload = a.required_object("payload");
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload->required_u32("n"), 1u);
  // The full path stands in both halves of the message, not the bare m.
  EXPECT_EQ(payload->required_u32("m").error(),
            "invalid args `payload.m` for command `cmd`: command cmd missing required key payload.m");
  // The index counts from zero. {"u":2} passes because the list reader checks that an element is a
  // map, not which keys it has.
  EXPECT_EQ(payload->required_objects("items").error(),
            "invalid args `payload.items[2]` for command `cmd`: invalid type: integer `3`, expected a map");
  auto two = make(R"({"items":[{"t":"a"},{"t":1}]})").required_objects("items");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(*(*two)[0].required_string("t"), "a");
  // The element's own reader keeps its index in the path.
  EXPECT_EQ((*two)[1].required_string("t").error(),
            "invalid args `items[1].t` for command `cmd`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(a.required_object("flat").error(), "invalid args `flat` for command `cmd`: invalid type: integer `4`, expected a map");
  EXPECT_EQ(a.required_objects("absent").error(),
            "invalid args `absent` for command `cmd`: command cmd missing required key absent");
}

TEST(Args, NonFiniteNumbersAreRejected) {
  // JSON text has no spelling for infinity, so the value is built directly instead of through
  // make().
  Args a("cmd", Json{{"k", std::numeric_limits<double>::infinity()}});
  EXPECT_FALSE(a.required_f64("k"));
}

}  // namespace
