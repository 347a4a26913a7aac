/*
 * Decides, without opening or creating a file, whether a command's outputs are distinct from its
 * inputs and from one another. Paths are reduced to identities that can be compared however they
 * were spelled: inputs first, then the outputs in order, each set against the inputs and the
 * outputs before it. The first clash ends the check with its message.
 */
#include "eval/output_paths.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "manifest/file_keys.h"
#include "shared/sys_io.h"

namespace qor4::eval {

namespace {

using batch::FileKey;

// A file by device and inode; for a path that names no file yet, the folder it would be created
// in and its name there.
struct Identity {
  FileKey key;
  bool exists = false;
  // A view, so the text behind it must outlive the identity; it stays empty for a file that
  // exists.
  std::string_view name;  // when it does not exist
};

std::optional<Identity> identity_of(const NamedFile& file) {
  struct stat status {};
  if (file.fd >= 0 ? sys::file_status(file.fd, status) == 0
                   : sys::path_status(file.path.c_str(), status) == 0) {
    return Identity{batch::key_of(status), true, {}};
  }
  const batch::PathParts parts = batch::split_path(file.path);
  const std::string folder(parts.folder);
  // A missing file is known by its folder's key, so the folder must exist; a failed look through a
  // descriptor has no path to fall back on.
  if (file.fd >= 0 || sys::path_status(folder.c_str(), status) != 0) {
    return std::nullopt;  // nothing to be written there: opening it fails, with its message
  }
  return Identity{batch::key_of(status), false, parts.name};
}

bool same_file(const Identity& a, const Identity& b) {
  // The name must match too, since two new files in one folder share that folder's key.
  return a.exists == b.exists && a.key == b.key && a.name == b.name;
}

std::string named(const NamedFile& file) {
  return file.what + " " + file.path;
}

}  // namespace

bool outputs_apart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                   std::string& error) {
  std::vector<std::optional<Identity>> input_files;
  input_files.reserve(inputs.size());
  for (const NamedFile& input : inputs) {
    const std::optional<Identity> identity = identity_of(input);
    // The slot is kept even when empty, so that index i still finds inputs[i] for the message.
    input_files.push_back(identity.has_value() && identity->exists ? identity : std::nullopt);
  }
  std::vector<std::optional<Identity>> output_files;
  output_files.reserve(outputs.size());
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    const std::optional<Identity> output = identity_of(outputs[o]);
    output_files.push_back(output);
    if (!output.has_value()) {
      continue;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (input_files[i].has_value() && same_file(*output, *input_files[i])) {
        error = named(outputs[o]) + " is the " + named(inputs[i]) +
                ": an output cannot be an input; nothing written";
        return false;
      }
    }
    for (std::size_t before = 0; before < o; ++before) {
      if (output_files[before].has_value() && same_file(*output, *output_files[before])) {
        error =
            named(outputs[before]) + " and " + named(outputs[o]) + " are one file; nothing written";
        return false;
      }
    }
  }
  return true;
}

}  // namespace qor4::eval
