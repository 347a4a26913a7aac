// The extension module qor4._qor4: libqor4's calls (qor4.h) on bytes, paths and numpy arrays.
// The rules themselves are all in the library; this file converts arguments and results, raises
// qor4.Error for the library's codes, and releases the GIL around every call that reads pixels.
#include <fcntl.h>
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <qor4.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Sets the size field before the library sees the struct and zeroes the rest; the measuring calls
// and unpickling all start from this.
qor4_measurement empty_measurement() {
  qor4_measurement measurement{};
  measurement.size = sizeof measurement;
  return measurement;
}

// Raises qor4.Error for a library code: the library's words (prefixed by `context` when a call
// handles several inputs), `.status` the programs' exit status for it, `.code` the code.
[[noreturn]] void raise_error(int code, const std::string& context = {}) {
  // Becomes MemoryError in Python: pybind11 translates bad_alloc, and match_call does so itself.
  if (code == QOR4_ERR_OUT_OF_MEMORY) {
    throw std::bad_alloc();
  }
  const int status = qor4_exit_status(code);
  // Looked up by name at each raise, since the class is made by Python code that the module's init
  // runs, not by C++. This needs the GIL.
  const py::object error = py::module_::import("qor4._qor4").attr("Error");
  // A negative exit status means the programs have none for this code, so .status becomes None.
  const py::object instance =
      error(context + qor4_strerror(code),
            status < 0 ? py::object(py::none()) : py::object(py::int_(status)), code);
  PyErr_SetObject(error.ptr(), instance.ptr());
  // PyErr_SetObject only sets Python's error indicator; error_already_set takes it over and
  // carries it through the C++ frames, which release what they hold.
  throw py::error_already_set();
}

// Makes Python objects on failure, so it is called after a gil_scoped_release block has ended,
// never inside one.
void check(int code, const std::string& context = {}) {
  if (code != QOR4_OK) {
    raise_error(code, context);
  }
}

// A contiguous read-only view of a bytes-like object, held for as long as this lives.
class ByteView {
 public:
  explicit ByteView(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      throw py::error_already_set();
    }
  }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  // The moved-from view is left with a null obj, so only the new owner releases the buffer.
  ByteView(ByteView&& other) noexcept : view_(std::exchange(other.view_, Py_buffer{})) {}
  ByteView& operator=(ByteView&&) = delete;
  // PyBuffer_Release needs the GIL, so a view must be destroyed outside the released sections.
  ~ByteView() {
    if (view_.obj != nullptr) {
      PyBuffer_Release(&view_);
    }
  }
  [[nodiscard]] const std::uint8_t* data() const {
    return static_cast<const std::uint8_t*>(view_.buf);
  }
  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

// The bytes of a TIFF: the content of a bytes-like object, or of the file a path names (str or
// os.PathLike). A file that cannot be opened for reading is the programs' exit status 4.
class TiffBytes {
 public:
  explicit TiffBytes(py::handle data) {
    // The buffer test comes first, so a bytes object is always the TIFF itself and never a path; a
    // bytes path can come only from an os.PathLike.
    if (PyObject_CheckBuffer(data.ptr()) != 0) {
      view_.emplace(data);
      return;
    }
    const auto path = py::reinterpret_steal<py::object>(PyOS_FSPath(data.ptr()));
    if (!path) {
      PyErr_Clear();
      throw py::type_error(
          "expected the bytes of a TIFF (a bytes-like object) or a path (str or "
          "os.PathLike), not " +
          std::string(Py_TYPE(data.ptr())->tp_name));
    }
    // Copied out to a std::string because read_file runs without the GIL and may not touch Python
    // objects.
    std::string name;
    if (PyBytes_Check(path.ptr()) != 0) {
      name = py::reinterpret_borrow<py::bytes>(path);
    } else {
      // Uses Python's file system encoding and its error handler, so on POSIX a name that Python
      // got from undecodable bytes goes back as those bytes.
      name = py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(path.ptr()));
    }
    int error = 0;
    {
      const py::gil_scoped_release released;
      error = read_file(name);
    }
    if (error != 0) {
      const py::object qor4_error = py::module_::import("qor4._qor4").attr("Error");
      // Built here and not by raise_error, as there is no library code to report: the status is 4
      // and .code is None.
      const py::object instance = qor4_error(
          "cannot open " + name + ": " + std::generic_category().message(error), 4, py::none());
      PyErr_SetObject(qor4_error.ptr(), instance.ptr());
      throw py::error_already_set();
    }
  }
  // view_ is set only for a bytes-like object; otherwise the bytes are those of file_, which does
  // not change once the constructor is done.
  [[nodiscard]] const std::uint8_t* data() const { return view_ ? view_->data() : file_.data(); }
  [[nodiscard]] std::size_t size() const { return view_ ? view_->size() : file_.size(); }

 private:
  // The whole file into file_: 0, or the errno of an open that failed. A read that fails ends
  // the bytes there, and the reader finds them short, as the programs' reader does (status 6).
  int read_file(const std::string& name) {
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      return errno;
    }
    constexpr std::size_t chunk = 1 << 16;
    for (;;) {
      const std::size_t used = file_.size();
      // Grows by a chunk, reads into the new tail, then cuts back to what arrived. A file of 65636
      // bytes read in full chunks leaves sizes of 65536, then 65636, and the read of 0 bytes keeps
      // the latter.
      file_.resize(used + chunk);
      const ssize_t count = ::read(descriptor, file_.data() + used, chunk);
      file_.resize(used + static_cast<std::size_t>(count < 0 ? 0 : count));
      if (count < 0 && errno == EINTR) {
        // Interrupted with nothing read: the size is back at used, so the same read is tried
        // again.
        continue;
      }
      if (count <= 0) {
        break;
      }
    }
    ::close(descriptor);
    return 0;
  }

  std::optional<ByteView> view_;
  std::vector<std::uint8_t> file_;
};

// A 2-D numpy.uint8 array as qor4_measure_pixels takes it: the address of pixel (0, 0), the
// size and the strides in bytes (any sign). `array` keeps the pixels alive.
struct PixelView {
  py::array array;
  const std::uint8_t* pixels = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t column_stride = 0;
};

// Any other object, dtype or number of dimensions is a TypeError: nothing is converted or copied.
PixelView pixel_view(py::handle object, const std::string& context = {}) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(context + "expected a 2-D numpy.uint8 array, not " +
                         std::string(Py_TYPE(object.ptr())->tp_name));
  }
  auto array = py::reinterpret_borrow<py::array>(object);
  const py::dtype dtype = array.dtype();
  // Kind and size together pin the type down: 'u' with 1 byte is uint8, while bool (kind 'b') and
  // int8 (kind 'i') are refused.
  if (array.ndim() != 2 || dtype.kind() != 'u' || dtype.itemsize() != 1) {
    throw py::type_error(context + "expected a 2-D numpy.uint8 array, not a " +
                         std::to_string(array.ndim()) + "-D " +
                         std::string(py::str(static_cast<const py::handle&>(dtype))) + " array");
  }
  PixelView view;
  // numpy's data pointer is the address of element (0, 0) even for a reversed view: array[::-1] of
  // 3 contiguous rows of 5 starts at the last row, with a row stride of -5.
  view.pixels = static_cast<const std::uint8_t*>(array.data());
  view.height = static_cast<std::size_t>(array.shape(0));
  view.width = static_cast<std::size_t>(array.shape(1));
  view.row_stride = array.strides(0);
  view.column_stride = array.strides(1);
  view.array = std::move(array);
  return view;
}

// Returns the code unraised and touches no Python object, so it may run on threads without the
// GIL.
int measure_view(const PixelView& view, qor4_measurement& measurement) {
  return qor4_measure_pixels(view.pixels, view.width, view.height, view.row_stride,
                             view.column_stride, &measurement);
}

qor4_measurement measure_tiff(py::handle data) {
  const TiffBytes bytes(data);
  qor4_measurement measurement = empty_measurement();
  int code = 0;
  {
    const py::gil_scoped_release released;
    code = qor4_measure_tiff(bytes.data(), bytes.size(), &measurement);
  }
  check(code);
  return measurement;
}

py::array_t<std::uint8_t> read_tiff(py::handle data) {
  const TiffBytes bytes(data);
  std::size_t width = 0;
  std::size_t height = 0;
  int code = 0;
  {
    const py::gil_scoped_release released;
    // A first call without a buffer, to learn the size: for an image with pixels the expected
    // answer is QOR4_ERR_CAPACITY_TOO_SMALL, not a failure.
    code = qor4_read_tiff_pixels(bytes.data(), bytes.size(), nullptr, 0, &width, &height);
  }
  if (code != QOR4_ERR_CAPACITY_TOO_SMALL) {
    check(code);  // an image without pixels needs no buffer
  }
  // The library writes straight into numpy's own array, so no copy follows. The default layout is
  // row after row without gaps, width * height bytes, which is the capacity passed below.
  py::array_t<std::uint8_t> pixels(
      {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
  std::uint8_t* destination = pixels.mutable_data();
  {
    const py::gil_scoped_release released;
    code = qor4_read_tiff_pixels(bytes.data(), bytes.size(), destination, width * height, &width,
                                 &height);
  }
  check(code);
  return pixels;
}

qor4_measurement measure(py::handle array) {
  // The shape, dtype and strides are read into plain fields before the GIL is released, since the
  // array object may not be asked without it.
  const PixelView view = pixel_view(array);
  qor4_measurement measurement = empty_measurement();
  int code = 0;
  {
    const py::gil_scoped_release released;
    code = measure_view(view, measurement);
  }
  check(code);
  return measurement;
}

// Gives at most one thread per piece of work and at least one in all, even when
// hardware_concurrency() cannot tell and returns 0: 8 asked for 3 arrays gives 3, and 8 for none
// gives 1. run_on_threads relies on the minimum, as it subtracts 1.
std::size_t thread_count(const py::object& threads, std::size_t work) {
  // Asked once: the answer is read from the system (a file), which costs microseconds.
  static const std::size_t hardware_threads = std::thread::hardware_concurrency();
  std::size_t count = hardware_threads;
  if (!threads.is_none()) {
    const auto asked = threads.cast<long long>();
    // Checked before the cast to size_t, which would turn -1 into a huge count.
    if (asked < 1) {
      throw py::value_error("threads must be at least 1, not " + std::to_string(asked));
    }
    count = static_cast<std::size_t>(asked);
  }
  return std::max<std::size_t>(1, std::min(count, work));
}

// Runs task(0) ... task(count - 1) on `threads` threads (the caller's among them), each taking
// the next index until none is left.
void run_on_threads(std::size_t threads, std::size_t count,
                    const std::function<void(std::size_t)>& task) {
  // Shared by the threads: each next++ hands out a different index, so no task runs twice, and a
  // slow task does not keep the other threads from the rest.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // Each thread ends by drawing one index past the last: with 2 threads and 3 tasks, next stops
    // at 5.
    for (std::size_t index = next++; index < count; index = next++) {
      // A task must not throw: an exception leaving a helper's function ends the process through
      // std::terminate.
      task(index);
    }
  };
  // Declared after next and work, so destroyed before them: a jthread joins in its destructor, and
  // the helpers use both until then. The function therefore returns only when the tasks are done.
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t helper = 1; helper < threads; ++helper) {
    helpers.emplace_back(work);
  }
  work();
}

py::list measure_many(const py::iterable& arrays, const py::object& threads) {
  std::vector<PixelView> views;
  for (const py::handle array : arrays) {
    // The whole iterable is checked before anything is measured, and the views hold references, so
    // arrays made by a generator stay alive. views.size() is the index of the array at hand.
    views.push_back(pixel_view(array, "array " + std::to_string(views.size()) + ": "));
  }
  // Sized in advance: each task writes only its own element, so the threads need no lock.
  std::vector<qor4_measurement> measurements(views.size(), empty_measurement());
  std::vector<int> codes(views.size(), QOR4_OK);
  const std::size_t workers = thread_count(threads, views.size());
  {
    const py::gil_scoped_release released;
    run_on_threads(workers, views.size(), [&](std::size_t index) {
      codes[index] = measure_view(views[index], measurements[index]);
    });
  }
  py::list result;
  for (std::size_t index = 0; index < views.size(); ++index) {
    // With the GIL held again, the codes are looked at in order, so the error raised is that of
    // the lowest index, whichever thread failed first.
    check(codes[index], "array " + std::to_string(index) + ": ");
    result.append(py::cast(measurements[index]));
  }
  return result;
}

py::tuple enroll(const qor4_measurement& measurement) {
  std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> template_bytes{};
  int accepted = 0;
  check(qor4_enroll(&measurement, template_bytes.data(), &accepted));
  // FAIL is an answer, not an error: the code was QOR4_OK, and no template bytes are given out.
  if (accepted == 0) {
    return py::make_tuple(false, py::none());
  }
  // The length is passed explicitly because a template may hold zero bytes: a mean of 128.0 is
  // stored as 00 00 00 43, which a C string would cut to nothing.
  return py::make_tuple(
      true, py::bytes(reinterpret_cast<const char*>(template_bytes.data()), template_bytes.size()));
}

std::string score_text(float score) {
  std::array<char, QOR4_SCORE_TEXT_MAX> text{};
  check(qor4_format_score(score, text.data()));
  return text.data();
}

py::tuple match(const qor4_measurement& measurement, py::handle template_object) {
  float score = 0.0F;
  int accepted = 0;
  int code = 0;
  // A bytes object is read where it lies, without taking and releasing a buffer; other objects go
  // through ByteView.
  if (PyBytes_Check(template_object.ptr()) != 0) {
    code = qor4_match(
        &measurement,
        reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(template_object.ptr())),
        static_cast<std::size_t>(PyBytes_GET_SIZE(template_object.ptr())), &score, &accepted);
  } else {
    const ByteView view(template_object);
    code = qor4_match(&measurement, view.data(), view.size(), &score, &accepted);
  }
  check(code);
  std::array<char, QOR4_SCORE_TEXT_MAX> text{};
  check(qor4_format_score(score, text.data()));
  // PyTuple_SET_ITEM takes over the reference it is given, hence release(); it fits only a new
  // tuple that no other code has seen yet.
  py::tuple result(3);
  PyTuple_SET_ITEM(result.ptr(), 0, py::bool_(accepted != 0).release().ptr());
  PyTuple_SET_ITEM(result.ptr(), 1, py::float_(static_cast<double>(score)).release().ptr());
  PyTuple_SET_ITEM(result.ptr(), 2, py::str(text.data()).release().ptr());
  return result;
}

// match as CPython calls it (METH_FASTCALL | METH_KEYWORDS), without pybind11's dispatcher:
// match is called millions of times, and the dispatcher would be most of a call's cost.
PyObject* match_call(PyObject* /*module*/, PyObject* const* arguments, Py_ssize_t positional,
                     PyObject* keyword_names) {
  // CPython is the caller, so no C++ exception may pass: the failures caught below end as a set
  // Python error and a null result.
  try {
    constexpr std::array<const char*, 2> names{"measurement", "template"};
    std::array<PyObject*, 2> values{};
    if (positional > 2) {
      throw py::type_error("match() takes 2 arguments, not " + std::to_string(positional));
    }
    for (Py_ssize_t index = 0; index < positional; ++index) {
      values[static_cast<std::size_t>(index)] = arguments[index];
    }
    // In a fast call the keyword values follow the positional ones in arguments, and their names
    // come in this tuple, which is null when there are none.
    const Py_ssize_t keywords = keyword_names == nullptr ? 0 : PyTuple_GET_SIZE(keyword_names);
    for (Py_ssize_t index = 0; index < keywords; ++index) {
      const std::string name = py::str(PyTuple_GET_ITEM(keyword_names, index));
      std::size_t slot = 0;
      while (slot < names.size() && name != names[slot]) {
        ++slot;
      }
      // The second test catches repeats, across both ways of passing: match(m, t, template=t)
      // finds slot 1 already filled by position.
      if (slot == names.size() || values[slot] != nullptr) {
        throw py::type_error("match() got an unexpected or repeated argument '" + name + "'");
      }
      values[slot] = arguments[positional + index];
    }
    if (values[0] == nullptr || values[1] == nullptr) {
      throw py::type_error("match() takes a measurement and a template");
    }
    // Tested by hand to give this message; the cast below then refers to the struct inside the
    // Python object, without a copy.
    if (!py::isinstance<qor4_measurement>(values[0])) {
      throw py::type_error("expected a qor4.Measurement, not " +
                           std::string(Py_TYPE(values[0])->tp_name));
    }
    return match(py::handle(values[0]).cast<const qor4_measurement&>(), values[1]).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return nullptr;
}

// A template as match_many passes it to qor4_match: its first 4 bytes and its length.
struct TemplateBytes {
  std::array<std::uint8_t, QOR4_TEMPLATE_SIZE> bytes{};
  std::size_t length = 0;
};

// Copies the templates out of their Python objects, so that the rows can be matched without the
// GIL.
std::vector<TemplateBytes> templates_of(py::handle templates) {
  std::vector<TemplateBytes> result;
  // Tested first, because an array would also pass as an iterable, one of rows.
  if (py::isinstance<py::array>(templates)) {
    const auto array = py::reinterpret_borrow<py::array>(templates);
    const py::dtype dtype = array.dtype();
    if (array.ndim() != 2 || dtype.kind() != 'u' || dtype.itemsize() != 1 ||
        array.shape(1) != QOR4_TEMPLATE_SIZE) {
      throw py::type_error("expected templates as an (n, 4) numpy.uint8 array, not a " +
                           std::string(py::str(array.attr("shape"))) + " " +
                           std::string(py::str(static_cast<const py::handle&>(dtype))) + " array");
    }
    const auto* base = static_cast<const std::uint8_t*>(array.data());
    result.resize(static_cast<std::size_t>(array.shape(0)));
    for (std::size_t row = 0; row < result.size(); ++row) {
      for (std::size_t column = 0; column < QOR4_TEMPLATE_SIZE; ++column) {
        // Strides are in bytes and may be negative, hence the signed arithmetic: with strides (8,
        // 2), row 2 and column 3 lie at 2 * 8 + 3 * 2 = 22.
        result[row].bytes[column] = base[static_cast<std::ptrdiff_t>(row) * array.strides(0) +
                                         static_cast<std::ptrdiff_t>(column) * array.strides(1)];
      }
      result[row].length = QOR4_TEMPLATE_SIZE;
    }
    return result;
  }
  for (const py::handle item : py::reinterpret_borrow<py::iterable>(templates)) {
    const ByteView view(item);
    TemplateBytes entry;
    // The full length is kept though at most four bytes are: a template of 3 bytes must still
    // reach qor4_match as too short, and one of 10 as long enough.
    entry.length = view.size();
    for (std::size_t index = 0; index < std::min(view.size(), entry.bytes.size()); ++index) {
      entry.bytes[index] = view.data()[index];
    }
    result.push_back(entry);
  }
  return result;
}

// One row of match_many: the measurement against every template. QOR4_OK, or the first failing
// template's code with its index in `failed_template`.
int match_row(const qor4_measurement& measurement, const std::vector<TemplateBytes>& templates,
              double* scores, bool* accepted, std::size_t& failed_template) {
  // Stops at the first failure and leaves the row's later cells unwritten; match_many then raises,
  // so such a row is never returned.
  for (std::size_t column = 0; column < templates.size(); ++column) {
    float score = 0.0F;
    int outcome = 0;
    const int code = qor4_match(&measurement, templates[column].bytes.data(),
                                templates[column].length, &score, &outcome);
    if (code != QOR4_OK) {
      failed_template = column;
      return code;
    }
    scores[column] = score;
    accepted[column] = outcome != 0;
  }
  return QOR4_OK;
}

py::tuple match_many(const py::iterable& measurement_objects, py::handle template_objects,
                     const py::object& threads) {
  std::vector<qor4_measurement> measurements;
  for (const py::handle measurement : measurement_objects) {
    if (!py::isinstance<qor4_measurement>(measurement)) {
      throw py::type_error("measurement " + std::to_string(measurements.size()) +
                           ": expected a qor4.Measurement, not " +
                           std::string(Py_TYPE(measurement.ptr())->tp_name));
    }
    measurements.push_back(measurement.cast<qor4_measurement>());
  }
  const std::vector<TemplateBytes> templates = templates_of(template_objects);
  const std::size_t rows = measurements.size();
  const std::size_t columns = templates.size();
  // New arrays are laid out row after row without gaps: with 3 templates, row 2 begins at cell 2 *
  // 3 = 6.
  py::array_t<double> scores({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  py::array_t<bool> accepted({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  double* score_cells = scores.mutable_data();
  bool* accepted_cells = accepted.mutable_data();
  std::vector<int> codes(rows, QOR4_OK);
  std::vector<std::size_t> failed_templates(rows, 0);
  // Rows are the unit of work, so one measurement against many templates runs on a single thread.
  const std::size_t workers = thread_count(threads, rows);
  {
    const py::gil_scoped_release released;
    run_on_threads(workers, rows, [&](std::size_t row) {
      codes[row] = match_row(measurements[row], templates, score_cells + row * columns,
                             accepted_cells + row * columns, failed_templates[row]);
    });
  }
  for (std::size_t row = 0; row < rows; ++row) {
    check(codes[row], "template " + std::to_string(failed_templates[row]) + ": ");
  }
  return py::make_tuple(scores, accepted);
}

// Measurements compare and hash by their fields' bits (a NaN quotient equals itself).
auto measurement_bits(const qor4_measurement& measurement) {
  // Compared as bits, 0.0 and -0.0 differ, while a NaN equals one with the same bits. __eq__ and
  // __hash__ both use this tuple, which keeps the hashes of equal objects equal.
  return std::make_tuple(measurement.width, measurement.height,
                         std::bit_cast<std::uint32_t>(measurement.pixel_sum),
                         std::bit_cast<std::uint64_t>(measurement.quotient),
                         std::bit_cast<std::uint32_t>(measurement.mean));
}

std::string measurement_repr(const qor4_measurement& measurement) {
  return "Measurement(width=" + std::to_string(measurement.width) +
         ", height=" + std::to_string(measurement.height) +
         ", pixel_sum=" + std::string(py::repr(py::float_(measurement.pixel_sum))) +
         ", quotient=" + std::string(py::repr(py::float_(measurement.quotient))) +
         ", mean=" + std::string(py::repr(py::float_(measurement.mean))) + ")";
}

std::string version_text(int number) {
  // For 10203: 10203 / 10000 is 1, 10203 / 100 % 100 is 2 and 10203 % 100 is 3, so the text is
  // 1.2.3.
  return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
         std::to_string(number % 100);
}

// raise_error and TiffBytes call the class with message, status and code in this order: a change
// to __init__ must be made in both.
constexpr const char* kErrorClass = R"(
class Error(Exception):
    """A call of qor4 refused its input.

    str(error) is the library's explanation (the reader's words for a refused image).
    status: the exit status enroll_qor4 and match_qor4 give for the same failure (4: the image
    file cannot be opened, 5: a template of fewer than 4 bytes, 6: the reader refuses the image);
    None for a failure the programs never meet.
    code: libqor4's code (qor4.h: 1 to 12 the reader's refusals, 20 a short template), None
    when the library was not called (a file that cannot be opened).
    """

    def __init__(self, message, status, code):
        super().__init__(message)
        self.status = status
        self.code = code
)";

}  // namespace

PYBIND11_MODULE(_qor4, module) {
  module.doc() =
      "libqor4 in Python: the measurement, enrolment and matching of enroll_qor4 and "
      "match_qor4 on TIFF bytes, files and numpy arrays, with the programs' bits.";
  // Defines Error in the module's own namespace, where raise_error looks it up; it must come
  // before the line that sets its __module__.
  py::exec(kErrorClass, module.attr("__dict__"));
  // Tracebacks then name the class qor4.Error, not by the extension module.
  module.attr("Error").attr("__module__") = "qor4";
  module.attr("MAX_PIXELS") = QOR4_MAX_PIXELS;
  module.attr("TEMPLATE_SIZE") = QOR4_TEMPLATE_SIZE;
  module.attr("__version__") = version_text(qor4_version());

  py::class_<qor4_measurement>(module, "Measurement",
                               R"(An image's gray level, as the programs compute it.

Made by measure_tiff, measure and measure_many; read-only. width and height in pixels;
pixel_sum the pixels added in row-major order in single precision; quotient pixel_sum divided by
the pixel count in double precision (NaN without pixels); mean the quotient rounded to single
precision (the value a template stores). Equal when every field has the same bits; picklable.)")
      .def_property_readonly("width", [](const qor4_measurement& m) { return m.width; })
      .def_property_readonly("height", [](const qor4_measurement& m) { return m.height; })
      .def_property_readonly("pixel_sum",
                             [](const qor4_measurement& m) { return double{m.pixel_sum}; })
      .def_property_readonly("quotient", [](const qor4_measurement& m) { return m.quotient; })
      .def_property_readonly("mean", [](const qor4_measurement& m) { return double{m.mean}; })
      .def("__repr__", &measurement_repr)
      .def("__eq__",
           [](const qor4_measurement& left, py::handle right) -> py::object {
             if (!py::isinstance<qor4_measurement>(right)) {
               // Lets Python try the other operand and then fall back to identity: comparing with
               // a str gives False, not an error.
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             return py::bool_(measurement_bits(left) ==
                              measurement_bits(right.cast<const qor4_measurement&>()));
           })
      .def("__hash__",
           [](const qor4_measurement& m) { return py::hash(py::cast(measurement_bits(m))); })
      .def(py::pickle(
          [](const qor4_measurement& m) {
            // pixel_sum and mean go out as doubles and come back as floats; a double holds every
            // float value exactly, so nothing is rounded on the way.
            return py::make_tuple(m.width, m.height, double{m.pixel_sum}, m.quotient,
                                  double{m.mean});
          },
          [](const py::tuple& state) {
            // The size field is not part of the pickled state; it is set afresh here.
            qor4_measurement m = empty_measurement();
            m.width = state[0].cast<std::uint32_t>();
            m.height = state[1].cast<std::uint32_t>();
            m.pixel_sum = state[2].cast<float>();
            m.quotient = state[3].cast<double>();
            m.mean = state[4].cast<float>();
            return m;
          }));
  // Pickle finds a class by its module and name, so the package qor4 must offer Measurement
  // itself.
  module.attr("Measurement").attr("__module__") = "qor4";

  module.def("measure_tiff", &measure_tiff, py::arg("data"),
             R"(Measures a TIFF with the programs' reader.

data: the file's bytes (any bytes-like object) or its path (str or os.PathLike).
Returns a Measurement. Raises Error with status 6 and the reader's words when the reader refuses
the image (an image over MAX_PIXELS pixels too), status 4 when the file cannot be opened. The GIL is
released while the file is read and measured.)");
  module.def(
      "read_tiff", &read_tiff, py::arg("data"),
      R"(The pixels the programs' reader keeps of a TIFF, as a (height, width) numpy.uint8 array.

data: the file's bytes or its path, as for measure_tiff; the same errors.)");
  module.def("measure", &measure, py::arg("array"),
             R"(Measures a 2-D numpy.uint8 array (rows first) in place: any strides, no copy.

The same sum, quotient and mean as for a TIFF of those pixels. Any other object, dtype or number
of dimensions raises TypeError (nothing is converted). More than MAX_PIXELS pixels raise Error
(status 6); a stride of 0 across several pixels (numpy.broadcast_to's) is refused by the library
(Error, code 21, status None). The GIL is released while the pixels are read.)");
  module.def(
      "measure_many", &measure_many, py::arg("arrays"), py::arg("threads") = py::none(),
      R"(Measures each array of an iterable as measure does, on threads of the library's caller.

threads: how many threads measure (default: one per hardware thread, at most one per array).
Returns a list of Measurements in the arrays' order. The first array that fails raises its error,
its index in the message; a TypeError names the array's index too.)");
  module.def("enroll", &enroll, py::arg("measurement"),
             R"(enroll_qor4's rule: (accepted, template).

accepted is True for OK, False for FAIL; template is the 4 bytes enroll_qor4 writes on OK (the
mean as a little-endian IEEE-754 single), None on FAIL (the program writes no template).)");
  // CPython keeps a pointer to the definition for as long as the function lives: static storage.
  static PyMethodDef match_definition{
      "match", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&match_call)),
      METH_FASTCALL | METH_KEYWORDS,
      R"(match($module, /, measurement, template)
--

match_qor4's rule: (accepted, score, score_text).

template: a bytes-like object; its first 4 bytes are used, and fewer than 4 raise Error with
status 5, as match_qor4 refuses such a file. score is the single-precision score of the log line
(0.0 on FAIL) and score_text its text in the log ("%8.6f": "0.890717", "     nan").)"};
  // PyCFunction_NewEx returns a new reference, which reinterpret_steal takes over without adding
  // another; its last argument becomes the function's __module__.
  module.add_object("match", py::reinterpret_steal<py::object>(PyCFunction_NewEx(
                                 &match_definition, module.ptr(), py::str("qor4").ptr())));
  module.def(
      "match_many", &match_many, py::arg("measurements"), py::arg("templates"),
      py::arg("threads") = py::none(),
      R"(match for every measurement against every template, computed in the library: (scores, accepted).

measurements: an iterable of Measurements; templates: an iterable of bytes-like templates or an
(n, 4) numpy.uint8 array. scores is a float64 array and accepted a bool array, both of shape
(len(measurements), len(templates)). threads: how many threads share the rows (default: one per
hardware thread). A template of fewer than 4 bytes raises Error (status 5).)");
  module.def(
      "format_score", &score_text, py::arg("score"),
      R"(The text the result log gives a score: printf's "%8.6f" of the score rounded to single precision.)");
}
