#include "multierror/multierror.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::multierror {
namespace {

using errors::Error;

std::vector<std::string> Texts(const std::vector<Error>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Message());
  return out;
}

// The texts met when following Cause() from `e`, `e` included.
std::vector<std::string> CauseTexts(const Error& e) {
  std::vector<std::string> out;
  for (const Error* p = &e; p != nullptr; p = p->Cause()) out.push_back(p->Message());
  return out;
}

TEST(ListFormatTest, TextsForZeroOneAndTwoErrors) {
  struct Case {
    std::vector<Error> errs;
    std::string want;
  } cases[] = {
      {{}, "0 errors occurred:\n\t\n\n"},
      {{Error("foo")}, "1 error occurred:\n\t* foo\n\n"},
      {{Error("foo"), Error("bar")}, "2 errors occurred:\n\t* foo\n\t* bar\n\n"},
      {{Error("a\nb"), Error(""), Error("c")}, "3 errors occurred:\n\t* a\nb\n\t* \n\t* c\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListFormatFunc(c.errs), c.want);
    multierror::Error list;
    list.Errors = c.errs;
    EXPECT_EQ(list.Message(), c.want);
  }
}

TEST(AppendTest, FlattensListsAndSkipsAbsentErrors) {
  const std::optional<Error> none;
  const multierror::Error* no_list = nullptr;
  multierror::Error two = Append(Error("b"), Error("c"));
  multierror::Error one = Append(Error("a"));

  // A list of one, given a list of two and a plain error, becomes a list of four.
  multierror::Error& same = Append(one, two, none, no_list, std::nullopt, Error("d"));
  EXPECT_EQ(&same, &one);
  EXPECT_EQ(Texts(one.Errors), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(Texts(two.Errors), (std::vector<std::string>{"b", "c"}));

  // Two plain errors appended to an absent list.
  const multierror::Error fresh = Append(std::nullopt, Error("x"), Error("y"));
  EXPECT_EQ(fresh.Message(), "2 errors occurred:\n\t* x\n\t* y\n\n");

  // An absent first error is left out; a present one leads.
  EXPECT_EQ(Texts(Append(none, Error("z")).Errors), (std::vector<std::string>{"z"}));
  EXPECT_EQ(Texts(Append(std::optional<Error>(Error("w")), two).Errors),
            (std::vector<std::string>{"w", "b", "c"}));

  // A list appended to itself keeps its own errors and gains a copy of them.
  two.Append(two);
  EXPECT_EQ(Texts(two.Errors), (std::vector<std::string>{"b", "c", "b", "c"}));

  // A temporary list is returned with the additions.
  EXPECT_EQ(Append(multierror::Error{}, Error("q")).Len(), 1u);
}

TEST(AppendTest, OnlyAbsentErrorsGiveAnEmptyList) {
  const std::optional<Error> none;
  const multierror::Error list =
      Append(std::nullopt, none, nullptr, std::optional<multierror::Error>());
  EXPECT_EQ(list.Len(), 0u);
  EXPECT_FALSE(list.ErrorOrNil().has_value());
  EXPECT_FALSE(list.Unwrap().has_value());
  EXPECT_FALSE(list.ChainView().has_value());
  EXPECT_EQ(list.Message(), "0 errors occurred:\n\t\n\n");
  EXPECT_EQ(list.AsError().Message(), "0 errors occurred:\n\t\n\n");
  EXPECT_EQ(list.AsError().Cause(), nullptr);
}

TEST(MultiErrorTest, PlainErrorCarriesTheListTextAndReachesItsErrors) {
  const Error inner("permission denied");
  const Error wrapped("open /home/u/.zshrc: permission denied", inner);

  // One error: the list wraps that error itself, its own cause included.
  multierror::Error one;
  one.Append(wrapped);
  const std::optional<Error> as_one = one.ErrorOrNil();
  ASSERT_TRUE(as_one.has_value());
  EXPECT_EQ(as_one->Message(), "1 error occurred:\n\t* open /home/u/.zshrc: permission denied\n\n");
  EXPECT_EQ(CauseTexts(*as_one),
            (std::vector<std::string>{as_one->Message(), wrapped.Message(), inner.Message()}));

  // Several errors: following the causes visits every error of the list in order, then stops.
  multierror::Error three = Append(Error("bash"), wrapped, Error("fish"));
  const Error as_three = *three.ErrorOrNil();
  EXPECT_EQ(as_three.Message(), three.Message());
  EXPECT_EQ(CauseTexts(as_three),
            (std::vector<std::string>{three.Message(), "bash", wrapped.Message(), "fish"}));
  EXPECT_EQ(Texts(three.WrappedErrors()),
            (std::vector<std::string>{"bash", wrapped.Message(), "fish"}));

  // The view is taken from a copy: changing the list later does not change it.
  const Error unwrapped = *three.Unwrap();
  three.Errors.clear();
  EXPECT_EQ(CauseTexts(unwrapped), (std::vector<std::string>{"bash", wrapped.Message(), "fish"}));
}

TEST(MultiErrorTest, CustomFormat) {
  multierror::Error list = Append(Error("a"), Error("b"));
  list.ErrorFormat = [](const std::vector<Error>& errs) {
    std::string out;
    for (const auto& e : errs) out += "[" + e.Message() + "]";
    return out;
  };
  EXPECT_EQ(list.Message(), "[a][b]");
  EXPECT_EQ(list.ErrorOrNil()->Message(), "[a][b]");
  EXPECT_EQ(list.DebugString(), "multierror::Error{Errors: [\"a\", \"b\"], ErrorFormat: custom}");
}

TEST(ChainTest, WalksTheListAndMatchesTheFirstErrorOnly) {
  const Error deep("deep cause");
  const multierror::Error list = Append(Error("first", deep), Error("second"), Error("third"));
  std::optional<Chain> chain = list.ChainView();
  ASSERT_TRUE(chain.has_value());

  std::vector<std::string> seen;
  for (std::optional<Chain> c = chain; c; c = c->Unwrap()) seen.push_back(c->Message());
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));

  auto text_is = [](std::string want) {
    return [want](const Error& e) { return e.Message() == want; };
  };
  EXPECT_TRUE(chain->Is(text_is("first")));
  EXPECT_TRUE(chain->Is(text_is("deep cause")));  // what the first error wraps
  EXPECT_FALSE(chain->Is(text_is("second")));     // later links are reached by unwrapping
  const Error* found = chain->As(text_is("deep cause"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Message(), "deep cause");
  EXPECT_EQ(chain->As(text_is("third")), nullptr);
  EXPECT_TRUE(chain->Unwrap()->Unwrap()->Is(text_is("third")));
}

TEST(MultiErrorSortTest, ByteOrderOfTexts) {
  multierror::Error list = Append(Error("b"), Error("\xC3\xA9"), Error("B"), Error("a"), Error("Z"),
                                  Error("a", Error("second a")), Error("ab"));
  EXPECT_EQ(list.Len(), 7u);
  EXPECT_TRUE(list.Less(2, 0));   // "B" < "b"
  EXPECT_FALSE(list.Less(1, 0));  // "é" (0xC3...) sorts after ASCII
  EXPECT_FALSE(list.Less(3, 5));  // equal texts
  list.Sort();
  EXPECT_EQ(Texts(list.Errors),
            (std::vector<std::string>{"B", "Z", "a", "a", "ab", "b", "\xC3\xA9"}));
  // Equal texts keep their order.
  EXPECT_EQ(list.Errors[2].Cause(), nullptr);
  ASSERT_NE(list.Errors[3].Cause(), nullptr);
  list.Swap(0, 6);
  EXPECT_EQ(Texts(list.Errors).front(), "\xC3\xA9");
  EXPECT_EQ(Texts(list.Errors).back(), "B");
}

TEST(DebugStringTest, QuotesTheTexts) {
  EXPECT_EQ(multierror::Error{}.DebugString(),
            "multierror::Error{Errors: [], ErrorFormat: ListFormatFunc}");
  EXPECT_EQ(Append(Error("say \"hi\"\n")).DebugString(),
            "multierror::Error{Errors: [\"say \\\"hi\\\"\\n\"], ErrorFormat: ListFormatFunc}");
}

}  // namespace
}  // namespace ovpolicy::multierror
