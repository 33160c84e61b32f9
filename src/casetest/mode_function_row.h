// A function row as the policy case modes write it: NAME(P: TYPE +perm..., ...V: TYPE).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/function.h"
#include "value/type.h"

namespace ovpolicy::casetest {

/// One parameter of a row: name, type and the permissions null, unknown, dynamic, marks.
struct RowParam {
  std::string Name;
  std::string TypeText;
  value::ValueType Type;
  bool Allow[4] = {false, false, false, false};  // null, unknown, dynamic, marks
};

/// The permission names, in the order of `RowParam::Allow`.
inline constexpr const char* kPermNames[4] = {"null", "unknown", "dynamic", "marks"};

/// A function row: its name, positional parameters and variadic parameter.
struct Row {
  std::string Name;
  std::vector<RowParam> Params;
  std::optional<RowParam> VarParam;
};

/// `s` without spaces and tabs around it.
std::string_view TrimSpaces(std::string_view s);
/// Splits `s` at `sep` outside brackets.
std::vector<std::string_view> SplitOutsideBrackets(std::string_view s, char sep);
/// Reads `NAME(PARAMS)`; each parameter `NAME: TYPE [+null] [+unknown] [+dynamic] [+marks]`, a
/// variadic one written `...NAME: TYPE`, last.
std::optional<std::string> ParseRow(std::string_view line, Row& row);
/// The function parameter of `p`, with its permissions.
value::Parameter ToParameter(const RowParam& p);

}  // namespace ovpolicy::casetest
