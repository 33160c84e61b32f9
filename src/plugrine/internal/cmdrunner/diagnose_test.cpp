/*
 * Checks the diagnosis text against files built byte by byte in a temporary directory. The helpers
 * write just enough of a PE, Mach-O or ELF header for the readers to accept, and the rows then
 * vary or break one part of it. Other tests cover the mode letters alone, the running test binary,
 * paths that yield partial or no notes, and the PE name table.
 */
#include "plugrine/internal/cmdrunner/diagnose.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "plugrine/internal/cmdrunner/exe_header.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::plugrine::cmdrunner {
namespace {

namespace fs = std::filesystem;

// Spelled out again here rather than taken from the code under test, so a change to the wording
// there fails the comparison.
const std::string kFixed =
    "This usually means\n"
    "  the plugin was not compiled for this architecture,\n"
    "  the plugin is missing dynamic-link libraries necessary to run,\n"
    "  the plugin is not executable by this process due to file permissions, or\n"
    "  the plugin failed to negotiate the initial plugrine protocol handshake\n";

// The current architecture differs between builds, so the expected lines are assembled from it.
const std::string kArch(platform::kArch);

// Stores the low byte first: 0x8664 at 0x84 becomes 64 at 0x84 and 86 at 0x85. The string must
// already reach `at + 1`.
void Put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

// A minimal PE file: a DOS header pointing at 0x80, the signature and the COFF machine field.
std::string PeBytes(std::uint16_t machine) {
  std::string b(0x100, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // The offset field is four bytes, little-endian; the other three stay zero, so it reads as 0x80.
  b[0x3c] = static_cast<char>(0x80);
  // The explicit length keeps the two NUL bytes, which a plain literal would lose. The machine
  // field follows these four bytes, at 0x84.
  b.replace(0x80, 4, std::string("PE\0\0", 4));
  Put16(b, 0x84, machine);
  return b;
}

// A Mach-O header: magic and CPU type, in little- or big-endian byte order.
std::string MachOBytes(std::uint32_t magic, std::uint32_t cpu, bool big) {
  std::string b(32, '\0');
  for (int i = 0; i < 4; ++i) {
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24. The magic 0xfeedface
    // is thus written FE ED FA CE or CE FA ED FE.
    const int shift = big ? 24 - 8 * i : 8 * i;
    b[i] = static_cast<char>((magic >> shift) & 0xff);
    b[4 + i] = static_cast<char>((cpu >> shift) & 0xff);
  }
  return b;
}

// Builds a 64-byte ELF start whose `data` value also decides the byte order of the machine field:
// 2 stores it high byte first, anything else low byte first. Machine 21 with `data` 2 gives 00 15
// at offset 18. Class and data are not checked, so a row can pass an invalid one.
std::string ElfBytes(char cls, char data, std::uint16_t machine) {
  std::string b(64, '\0');
  b.replace(0, 4,
            "\x7f"
            "ELF");
  b[4] = cls;
  b[5] = data;
  b[6] = 1;
  if (data == 2) {
    b[18] = static_cast<char>(machine >> 8);
    b[19] = static_cast<char>(machine & 0xff);
  } else {
    Put16(b, 18, machine);
  }
  return b;
}

class DiagnoseTest : public ::testing::Test {
 protected:
  // Writes the bytes and returns the path. The temporary stream closes at the end of its
  // statement, so the content is on file before chmod, and chmod sets the exact mode whatever the
  // umask is.
  std::string File(const std::string& name, const std::string& bytes, mode_t mode = 0755) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    return path;
  }
  testsupport::TempDir tmp_{"ovpolicy-diagnose-"};
  // Must stay declared after `tmp_`, since members are initialised in declaration order and this
  // one reads it.
  const std::string dir_ = tmp_.Path();
};

TEST(ModeTextTest, LettersInOrderThenPermissions) {
  struct Row {
    mode_t mode;
    const char* text;
  };
  // The modes are plain numbers, so types that are awkward to create, such as block devices, need
  // no real file. The last rows combine special bits to fix the order of the letters.
  const Row rows[] = {
      {S_IFREG | 0755, "-rwxr-xr-x"},
      {S_IFREG | 0, "----------"},
      {S_IFREG | 0640, "-rw-r-----"},
      {S_IFDIR | 0700, "drwx------"},
      {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFCHR | 0666, "crw-rw-rw-"},
      {S_IFIFO | 0644, "prw-r--r--"},
      {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFREG | S_ISUID | 0755, "urwxr-xr-x"},
      {S_IFREG | S_ISGID | 0755, "grwxr-xr-x"},
      {S_IFDIR | S_ISVTX | 0777, "dtrwxrwxrwx"},
      {S_IFDIR | S_ISGID | S_ISVTX | 0775, "dgtrwxrwxr-x"},
      {S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 01, "ugt--------x"},
  };
  for (const Row& r : rows) EXPECT_EQ(ModeText(r.mode), r.text) << std::oct << r.mode;
}

TEST_F(DiagnoseTest, NotesForEachKindOfFile) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string archLine;  // empty: none
  };
  // Rows with an empty line fail one check each. In "pe-far-offset" the 2 + 0x3a leading bytes put
  // FF FF FF 7F at 0x3c, so the DOS header is complete but the signature is sought at 0x7fffffff,
  // past the end. "macho-short" has 20 bytes where at least 28 are needed, and "elf-bad-class"
  // uses class 3. Rows with unlisted machine numbers still expect a line: "unknown" for PE, the
  // decimal number for the other two.
  const Row rows[] = {
      {"pe-amd64.exe", PeBytes(0x8664),
       "  PE architecture: amd64 (current architecture: " + kArch + ")\n"},
      {"pe-arm64.exe", PeBytes(0xaa64),
       "  PE architecture: arm64 (current architecture: " + kArch + ")\n"},
      {"pe-other.exe", PeBytes(0x1234),
       "  PE architecture: unknown (current architecture: " + kArch + ")\n"},
      {"pe-386.exe", PeBytes(0x14c),
       "  PE architecture: 386 (current architecture: " + kArch + ")\n"},
      {"macho-arm64", MachOBytes(0xfeedfacf, 0x0100000c, false),
       "  MachO architecture: CpuArm64 (current architecture: " + kArch + ")\n"},
      {"macho-amd64", MachOBytes(0xfeedfacf, 0x01000007, false),
       "  MachO architecture: CpuAmd64 (current architecture: " + kArch + ")\n"},
      {"macho-ppc", MachOBytes(0xfeedface, 18, true),
       "  MachO architecture: CpuPpc (current architecture: " + kArch + ")\n"},
      {"macho-other", MachOBytes(0xfeedface, 99, false),
       "  MachO architecture: 99 (current architecture: " + kArch + ")\n"},
      {"elf-ppc64", ElfBytes(2, 2, 21),
       "  ELF architecture: EM_PPC64 (current architecture: " + kArch + ")\n"},
      {"elf-arm", ElfBytes(1, 1, 40),
       "  ELF architecture: EM_ARM (current architecture: " + kArch + ")\n"},
      {"elf-other", ElfBytes(2, 1, 9999),
       "  ELF architecture: 9999 (current architecture: " + kArch + ")\n"},
      {"text.sh", "#!/bin/sh\necho hello\n", ""},
      {"empty", "", ""},
      {"pe-no-signature", PeBytes(0x8664).replace(0x80, 2, "XX"), ""},
      {"pe-far-offset",
       std::string("MZ") + std::string(0x3a, '\0') + "\xff\xff\xff\x7f" + std::string(8, '\0'), ""},
      {"elf-bad-class", ElfBytes(3, 1, 62), ""},
      {"elf-short",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7),
       ""},
      {"macho-short", MachOBytes(0xfeedfacf, 7, false).substr(0, 20), ""},
  };
  for (const Row& r : rows) {
    const std::string path = File(r.name, r.bytes);
    // The whole text is compared, so a stray architecture line on an unrecognised file fails too.
    const std::string expected = kFixed + "\nAdditional notes about plugin:\n  Path: " + path +
                                 "\n  Mode: -rwxr-xr-x\n" + r.archLine;
    EXPECT_EQ(DiagnoseText(path), expected) << r.name;
  }
}

TEST_F(DiagnoseTest, ThisProgramIsAnElfOfThisBuild) {
  // Resolves the link first so that the notes name the real path of the binary.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string notes = AdditionalNotesAboutCommand(self);
  const std::string machine = kArch == "amd64" ? "EM_X86_64" : "EM_AARCH64";
  EXPECT_NE(
      notes.find("\n  ELF architecture: " + machine + " (current architecture: " + kArch + ")\n"),
      std::string::npos)
      << notes;
}

TEST_F(DiagnoseTest, MissingPathHasNoNotes) {
  // stat fails here, so even the heading of the notes is absent and the diagnosis is the fixed
  // part alone.
  EXPECT_EQ(AdditionalNotesAboutCommand(dir_ + "/missing"), "");
  EXPECT_EQ(DiagnoseText(dir_ + "/missing"), kFixed);
}

TEST_F(DiagnoseTest, DirectoryAndUnreadableFile) {
  // The expected mode relies on the temporary directory being private to its owner (0700).
  EXPECT_EQ(AdditionalNotesAboutCommand(dir_),
            "\nAdditional notes about plugin:\n  Path: " + dir_ + "\n  Mode: drwx------\n");
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO is never opened (that would block until a writer came).
  EXPECT_EQ(AdditionalNotesAboutCommand(fifo),
            "\nAdditional notes about plugin:\n  Path: " + fifo + "\n  Mode: prw-------\n");
  // Root can open a file of mode 0, which would add the PE line, so the case runs for other users
  // only. For them stat still succeeds and gives the mode, while the open fails.
  if (::geteuid() != 0) {
    const std::string secret = File("secret", PeBytes(0x8664), 0);
    EXPECT_EQ(AdditionalNotesAboutCommand(secret),
              "\nAdditional notes about plugin:\n  Path: " + secret + "\n  Mode: ----------\n");
  }
}

TEST(PeTable, EveryRow) {
  struct Row {
    std::uint16_t machine;
    const char* name;
  };
  for (const Row& r : {Row{0x14c, "386"}, Row{0x1c0, "arm"}, Row{0x6264, "loong64"},
                       Row{0x8664, "amd64"}, Row{0xaa64, "arm64"}}) {
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(PeArchName(r.machine).has_value()) << r.name;
    EXPECT_EQ(*PeArchName(r.machine), r.name);
  }
  EXPECT_FALSE(PeArchName(0x1234).has_value());
  EXPECT_FALSE(PeArchName(0).has_value());
}

}  // namespace
}  // namespace ovpolicy::plugrine::cmdrunner
