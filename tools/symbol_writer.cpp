#include "tools/symbol_writer.h"

#include <cerrno>
#include <cstring>

namespace quillon {

namespace {

void PutLittleEndian16(uint8_t* to, int value) {
  to[0] = static_cast<uint8_t>(value & 0xFF);
  to[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

SymbolWriter::~SymbolWriter() {
  if (out_ != nullptr && !toStandardOutput_) std::fclose(out_);
}

bool SymbolWriter::Open(const char* path, std::string& error) {
  toStandardOutput_ = std::strcmp(path, "-") == 0;
  out_ = toStandardOutput_ ? stdout : std::fopen(path, "wb");
  if (out_ == nullptr) {
    error = std::string("cannot create ") + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t header[SymbolFileHeaderBytes] = {};
  std::memcpy(header, SymbolFileMagic, sizeof SymbolFileMagic);
  PutLittleEndian16(header + 4, SymbolFileVersion);
  PutLittleEndian16(header + 6, SymbolFileHeaderBytes);
  PutLittleEndian16(header + 8, SymbolRecordBytes);
  PutLittleEndian16(header + 10, SymbolRecordDibits);
  PutLittleEndian16(header + 12, SymbolBurstSymbols);
  if (std::fwrite(header, sizeof header, 1, out_) != 1) writeErrno_ = errno;
  return true;
}

void SymbolWriter::Write(int64_t block, std::span<const uint8_t> packed) {
  if (out_ == nullptr || writeErrno_ != 0) return;
  uint8_t record[SymbolRecordBytes];
  const auto number = static_cast<uint32_t>(block);
  for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(number >> (8 * i));
  std::memcpy(record + 4, packed.data(), SymbolRecordPackedBytes);
  if (std::fwrite(record, sizeof record, 1, out_) != 1) writeErrno_ = errno != 0 ? errno : EIO;
}

void SymbolWriter::Flush() {
  if (out_ != nullptr && writeErrno_ == 0 && std::fflush(out_) != 0) writeErrno_ = errno;
}

bool SymbolWriter::Finish(std::string& error) {
  if (out_ == nullptr) return true;
  if (std::fflush(out_) != 0 && writeErrno_ == 0) writeErrno_ = errno;
  if (!toStandardOutput_ && std::fclose(out_) != 0 && writeErrno_ == 0) writeErrno_ = errno;
  out_ = nullptr;
  if (writeErrno_ != 0) {
    error = std::string("cannot write the symbols: ") + std::strerror(writeErrno_);
    return false;
  }
  return true;
}

}  // namespace quillon
