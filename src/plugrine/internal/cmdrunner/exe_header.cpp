/*
 * Names the target machine of an executable from its header bytes. The ELF and Mach-O readers work
 * on the start of the file, while the PE reader fetches its two pieces through a callback because
 * the second one's place is stored in the first. Each reader checks length and magic before it
 * decodes a field, works out the byte order where the format allows both, and looks the number up
 * in a table. A header that does not match gives nullopt, so a caller can try the formats in turn.
 */
#include "plugrine/internal/cmdrunner/exe_header.h"

#include <array>
#include <utility>

namespace ovpolicy::plugrine::cmdrunner {

namespace {

// The caller must make sure that `at + 1` is inside `b`. The casts to unsigned char stop bytes of
// 0x80 and above from being sign-extended: 64 86 read as little-endian gives 0x8664.
std::uint32_t Read16(std::string_view b, std::size_t at, bool big) {
  const auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
  return big ? (x << 8 | y) : (y << 8 | x);
}

// Takes the most significant byte first, which is at `at` for big-endian and at `at + 3` for
// little-endian; CF FA ED FE read as little-endian gives 0xfeedfacf. The caller must make sure
// that four bytes are there.
std::uint32_t Read32(std::string_view b, std::size_t at, bool big) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = static_cast<unsigned char>(b[at + (big ? i : 3 - i)]);
    v = v << 8 | byte;
  }
  return v;
}

// The machine names of the ELF standard's e_machine values.
constexpr std::pair<std::uint16_t, std::string_view> kElfMachines[] = {
    {0, "EM_NONE"},         {1, "EM_M32"},
    {2, "EM_SPARC"},        {3, "EM_386"},
    {4, "EM_68K"},          {5, "EM_88K"},
    {6, "EM_486"},          {7, "EM_860"},
    {8, "EM_MIPS"},         {9, "EM_S370"},
    {10, "EM_MIPS_RS3_LE"}, {15, "EM_PARISC"},
    {17, "EM_VPP500"},      {18, "EM_SPARC32PLUS"},
    {19, "EM_960"},         {20, "EM_PPC"},
    {21, "EM_PPC64"},       {22, "EM_S390"},
    {36, "EM_V800"},        {37, "EM_FR20"},
    {38, "EM_RH32"},        {39, "EM_RCE"},
    {40, "EM_ARM"},         {41, "EM_ALPHA_STD"},
    {42, "EM_SH"},          {43, "EM_SPARCV9"},
    {44, "EM_TRICORE"},     {45, "EM_ARC"},
    {46, "EM_H8_300"},      {47, "EM_H8_300H"},
    {48, "EM_H8S"},         {49, "EM_H8_500"},
    {50, "EM_IA_64"},       {51, "EM_MIPS_X"},
    {52, "EM_COLDFIRE"},    {53, "EM_68HC12"},
    {54, "EM_MMA"},         {55, "EM_PCP"},
    {56, "EM_NCPU"},        {57, "EM_NDR1"},
    {58, "EM_STARCORE"},    {59, "EM_ME16"},
    {60, "EM_ST100"},       {61, "EM_TINYJ"},
    {62, "EM_X86_64"},      {63, "EM_PDSP"},
    {64, "EM_PDP10"},       {65, "EM_PDP11"},
    {66, "EM_FX66"},        {67, "EM_ST9PLUS"},
    {68, "EM_ST7"},         {69, "EM_68HC16"},
    {70, "EM_68HC11"},      {71, "EM_68HC08"},
    {72, "EM_68HC05"},      {73, "EM_SVX"},
    {74, "EM_ST19"},        {75, "EM_VAX"},
    {76, "EM_CRIS"},        {77, "EM_JAVELIN"},
    {78, "EM_FIREPATH"},    {79, "EM_ZSP"},
    {80, "EM_MMIX"},        {81, "EM_HUANY"},
    {82, "EM_PRISM"},       {83, "EM_AVR"},
    {84, "EM_FR30"},        {85, "EM_D10V"},
    {86, "EM_D30V"},        {87, "EM_V850"},
    {88, "EM_M32R"},        {89, "EM_MN10300"},
    {90, "EM_MN10200"},     {91, "EM_PJ"},
    {92, "EM_OPENRISC"},    {93, "EM_ARC_COMPACT"},
    {94, "EM_XTENSA"},      {95, "EM_VIDEOCORE"},
    {96, "EM_TMM_GPP"},     {97, "EM_NS32K"},
    {98, "EM_TPC"},         {99, "EM_SNP1K"},
    {100, "EM_ST200"},      {101, "EM_IP2K"},
    {102, "EM_MAX"},        {103, "EM_CR"},
    {104, "EM_F2MC16"},     {105, "EM_MSP430"},
    {106, "EM_BLACKFIN"},   {107, "EM_SE_C33"},
    {108, "EM_SEP"},        {109, "EM_ARCA"},
    {110, "EM_UNICORE"},    {113, "EM_ALTERA_NIOS2"},
    {140, "EM_TI_C6000"},   {164, "EM_QDSP6"},
    {183, "EM_AARCH64"},    {188, "EM_TILEPRO"},
    {189, "EM_MICROBLAZE"}, {191, "EM_TILEGX"},
    {220, "EM_Z80"},        {243, "EM_RISCV"},
    {247, "EM_BPF"},        {252, "EM_CSKY"},
    {258, "EM_LOONGARCH"},  {0x9026, "EM_ALPHA"},
};

// A 64-bit CPU type is the 32-bit one with 0x01000000 added: 12 is CpuArm and 0x0100000c is
// CpuArm64.
constexpr std::pair<std::uint32_t, std::string_view> kMachOCpus[] = {
    {7, "Cpu386"},  {0x01000007, "CpuAmd64"}, {12, "CpuArm"}, {0x0100000c, "CpuArm64"},
    {18, "CpuPpc"}, {0x01000012, "CpuPpc64"},
};

// The PE machine types and the architectures they name.
constexpr std::pair<std::uint16_t, std::string_view> kPeMachines[] = {
    {0x14c, "386"}, {0x1c0, "arm"}, {0x6264, "loong64"}, {0x8664, "amd64"}, {0xaa64, "arm64"},
};

}  // namespace

// Twenty bytes are enough, since the last field read ends at offset 19. The magic is written as
// two literals because the E of "ELF" is a hex digit and would otherwise be taken into the \x7f
// escape.
std::optional<std::string> ElfMachine(std::string_view head) {
  // e_ident: magic, class (1: 32-bit, 2: 64-bit), data (1: little, 2: big endian), version 1;
  // e_type and e_machine follow at 16 and 18.
  if (head.size() < 20 || head.substr(0, 4) !=
                              "\x7f"
                              "ELF")
    return std::nullopt;
  const char cls = head[4], data = head[5], version = head[6];
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2) || version != 1) return std::nullopt;
  // The machine field is stored in the file's own byte order, so the data byte has to be checked
  // before this read.
  const std::uint32_t machine = Read16(head, 18, data == 2);
  for (const auto& [value, name] : kElfMachines) {
    if (value == machine) return std::string(name);
  }
  return std::to_string(machine);
}

std::optional<std::string> MachOCpu(std::string_view head) {
  if (head.size() < 28) return std::nullopt;  // the 32-bit header's size
  // Reads the magic as little-endian whatever the file uses. A big-endian 64-bit file starts FE ED
  // FA CF, which reads here as 0xcffaedfe, and that swapped value reveals the order.
  const std::uint32_t le = Read32(head, 0, false);
  bool big = false;
  if (le == 0xfeedface || le == 0xfeedfacf) {
    big = false;
  } else if (le == 0xcefaedfe || le == 0xcffaedfe) {
    big = true;
  } else {
    return std::nullopt;
  }
  // The 64-bit header is four bytes longer than the 32-bit one. Reading the magic again in the
  // order just found lets one comparison cover both orders.
  if (Read32(head, 0, big) == 0xfeedfacf && head.size() < 32) return std::nullopt;
  const std::uint32_t cpu = Read32(head, 4, big);
  for (const auto& [value, name] : kMachOCpus) {
    if (value == cpu) return std::string(name);
  }
  return std::to_string(cpu);
}

// The returned view points into a string literal, so it stays valid for the whole run.
std::optional<std::string_view> PeArchName(std::uint16_t machine) {
  for (const auto& [value, name] : kPeMachines) {
    if (value == machine) return name;
  }
  return std::nullopt;
}

std::optional<std::string> PeMachine(const ReadAtFn& readAt) {
  // The DOS header: "MZ", and at 0x3c the offset of the "PE\0\0" signature, which the COFF file
  // header's machine field follows.
  const std::string dos = readAt(0, 0x40);
  if (dos.size() < 0x40 || dos.substr(0, 2) != "MZ") return std::nullopt;
  // At most 0xffffffff, so it widens to the reader's 64-bit offset without overflow. It may lie
  // past the end of the file; the read then comes back short and the size check below rejects it.
  const std::uint32_t signature = Read32(dos, 0x3c, false);
  const std::string pe = readAt(signature, 6);
  // The view needs its length of 4, as one made from the bare literal would end at the first NUL.
  if (pe.size() < 6 || pe.substr(0, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  const auto machine = static_cast<std::uint16_t>(Read16(pe, 4, false));
  if (auto name = PeArchName(machine)) return std::string(*name);
  // The signature matched, so this is a PE file even though its machine is not in the table.
  return std::string("unknown");
}

}  // namespace ovpolicy::plugrine::cmdrunner
