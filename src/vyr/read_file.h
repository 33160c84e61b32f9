// Reading a whole source file into memory.
#pragma once

#include <string>

namespace ovpolicy::vyr {

/// How reading a file ended.
enum class ReadFileStatus { Ok, OpenFailed, ReadFailed };

/// The bytes of a file, complete only when `Status` is Ok.
struct ReadFileResult {
  ReadFileStatus Status = ReadFileStatus::Ok;
  std::string Bytes;
};

/// Reads the whole named file (retrying interrupted reads); says whether opening or reading
/// it failed.
ReadFileResult ReadWholeFile(const std::string& filename);

}  // namespace ovpolicy::vyr
