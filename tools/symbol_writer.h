#pragma once
// The demodulator's decisions of every processed block, written for other
// programs (`quillon-analyze --symbols FILE`, `quillon-monitor --symbols FILE`):
// a sink that writes each block's record.
//
// Layout (all integers little-endian):
//
//   File header, 16 bytes:
//     0  4 bytes  "QSYM"
//     4  uint16   layout version, 1
//     6  uint16   header length in bytes, 16
//     8  uint16   record length in bytes, 342
//    10  uint16   decisions per record, 1350
//    12  uint16   symbols per burst, 450
//    14  uint16   0 (reserved)
//   Then one record per processed block, in block order:
//     0  uint32   block number, as in the table's `block` column (0 = first block)
//     4  338 bytes the decisions exactly as the demodulator packed them: dibit i
//                 (0..1349) is bits 7-2(i%4) and 6-2(i%4) of byte i/4, the earliest
//                 dibit in the two most significant bits; byte 337 holds dibits 1348
//                 and 1349 in its upper four bits, its lower four bits are 0.
//
// Dibit i = 450 b + p is burst b (0..2), position p (0..449) of the block's window;
// each burst's sync word lies at positions 201..248. The table's `sync_offset` says
// where in the window the bursts start: burst b position p is window symbol
// sync_offset + 249 + 450 b + p, and the window begins one block (900 symbols)
// before the block itself. A dibit's high bit is set when I was negative, its low
// bit when Q was.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "tools/output_sink.h"

namespace quillon {

inline constexpr char SymbolFileMagic[4] = {'Q', 'S', 'Y', 'M'};
inline constexpr int SymbolFileVersion = 1;
inline constexpr int SymbolFileHeaderBytes = 16;
inline constexpr int SymbolRecordDibits = 1350;
inline constexpr int SymbolRecordPackedBytes = 338;
inline constexpr int SymbolRecordBytes = 4 + SymbolRecordPackedBytes;
inline constexpr int SymbolBurstSymbols = 450;

class SymbolWriter : public OutputSink {
 public:
  SymbolWriter() = default;
  ~SymbolWriter() override;
  SymbolWriter(const SymbolWriter&) = delete;
  SymbolWriter& operator=(const SymbolWriter&) = delete;

  // Creates or truncates `path` ("-": standard output) and writes the header; messages
  // name the file `shownName` (the path when null: a temporary file is written under
  // another name than the one the user gave).
  bool Open(const char* path, std::string& error, const char* shownName = nullptr);
  // The same on a descriptor already open for writing (a FIFO once its reader came),
  // which the writer then owns; messages name the file `shownName`.
  bool OpenDescriptor(int fd, const char* shownName, std::string& error);
  bool IsOpen() const { return out_ != nullptr; }
  // Appends one record; `packed` holds at least SymbolRecordPackedBytes bytes. Every
  // write and flush is checked: false from the first failure on (see FailureMessage).
  bool Write(int64_t block, std::span<const uint8_t> packed);
  // The block's record (its packed symbols under its number).
  bool Block(const BlockRecord& block) override;
  // Hands the records written so far on to the file or pipe.
  bool Flush() override;
  // Finish, with the failure in FailureMessage.
  bool End() override;
  bool Failed() const { return writeErrno_ != 0; }
  // The errno of the first failure (EPIPE: the reader went away), 0 if none.
  int FailureErrno() const override { return writeErrno_; }
  // "cannot write the symbols to NAME: reason".
  std::string FailureMessage() const override;
  // Flushes and closes; false with `error` set when anything could not be written.
  bool Finish(std::string& error);

 private:
  void NoteFailure();
  void WriteHeader();

  std::FILE* out_ = nullptr;
  bool toStandardOutput_ = false;
  std::string name_;
  int writeErrno_ = 0;
};

}  // namespace quillon
