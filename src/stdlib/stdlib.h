// The standard functions of the policy language: collection, number and string rows, added to a
// function table under "core::" names.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "value/function.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib {

/// A function table by full name; the same type as the evaluation context's table.
using FunctionMap = std::map<std::string, std::shared_ptr<const value::Function>, std::less<>>;

/// Adds the collection rows (length, element, ..., sort) to `m`.
void AddCollectionFunctions(FunctionMap& m);
/// Adds the number rows (abs, ceil, ..., parseint) to `m`.
void AddNumberFunctions(FunctionMap& m);
/// Adds the string rows (upper, lower, ..., trimsuffix) to `m`.
void AddStringFunctions(FunctionMap& m);
/// Adds the formatting rows (format, formatlist) to `m`.
void AddFormatFunctions(FunctionMap& m);
/// Adds the time rows (formatdate, timeadd) to `m`.
void AddTimeFunctions(FunctionMap& m);
/// Adds the pattern rows (regex, regexall) to `m`.
void AddPatternFunctions(FunctionMap& m);
/// Adds the JSON rows (jsonencode, jsondecode) to `m`.
void AddJsonFunctions(FunctionMap& m);
/// Adds the CSV row (csvdecode) to `m`.
void AddCsvFunctions(FunctionMap& m);
/// Adds the YAML rows (yamldecode, yamlencode) to `m`.
void AddYamlFunctions(FunctionMap& m);
/// Adds every row above to `m`.
void AddStandardFunctions(FunctionMap& m);

}  // namespace ovpolicy::stdlib
