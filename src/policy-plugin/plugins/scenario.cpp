#include "policy-plugin/plugins/scenario.h"

#include "strings/hex.h"
#include "value/json.h"
#include "value/number.h"
#include "value/type.h"

namespace ovpolicy::policy_plugin::plugins {
namespace {

using value::TypedValue;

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
  if (Has(obj, rawName)) return Text(obj, rawName);
  if (!Has(obj, name)) return "";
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
    if (c != ' ') compact += c;
  }
  return strings::HexDecode(compact);
}

StatusReply Status(const TypedValue& s) {
  StatusReply r;
  if (Has(s, "code")) {
    auto n = s.GetAttr("code").AsNumber().ToInt64();
    if (n) r.code = static_cast<int>(*n);
  }
  r.message = Text(s, "message");
  return r;
}

}  // namespace

errors::Result<Scenario> ParseScenario(std::string_view json) {
  auto doc = value::ValueFromJsonImplied(json);
  if (!doc) return errors::Error("scenario: " + doc.error().message());
  const TypedValue& v = *doc;
  if (!v.Type().IsObject()) return errors::Error("scenario: not an object");
  Scenario sc;
  sc.stderrText = Text(v, "stderr");
  sc.setupStderr = Text(v, "setup_stderr");
  sc.callLog = Text(v, "calllog");
  sc.grandchild = Flag(v, "grandchild");
  if (Has(v, "setup_error")) sc.setupError = Status(v.GetAttr("setup_error"));
  if (Has(v, "functions")) {
    for (const auto& [name, f] : v.GetAttr("functions").AsValueMap()) {
      FunctionScript fs;
      if (Has(f, "parameters")) {
        for (const TypedValue& p : f.GetAttr("parameters").AsValueSlice()) {
          *fs.listed.add_parameters() = Parameter(p);
        }
      }
      if (Has(f, "variadic_parameter")) {
        *fs.listed.mutable_variadic_parameter() = Parameter(f.GetAttr("variadic_parameter"));
      }
      fs.listed.set_return_type(TypeBytes(f, "return_type", "return_type_text"));
      fs.listed.set_description(Text(f, "description"));
      std::string impl = Text(f, "impl");
      if (impl == "concat") fs.impl = FunctionScript::Impl::Concat;
      if (impl == "crash") fs.impl = FunctionScript::Impl::Crash;
      if (impl == "hang") fs.impl = FunctionScript::Impl::Hang;
      if (Has(f, "result")) {
        auto bytes = FromHex(Text(f, "result"));
        if (!bytes) return errors::Error("scenario: function " + name + ": result is not hex");
        fs.impl = FunctionScript::Impl::Fixed;
        fs.result = *bytes;
      }
      if (Has(f, "status")) {
        fs.impl = FunctionScript::Impl::Status;
        fs.status = Status(f.GetAttr("status"));
      }
      sc.functions.emplace(name, std::move(fs));
    }
  }
  return sc;
}

}  // namespace ovpolicy::policy_plugin::plugins
