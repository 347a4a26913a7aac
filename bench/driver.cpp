// Runs the floor program, both programs and their reference build side by side, many times each,
// and prints the median time per run, the ratios, the peak resident memory and how runs per
// second grow with parallel workers. Before timing anything it checks that the reference build
// gives the programs' exit statuses, log lines and templates on every bench image.
//
// bench_driver [--runs N] [--sizes 64,128,...] [--out DIR] [--check-only] [--also NAME=PROGRAM]...
//
// --also times another build of enroll_qor4 (a variant being measured) in the same rounds.
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tiff_writer/tiff_writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Besides labelling a row, the name is the key under which time_programs gathers samples, the stem
// of the program's .tpl and .log files there, and the text searched for "match" to choose its
// template. Within one round the names therefore have to differ and be usable in a file name.
struct Program {
  std::string name;
  std::string path;
  std::string extra_argument;  // after the four paths, when not empty
};

// NOLINTBEGIN(cert-err58-cpp): a failed allocation at start-up may end the driver
const Program kFloor{"floor", QOR4_FLOOR_PROGRAM, ""};
// The floor that also replaces a template, as enrolment must (the floor program's fifth argument).
const Program kFloorTemplate{"floor + template", QOR4_FLOOR_PROGRAM, "template"};
const Program kEnroll{"enroll_qor4", QOR4_ENROLL_PROGRAM, ""};
const Program kMatch{"match_qor4", QOR4_MATCH_PROGRAM, ""};
const Program kEnrollReference{"enroll reference", QOR4_ENROLL_REFERENCE, ""};
const Program kMatchReference{"match reference", QOR4_MATCH_REFERENCE, ""};
// NOLINTEND(cert-err58-cpp)

struct Run {
  // Stays outside the range of real exit statuses, 0 to 255, so a child ended by a signal cannot
  // be mistaken for one that returned.
  int exit_code = -1;
  double milliseconds = 0.0;
};

// Starts the program by its exact path with the driver's own environment and output streams, then
// waits for that one pid. Waiting by pid is what lets the worker threads of runs_per_second call
// this at the same time, each collecting its own child.
Run run(const Program& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string name = program.path;
  argv.push_back(name.data());
  // The argument vector takes writable char pointers, so the strings are copied here and have to
  // live until the spawn has returned.
  std::vector<std::string> copies = arguments;
  if (!program.extra_argument.empty()) {
    copies.push_back(program.extra_argument);
  }
  // Pointers are taken after the extra argument is in place, because a push_back could move the
  // strings and leave earlier pointers dangling.
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  Run result;
  // Started after the argument vector is built, so the time covers creating the process, its work
  // and its exit up to the wait, but not the driver's own preparation.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn returns an error number rather than -1, so anything other than zero is a failure.
  // It ends the whole driver, as the tables would lack a column.
  if (posix_spawn(&pid, program.path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::cerr << "cannot start " << program.path << "\n";
    std::exit(2);
  }
  int status = 0;
  // A wait interrupted by a signal returns -1 while the child still runs, so it is begun again.
  while (waitpid(pid, &status, 0) < 0) {
  }
  const auto end = std::chrono::steady_clock::now();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;  // NOLINT: the wait macros
  result.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  return result;
}

// A file that cannot be opened reads as empty. same_results relies on this: a run that leaves no
// template compares equal to another that leaves none.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what was there. Empty bytes still create the file, which is how main makes the empty
// config.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),  // NOLINT: streams write chars
            static_cast<std::streamsize>(bytes.size()));
}

// Pixels with the spread of a photograph: a gradient plus noise, all 256 values present.
Bytes photo_like(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  // Widened before multiplying, so that the product is not computed in 32 bits.
  Bytes pixels(static_cast<std::size_t>(width) * height);
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Unsigned arithmetic wraps by definition, so the sequence depends on the seed alone and each
    // invocation of the driver gets the same images.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t x = i % width;
    const std::size_t y = i / width;
    // The low bits of such a generator repeat after short periods, so they are shifted out. The
    // remainder is 0 to 60, which gives noise from -30 to 30.
    const auto noise = static_cast<int>((state >> 33) % 61) - 30;
    // At 64 x 64 the gradient runs from 10 in the first corner to 10 + 196 + 54 = 260 in the last.
    // With noise the value can lie between -20 and 290, hence the clamp before it is narrowed to a
    // byte.
    const int value = static_cast<int>(10 + (x * 200) / width + (y * 55) / height) + noise;
    pixels[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
  }
  return pixels;
}

struct Options {
  // Counts rounds per image size, each round running every program once. Half of it also sets the
  // runs per worker in the parallel part.
  int runs = 300;
  // Sides of square images. The last entry, not the greatest, serves as the largest image for the
  // variants, memory and parallel tables, so the list should ascend.
  std::vector<std::uint32_t> sizes = {64, 128, 256, 384, 512, 640};
  fs::path out = ".";
  bool check_only = false;
  std::vector<Program> variants;  // more enrolment programs to time alongside
};

Options parse(int argc, char** argv) {
  Options options;
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string argument = arguments[i];
    // Moves the loop's own index on to the value, so the loop does not read it again as an option.
    // Each call consumes one argument, so a branch may call it once only.
    const auto value = [&]() -> std::string {
      if (i + 1 >= arguments.size()) {
        std::cerr << argument << " needs a value\n";
        std::exit(2);
      }
      return arguments[++i];
    };
    if (argument == "--runs") {
      options.runs = std::stoi(value());
    } else if (argument == "--sizes") {
      // A given list replaces the default sizes instead of adding to them.
      options.sizes.clear();
      std::stringstream list(value());
      for (std::string size; std::getline(list, size, ',');) {
        options.sizes.push_back(static_cast<std::uint32_t>(std::stoul(size)));
      }
    } else if (argument == "--out") {
      options.out = value();
    } else if (argument == "--check-only") {
      options.check_only = true;
    } else if (argument == "--also") {
      const std::string variant = value();
      // Splits at the first equals sign, so the path may hold others: fast=/tmp/a=b gives the name
      // fast and the path /tmp/a=b.
      const std::size_t equals = variant.find('=');
      if (equals == std::string::npos) {
        std::cerr << "--also takes NAME=PROGRAM\n";
        std::exit(2);
      }
      options.variants.push_back({variant.substr(0, equals), variant.substr(equals + 1), ""});
    } else {
      std::cerr << "usage: bench_driver [--runs N] [--sizes 64,128,...] [--out DIR] [--check-only] "
                   "[--also NAME=PROGRAM]...\n";
      std::exit(2);
    }
  }
  return options;
}

struct Workspace {
  fs::path dir;
  fs::path config;
  std::map<std::string, fs::path> images;  // by name
};

// The log's text with the scratch folder's path left out.
std::string without_scratch_folder(const Bytes& log, const fs::path& dir) {
  std::string text(log.begin(), log.end());
  const std::string prefix = dir.string() + "/";
  // The search resumes at the same position, since the erase has moved the following text there.
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
    text.erase(at, prefix.size());
  }
  return text;
}

// The product and the reference, given the same paths one after the other, must leave the same
// exit status, template and log.
bool same_results(const Workspace& work, const Program& product, const Program& reference,
                  const fs::path& image, const fs::path& template_file, bool writes_template) {
  const fs::path log = work.dir / "check.log";
  struct Outcome {
    int exit_code;
    Bytes template_bytes;
    Bytes log_bytes;
  };
  const auto outcome_of = [&](const Program& program) {
    // Both programs use the same log path, so the first one's log has to go before the second
    // runs, or its bytes could be read as the second's.
    fs::remove(log);
    // When matching, the template is an input that both runs need, so it is left in place.
    if (writes_template) {
      fs::remove(template_file);
    }
    const Run result =
        run(program, {image.string(), template_file.string(), work.config.string(), log.string()});
    return Outcome{result.exit_code, read_file(template_file), read_file(log)};
  };
  const Outcome expected = outcome_of(product);
  const Outcome actual = outcome_of(reference);
  // The raw logs can be compared, paths included, because both programs were given identical
  // paths. The folder is cut out for printing only.
  const bool same = expected.exit_code == actual.exit_code &&
                    expected.template_bytes == actual.template_bytes &&
                    expected.log_bytes == actual.log_bytes;
  std::cout << (same ? "same   " : "DIFFERS") << "  " << product.name << " / " << reference.name
            << " on " << image.filename().string() << ": exit " << expected.exit_code << " / "
            << actual.exit_code << ", log " << without_scratch_folder(expected.log_bytes, work.dir);
  // The log's own newline normally ends the printed row; an empty or unterminated log needs one
  // added.
  if (expected.log_bytes.empty() || expected.log_bytes.back() != '\n') {
    std::cout << "\n";
  }
  return same;
}

bool check_reference(const Workspace& work) {
  std::cout << "## The reference build against the programs\n\n";
  bool all_same = true;
  for (const auto& [name, image] : work.images) {
    const fs::path template_file = work.dir / "check.tpl";
    // The &= operator evaluates its right side even when all_same is already false, so one
    // difference does not hide those on later images.
    all_same &= same_results(work, kEnroll, kEnrollReference, image, template_file, true);
    // Matching against the template the product enrolled (when there is one).
    fs::remove(template_file);
    // The file left by same_results came from the reference, so the product enrols afresh. The
    // exit status is not looked at: if the image is refused, both matchers face the same state of
    // the template file.
    run(kEnroll, {image.string(), template_file.string(), work.config.string(),
                  (work.dir / "scratch.log").string()});
    all_same &= same_results(work, kMatch, kMatchReference, image, template_file, false);
  }
  std::cout << "\n" << (all_same ? "All the same." : "THE REFERENCE DIFFERS.") << "\n\n";
  return all_same;
}

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. It needs
// at least one value. For 1, 2, 3 and 10 it gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Samples by program name, one per round, so that equal positions in two lists come from the same
// round.
struct Timing {
  std::map<std::string, std::vector<double>> milliseconds;
};

// Every program once per round, in an order that rotates, so that all of them see the same
// machine: the noise of a shared machine falls on each alike.
Timing time_programs(const Workspace& work, const fs::path& image, int runs,
                     const std::vector<Program>& variants) {
  std::vector<Program> programs = {kFloor, kFloorTemplate,   kEnroll,
                                   kMatch, kEnrollReference, kMatchReference};
  programs.insert(programs.end(), variants.begin(), variants.end());
  const fs::path match_template = work.dir / "match.tpl";
  // Enrolled anew for each image, so that the matching programs compare an image with its own
  // template.
  fs::remove(match_template);
  run(kEnroll, {image.string(), match_template.string(), work.config.string(),
                (work.dir / "scratch.log").string()});
  Timing timing;
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < programs.size(); ++k) {
      // With six programs, round 2 runs them as 2, 3, 4, 5, 0, 1. Over six rounds each program
      // takes each position once, so none gains from always following the same place in the order.
      const Program& program = programs[(k + static_cast<std::size_t>(round)) % programs.size()];
      // Matching programs share the template enrolled above, while the others write to a file of
      // their own. Variant names are tested too, so one containing "match" is given the shared
      // template.
      const bool matches = program.name.find("match") != std::string::npos;
      const fs::path template_file = matches ? match_template : work.dir / (program.name + ".tpl");
      const fs::path log = work.dir / (program.name + ".log");
      const Run result = run(
          program, {image.string(), template_file.string(), work.config.string(), log.string()});
      // A refused image would time an early exit instead of the full work, so the images timed
      // here have to be ones that each program accepts.
      if (result.exit_code != 0) {
        std::cerr << program.name << " ended with " << result.exit_code << " on " << image << "\n";
        std::exit(1);
      }
      timing.milliseconds[program.name].push_back(result.milliseconds);
    }
    if (round % 100 == 99) {  // keep the logs small, as a harness rotating them would
      for (const Program& program : programs) {
        fs::remove(work.dir / (program.name + ".log"));
      }
    }
  }
  return timing;
}

std::string fixed(double value, int decimals) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

// The program's own peak resident memory (VmHWM of its address space, read when it is about to
// exit), or -1 when tracing is not allowed. ru_maxrss would not do: a child started by vfork or
// fork counts the parent's pages until it executes the program.
long peak_resident_kib(const Program& program, const std::vector<std::string>& arguments) {
  // The extra argument is not passed on here, so the programs measured have to be ones that work
  // without it.
  std::vector<std::string> copies = arguments;
  std::string path = program.path;
  std::vector<char*> argv = {path.data()};
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // The strings and the vector are built before the fork, leaving the child nothing to do but
  // three system calls.
  const pid_t pid = fork();
  if (pid == 0) {
    // Makes the child stop with SIGTRAP once execv succeeds, which is the stop the parent waits
    // for first.
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(program.path.c_str(), argv.data());
    // Reached when execv fails. _exit leaves the output buffers inherited from the driver
    // unflushed, so its text is not printed twice. The parent then sees an exit instead of a stop
    // and reports -1.
    _exit(127);
  }
  long peak = -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  // Each pass handles one stop and lets the child go on; the loop ends when the wait reports that
  // it has exited or was killed.
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int deliver = 0;
    // An exit event arrives as SIGTRAP with the event number in the byte above: 5 | (6 << 8) =
    // 1541 on Linux. The address space still exists at this stop, so its high-water mark can be
    // read.
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(proc, line);) {
        // The label is six characters long; stol skips the blanks after it and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) {
          peak = std::stol(line.substr(6));
        }
      }
    } else {
      // This stop is a signal on its way to the child. It is handed back on continuing, since the
      // child would otherwise lose it; after the exit event 0 is passed.
      deliver = WSTOPSIG(status);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  return peak;
}

void print_peak_memory(const Workspace& work, const fs::path& image) {
  std::cout << "\n## Peak resident memory on " << image.filename().string()
            << " (VmHWM in KiB, median of 21 runs)\n\n| program | peak | above the floor |\n"
               "|---|---|---|\n";
  const fs::path match_template = work.dir / "memory-match.tpl";
  run(kEnroll, {image.string(), match_template.string(), work.config.string(),
                (work.dir / "scratch.log").string()});
  double floor_kib = 0.0;
  // The floor has to come first, because its median is subtracted from each later row. Its own row
  // shows 0 above the floor.
  for (const Program& program : {kFloor, kEnroll, kMatch, kEnrollReference, kMatchReference}) {
    const bool matches = program.name.find("match") != std::string::npos;
    std::vector<double> peaks;
    // An odd count makes the median an actual measurement, the eleventh of the sorted values.
    for (int i = 0; i < 21; ++i) {
      const long kib = peak_resident_kib(
          program, {image.string(), (matches ? match_template : work.dir / "memory.tpl").string(),
                    work.config.string(), (work.dir / "memory.log").string()});
      if (kib < 0) {
        std::cout << "| (tracing the programs is not allowed here) | - | - |\n";
        return;
      }
      peaks.push_back(static_cast<double>(kib));
    }
    const double kib = median(peaks);
    if (program.name == "floor") {
      floor_kib = kib;
    }
    std::cout << "| " << program.name << " | " << fixed(kib, 0) << " | "
              << fixed(kib - floor_kib, 0) << " |\n";
  }
}

// Runs per second with `workers` processes started at a time, each worker starting `per_worker`
// runs one after the other; all append to one log.
double runs_per_second(const Workspace& work, const Program& program, const fs::path& image,
                       unsigned workers, int per_worker) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    // The worker's number is captured by value because the loop changes it while threads are
    // starting. The other captures are references, which hold because the threads are joined
    // before the function returns.
    threads.emplace_back([&, w] {
      // One template per worker, so that parallel enrolments do not write over the same file.
      const fs::path template_file = work.dir / ("worker" + std::to_string(w) + ".tpl");
      for (int i = 0; i < per_worker; ++i) {
        run(program, {image.string(), template_file.string(), work.config.string(),
                      (work.dir / "parallel.log").string()});
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Read after the last join, so the slowest worker sets the rate: 4 workers with 150 runs each in
  // 2 seconds give 300 runs per second. Starting the threads counts as well.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove(work.dir / "parallel.log");
  return static_cast<double>(workers) * static_cast<double>(per_worker) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  fs::create_directories(options.out);

  Workspace work;
  std::string pattern = (fs::temp_directory_path() / "qor4-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern becomes the folder's
  // path.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot make a scratch folder\n";
    return 2;
  }
  work.dir = pattern;
  work.config = work.dir / "config";
  write_file(work.config, {});
  for (const std::uint32_t size : options.sizes) {
    const fs::path image = work.dir / ("photo-" + std::to_string(size) + ".tif");
    // The size is also the seed, so each size has noise of its own.
    write_file(image, qor4::tiff::grayscale_tiff(size, size, photo_like(size, size, size)));
    work.images["photo-" + std::to_string(size)] = image;
  }
  // Images that exercise the other paths: the largest sum, a refused enrolment, a refused file.
  work.images["uniform-255-640"] = work.dir / "uniform-255-640.tif";
  write_file(work.images["uniform-255-640"],
             qor4::tiff::grayscale_tiff(640, 640, Bytes(409'600, 255)));
  work.images["mean-21"] = work.dir / "mean-21.tif";
  write_file(work.images["mean-21"], qor4::tiff::grayscale_tiff(100, 100, Bytes(10'000, 21)));
  work.images["cut-short"] = work.dir / "cut-short.tif";
  {
    Bytes cut = qor4::tiff::grayscale_tiff(64, 64, photo_like(64, 64, 1));
    // The image has 4096 pixels of noisy data, far more than 1000 bytes can hold, so the file ends
    // before its pixels do.
    cut.resize(1000);
    write_file(work.images["cut-short"], cut);
  }

  const bool same = check_reference(work);
  // A timing comparison means little if the builds disagree, so a difference ends the driver with
  // 1 even without --check-only.
  if (!same || options.check_only) {
    fs::remove_all(work.dir);
    return same ? 0 : 1;
  }

  // These have to equal the programs' names, as they look up the samples, and their order has to
  // follow the header written to times.dat. The printed table uses an order of its own.
  const std::vector<std::string> columns = {"floor",           "enroll_qor4",
                                            "match_qor4",      "enroll reference",
                                            "match reference", "floor + template"};
  std::ofstream data(options.out / "times.dat");
  data << "# side  floor  enroll_qor4  match_qor4  enroll_reference  match_reference  "
          "floor_with_template  (ms per run)\n";
  std::cout << "## Median time per run (ms), " << options.runs << " runs of each, side by side\n\n";
  std::cout
      << "| image | floor | floor + template | enroll_qor4 | match_qor4 | enroll ref. | match ref. "
         "| match / floor | enroll / floor | enroll / (floor + template) | ref. / enroll "
         "| ref. / match |\n";
  std::cout << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  // Overwritten for each size, so after the loop it holds the samples of the last one, which the
  // variants table reads.
  Timing largest;
  for (const std::uint32_t size : options.sizes) {
    const Timing timing = time_programs(work, work.images["photo-" + std::to_string(size)],
                                        options.runs, options.variants);
    std::map<std::string, double> m;
    for (const std::string& column : columns) {
      m[column] = median(timing.milliseconds.at(column));
    }
    data << size;
    for (const std::string& column : columns) {
      data << " " << fixed(m[column], 4);
    }
    data << "\n";
    std::cout << "| " << size << " x " << size;
    for (const char* column : {"floor", "floor + template", "enroll_qor4", "match_qor4",
                               "enroll reference", "match reference"}) {
      std::cout << " | " << fixed(m[column], 3);
    }
    std::cout << " | " << fixed(m["match_qor4"] / m["floor"], 2) << " | "
              << fixed(m["enroll_qor4"] / m["floor"], 2) << " | "
              << fixed(m["enroll_qor4"] / m["floor + template"], 2) << " | "
              << fixed(m["enroll reference"] / m["enroll_qor4"], 2) << " | "
              << fixed(m["match reference"] / m["match_qor4"], 2) << " |\n";
    largest = timing;
  }
  if (!options.variants.empty()) {
    std::cout
        << "\n## Variants at " << options.sizes.back() << " x " << options.sizes.back()
        << ", timed in the same rounds\n\n| program | ms per run | / floor | / enroll_qor4 |\n"
           "|---|---|---|---|\n";
    const double floor_time = median(largest.milliseconds.at("floor"));
    const double enroll_time = median(largest.milliseconds.at("enroll_qor4"));
    for (const Program& variant : options.variants) {
      const double time = median(largest.milliseconds.at(variant.name));
      std::cout << "| " << variant.name << " | " << fixed(time, 3) << " | "
                << fixed(time / floor_time, 2) << " | " << fixed(time / enroll_time, 2) << " |\n";
    }
  }

  const fs::path largest_image = work.images["photo-" + std::to_string(options.sizes.back())];
  print_peak_memory(work, largest_image);

  // hardware_concurrency may return 0 when the count is unknown; one worker is then used.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  std::vector<unsigned> worker_counts;
  // Powers of two below the core count, then the count itself: 6 cores give 1, 2, 4, 6 and 8 give
  // 1, 2, 4, 8. The strict comparison keeps the last from appearing twice.
  for (unsigned w = 1; w < cores; w *= 2) {
    worker_counts.push_back(w);
  }
  worker_counts.push_back(cores);
  // The default of 300 runs gives 150 per worker; with few runs the minimum of 20 keeps the
  // measured span from becoming too short.
  const int per_worker = std::max(20, options.runs / 2);
  std::cout << "\n## Runs per second with parallel workers (" << per_worker << " runs per worker, "
            << cores << " cores)\n\n";
  std::cout << "| workers | floor runs/s | enroll_qor4 runs/s | enroll speed-up over 1 worker "
               "|\n|---|---|---|---|\n";
  double single = 0.0;
  for (const unsigned workers : worker_counts) {
    const double floor_rate = runs_per_second(work, kFloor, largest_image, workers, per_worker);
    const double enroll_rate = runs_per_second(work, kEnroll, largest_image, workers, per_worker);
    // The list of counts starts at 1 whatever the number of cores, so this rate is set before the
    // first division by it.
    if (workers == 1) {
      single = enroll_rate;
    }
    std::cout << "| " << workers << " | " << fixed(floor_rate, 0) << " | " << fixed(enroll_rate, 0)
              << " | " << fixed(enroll_rate / single, 2) << " |\n";
  }
  fs::remove_all(work.dir);
  return 0;
}
