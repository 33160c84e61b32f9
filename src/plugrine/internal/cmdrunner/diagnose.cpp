/*
 * Builds a diagnosis for a plugin path: a fixed list of usual causes, then notes taken from the
 * file itself. The notes grow in stages, first path and mode from stat, then an architecture line
 * from the header bytes. A stage that fails returns what was gathered before it, so the caller
 * gets text and no error.
 */
#include "plugrine/internal/cmdrunner/diagnose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "plugrine/internal/cmdrunner/exe_header.h"

namespace ovpolicy::plugrine::cmdrunner {

namespace {

// Closes the file when the notes are done.
class File {
 public:
  // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO since the
  // caller's stat.
  explicit File(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Loops because pread may return fewer bytes than asked. End of file or an error gives a shorter
  // string, which the header readers reject by its size.
  std::string ReadAt(std::uint64_t offset, std::size_t n) const {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }

 private:
  int fd_;
};

std::string ArchLine(const char* kind, const std::string& arch) {
  return std::string("  ") + kind + " architecture: " + arch +
         " (current architecture: " + std::string(platform::kArch) + ")\n";
}

}  // namespace

std::string ModeText(mode_t mode) {
  std::string out;
  const struct {
    bool set;
    char letter;
  } kinds[] = {
      {S_ISDIR(mode), 'd'},         {S_ISLNK(mode), 'L'},         {S_ISBLK(mode), 'D'},
      {S_ISCHR(mode), 'c'},         {S_ISFIFO(mode), 'p'},        {S_ISSOCK(mode), 'S'},
      {(mode & S_ISUID) != 0, 'u'}, {(mode & S_ISGID) != 0, 'g'}, {(mode & S_ISVTX) != 0, 't'},
  };
  for (const auto& k : kinds) {
    if (k.set) out.push_back(k.letter);
  }
  if (out.empty()) out.push_back('-');
  const char* rwx = "rwxrwxrwx";
  // The mask moves from the owner's read bit down to the others' execute bit: 0640 has 0400, 0200
  // and 0040 set, giving "rw-r-----".
  for (int i = 0; i < 9; ++i) out.push_back((mode & (0400 >> i)) != 0 ? rwx[i] : '-');
  return out;
}

std::string AdditionalNotesAboutCommand(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the mode and type noted are those of the target.
  if (::stat(path.c_str(), &st) != 0) return "";
  std::string notes = "\nAdditional notes about plugin:\n";
  notes += "  Path: " + path + "\n";
  notes += "  Mode: " + ModeText(st.st_mode) + "\n";
  // Only regular files are opened: a FIFO or a device could block the open or the reads.
  if (!S_ISREG(st.st_mode)) return notes;
  const File file(path);
  if (!file.ok()) return notes;
  const std::string head = file.ReadAt(0, kHeaderBytes);
  if (auto elf = ElfMachine(head)) return notes + ArchLine("ELF", *elf);
  if (auto macho = MachOCpu(head)) return notes + ArchLine("MachO", *macho);
  // PE gets a reader instead of `head` because its signature lies at an offset stored in the file,
  // possibly beyond the first 64 bytes.
  auto pe = PeMachine([&](std::uint64_t offset, std::size_t n) { return file.ReadAt(offset, n); });
  if (pe) return notes + ArchLine("PE", *pe);
  return notes;
}

std::string DiagnoseText(const std::string& path) {
  return "This usually means\n"
         "  the plugin was not compiled for this architecture,\n"
         "  the plugin is missing dynamic-link libraries necessary to run,\n"
         "  the plugin is not executable by this process due to file permissions, or\n"
         "  the plugin failed to negotiate the initial plugrine protocol handshake\n" +
         AdditionalNotesAboutCommand(path);
}

}  // namespace ovpolicy::plugrine::cmdrunner
