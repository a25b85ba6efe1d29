/*
 * Tests the body helpers over in-memory string streams and over BrokenStream, which fails after
 * its first byte. The readers are checked for whole content, null and empty input, JSON parsing
 * and failed reads. ToReader and ToJSONString are checked per value kind. AssertAsMap is checked
 * on its error text and cutting, and ToFormString on its ordering and escaping.
 */
#include "runtime/body.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/sdk_error.h"
#include "runtime/test_models.h"

namespace corvish::runtime {
namespace {

// Fails after handing out its first bytes; records whether it was closed.
class BrokenStream final : public ByteStream {
 public:
  // The first call yields one byte and every later call fails, so a reader gets partial content
  // and then an error.
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (sent_) return Fail("connection reset");
    sent_ = true;
    buf[0] = '{';
    return n ? 1 : 0;
  }
  Status Close() override {
    closed = true;
    return {};
  }
  bool closed = false;

 private:
  bool sent_ = false;
};

TEST(BodyTest, Readers) {
  EXPECT_EQ(*ReadAsString(MakeStringStream("hello")), "hello");
  EXPECT_EQ(*ReadAsBytes(MakeStringStream("hi")), Bytes{"hi"});
  EXPECT_EQ(*ReadAsString(nullptr), "");
  // A large body must come back whole and unchanged.
  auto big = std::string(100000, 'x');
  EXPECT_EQ(*ReadAsString(MakeStringStream(big)), big);

  EXPECT_EQ(*ReadAsJSON(MakeStringStream("")), Value());
  EXPECT_EQ(*ReadAsJSON(MakeStringStream("12")), Value(JsonNumber{"12"}));
  // Text after the first JSON value is ignored, and numbers keep their exact text, "1.50" not 1.5.
  EXPECT_EQ(*ReadAsJSON(MakeStringStream(R"({"a":1.50} trailing)")),
            Value(Map{{"a", JsonNumber{"1.50"}}}));
  EXPECT_FALSE(ReadAsJSON(MakeStringStream("{oops")));

  auto broken = std::make_shared<BrokenStream>();
  auto r = ReadAsString(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "connection reset");
  // A failed read must leave the stream open, since Close comes only after a complete read.
  EXPECT_FALSE(broken->closed);
  EXPECT_FALSE(ReadAsJSON(std::make_shared<BrokenStream>()));

  // A body held in memory is handed over from where reading stopped, and then it is empty.
  auto held = MakeStringStream("head|rest");
  // Five bytes take exactly "head|", so the rest of the stream is "rest".
  char head[5];
  ASSERT_EQ(*held->Read(head, sizeof head), 5u);
  EXPECT_EQ(*ReadAll(*held), "rest");
  EXPECT_EQ(*held->Read(head, sizeof head), 0u);
  EXPECT_EQ(*ReadAll(*held), "");
}

TEST(BodyTest, ToReader) {
  EXPECT_EQ(*ReadAsString(*ToReader(std::optional<std::string>("abc"))), "abc");
  EXPECT_EQ(*ReadAsString(*ToReader(std::optional<std::string>())), "");
  EXPECT_EQ(*ReadAsString(*ToReader(Bytes{"b"})), "b");
  StreamRef s = MakeStringStream("s");
  // The same stream object comes back, compared by reference.
  EXPECT_EQ(*ToReader(s), s);
  EXPECT_EQ(ToReader(Value(1)).error().Text(), "Invalid Body. Please set a valid Body.");
}

TEST(BodyTest, ToJSONString) {
  EXPECT_EQ(ToJSONString(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(ToJSONString(std::optional<std::string>("{")), "{");
  EXPECT_EQ(ToJSONString(Value("x")), "x");
  EXPECT_EQ(ToJSONString(Value(Bytes{"raw"})), "raw");
  EXPECT_EQ(ToJSONString(Value(MakeStringStream("st"))), "st");
  EXPECT_EQ(ToJSONString(Value(std::make_shared<BrokenStream>())), std::nullopt);
  EXPECT_EQ(ToJSONString(Value()), "null");
  EXPECT_EQ(ToJSONString(Value(Map{{"b", 1}, {"a", "<"}})), R"({"a":"\u003c","b":1})");
  testing::Inner rec;
  rec.SetCount(2);
  EXPECT_EQ(ToJSONString(Value(rec)), R"({"Count":2})");
  // NaN has no JSON form, so the result is unset.
  EXPECT_EQ(ToJSONString(Value(NAN)), std::nullopt);
}

TEST(BodyTest, AssertAsMap) {
  EXPECT_EQ(*AssertAsMap(Map{{"a", 1}}), (Map{{"a", 1}}));
  // An absent value's text form is "<nil>".
  EXPECT_EQ(AssertAsMap(Value()).error().Text(), "<nil> is not a string-keyed map");
  EXPECT_EQ(AssertAsMap(Value(List{1})).error().Text(), "[1] is not a string-keyed map");
  // 10 bytes over the limit: the first kMaxShownFieldBytes are shown, then "...(10 more bytes)".
  const Value huge(std::string(kMaxShownFieldBytes + 10, 'x'));
  EXPECT_EQ(AssertAsMap(huge).error().Text(),
            std::string(kMaxShownFieldBytes, 'x') + "...(10 more bytes) is not a string-keyed map");
}

TEST(BodyTest, FormAndEscaping) {
  EXPECT_EQ(ToFormString(Map{{"b", 2}, {"a", "x y&z"}}), "a=x+y%26z&b=2");
  EXPECT_EQ(ToFormString(Map{}), "");
  EXPECT_EQ(ToFormString(std::nullopt), "");
  // The absent value's text "<nil>" is query-escaped like any other, and true becomes "true".
  EXPECT_EQ(ToFormString(Map{{"k", Value()}, {"t", true}}), "k=%3Cnil%3E&t=true");
}

}  // namespace
}  // namespace corvish::runtime
