// Test helpers: a policy test file decoded from source text, and diagnostics as compact lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test/configs/test_file.h"
#include "vyr/diagnostic.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::test::configs::testing {

/// A decoded file and the decoder's diagnostics.
struct Decoded {
  std::shared_ptr<TestFile> File = std::make_shared<TestFile>();
  vyr::Diagnostics Diags;
};

/// Parses `src` as "t.policytest.vyr" (which must parse) and decodes it without a context.
inline Decoded Decode(const std::string& src) {
  auto r = vyr::vyrsyntax::ParseConfig(src, "t.policytest.vyr", vyr::kInitialPos);
  EXPECT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
  Decoded d;
  if (r.File == nullptr) return d;
  d.Diags = vyr::vyrdecode::DecodeBody(r.File->Body, nullptr, *d.File);
  return d;
}

/// "SUMMARY | DETAIL | SUBJECT" per diagnostic ("none" without a subject).
inline std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Summary + " | " + d->Detail + " | " +
                  (d->Subject ? d->Subject->String() : "none"));
  }
  return out;
}

}  // namespace ovpolicy::test::configs::testing
