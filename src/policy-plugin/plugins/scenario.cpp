/*
 * Decodes a JSON text and builds from it the Scenario that a scripted plugin plays. ParseScenario
 * walks the document and reads members through helpers that turn an absent or null member into a
 * default, as Text and Flag also do for one of the wrong type. It returns an error for text that
 * does not parse, a top level that is not an object, or a function result that is not hex.
 */
#include "policy-plugin/plugins/scenario.h"

#include "strings/hex.h"
#include "value/json.h"
#include "value/number.h"
#include "value/type.h"

namespace ovpolicy::policy_plugin::plugins {
namespace {

using value::TypedValue;

// A null member counts as absent, so {"status": null} changes nothing. The checks run in this
// order because an attribute can only be looked up on an object type that has it.
bool Has(const TypedValue& obj, std::string_view name) {
  return obj.Type().IsObject() && obj.Type().HasAttribute(name) && !obj.GetAttr(name).IsNull();
}

std::string Text(const TypedValue& obj, std::string_view name) {
  if (!Has(obj, name)) return "";
  TypedValue v = obj.GetAttr(name);
  return v.Type() == value::ValueType::String() ? std::string(v.AsString()) : "";
}

bool Flag(const TypedValue& obj, std::string_view name) {
  if (!Has(obj, name)) return false;
  TypedValue v = obj.GetAttr(name);
  return v.Type() == value::ValueType::Bool() && v.AsBool();
}

// The type bytes: the raw text under `rawName`, else the compact JSON of `name`.
std::string TypeBytes(const TypedValue& obj, std::string_view name, std::string_view rawName) {
  // The raw text wins when both members are present, and it is not checked here, so a broken type
  // can reach the host unchanged.
  if (Has(obj, rawName)) return Text(obj, rawName);
  if (!Has(obj, name)) return "";
  // The JSON form keeps its quotes: a "type" of "string" yields eight bytes, quotes included,
  // which is what a type reader expects.
  auto json = value::ValueToJson(obj.GetAttr(name));
  return json ? *json : "";
}

protocol::FunctionParameter Parameter(const TypedValue& p) {
  protocol::FunctionParameter out;
  out.set_name(Text(p, "name"));
  out.set_type(TypeBytes(p, "type", "type_text"));
  out.set_description(Text(p, "description"));
  out.set_allow_null(Flag(p, "allow_null"));
  out.set_allow_unknown(Flag(p, "allow_unknown"));
  out.set_allow_dynamic(Flag(p, "allow_dynamic"));
  out.set_allow_marked(Flag(p, "allow_marked"));
  return out;
}

// The bytes that `hex` spells, spaces between its digits allowed.
std::optional<std::string> FromHex(std::string_view hex) {
  std::string compact;
  for (char c : hex) {
    // Only the space character is dropped: "0a 01" becomes "0a01", while a tab or newline stays in
    // for the decoder.
    if (c != ' ') compact += c;
  }
  return strings::HexDecode(compact);
}

StatusReply Status(const TypedValue& s) {
  StatusReply r;
  if (Has(s, "code")) {
    auto n = s.GetAttr("code").AsNumber().ToInt64();
    // A number that does not fit an int64 leaves the default code 2.
    if (n) r.Code = static_cast<int>(*n);
  }
  r.Message = Text(s, "message");
  return r;
}

}  // namespace

errors::Result<Scenario> ParseScenario(std::string_view json) {
  auto doc = value::ValueFromJsonImplied(json);
  if (!doc) return errors::Error("scenario: " + doc.error().Message());
  const TypedValue& v = *doc;
  if (!v.Type().IsObject()) return errors::Error("scenario: not an object");
  Scenario sc;
  sc.StderrText = Text(v, "stderr");
  sc.SetupStderr = Text(v, "setup_stderr");
  sc.CallLog = Text(v, "calllog");
  sc.Grandchild = Flag(v, "grandchild");
  sc.SessionGrandchild = Flag(v, "session_grandchild");
  if (Has(v, "setup_error")) sc.SetupError = Status(v.GetAttr("setup_error"));
  if (Has(v, "functions")) {
    for (const auto& [name, f] : v.GetAttr("functions").AsValueMap()) {
      FunctionScript fs;
      if (Has(f, "parameters")) {
        for (const TypedValue& p : f.GetAttr("parameters").AsValueSlice()) {
          *fs.Listed.add_parameters() = Parameter(p);
        }
      }
      if (Has(f, "variadic_parameter")) {
        *fs.Listed.mutable_variadic_parameter() = Parameter(f.GetAttr("variadic_parameter"));
      }
      fs.Listed.set_return_type(TypeBytes(f, "return_type", "return_type_text"));
      fs.Listed.set_description(Text(f, "description"));
      std::string impl = Text(f, "impl");
      // An impl that is missing, "echo" or an unknown word keeps the default Echo.
      if (impl == "concat") fs.Impl = FunctionScript::Impl::Concat;
      if (impl == "crash") fs.Impl = FunctionScript::Impl::Crash;
      if (impl == "hang") fs.Impl = FunctionScript::Impl::Hang;
      // The later members override "impl": "result" selects Fixed, then "status" selects Status. A
      // function with "impl": "crash" and both members therefore ends as Status, with Result
      // filled but not used by that choice.
      if (Has(f, "result")) {
        auto bytes = FromHex(Text(f, "result"));
        if (!bytes) return errors::Error("scenario: function " + name + ": result is not hex");
        fs.Impl = FunctionScript::Impl::Fixed;
        fs.Result = *bytes;
      }
      if (Has(f, "status")) {
        fs.Impl = FunctionScript::Impl::Status;
        fs.Status = Status(f.GetAttr("status"));
      }
      sc.Functions.emplace(name, std::move(fs));
    }
  }
  return sc;
}

}  // namespace ovpolicy::policy_plugin::plugins
