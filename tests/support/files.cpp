/*
 * Gives tests scratch folders that delete themselves, and whole-file reads and writes in which
 * text passes through the byte functions, so both kinds are stored unchanged. A path that cannot
 * be opened raises a runtime_error, so a test stops at the cause instead of comparing empty data.
 */
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "shared/template_record.h"

namespace qor4::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qor4-test-XXXXXX").string();
  // mkdtemp creates the folder and writes its unique name over the six X's in place, so `pattern`
  // holds the real path only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing, which inside a destructor would
  // end the test program.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return (path_ / name).string();
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_bytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> template_file_bytes(float value) {
  const TemplateBytes bytes = encode_template(value);
  return {bytes.begin(), bytes.end()};
}

std::filesystem::path source_file(const std::string& relative) {
  return std::filesystem::path(QOR4_SOURCE_DIR) / relative;
}

}  // namespace qor4::test
