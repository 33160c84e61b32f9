// Modes "decode" and "decode-expr": bodies decoded into the records below, and expressions
// decoded into plain targets.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "vyr/json/file.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vd = vyr::vyrdecode;

// The records of mode "decode".

struct Limit {
  // Empty when no number was stored; PrintPolicy then writes absent in its place.
  std::optional<std::int64_t> Max;
  vyr::Range Def;
  // Pairs each item of the block with the member that receives it; a member left out of this list
  // is not filled by decoding.
  static vd::RecordFields<Limit> DecodeFields() {
    return {vd::AttrField("max", &Limit::Max), vd::DefRangeField(&Limit::Def)};
  }
};

// The block behind Policy::Owners, which is a plain member because the owner block is required.
struct Owner {
  std::string Name;
  static vd::RecordFields<Owner> DecodeFields() { return {vd::AttrField("name", &Owner::Name)}; }
};

// One labelled rule block. The ranges are kept beside the decoded values, so the output shows both
// what was read and where it stood in the source.
struct Rule {
  std::string Kind;
  std::string Name;
  vyr::Range KindRange;
  vyr::Range NameRange;
  vyr::Range TypeRange;
  vyr::Range DefRange;
  // Bound with OptionalField, so a rule may leave it out; true is the value it starts with.
  bool Enabled = true;
  // Covers the value of the attribute alone, not its name.
  vyr::Range EnabledValue;
  // Kept as an expression instead of a result; PrintPolicy evaluates it later.
  vyr::ExpressionPtr Condition;
  // Takes the leftovers as attributes, whereas Policy::Rest takes them as a body.
  vyr::Attributes Rest;
  static vd::RecordFields<Rule> DecodeFields() {
    // Label values and label ranges are bound by the same label name, so the names in both pairs
    // must agree.
    return {vd::LabelField("kind", &Rule::Kind),
            vd::LabelField("name", &Rule::Name),
            vd::LabelRangeField("kind", &Rule::KindRange),
            vd::LabelRangeField("name", &Rule::NameRange),
            vd::TypeRangeField(&Rule::TypeRange),
            vd::DefRangeField(&Rule::DefRange),
            vd::OptionalField("enabled", &Rule::Enabled),
            vd::AttrValueRangeField("enabled", &Rule::EnabledValue),
            vd::AttrField("condition", &Rule::Condition),
            vd::RemainField(&Rule::Rest)};
  }
};

// Covers the field kinds of a body decode in one record. The member type tells how many blocks
// fit: the optional takes none or one, the plain Owner takes one, and the vector takes one entry
// per rule block.
struct Policy {
  std::string Title;
  vyr::Range TitleRange;
  vyr::Range TitleNameRange;
  std::vector<std::string> Tags;
  value::TypedValue Value;
  std::optional<Limit> Limits;
  Owner Owners;
  std::vector<Rule> Rules;
  // What no other field claims; PrintPolicy reads it back with JustAttributes.
  vyr::BodyPtr Rest;
  static vd::RecordFields<Policy> DecodeFields() {
    return {vd::AttrField("title", &Policy::Title),
            vd::AttrRangeField("title", &Policy::TitleRange),
            vd::AttrNameRangeField("title", &Policy::TitleNameRange),
            vd::OptionalField("tags", &Policy::Tags),
            vd::OptionalField("value", &Policy::Value),
            vd::BlockField("limit", &Policy::Limits),
            vd::BlockField("owner", &Policy::Owners),
            vd::BlockField("rule", &Policy::Rules),
            vd::RemainField(&Policy::Rest)};
  }
};

// Has no remain field, so unlike Policy it offers no place for attributes or blocks it does not
// name.
struct Strict {
  std::string Title;
  std::optional<Limit> Limits;
  static vd::RecordFields<Strict> DecodeFields() {
    return {vd::AttrField("title", &Strict::Title), vd::BlockField("limit", &Strict::Limits)};
  }
};

// Escapes line feeds and non-ASCII bytes, so each decoded text stays on its own output line.
std::string Quote(const std::string& s) { return QuoteBytes(s); }

std::string Texts(const std::vector<std::string>& items) {
  std::string out = "[";
  // The separator goes before each item but the first: two items give ["a", "b"], and an empty
  // list gives [].
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Quote(items[i]);
  return out + "]";
}

// "NAME = RANGE" for each attribute, in name order.
void PrintAttributes(const std::string& prefix, const vyr::Attributes& attrs,
                     std::vector<std::string>& out) {
  for (const auto& [name, attr] : attrs) {
    // Prints where the value stands without evaluating it, so a leftover attribute may name an
    // unknown variable.
    out.push_back(prefix + Quote(name) + " = " + FormatRange(attr->Expr->Range()));
  }
}

// Runs after DecodeBody even when that reported errors, so it must cope with members that still
// hold their initial values. The order of the lines is part of the expected output of the case
// files.
void PrintPolicy(const Policy& p, const vyr::EvalContext* ctx, std::vector<std::string>& out) {
  out.push_back("title = " + Quote(p.Title));
  out.push_back("title attr_range = " + FormatRange(p.TitleRange));
  out.push_back("title attr_name_range = " + FormatRange(p.TitleNameRange));
  out.push_back("tags = " + Texts(p.Tags));
  out.push_back("value = " + FormatValue(p.Value));
  // There are two kinds of absence: no Limit at all gives "limit absent", while a Limit with an
  // empty Max gives "limit max = absent" and still prints its range.
  if (p.Limits) {
    out.push_back("limit max = " + (p.Limits->Max ? std::to_string(*p.Limits->Max) : "absent") +
                  " def_range = " + FormatRange(p.Limits->Def));
  } else {
    out.push_back("limit absent");
  }
  out.push_back("owner name = " + Quote(p.Owners.Name));
  for (std::size_t i = 0; i < p.Rules.size(); ++i) {
    const Rule& r = p.Rules[i];
    std::string at = "rule[" + std::to_string(i) + "] ";
    out.push_back(at + "labels = " + Quote(r.Kind) + " " + Quote(r.Name));
    out.push_back(at + "label_ranges = " + FormatRange(r.KindRange) + " " +
                  FormatRange(r.NameRange));
    out.push_back(at + "type_range = " + FormatRange(r.TypeRange));
    out.push_back(at + "def_range = " + FormatRange(r.DefRange));
    out.push_back(at + "enabled = " + (r.Enabled ? "true" : "false") +
                  " attr_value_range = " + FormatRange(r.EnabledValue));
    if (r.Condition) {
      // Decoding stored the expression unevaluated, so it is evaluated here, with the same context
      // that DecodeBody was given.
      vyr::ValueResult v = r.Condition->Value(ctx);
      out.push_back(at + "condition = " + FormatRange(r.Condition->Range()) + " " +
                    FormatValue(v.Value));
    } else {
      out.push_back(at + "condition absent");
    }
    PrintAttributes(at + "rest ", r.Rest, out);
  }
  if (p.Rest) {
    vyr::AttributesResult rest = p.Rest->JustAttributes();
    PrintAttributes("rest ", rest.Attributes, out);
    // These go into the record section by their summary; they do not join the diagnostics section
    // of the case.
    for (const auto& d : rest.Diags) out.push_back("rest diagnostic: " + d->Summary);
  }
}

// Reads the arguments, builds the context from the vars section, parses the input and decodes it
// into the chosen record. A wrong argument or unusable vars section ends in a ModeError without
// outputs, while mistakes in the input become lines of the diagnostics section.
ModeResult RunDecode(const CaseFile& file) {
  ModeResult res;
  std::string record;
  bool json = false;
  if (auto err = ParseArgs(file, {Text("record=", record), Flag("json", json)}))
    return ModeError(*err);
  // Also catches a missing record=, which leaves the string empty. Since the name is checked here,
  // the last branch below can take "texts" without testing for it.
  if (record != "policy" && record != "strict" && record != "values" && record != "texts") {
    return ModeError("mode \"decode\" needs record=policy|strict|values|texts");
  }
  CaseContext made = VarsSectionContext(file);
  if (made.Error) return ModeError(*made.Error);
  const std::shared_ptr<vyr::EvalContext>& ctx = made.Ctx;
  const std::string& input = file.Find("input")->Content;
  // Declared outside the branches, because each parse result ends with its own branch.
  vyr::BodyPtr body;
  vyr::Diagnostics diags;
  if (json) {
    vyr::json::FileResult parsed = vyr::json::Parse(input, kCaseJsonFilename);
    body = parsed.File->Body;
    diags = parsed.Diags;
  } else {
    vyr::vyrsyntax::ConfigResult parsed =
        vyr::vyrsyntax::ParseConfig(input, kCaseFilename, vyr::kInitialPos);
    body = parsed.File->Body;
    diags = parsed.Diags;
  }
  std::vector<std::string> out;
  if (record == "policy") {
    Policy p;
    // Decoding goes on after parse errors, so the list holds the parse diagnostics first and the
    // decode diagnostics after them.
    diags.Extend(vd::DecodeBody(body, ctx.get(), p));
    PrintPolicy(p, ctx.get(), out);
  } else if (record == "strict") {
    Strict s;
    diags.Extend(vd::DecodeBody(body, ctx.get(), s));
    out.push_back("title = " + Quote(s.Title));
    // Only the presence of the block is printed; its contents are covered by the policy record.
    out.push_back(s.Limits ? "limit present" : "limit absent");
  } else if (record == "values") {
    std::map<std::string, value::TypedValue> values;
    // A map target has no field list: each attribute becomes a key, and the map's order prints
    // them sorted by name.
    diags.Extend(vd::DecodeBody(body, ctx.get(), values));
    for (const auto& [name, v] : values) out.push_back(Quote(name) + " = " + FormatValue(v));
  } else {
    std::map<std::string, std::string> texts;
    diags.Extend(vd::DecodeBody(body, ctx.get(), texts));
    for (const auto& [name, v] : texts) out.push_back(Quote(name) + " = " + Quote(v));
  }
  // The section names and their order must match the outputs declared for the mode in kModes.
  res.Outputs.emplace_back("record", std::move(out));
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(diags));
  return res;
}

// The result line of decoding into target T: the stored value, or "untouched" when the target
// kept its initial value.
template <class T>
std::string DecodeInto(const vyr::Expression& expr, const vyr::EvalContext* ctx,
                       vyr::Diagnostics& diags, T initial, std::string (*print)(const T&)) {
  T target = initial;
  // Printing follows even when decoding reports errors, so the result line shows what a failed
  // decode left in the target.
  diags.Extend(vd::DecodeExpression(expr, ctx, target));
  return print(target);
}

// The target of target=record. It lists its members through Fields, as a value decoded from an
// expression, whereas the body records above use DecodeFields.
struct Version {
  std::string Required;
  std::optional<bool> Strict;
  static auto Fields() {
    return std::make_tuple(value::Field("required", &Version::Required),
                           value::Field("strict", &Version::Strict));
  }
};

// Each branch picks a C++ target type, an initial value that is easy to recognise, and a printer.
// T is spelled out in each call because a lambda cannot be deduced as the function pointer that
// DecodeInto takes; for the same reason the printers capture nothing.
ModeResult RunDecodeExpr(const CaseFile& file) {
  ModeResult res;
  std::string target;
  if (auto err = ParseArgs(file, {Text("target=", target)})) return ModeError(*err);
  CaseContext made = VarsSectionContext(file);
  if (made.Error) return ModeError(*made.Error);
  const std::shared_ptr<vyr::EvalContext>& ctx = made.Ctx;
  vyr::vyrsyntax::ExpressionResult parsed =
      vyr::vyrsyntax::ParseExpression(file.Find("input")->Content, kCaseFilename, vyr::kInitialPos);
  // A copy that DecodeInto extends, so parse diagnostics come before decode diagnostics.
  vyr::Diagnostics diags = parsed.Diags;
  // Refers into parsed, which has to stay alive until the decoding below is done.
  const vyr::Expression& e = *parsed.Expr;
  std::string result;
  if (target == "string") {
    result = DecodeInto<std::string>(e, ctx.get(), diags, "(initial)",
                                     [](const std::string& s) { return QuoteBytes(s); });
  } else if (target == "bool") {
    // Starts empty, so "absent" is also what an untouched target prints. The lambda names its
    // return type because its literals would otherwise make it return const char*, which does not
    // match the printer type.
    result = DecodeInto<std::optional<bool>>(e, ctx.get(), diags, std::nullopt,
                                             [](const std::optional<bool>& b) -> std::string {
                                               if (!b) return "absent";
                                               return *b ? "true" : "false";
                                             });
  } else if (target == "number") {
    // Prints six decimals: 2.5 becomes 2.500000. An untouched target shows -1.000000, the same as
    // an expression that yields -1.
    result = DecodeInto<double>(e, ctx.get(), diags, -1.0,
                                [](const double& d) { return std::to_string(d); });
  } else if (target == "list") {
    // An untouched target prints ["(initial)"], which differs from the [] of an empty list.
    result = DecodeInto<std::vector<std::string>>(e, ctx.get(), diags, {"(initial)"}, &Texts);
  } else if (target == "map") {
    result = DecodeInto<std::map<std::string, std::string>>(
        e, ctx.get(), diags, {{"(initial)", ""}}, [](const std::map<std::string, std::string>& m) {
          std::string out = "{";
          bool first = true;
          for (const auto& [k, v] : m) {
            // Entries come in key order, as in {"a" = "1", "b" = "2"}.
            out += (first ? "" : ", ") + QuoteBytes(k) + " = " + QuoteBytes(v);
            first = false;
          }
          return out + "}";
        });
  } else if (target == "value") {
    result =
        DecodeInto<value::TypedValue>(e, ctx.get(), diags, value::TypedValue(),
                                      [](const value::TypedValue& v) { return FormatValue(v); });
  } else if (target == "record") {
    result = DecodeInto<Version>(
        e, ctx.get(), diags, Version{"(initial)", std::nullopt}, [](const Version& v) {
          return "required = " + QuoteBytes(v.Required) +
                 " strict = " + (v.Strict ? (*v.Strict ? "true" : "false") : "absent");
        });
  } else {
    // Reached only after the input was parsed; a missing target= ends here too, because the string
    // is still empty.
    return ModeError("mode \"decode-expr\" needs target=string|bool|number|list|map|value|record");
  }
  res.Outputs.emplace_back("result", std::vector<std::string>{result});
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(diags));
  return res;
}

// Constructing this object registers both modes before main runs. Both functions dereference the
// input section without a test, so "input" has to stay among the required sections; vars is
// optional.
const ModeTable kModes{
    {Mode{"decode",
          "a body decoded into a record (record=policy: attributes, ranges, an optional block "
          "\"limit\", a required block \"owner\", labelled \"rule\" blocks, the rest; "
          "record=strict: "
          "title and limit only; record=values|texts: all attributes into a map); arg json reads "
          "the "
          "input as a JSON-form file; optional section vars gives a context",
          {"input"},
          {"vars"},
          {"record", "diagnostics"},
          RunDecode},
     Mode{
         "decode-expr",
         "an expression decoded into a target (target=string|bool (optional)|number|list|map|value|"
         "record of required and strict); optional section vars gives a context",
         {"input"},
         {"vars"},
         {"result", "diagnostics"},
         RunDecodeExpr}}};

}  // namespace
}  // namespace ovpolicy::casetest
