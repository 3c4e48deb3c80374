#pragma once
// The analyzer's table: one tab-separated row per processed block, written to a
// stdio stream. Every write and flush is checked; the first failure is kept, and the
// caller stops there (a table that lost rows is no table).

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/block_chain.h"

namespace quillon {

class BlockTableWriter {
 public:
  // `out` stays the caller's; `name` names it in messages ("standard output").
  BlockTableWriter(std::FILE* out, const char* name) : out_(out), name_(name) {}

  bool WriteHeader();
  bool WriteRow(int64_t block, const BlockResult& row);
  // Hands the rows written so far on.
  bool Flush();
  bool Failed() const { return errno_ != 0; }
  // The errno of the first failure (EPIPE: the reader went away), 0 if none.
  int FailureErrno() const { return errno_; }
  // "cannot write the table to standard output: No space left on device".
  std::string FailureMessage() const;

 private:
  bool Check(bool written);

  std::FILE* out_;
  const char* name_;
  int errno_ = 0;
};

}  // namespace quillon
