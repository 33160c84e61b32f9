// The arguments of a mode line, read by a table: flags (`tty`) and keys with a value (`width=`).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/casefile.h"
#include "vyr/pos.h"

namespace ovpolicy::casetest {

/// One argument a mode takes: a word matched exactly (`lines`, `time=none`), or a key that ends
/// in `=` (`width=`) matched as a prefix; `take` gets the text after the key (empty for a word)
/// and returns an error text for a value it refuses.
struct ArgRule {
  std::string Word;
  std::function<std::optional<std::string>(std::string_view value)> Take;
};

/// Reads `file.args` by `rules` in order; an argument no rule matches, or a value a rule
/// refuses, gives the error text (which names the mode).
std::optional<std::string> ParseArgs(const CaseFile& file, const std::vector<ArgRule>& rules);

/// A word that stores `value` in `target`.
template <class T, class V>
ArgRule Set(std::string word, T& target, V value) {
  return {std::move(word), [&target, value](std::string_view) -> std::optional<std::string> {
            target = value;
            return std::nullopt;
          }};
}

/// A word that names the default: it changes nothing.
inline ArgRule Word(std::string word) {
  return {std::move(word), [](std::string_view) { return std::optional<std::string>(); }};
}

/// A word that sets `flag`.
inline ArgRule Flag(std::string word, bool& flag) { return Set(std::move(word), flag, true); }

/// `key=TEXT`: the text into `text` (a std::string or an optional one).
template <class T>
ArgRule Text(std::string key, T& text) {
  return {std::move(key), [&text](std::string_view v) -> std::optional<std::string> {
            text = std::string(v);
            return std::nullopt;
          }};
}

/// A decimal number that is all of `text`, or none.
std::optional<std::uint64_t> ParseNumber(std::string_view text);

template <class T>
struct NumberType {
  using type = T;
};
template <class T>
struct NumberType<std::optional<T>> {
  using type = T;
};

/// `key=N`: a decimal number from `min` to `max` into `n` (an integer, or an optional one).
template <class T>
ArgRule Number(std::string key, T& n, std::uint64_t min = 0,
               std::uint64_t max = std::numeric_limits<std::int32_t>::max()) {
  return {std::move(key), [&n, min, max](std::string_view v) -> std::optional<std::string> {
            const std::optional<std::uint64_t> got = ParseNumber(v);
            if (!got || *got < min || *got > max) {
              return "want a number from " + std::to_string(min) + " to " + std::to_string(max);
            }
            n = static_cast<typename NumberType<T>::type>(*got);
            return std::nullopt;
          }};
}

/// Parses "L,C,B" (line, column, byte) into `pos`; false, leaving `pos` alone, otherwise.
bool ParsePosArg(std::string_view text, vyr::Pos& pos);

/// `start=L,C,B`: a position into `pos`; `given`, when there, is set as well.
ArgRule Start(vyr::Pos& pos, bool* given = nullptr);

}  // namespace ovpolicy::casetest
