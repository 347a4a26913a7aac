// qor4_eval plan's options: the words it takes, what each sets, and the checks of the whole
// (the four paths given, --subject and --labels not both).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "eval/pair_draw.h"

namespace qor4::eval {

enum class Pairs : std::uint8_t { all, mated, mated_plus };

struct PlanOptions {
  std::string images;
  std::string templates;
  std::string config;
  std::string log;
  Pairs pairs = Pairs::all;
  std::uint32_t non_mated = 0;  // N of mated+N
  std::uint64_t seed = kDefaultSeed;
  std::string subject;
  std::string labels;
  bool help = false;
};

// Options in the tools' one grammar (command_options), each at most once; no operands. False
// with `error` when the words are not plan's.
bool parse_plan_options(std::span<const char* const> arguments, PlanOptions& options,
                        std::string& error);

}  // namespace qor4::eval
