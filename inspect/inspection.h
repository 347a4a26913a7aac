// One file, inspected: what the programs do with it (through the project's own reader and
// feature code) beside what its writer meant (as libtiff decodes it), and a verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "gray_level.h"
#include "image_store.h"
#include "meant_image.h"
#include "result_log.h"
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

// The project's reader on bytes in memory. The reader keeps its scratch area in process-wide
// storage, so calls from several threads are taken one at a time.
ReaderStatus load_from_memory(std::span<const std::uint8_t> bytes, ImageStore& store,
                              ReaderTrace* trace);

// `store` is working space for the reader (it is large, so the caller keeps one per thread).
Inspection inspect_bytes(std::span<const std::uint8_t> bytes, ImageStore& store);

}  // namespace qor4::inspect
