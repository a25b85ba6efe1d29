/*
 * Tests Validate on a record that covers every mark. Each case starts from a record with the two
 * required fields set, changes one thing, and expects either success or the exact first error
 * text. When more than one error applies, declaration order and mark order decide which one is
 * reported.
 */
#include "runtime/validate.h"

#include <gtest/gtest.h>

namespace corvish::runtime {
namespace {

struct Leaf : Model {
  CORVISH_FIELD(Id, std::optional<std::string>)
  const FieldTable& Fields() const override {
    using Self = Leaf;
    // Leaf's only field is required, so an empty Leaf fails with "id should be setted".
    static const FieldTable table{"Leaf", {CORVISH_F(Id).Json("id").Require()}};
    return table;
  }
};

struct Checked : Model {
  CORVISH_FIELD(Action, std::optional<std::string>)
  CORVISH_FIELD(Name, std::optional<std::string>)
  CORVISH_FIELD(Short, std::optional<std::string>)
  CORVISH_FIELD(Size, std::optional<double>)
  CORVISH_FIELD(Count, std::optional<std::int32_t>)
  CORVISH_FIELD(Words, std::optional<std::vector<std::optional<std::string>>>)
  CORVISH_FIELD(Child, std::shared_ptr<Leaf>)
  CORVISH_FIELD(Children, std::optional<std::vector<std::shared_ptr<Leaf>>>)
  CORVISH_FIELD(Last, std::optional<std::string>)
  const FieldTable& Fields() const override {
    using Self = Checked;
    // Count's maximum "x" is not a number and fails only once Count is set. Name is limited to 3
    // characters, and Short must be digits and at least one character long.
    static const FieldTable table{
        "Checked",
        {
            CORVISH_F(Action).Json("action").Require(),
            CORVISH_F(Name).MaxLength("3"),
            CORVISH_F(Short).MinLength("1").Pattern("[0-9]+"),
            CORVISH_F(Size).Maximum("10").Minimum("-1"),
            CORVISH_F(Count).Maximum("x"),
            CORVISH_F(Words).Pattern("[a-z]+").MinItems("1").MaxItems("3"),
            CORVISH_F(Child),
            CORVISH_F(Children),
            CORVISH_F(Last).Require(),
        }};
    return table;
  }
};

// Action and Last are the required fields of Checked; with both set, every other field may stay
// unset.
Checked Valid() {
  Checked c;
  c.SetAction("a").SetLast("z");
  return c;
}

TEST(ValidateTest, MessagesAndOrder) {
  struct Case {
    const char* name;
    void (*change)(Checked&);
    std::string error;  // "" passes
  } cases[] = {
      {"valid", [](Checked&) {}, ""},
      {"action unset", [](Checked& c) { c.Action.reset(); }, "action should be setted"},
      {"empty string is set", [](Checked& c) { c.SetAction(""); }, ""},
      {"no json name", [](Checked& c) { c.Last.reset(); }, " should be setted"},
      {"four chinese",
       [](Checked& c) { c.SetName("\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"); },
       "The length of Name is 4 which is more than 3"},
      {"three chinese", [](Checked& c) { c.SetName("\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"); }, ""},
      {"max length empty", [](Checked& c) { c.SetName(""); }, ""},
      {"min length empty", [](Checked& c) { c.SetShort(""); },
       "The length of Short is 0 which is less than 1"},
      {"pattern", [](Checked& c) { c.SetShort("12a"); }, "12a is not matched [0-9]+"},
      {"maximum equal", [](Checked& c) { c.SetSize(10.0); }, ""},
      {"maximum above", [](Checked& c) { c.SetSize(10.5); },
       "The size of Size is 10.500000 which is greater than 10.000000"},
      {"minimum below", [](Checked& c) { c.SetSize(-2.0); },
       "The size of Size is -2.000000 which is less than -1.000000"},
      {"bad bound", [](Checked& c) { c.SetCount(1); }, "parsing \"x\": invalid syntax"},
      {"list pattern",
       [](Checked& c) {
         // "Ab" fails the element pattern while "ab" passes, which shows elements are checked one
         // by one.
         c.SetWords(std::vector<std::optional<std::string>>{"ab", "Ab"});
       },
       "Ab is not matched [a-z]+"},
      {"list empty", [](Checked& c) { c.SetWords(std::vector<std::optional<std::string>>{}); },
       "The length of Words is 0 which is less than 1"},
      {"list long", [](Checked& c) { c.SetWords(std::vector<std::optional<std::string>>(4, "a")); },
       "The length of Words is 4 which is more than 3"},
      {"list unset elements",
       [](Checked& c) { c.SetWords(std::vector<std::optional<std::string>>{std::nullopt}); }, ""},
      {"nested first",
       [](Checked& c) {
         c.SetChild(std::make_shared<Leaf>());
         // Child is declared before Last, so the nested record's missing id is reported ahead of
         // Last's own require failure.
         c.Last.reset();
       },
       "id should be setted"},
      {"nested in list",
       [](Checked& c) {
         // The null element is skipped, and the second, empty Leaf fails.
         c.SetChildren(std::vector<std::shared_ptr<Leaf>>{nullptr, std::make_shared<Leaf>()});
       },
       "id should be setted"},
      // Items are checked after the element patterns of the same field.
      {"pattern before items",
       [](Checked& c) { c.SetWords(std::vector<std::optional<std::string>>(4, "A")); },
       "A is not matched [a-z]+"},
  };
  for (const auto& c : cases) {
    Checked rec = Valid();
    c.change(rec);
    auto st = Validate(rec);
    // A passing status maps to "", so an expected error of "" means the record must validate.
    EXPECT_EQ(st ? std::string() : st.error().Text(), c.error) << c.name;
  }
}

TEST(ValidateTest, ValuesThatAreNotRecordsPass) {
  EXPECT_TRUE(Validate(Value()));
  EXPECT_TRUE(Validate(ModelRef()));
  EXPECT_TRUE(Validate(Value("x")));
  // Only a record is validated; Checked() fails because Action is unset.
  EXPECT_FALSE(Validate(Value(Checked())));
}

}  // namespace
}  // namespace corvish::runtime
