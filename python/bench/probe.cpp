// The benchmark's probe module (python/bench/benchmark.py): the cheapest pybind11 call that
// returns a float, against which qor4.match is compared, and qor4_measure_pixels timed in C on a
// numpy array's pixels, against which qor4.measure is compared.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <qor4.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace py = pybind11;

namespace {

double empty_call() {
  return 0.5;
}

// Seconds per call of qor4_measure_pixels on the array's pixels: `calls` calls timed together by
// a steady clock, with the GIL released as qor4.measure releases it.
double time_measure_pixels(const py::array_t<std::uint8_t, 0>& array, std::size_t calls) {
  if (array.ndim() != 2 || calls == 0) {
    throw std::invalid_argument("expected a 2-D array and at least one call");
  }
  const auto* pixels = array.data();
  const auto height = static_cast<std::size_t>(array.shape(0));
  const auto width = static_cast<std::size_t>(array.shape(1));
  const std::ptrdiff_t row_stride = array.strides(0);
  const std::ptrdiff_t column_stride = array.strides(1);
  int code = QOR4_OK;
  std::chrono::steady_clock::duration elapsed{};
  {
    const py::gil_scoped_release released;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t call = 0; call < calls && code == QOR4_OK; ++call) {
      qor4_measurement measurement{};
      measurement.size = sizeof measurement;
      code = qor4_measure_pixels(pixels, width, height, row_stride, column_stride, &measurement);
    }
    elapsed = std::chrono::steady_clock::now() - start;
  }
  if (code != QOR4_OK) {
    throw std::runtime_error(qor4_strerror(code));
  }
  return std::chrono::duration<double>(elapsed).count() / static_cast<double>(calls);
}

}  // namespace

PYBIND11_MODULE(qor4_probe, module) {
  module.doc() = "Baselines for the qor4 module's benchmark.";
  module.def("empty_call", &empty_call, "Returns 0.5 and does nothing else.");
  module.def("time_measure_pixels", &time_measure_pixels, py::arg("array"), py::arg("calls"),
             "Seconds per call of qor4_measure_pixels on the array's pixels, over `calls` calls.");
}
