// The JSON value type: documents read and written back unchanged, values built in code, and the
// conversions and look-ups that content and record readers lean on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/json_binder.h"

namespace vekt {
namespace {

TEST(JsonValue, DocumentsComeBackAsTheyWereWritten) {
  // Compact documents written by the library's rules read and write back byte for byte: key order,
  // number forms (whole, unsigned past the signed range, floating point), escapes and UTF-8 kept.
  const char* documents[] = {
      R"({"b":1,"a":[true,false,null],"c":{"y":-3,"x":1.5,"z":{}},"d":[]})",
      R"([0,-1,1.0,-0.0,0.1,1e+300,-1.5e-07,18446744073709551615,-9223372036854775808])",
      R"(["a\"b\\c\n\t","é — ü",""])",
      R"({"":{"":[[[]]]}})",
  };
  for (const char* text : documents) {
    Json doc;
    std::string error;
    ASSERT_TRUE(ParseJson(text, doc, error)) << text << ": " << error;
    EXPECT_EQ(doc.dump(), text);
    EXPECT_EQ(JsonText(doc), text);
    EXPECT_EQ(Json::parse(doc.dump()), doc) << text;
  }
  Json numbers = Json::parse("[18446744073709551615,-5,7,2.5]");
  EXPECT_TRUE(numbers[0].is_number_unsigned());
  EXPECT_EQ(numbers[0].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(numbers[1].is_number_integer() && !numbers[1].is_number_unsigned());
  EXPECT_TRUE(numbers[2].is_number_integer());
  EXPECT_TRUE(numbers[3].is_number_float() && !numbers[3].is_number_integer());

  EXPECT_EQ(Json::parse(R"({"a":[1,{"b":null}]})").dump(2),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ]\n}");
}

TEST(JsonValue, BuiltInCodeAsTheRecordsWriteThem) {
  Json record = Json::object();
  record["name"] = "Ann";
  record["level"] = 3;
  record["ratio"] = 0.5f;
  record["tags"] = std::vector<std::string>{"x", "y"};
  record["owned"].push_back(7u);
  record["pair"] = {{"k", 1}, {"v", false}};  // pairs of [text, value]: an object
  record["list"] = {1, "two", nullptr};       // anything else: a list
  record["pairs"] = Json::array({{"k", 1}});  // a list however it looks
  record["grid"][2] = 9;                      // a list grows with nulls
  EXPECT_EQ(record.dump(),
            R"({"name":"Ann","level":3,"ratio":0.5,"tags":["x","y"],"owned":[7],"pair":{"k":1,"v":false},)"
            R"("list":[1,"two",null],"pairs":[["k",1]],"grid":[null,null,9]})");
  EXPECT_EQ(record.erase("level"), 1u);
  EXPECT_EQ(record.erase("level"), 0u);
  Json& tags = record["tags"];
  tags.erase(tags.begin(), tags.begin() + 1);
  EXPECT_EQ(tags.dump(), R"(["y"])");
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "ratio", "tags", "owned", "pair", "list", "pairs", "grid"}));
  // Writing into a value of another kind is refused, as is text that is not UTF-8 unless asked.
  Json text = "t";
  EXPECT_THROW(text["k"] = 1, Json::exception);
  EXPECT_THROW(text.push_back(1), Json::exception);
  const Json bad = std::string("a\xff");
  EXPECT_THROW((void)bad.dump(), Json::exception);
  EXPECT_EQ(bad.dump(-1, ' ', false, Json::error_handler_t::replace), "\"a\xef\xbf\xbd\"");
}

TEST(JsonValue, ReadingNeverFailsHard) {
  const Json doc = Json::parse(R"({"n":1e20,"m":-1e20,"f":-2.7,"s":"x","l":[1,2],"o":{"a":"b"},"b":true})");
  // A key or entry that is not there reads as null, without adding it.
  EXPECT_TRUE(doc["missing"].is_null());
  EXPECT_TRUE(doc["l"][5].is_null());
  EXPECT_TRUE(doc["s"]["deeper"][0].is_null());
  EXPECT_FALSE(doc.contains("missing"));
  EXPECT_THROW((void)doc.at("missing"), Json::exception);
  EXPECT_EQ(doc.find("missing"), doc.end());
  EXPECT_EQ(doc.find("s").value().get<std::string>(), "x");

  // Floating point to whole numbers saturates at the type's ends; true is 1; a text gives zero.
  struct Case {
    const char* key;
    int asInt;
    uint8_t asByte;
  } cases[] = {{"n", std::numeric_limits<int>::max(), 255},
               {"m", std::numeric_limits<int>::min(), 0},
               {"f", -2, 0},
               {"s", 0, 0},
               {"b", 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(doc[c.key].get<int>(), c.asInt) << c.key;
    EXPECT_EQ(doc[c.key].get<uint8_t>(), c.asByte) << c.key;
  }
  EXPECT_EQ(Json(std::nan("")).get<int64_t>(), 0);
  EXPECT_EQ(doc["n"].get<std::string>(), "");
  EXPECT_TRUE(doc["b"].get<bool>());
  EXPECT_FALSE(doc["s"].get<bool>());

  // Containers and defaults, with the type checked first.
  EXPECT_EQ(doc["l"].get<std::vector<int>>(), (std::vector<int>{1, 2}));
  EXPECT_EQ(doc["l"].get<std::set<int>>(), (std::set<int>{1, 2}));
  EXPECT_EQ((doc["o"].get<std::map<std::string, std::string>>()),
            (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_TRUE(doc["l"].holds<std::vector<int>>());
  EXPECT_FALSE(doc["l"].holds<std::vector<std::string>>());
  EXPECT_EQ(doc.value("s", std::string("none")), "x");
  EXPECT_EQ(doc.value("n", "none"), "none");
  EXPECT_EQ(doc.value("missing", 4), 4);

  // A line of a longer text; a text's own characters.
  const std::string lines = "{\"a\":1}\n[2]";
  EXPECT_EQ(Json::parse(lines.begin(), lines.begin() + 7)["a"], Json(1));
  EXPECT_EQ(doc["s"].get_ref<const std::string&>(), "x");
  std::istringstream stream(lines);
  EXPECT_TRUE(Json::parse(stream, nullptr, false).is_discarded());  // two documents: not one
  std::ostringstream written;
  written << doc["l"];
  EXPECT_EQ(written.str(), "[1,2]");

  // Bad text: an exception by default, or a discarded value.
  EXPECT_THROW(Json::parse("{\"a\":"), Json::exception);
  EXPECT_TRUE(Json::parse("[1,", nullptr, false).is_discarded());
  // Numbers compare by value across their kinds.
  EXPECT_EQ(Json(3), Json(3u));
  EXPECT_EQ(Json(3), Json(3.0));
  EXPECT_NE(Json(-1), Json(std::numeric_limits<uint64_t>::max()));
}

}  // namespace
}  // namespace vekt
