// A pseudo-terminal that captures what a program writes to it: raw mode (no line-end
// translation, nothing echoed) and a fixed size, so output neither wraps nor changes on its way.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ovpolicy::casetest {

/// One terminal; the program writes its slave side, a reader thread drains the master side.
class TerminalCapture {
 public:
  /// Opens a terminal `columns` wide in raw mode; null with `error` set when that fails.
  static std::unique_ptr<TerminalCapture> Open(int columns, std::string& error);
  ~TerminalCapture();
  TerminalCapture(const TerminalCapture&) = delete;
  TerminalCapture& operator=(const TerminalCapture&) = delete;

  /// The slave side, to be given to the program (close-on-exec here).
  int Slave() const { return slave_; }
  /// Closes this process's slave side and starts reading; call once the program has started.
  void Start();
  /// Waits until every holder of the slave side has closed it and returns all bytes read.
  std::string Finish();

 private:
  TerminalCapture(int master, int slave) : master_(master), slave_(slave) {}
  void Read();

  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::atomic<bool> abandon_{false};
  std::string bytes_;
};

}  // namespace ovpolicy::casetest
