// Whole-file reads and writes for qor4_inspect, each checking every system call's result, so
// that a failed read or write is reported instead of passing for a short file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qor4::inspect {

// Reads the whole file at `path` into `bytes`. False, with `error` saying what failed and why,
// when it cannot be opened or read, or holds more than `max_bytes`.
bool read_whole_file(const std::string& path, std::uintmax_t max_bytes,
                     std::vector<std::uint8_t>& bytes, std::string& error);

// Creates or truncates `path` and writes `bytes` to it; false, with `error` set, when the open,
// a write or the close fails.
bool write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes,
                      std::string& error);

}  // namespace qor4::inspect
