/*
 * Turns the JSON text of a scenario into a Scenario value, refusing whatever it doesn't recognise.
 * Small typed readers unwrap each JSON value and throw Bad with a message that names the offending
 * key. ParseScenario walks the top-level keys, hands step lists to Steps, and turns a Bad into an
 * error result, so callers don't see that exception. Keys missing from the text keep the defaults
 * of Scenario, and the first problem ends the parse without a partial result.
 */
#include "plugrine/internal/ovtestplugin/scenario.h"

#include "value/error.h"
#include "value/json.h"
#include "value/number.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::plugrine::testplugin {

namespace {

using value::TypedValue;

// Carries a refusal from any depth of the readers up to the single handler in ParseScenario. The
// readers must therefore be called inside its try block.
struct Bad {
  std::string what;
};

// AsString reports a value of the wrong type by throwing MisuseError, which is translated here
// into a message about the scenario.
std::string Text(const TypedValue& v, const std::string& where) {
  try {
    return std::string(v.AsString());
  } catch (const value::MisuseError&) {
    throw Bad{where + " must be a string"};
  }
}

// Two refusals are kept apart: "long" is not a number at all, while 1.5 is a number without an
// exact 64-bit integer form.
std::int64_t Int(const TypedValue& v, const std::string& where) {
  try {
    auto n = v.AsNumber().Int64IfExact();
    // This Bad leaves the function unchanged, since the handler below catches only MisuseError.
    if (!n) throw Bad{where + " must be a whole number"};
    return *n;
  } catch (const value::MisuseError&) {
    throw Bad{where + " must be a number"};
  }
}

bool Bool(const TypedValue& v, const std::string& where) {
  try {
    return v.AsBool();
  } catch (const value::MisuseError&) {
    throw Bad{where + " must be true or false"};
  }
}

std::vector<std::pair<std::string, TypedValue>> Object(const TypedValue& v,
                                                       const std::string& where) {
  if (!v.Type().IsObject()) throw Bad{where + " must be an object"};
  return v.AsValueMap();
}

std::vector<TypedValue> Array(const TypedValue& v, const std::string& where) {
  // A JSON array arrives with a tuple type, as its elements may differ in type.
  if (!v.Type().IsTuple()) throw Bad{where + " must be an array"};
  return v.AsValueSlice();
}

// Each step is an object with a single key that names its kind, and the steps keep the order of
// the array. For example, [{"sleep": 5}, {"exit": 3}] gives a Sleep with N 5 followed by an Exit
// with N 3.
std::vector<Step> Steps(const TypedValue& v, const std::string& where) {
  std::vector<Step> out;
  for (const TypedValue& item : Array(v, where)) {
    const auto fields = Object(item, where + " step");
    // A list of two single-key objects states an order, whereas one object with two keys would
    // not. This check also guarantees that front() below has an element.
    if (fields.size() != 1) throw Bad{where + " step must have one key"};
    const auto& [key, arg] = fields.front();
    Step s;
    if (key == "stderr") {
      s.Kind = Step::Kind::Stderr;
      // From here on messages name the step's own key, so a bad sleep inside "after" reads "sleep
      // must be a number".
      s.Text = Text(arg, key);
    } else if (key == "stdout") {
      s.Kind = Step::Kind::Stdout;
      s.Text = Text(arg, key);
    } else if (key == "sleep") {
      s.Kind = Step::Kind::Sleep;
      s.N = Int(arg, key);
    } else if (key == "exit") {
      s.Kind = Step::Kind::Exit;
      s.N = Int(arg, key);
    } else {
      throw Bad{"unknown step \"" + key + "\""};
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

errors::Result<Scenario> ParseScenario(std::string_view json) {
  auto doc = value::ValueFromJsonImplied(json);
  // The parser's own error is dropped in favour of this fixed text, which the tests compare
  // exactly.
  if (!doc.has_value()) return errors::Error("scenario: not JSON");
  Scenario sc;
  try {
    for (const auto& [key, v] : Object(doc.value(), "the scenario")) {
      if (key == "cookie_key") {
        sc.CookieKey = Text(v, key);
      } else if (key == "cookie_value") {
        sc.CookieValue = Text(v, key);
      } else if (key == "before") {
        sc.Before = Steps(v, key);
      } else if (key == "after") {
        sc.After = Steps(v, key);
      } else if (key == "handshake") {
        sc.Handshake = Text(v, key);
      } else if (key == "version") {
        sc.Version = Int(v, key);
      } else if (key == "network") {
        sc.Network = Text(v, key);
        // The name is checked after it is stored, which does no harm because a throw discards the
        // whole Scenario.
        if (sc.Network != "tcp" && sc.Network != "unix") throw Bad{"network must be tcp or unix"};
      } else if (key == "send_cert") {
        sc.SendCert = Bool(v, key);
      } else if (key == "lifetime_ms") {
        sc.LifetimeMs = Int(v, key);
      } else if (key == "shutdown") {
        const std::string mode = Text(v, key);
        if (mode == "exit")
          sc.Shutdown = Shutdown::Exit;
        else if (mode == "ignore")
          sc.Shutdown = Shutdown::Ignore;
        else if (mode == "hang")
          sc.Shutdown = Shutdown::Hang;
        else
          throw Bad{"shutdown must be exit, ignore or hang"};
      } else if (key == "tls") {
        const std::string mode = Text(v, key);
        if (mode == "announced")
          sc.Tls = Certificate::Announced;
        else if (mode == "other")
          sc.Tls = Certificate::Other;
        else if (mode == "example")
          sc.Tls = Certificate::Example;
        else
          throw Bad{"tls must be announced, other or example"};
      } else if (key == "stdio_open") {
        sc.StdioOpen = Bool(v, key);
      } else if (key == "without") {
        for (const TypedValue& item : Array(v, key)) {
          std::string name = Text(item, key);
          // Unknown names are refused here so that a misspelt service doesn't silently stay
          // enabled.
          if (name != "stdio" && name != "controller" && name != "health") {
            throw Bad{"without names stdio, controller or health"};
          }
          sc.Without.push_back(std::move(name));
        }
      } else if (key == "multiplex") {
        sc.Multiplex = Bool(v, key);
      } else if (key == "grandchild_ms") {
        sc.GrandchildMs = Int(v, key);
      } else if (key == "stdio") {
        for (const TypedValue& item : Array(v, key)) {
          // Either key may be left out: {"channel": 9} gives empty data, and an item without a
          // channel keeps channel 1.
          StdioItem s;
          for (const auto& [k, f] : Object(item, "stdio item")) {
            if (k == "channel") {
              s.Channel = static_cast<int>(Int(f, k));
            } else if (k == "data") {
              s.Data = Text(f, k);
            } else {
              throw Bad{"unknown stdio key \"" + k + "\""};
            }
          }
          sc.Stdio.push_back(std::move(s));
        }
      } else {
        // Refusing unknown keys makes a typing error visible; otherwise the run would quietly use
        // the default. A new field of Scenario needs its own branch above.
        throw Bad{"unknown key \"" + key + "\""};
      }
    }
  } catch (const Bad& bad) {
    // The prefix is added in this one place, so the messages thrown by the readers must not carry
    // it.
    return errors::Error("scenario: " + bad.what);
  }
  return sc;
}

}  // namespace ovpolicy::plugrine::testplugin
