// One file, inspected: what the programs do with it (through the project's own reader and
// feature code) beside what its writer meant (as libtiff decodes it), and a verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "gray_level.h"
#include "image_measure.h"
#include "meant_image.h"
#include "outcome.h"
#include "status.h"
#include "tiff_layout.h"
#include "tiff_reader.h"

namespace qor4::inspect {

enum class Verdict { as_meant, misread, refused };

const char* verdict_name(Verdict verdict);  // "as-meant", "misread", "refused"

struct Inspection {
  ReaderStatus status = ReaderStatus::ok;
  ReaderTrace trace;
  std::int32_t width = 0;  // as the reader left them
  std::int32_t height = 0;
  // Set when the reader loaded the image (status 0): what both programs compute from it.
  GrayLevel level;
  Outcome enrolment = Outcome::fail;
  Outcome matching = Outcome::fail;
  float self_score = 0.0F;  // what match_qor4 reports against this image's own template
  Verdict verdict = Verdict::refused;
  std::string reason;  // why it is misread or refused; empty when read as meant
  std::string file;    // what the file is, as libtiff describes it
  std::uint64_t differing_pixels = 0;
  MeantImage meant;
};

// The programs' own measurement of the bytes in memory, in `workspace` (it is large, so the
// caller keeps one per thread).
Measurement measure_from_memory(std::span<const std::uint8_t> bytes, ImageWorkspace& workspace,
                                ReaderTrace* trace);

Inspection inspect_bytes(std::span<const std::uint8_t> bytes, ImageWorkspace& workspace);

}  // namespace qor4::inspect
