// TEMPORARY stand-in until the core API lands on main.
#pragma once
#include <mutex>
#include "byte_source.h"
#include "gray_level.h"
#include "image_store.h"
#include "mapped_source.h"
#include "status.h"
#include "tiff_reader.h"
namespace qor4 {
struct ImageWorkspace {
  ImageStore store;
};
struct Measurement {
  ReaderStatus status = ReaderStatus::ok;
  GrayLevel level;
};
inline Measurement measure_image_file(int fd, ImageWorkspace& ws) {
  static std::mutex lock;
  // The lock is static, so calls from all threads run one at a time, even with separate
  // workspaces.
  std::lock_guard g(lock);
  Measurement m;
  FileSource source(fd);
  // Starts from a fresh store, so nothing of the previous image carries over.
  ws.store = ImageStore{};
  m.status = load_tiff(source, ws.store);
  // For a refused image `level` keeps its defaults, so `status` must be looked at first.
  if (m.status == ReaderStatus::ok) m.level = compute_gray_level(ws.store);
  return m;
}
inline ExitStatus image_exit_status(ReaderStatus s) {
  return s == ReaderStatus::ok ? ExitStatus::ok : ExitStatus::image_refused;
}
}  // namespace qor4
