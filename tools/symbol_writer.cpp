/*
 * Writes packed symbols in binary: one header, then a fixed-size record per block, to a path, a
 * descriptor or standard output. Opening comes first and writes the header. NoteFailure keeps the
 * errno of the first failed write, after which Write and Flush refuse further work; Finish
 * flushes, closes and reports that error.
 */
#include "tools/symbol_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

void PutLittleEndian16(uint8_t* to, int value) {
  // Low byte first: 450 (0x01C2) becomes C2 01.
  to[0] = static_cast<uint8_t>(value & 0xFF);
  to[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

SymbolWriter::~SymbolWriter() {
  if (out_ != nullptr && !toStandardOutput_) std::fclose(out_);
}

void SymbolWriter::NoteFailure() {
  // Keeps the first cause. Callers clear errno beforehand, so 0 here means the library gave no
  // reason and EIO stands in.
  if (writeErrno_ == 0) writeErrno_ = errno != 0 ? errno : EIO;
}

bool SymbolWriter::Open(const char* path, std::string& error, const char* shownName) {
  toStandardOutput_ = std::strcmp(path, "-") == 0;
  name_ = toStandardOutput_ ? "standard output" : shownName != nullptr ? shownName : path;
  writeErrno_ = 0;
  out_ = toStandardOutput_ ? stdout : std::fopen(path, "wb");
  if (out_ == nullptr) {
    error = "cannot create " + name_ + ": " + std::strerror(errno);
    return false;
  }
  // A failed header write still returns true here; the next Write, Flush or Finish reports it.
  WriteHeader();
  return true;
}

bool SymbolWriter::OpenDescriptor(int fd, const char* shownName, std::string& error) {
  toStandardOutput_ = false;
  name_ = shownName;
  writeErrno_ = 0;
  out_ = ::fdopen(fd, "wb");
  if (out_ == nullptr) {
    // The text is made before the close, which may change errno. The descriptor is closed here on
    // failure, so the caller must not close it again.
    error = "cannot create " + name_ + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  WriteHeader();
  return true;
}

void SymbolWriter::WriteHeader() {
  uint8_t header[SymbolFileHeaderBytes] = {};
  std::memcpy(header, SymbolFileMagic, sizeof SymbolFileMagic);
  PutLittleEndian16(header + 4, SymbolFileVersion);
  PutLittleEndian16(header + 6, SymbolFileHeaderBytes);
  PutLittleEndian16(header + 8, SymbolRecordBytes);
  PutLittleEndian16(header + 10, SymbolRecordDibits);
  PutLittleEndian16(header + 12, SymbolBurstSymbols);
  errno = 0;
  if (std::fwrite(header, sizeof header, 1, out_) != 1) NoteFailure();
}

bool SymbolWriter::Write(int64_t block, std::span<const uint8_t> packed) {
  if (out_ == nullptr || writeErrno_ != 0) return false;
  uint8_t record[SymbolRecordBytes];
  const auto number = static_cast<uint32_t>(block);
  // The low 32 bits of the block number, low byte first: block 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(number >> (8 * i));
  std::memcpy(record + 4, packed.data(), SymbolRecordPackedBytes);
  errno = 0;
  if (std::fwrite(record, sizeof record, 1, out_) != 1) NoteFailure();
  return writeErrno_ == 0;
}

bool SymbolWriter::Block(const BlockRecord& block) {
  return Write(block.Number, block.Buffers->PackedSymbols);
}

bool SymbolWriter::Flush() {
  if (out_ == nullptr || writeErrno_ != 0) return false;
  errno = 0;
  if (std::fflush(out_) != 0) NoteFailure();
  return writeErrno_ == 0;
}

std::string SymbolWriter::FailureMessage() const {
  return "cannot write the symbols to " + name_ + ": " +
         std::strerror(writeErrno_ != 0 ? writeErrno_ : EIO);
}

bool SymbolWriter::Finish(std::string& error) {
  // Nothing was opened, or an earlier Finish succeeded, so a repeated call is a success.
  if (out_ == nullptr && writeErrno_ == 0) return true;
  if (out_ == nullptr) {
    error = FailureMessage();
    return false;
  }
  errno = 0;
  if (std::fflush(out_) != 0) NoteFailure();
  // Standard output is flushed but left open for the rest of the program.
  if (!toStandardOutput_ && std::fclose(out_) != 0) NoteFailure();
  out_ = nullptr;
  if (writeErrno_ != 0) {
    error = FailureMessage();
    return false;
  }
  return true;
}

bool SymbolWriter::End() {
  std::string error;
  // The text can be dropped, as FailureMessage builds it again from writeErrno_.
  return Finish(error);
}

}  // namespace quillon
