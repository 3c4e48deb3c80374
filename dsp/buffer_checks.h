#pragma once
// Argument checks of the signal code's entry points (dsp and demod). A buffer or
// table that is too short is a wiring fault: it gets a clear exception (which the
// tick turns into its fatal error) instead of a read or write past the end.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace quillon {

template <typename T>
void RequireLength(std::span<T> buffer, std::size_t count, const char* function, const char* name) {
  if (buffer.size() < count) {
    throw std::invalid_argument(std::string(function) + ": " + name + " holds " +
                                std::to_string(buffer.size()) + " elements, needs " +
                                std::to_string(count));
  }
}

template <typename Vector>
void RequireTable(const Vector& table, std::size_t count, const char* function) {
  if (table.size() < count) {
    throw std::invalid_argument(std::string(function) +
                                ": the tables are not built (call BuildDspTables first)");
  }
}

}  // namespace quillon
