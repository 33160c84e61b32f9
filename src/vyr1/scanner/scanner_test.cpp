/*
 * Pins two scanner edge cases: reports without a callback land on standard error and are still
 * counted, and scanning past the end keeps giving EOF.
 */
#include "vyr1/scanner/scanner.h"

#include <gtest/gtest.h>

namespace ovpolicy::vyr1::scanner {
namespace {

TEST(ScannerTest, ReportsGoToStandardErrorWithoutACallback) {
  Scanner sc("; 0x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(sc.Scan().Type, token::Type::Illegal);
  EXPECT_EQ(sc.Scan().Type, token::Type::Number);
  EXPECT_EQ(sc.Scan().Type, token::Type::Eof);
  // The x is column 4; the report says 5 because the read that meets the end moves the column too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "1:1: illegal char\n1:5: illegal hexadecimal number\n");
  EXPECT_EQ(sc.ErrorCount, 2);
}

TEST(ScannerTest, EndOfInputRepeatsAndMovesTheColumn) {
  Scanner sc("x");
  sc.Error = [](const token::Pos&, const std::string&) { ADD_FAILURE() << "no report expected"; };
  EXPECT_EQ(sc.Scan().Pos.String(), "1:1");
  const token::Token first = sc.Scan();
  const token::Token second = sc.Scan();
  EXPECT_EQ(first.Type, token::Type::Eof);
  EXPECT_EQ(second.Type, token::Type::Eof);
  EXPECT_EQ(first.Pos.String(), "1:3");
  EXPECT_EQ(second.Pos.String(), "1:4");
  // The column grows with the second EOF, but the offset stays at the input's size.
  EXPECT_EQ(second.Pos.Offset, 1);
  EXPECT_EQ(sc.ErrorCount, 0);
}

}  // namespace
}  // namespace ovpolicy::vyr1::scanner
