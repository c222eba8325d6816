// Memory and message length of refusals that hostile files provoke, measured with counting
// replacements of the global allocation functions (this executable's only job, so that no other
// test runs under them), and one refusal under an address-space limit in a child process.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "qor/io/problem_file.hpp"
#include "qor/testing/counting_allocator.hpp"
#include "qor/testing/sanitizers.hpp"

namespace qor::io {
namespace {

constexpr std::size_t megabyte = std::size_t{1} << 20;

// A file of one-character nesting costs the memory of a few levels, not of every byte, and
// its message is one short line.
TEST(ReaderMemory, DeepNestingIsRefusedBeforeItIsBuilt) {
  for (const std::string_view level : {"[", "{\"\": "}) {
    std::string text;
    while (text.size() < 8 * megabyte) text += level;
    std::optional<ReadResult> r;
    const std::size_t peak = qor::testing::peak_bytes_during([&] { r.emplace(read_problem(text, "deep.json")); });
    const auto* e = std::get_if<ReadError>(&*r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->diagnostic.field, "io.depth");
    EXPECT_LT(peak, 64 * 1024) << level;
    EXPECT_LT(to_string(*e).size(), 400U) << to_string(*e);
  }
  const ReadResult r = read_problem(std::string(100, '['), "deep.json");
  const ReadError& e = std::get<ReadError>(r);
  EXPECT_EQ(e.diagnostic, (Diagnostic{DiagnosticKind::unsupported, "io.depth",
                                      "Arrays and objects nested deeper than the limit of 64"}));
  EXPECT_EQ(e.line, 1U);
  EXPECT_EQ(e.column, 65U);  // the bracket that opens the 65th level
  std::string pointer;
  for (int i = 0; i < 64; ++i) pointer += "/0";
  EXPECT_EQ(e.pointer, pointer);
}

// Text the file supplies (a member name, a string, a set kind, a pointer into long names) is
// shortened in messages, wherever in the reader it is quoted.
TEST(ReaderMemory, MessagesQuoteLongTextShortened) {
  const std::string name(megabyte, 'k');
  const std::string head = R"({"schema": "qor.problem/1", )";
  const std::string cases[] = {
      head + "\"" + name + "\": 1}",                   // unknown member
      "{\"" + name + "\": 1, \"" + name + "\": 2}",    // duplicate member
      head + "\"problem_id\": \"" + name + "\xff\"}",  // malformed string
      "{\"schema\": \"" + name + "\"}",                // unknown schema
      "{\"" + name + "\": [1, 2, \"x\xff\"]}",         // pointer through a long name
      R"({"schema": "qor.problem/1", "problem_id": "p", "request_id": "r", "limits": {"max_plans": 1,
          "max_points_per_stage": 1, "near_optimal_tolerance": 0}, "system": {"stages": 1, "A": [[1]],
          "B": [[1]]}, "initial": {"kind": ")" +
          name + "\"}}",  // unknown set kind
  };
  for (const std::string& text : cases) {
    const ReadResult r = read_problem(text, "long.json");
    const auto* e = std::get_if<ReadError>(&r);
    ASSERT_NE(e, nullptr);
    const std::string line = to_string(*e);
    EXPECT_LT(line.size(), 400U) << line.substr(0, 400);
    EXPECT_NE(line.find("..."), std::string::npos) << line.substr(0, 400);
  }
}

// Runs `f` in a child process whose address space may grow by `headroom` bytes beyond what it
// uses now; the child's exit status, or -1 when a signal ended it (an abort, for one).
template <class F>
int in_child_with_headroom(std::size_t headroom, F f) {
  const pid_t child = fork();
  if (child == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t bytes = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    _exit(f());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 16 MiB of brackets under a 2 GB address-space limit: a refusal, not an exhausted allocator.
TEST(ReaderMemory, BracketsUnderAnAddressLimit) {
#ifdef QOR_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#else
  const std::string text(16 * megabyte, '[');
  const int status = in_child_with_headroom(std::size_t{2} << 30, [&] {
    try {
      const ReadResult r = read_problem(text, "deep.json");
      const auto* e = std::get_if<ReadError>(&r);
      return e != nullptr && e->diagnostic.field == "io.depth" ? 0 : 1;
    } catch (...) {
      return 2;
    }
  });
  EXPECT_EQ(status, 0);
#endif
}

// Memory that runs out while a large file is read (its document built, or its descriptions made
// from it) is a std::bad_alloc the caller can catch, never a termination: the document is freed
// without the allocations its own destructor would make while unwinding.
TEST(ReaderMemory, ExhaustedMemoryWhileReadingIsAnException) {
#ifdef QOR_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#else
  std::string text = R"({"schema": "qor.problem/1", "problem_id": "p", "request_id": "r",
 "system": {"stages": 1, "A": [[1]], "B": [[1]]}, "initial": {"kind": "point", "point": [0]},
 "disturbance": {"kind": "point", "point": [0]}, "safe": {"kind": "universal"},
 "objective": {"kind": "affine", "coefficients": [1]},
 "limits": {"max_plans": 1, "max_points_per_stage": 1, "near_optimal_tolerance": 0}, "actions": [[0])";
  for (int i = 1; i < 400000; ++i) text += ", [" + std::to_string(i % 10) + "]";
  text += "]}";
  int ran_out = 0;
  for (const std::size_t headroom : {4, 8, 16, 24, 32, 48, 64, 72, 80, 88, 96}) {
    SCOPED_TRACE(headroom);
    const int status = in_child_with_headroom(headroom * megabyte, [&] {
      try {
        const ReadResult r = read_problem(text, "wide.json");
        return r.index() == 0 ? 0 : 1;
      } catch (const std::bad_alloc&) {
        return 2;
      }
    });
    EXPECT_TRUE(status == 0 || status == 2) << status;
    ran_out += status == 2 ? 1 : 0;
  }
  EXPECT_GT(ran_out, 0);
#endif
}

}  // namespace
}  // namespace qor::io
