#include "casetest/ov/cli_text.h"

#include <cctype>

namespace ovpolicy::casetest {

std::string StripSgr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'))
        ++j;
      if (j < text.size() && text[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string NormaliseForSnippets(std::string_view text) {
  std::string plain = StripSgr(text);
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(plain[i]);
    // Box drawing: U+2500..U+257F, encoded E2 94 80 .. E2 95 BF.
    if (c == 0xE2 && i + 2 < plain.size() &&
        (static_cast<unsigned char>(plain[i + 1]) == 0x94 ||
         static_cast<unsigned char>(plain[i + 1]) == 0x95)) {
      i += 2;
      space = true;
      continue;
    }
    if (std::isspace(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::vector<std::string> SnippetsInOrder(std::string_view stderrText,
                                         const std::vector<std::string>& snippets) {
  const std::string text = NormaliseForSnippets(stderrText);
  std::vector<std::string> out;
  std::size_t at = 0;
  for (const std::string& raw : snippets) {
    std::string snippet = NormaliseForSnippets(raw);
    if (snippet.empty()) continue;
    std::size_t found = text.find(snippet, at);
    if (found == std::string::npos) {
      out.push_back("not found in order: " + snippet);
      out.push_back(text);
      return out;
    }
    out.push_back(snippet);
    at = found + snippet.size();
  }
  return out;
}

}  // namespace ovpolicy::casetest
