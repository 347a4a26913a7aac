// Where --fix puts the copy of each input, decided before any file is inspected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "inspect/inputs.h"

namespace qor4::inspect {

struct FixTarget {
  std::string output;    // the copy's path
  std::string conflict;  // why the input gets no copy there, or empty
};

// Gives every input its place under `dir`, keeping the inner layout of walked folders; a second
// input for the same place, or one that would overwrite its own original, gets none.
std::vector<FixTarget> plan_fix_targets(const std::vector<Input>& inputs,
                                        const std::filesystem::path& dir);

}  // namespace qor4::inspect
