// SHA-256 against FIPS 180-4's examples and against coreutils' sha256sum on lengths around
// every padding boundary, added whole and in pieces; the run record's inputs and date.
#include "eval/sha256.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <random>
#include <string>

#include "eval/run_record.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace qor4::eval {
namespace {

// Both kinds of rounds (the same where the CPU has no SHA instructions).
constexpr std::array<Sha256Rounds, 2> kRounds = {Sha256Rounds::fastest, Sha256Rounds::portable};

// Hashes `bytes` through repeated add() calls of `piece` bytes; substr clips the last one to what
// is left. `piece` must be above 0, or `at` would never advance.
std::string digest_of(std::string_view bytes, std::size_t piece,
                      Sha256Rounds rounds = Sha256Rounds::fastest) {
  Sha256 hash(rounds);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    hash.add(bytes.substr(at, piece));
  }
  return hash.finish();
}

TEST(Sha256, StandardExamples) {
  for (const Sha256Rounds rounds : kRounds) {
    SCOPED_TRACE(rounds == Sha256Rounds::fastest ? "fastest" : "portable");
    // With no bytes the loop in digest_of makes no add() call, so this checks finish() on a fresh
    // hash.
    EXPECT_EQ(digest_of("", 1, rounds),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_of("abc", 1, rounds),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 5, rounds),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1,000,000 bytes make 244 pieces of 4096 and a last one of 576, which is nine whole 64-byte
    // blocks: the message ends exactly on a block boundary.
    EXPECT_EQ(digest_of(std::string(1000000, 'a'), 4096, rounds),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

TEST(Sha256, AgreesWithSha256sumWhateverThePieces) {
  // A fixed seed, so that a failure comes back with the same bytes.
  std::mt19937 random(27);
  test::TempDir dir;
  // Padding adds one byte and an 8-byte length, so 55 bytes are the most that fit one 64-byte
  // block and 56 need a second. 119 and 120 are the same step one block later.
  for (const std::size_t length :
       {1U, 55U, 56U, 57U, 63U, 64U, 65U, 119U, 120U, 127U, 128U, 4099U}) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) {
      byte = static_cast<char>(random() & 0xffU);
    }
    SCOPED_TRACE(length);
    const std::string file = dir.file("bytes");
    test::write_text(file, bytes);
    // sha256sum prints the digest's 64 hex digits before the file name, hence the substr(0, 64)
    // below.
    const test::RunResult reference = test::run_program("/usr/bin/sha256sum", {file});
    ASSERT_EQ(reference.exit_code, 0);
    // Pieces of 7 straddle the block boundaries at changing offsets, pieces of 64 meet them
    // exactly, and `length` adds everything in one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, length}) {
      for (const Sha256Rounds rounds : kRounds) {
        EXPECT_EQ(digest_of(bytes, piece, rounds), reference.output.substr(0, 64))
            << "pieces of " << piece << (rounds == Sha256Rounds::fastest ? "" : ", portable");
      }
    }
  }
}

TEST(RunRecord, AnInputsSizeAndDigestAPipeNamedOnlyAMissingFileRefused) {
  test::TempDir dir;
  const std::string file = dir.file("results.log");
  test::write_text(file, std::string(200000, 'x') + "\n");
  const test::RunResult reference = test::run_program("/usr/bin/sha256sum", {file});
  RunInput input;
  std::string error;
  ASSERT_TRUE(describe_input(file, input, error)) << error;
  EXPECT_TRUE(input.regular);
  EXPECT_EQ(input.size, 200001U);
  EXPECT_EQ(input.sha256, reference.output.substr(0, 64));

  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer: opening it to read would wait for ever.
  ASSERT_TRUE(describe_input(fifo, input, error)) << error;
  // `input` still holds the regular file's values from the call above, so this also shows that
  // describe_input resets the flag.
  EXPECT_FALSE(input.regular);
  EXPECT_EQ(input.path, fifo);

  EXPECT_FALSE(describe_input(dir.file("missing.log"), input, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(RunRecord, DatesInUtc) {
  EXPECT_EQ(utc_date(0), "1970-01-01T00:00:00Z");
  // 1830508730 is 21186 whole days and 38330 seconds, and 38330 seconds are 10 h 38 min 50 s.
  EXPECT_EQ(utc_date(1830508730), "2028-01-03T10:38:50Z");
}

}  // namespace
}  // namespace qor4::eval
