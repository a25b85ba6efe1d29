/*
 * Tests ParseXml in both modes. It covers the generic map form for well-formed, namespaced,
 * malformed and empty input, the depth limit, and decoding into a record field chosen by the root
 * element's name, including the absent and failure results.
 */
#include "runtime/xml.h"

#include <gtest/gtest.h>

#include "runtime/model.h"

namespace corvish::runtime {
namespace {

// The whitespace around "gone\t" is trimmed. The xmlns:ns declaration survives as the attribute
// "-xmlns:ns", while element names lose their prefix. Entity text and CDATA text are joined into
// one string.
TEST(XmlTest, ToMap) {
  struct Case {
    const char* name;
    std::string xml;
    std::optional<Map> want;
  } cases[] = {
      {"error body",
       "<?xml version=\"1.0\"?>\n<Error>\n  <Code>NoSuchKey</Code>\n  <Message> "
       "gone\t</Message>\n</Error>",
       Map{{"Error", Map{{"Code", "NoSuchKey"}, {"Message", "gone"}}}}},
      {"repeated", "<r><i>1</i><i>2</i><j/></r>",
       Map{{"r", Map{{"i", List{"1", "2"}}, {"j", ""}}}}},
      {"attributes", "<r id=\"7\">text<c>x</c></r>",
       Map{{"r", Map{{"-id", "7"}, {"#text", "text"}, {"c", "x"}}}}},
      {"namespaces", "<ns:r xmlns:ns=\"u\"><ns:c>x</ns:c></ns:r>",
       Map{{"r", Map{{"-xmlns:ns", "u"}, {"c", "x"}}}}},
      {"entities and cdata", "<r>a&amp;b<![CDATA[<c>]]></r>", Map{{"r", "a&b<c>"}}},
      {"malformed", "<r><c></r>", std::nullopt},
      {"not xml", "{\"a\":1}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseXml(c.xml), c.want) << c.name;
  EXPECT_EQ(ParseXml(std::nullopt), std::nullopt);
}

// 100000 nested elements exceed kMaxJsonDepth, so the recursive walk gives up and the result is
// unset.
TEST(XmlTest, DeepNestingIsRefused) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_EQ(ParseXml(deep), std::nullopt);
}

struct ErrorBody : Model {
  CORVISH_FIELD(Code, std::optional<std::string>)
  CORVISH_FIELD(Status, std::optional<std::int32_t>)
  CORVISH_FIELD(Hosts, std::optional<std::vector<std::optional<std::string>>>)
  const FieldTable& Fields() const override {
    using Self = ErrorBody;
    // Hosts is filled from repeated <Host> elements, and Status is read as a 32-bit integer, which
    // is why a non-numeric Status makes decoding fail below.
    static const FieldTable table{"ErrorBody",
                                  {
                                      CORVISH_F(Code).Xml("Code"),
                                      CORVISH_F(Status).Xml("Status,omitempty"),
                                      CORVISH_F(Hosts).Xml("Host"),
                                  }};
    return table;
  }
};

// The outer record whose Error field, with XML key "Error", is matched against the root element
// name.
struct Envelope : Model {
  CORVISH_FIELD(Error, std::shared_ptr<ErrorBody>)
  const FieldTable& Fields() const override {
    using Self = Envelope;
    static const FieldTable table{"Envelope", {CORVISH_F(Error).Xml("Error,omitempty")}};
    return table;
  }
};

// The returned map holds the record's own Error object, so the pointers compare equal. A root with
// no matching field gives {Other: absent}, while an unparsable Status or a truncated document
// gives an empty map.
TEST(XmlTest, IntoARecord) {
  auto env = std::make_shared<Envelope>();
  auto m =
      ParseXml("<Error><Code>Denied</Code><Status>403</Status><Host>h1</Host></Error>", Value(env));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->count("Error"), 1u);
  ASSERT_NE(env->Error, nullptr);
  EXPECT_EQ(env->Error->Code, "Denied");
  EXPECT_EQ(env->Error->Status, 403);
  EXPECT_EQ(*env->Error->Hosts, std::vector<std::optional<std::string>>{"h1"});
  EXPECT_EQ(m->at("Error").AsModel(), env->Error.get());

  EXPECT_EQ(ParseXml("<Other/>", Value(env)), (Map{{"Other", Value()}}));
  EXPECT_EQ(ParseXml("<Error><Status>x</Status></Error>", Value(env)), Map{});
  EXPECT_EQ(ParseXml("<Error>", Value(env)), Map{});
}

}  // namespace
}  // namespace corvish::runtime
