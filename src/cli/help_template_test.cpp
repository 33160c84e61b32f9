/*
 * Runs template sources through Parse and then Execute over one shared data tree, comparing the
 * rendered text or the exact error message. Errors in the source itself must surface from Parse,
 * before any data is involved. Errors that depend on the kind of a value, such as the length of a
 * number, can only surface from Execute.
 */
#include "cli/help_template.h"

#include <gtest/gtest.h>

namespace ovpolicy::cli {
namespace {

// Holds no "Missing" key, which the absent-key rows depend on. The list elements are maps, so a
// range body can read fields from them.
TemplateValue Data() {
  TemplateValue::List subs;
  for (const char* n : {"one", "two"}) {
    subs.emplace_back(TemplateValue::Map{{"Name", n}, {"Synopsis", std::string("does ") + n}});
  }
  return TemplateValue::Map{{"Help", "H"},
                            {"Subcommands", subs},
                            {"Empty", TemplateValue::List{}},
                            {"N", std::int64_t{3}}};
}

TEST(HelpTemplate, Renders) {
  struct Case {
    std::string tpl, want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"{{.Help}}", "H"},
      {"a  {{- .Help -}}  \n b", "aHb"},
      {"a {{-.Help}}", "a {{-.Help}}"},  // a dash without a space is no trim marker: parse error
      {"{{if gt (len .Subcommands) 0}}yes{{end}}", "yes"},
      {"{{if gt (len .Empty) 0}}yes{{else}}no{{end}}", "no"},
      {"{{range $v := .Subcommands}}[{{$v.Name}}:{{ $v.Synopsis }}]{{end}}",
       "[one:does one][two:does two]"},
      {"{{range .Subcommands}}{{.Name}} {{$.Help}};{{end}}", "one H;two H;"},
      {"{{range .Empty}}x{{else}}none{{end}}", "none"},
      {"{{.Missing}} {{len .Help}} {{.N}} {{\"q\\\"\"}}", "<no value> 1 3 q\""},
      {"{{if .Missing}}x{{end}}{{if .Help}}y{{end}}", "y"},
  };
  for (const Case& tc : cases) {
    auto t = Template::Parse("root", tc.tpl);
    // This row is recognised by its source text, so a change to it in the table must be repeated
    // here. Its `want` is not compared.
    if (tc.tpl == "a {{-.Help}}") {
      EXPECT_FALSE(t.ok());
      continue;
    }
    ASSERT_TRUE(t.ok()) << tc.tpl << ": " << t.error().Message();
    std::string out;
    const auto err = t.value().Execute(Data(), out);
    // The streamed message is evaluated only when the expectation fails, so the empty optional is
    // not dereferenced on success.
    EXPECT_FALSE(err) << tc.tpl << ": " << err->Message();
    EXPECT_EQ(out, tc.want) << tc.tpl;
  }
}

TEST(HelpTemplate, ParseErrors) {
  struct Case {
    std::string tpl, want;
  };
  const Case cases[] = {
      {"{{.Help", "template: root:1: unclosed action"},
      {"x\n{{if .Help}}", "template: root:2: unexpected EOF"},
      {"{{end}}", "template: root:1: unexpected {{end}}"},
      {"{{nosuch .X}}", "template: root:1: function \"nosuch\" not defined"},
      {"{{$v.Name}}", "template: root:1: undefined variable \"$v\""},
      {"{{gt 1}}", "template: root:1: wrong number of args for gt: want 2 got 1"},
      {"{{.A .B}}", "template: root:1: can't give argument to non-function .A"},
      {"{{(len .A}}", "template: root:1: unclosed left paren"},
      {"{{}}", "template: root:1: missing value for command"},
  };
  for (const Case& tc : cases) {
    auto t = Template::Parse("root", tc.tpl);
    ASSERT_FALSE(t.ok()) << tc.tpl;
    EXPECT_EQ(t.error().Message(), tc.want) << tc.tpl;
  }
}

TEST(HelpTemplate, ExecutionErrorsKeepWhatWasRendered) {
  // This parses because the kind of `.N` is unknown until data arrives.
  auto t = Template::Parse("root", "before {{len .N}} after");
  ASSERT_TRUE(t.ok());
  std::string out;
  const auto err = t.value().Execute(Data(), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "template: root:1: error calling len: len of type int");
  EXPECT_EQ(out, "before ");
  auto g = Template::Parse("root", "{{gt .Help 1}}");
  ASSERT_TRUE(g.ok());
  out.clear();
  EXPECT_EQ(g.value().Execute(Data(), out)->Message(),
            "template: root:1: error calling gt: incompatible types for comparison");
  // `.Help` is a text, so asking it for a field is an error, whereas an absent key of a map
  // renders as "<no value>".
  auto f = Template::Parse("root", "{{.Help.X}}");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.value().Execute(Data(), out)->Message(),
            "template: root:1: can't evaluate field X in type string");
}

}  // namespace
}  // namespace ovpolicy::cli
