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
#include <vector>

namespace py = pybind11;

namespace {

double empty_call() {
  return 0.5;
}

// Seconds of each of `repeats` calls of qor4_measure_pixels on the array's pixels, timed by a
// steady clock around each call, with the GIL released as qor4.measure releases it.
std::vector<double> time_measure_pixels(const py::array_t<std::uint8_t, 0>& array,
                                        std::size_t repeats) {
  if (array.ndim() != 2) {
    throw std::invalid_argument("expected a 2-D array");
  }
  const auto* pixels = array.data();
  const auto height = static_cast<std::size_t>(array.shape(0));
  const auto width = static_cast<std::size_t>(array.shape(1));
  const std::ptrdiff_t row_stride = array.strides(0);
  const std::ptrdiff_t column_stride = array.strides(1);
  std::vector<double> seconds(repeats);
  const py::gil_scoped_release released;
  for (double& time : seconds) {
    qor4_measurement measurement{};
    measurement.size = sizeof measurement;
    const auto start = std::chrono::steady_clock::now();
    const int code =
        qor4_measure_pixels(pixels, width, height, row_stride, column_stride, &measurement);
    const auto stop = std::chrono::steady_clock::now();
    if (code != QOR4_OK) {
      throw std::runtime_error(qor4_strerror(code));
    }
    time = std::chrono::duration<double>(stop - start).count();
  }
  return seconds;
}

}  // namespace

PYBIND11_MODULE(qor4_probe, module) {
  module.doc() = "Baselines for the qor4 module's benchmark.";
  module.def("empty_call", &empty_call, "Returns 0.5 and does nothing else.");
  module.def("time_measure_pixels", &time_measure_pixels, py::arg("array"), py::arg("repeats"),
             "Seconds of each of `repeats` calls of qor4_measure_pixels on the array's pixels.");
}
