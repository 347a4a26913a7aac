#include "status.h"

namespace qor4 {

const char* reader_status_message(ReaderStatus status) {
  switch (status) {
    case ReaderStatus::ok:
      return "image loaded";
    case ReaderStatus::read_failed:
      return "a read fell short, a seek failed, or the directory has no StripOffsets entry";
    case ReaderStatus::not_little_endian:
      return "the byte order is not \"II\" (little-endian)";
    case ReaderStatus::not_version_42:
      return "the version field is not 42";
    case ReaderStatus::not_main_image:
      return "NewSubfileType is not 0 (not a main image)";
    case ReaderStatus::not_8_bits:
      return "BitsPerSample is not 8";
    case ReaderStatus::compressed:
      return "Compression is not 1 (the pixels are compressed)";
    case ReaderStatus::not_black_is_zero:
      return "PhotometricInterpretation is not 1 (black is zero)";
    case ReaderStatus::not_one_sample:
      return "SamplesPerPixel is not 1";
    case ReaderStatus::not_contiguous_planes:
      return "PlanarConfiguration is not 1";
    case ReaderStatus::too_large:
      return "width x height exceeds the 409,600-pixel image store";
  }
  return "unknown status";
}

const char* exit_status_message(ExitStatus status) {
  switch (status) {
    case ExitStatus::ok:
      return "the result line was written";
    case ExitStatus::usage:
      return "the number of arguments is not four";
    case ExitStatus::config_unreadable:
      return "the configuration file cannot be opened for reading";
    case ExitStatus::log_unopenable:
      return "the result log cannot be opened for appending";
    case ExitStatus::image_unopenable:
      return "the image file cannot be opened for reading";
    case ExitStatus::template_unreadable:
      return "the template file cannot be read";
    case ExitStatus::image_refused:
      return "the TIFF reader refused the image";
    case ExitStatus::template_unwritable:
      return "the template file cannot be written";
    case ExitStatus::log_write_failed:
      return "the result line could not be written whole";
  }
  return "unknown status";
}

}  // namespace qor4
