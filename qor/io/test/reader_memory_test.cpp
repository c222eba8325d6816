// Memory and message length of refusals that hostile files provoke, measured with counting
// replacements of the global allocation functions (this executable's only job, so that no other
// test runs under them), and one refusal under an address-space limit in a child process.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "qor/io/problem_file.hpp"
#include "qor/testing/counting_allocator.hpp"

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
      head + "\"" + name + "\": 1}",                                 // unknown member
      "{\"" + name + "\": 1, \"" + name + "\": 2}",                  // duplicate member
      head + "\"problem_id\": \"" + name + "\xff\"}",                 // malformed string
      "{\"schema\": \"" + name + "\"}",                              // unknown schema
      "{\"" + name + "\": [1, 2, \"x\xff\"]}",                       // pointer through a long name
      R"({"schema": "qor.problem/1", "problem_id": "p", "request_id": "r", "limits": {"max_plans": 1,
          "max_points_per_stage": 1, "near_optimal_tolerance": 0}, "system": {"stages": 1, "A": [[1]],
          "B": [[1]]}, "initial": {"kind": ")" + name + "\"}}",       // unknown set kind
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QOR_SANITIZED 1
#endif
#endif

// 16 MiB of brackets under a 2 GB address-space limit: a refusal, not an exhausted allocator.
TEST(ReaderMemory, BracketsUnderAnAddressLimit) {
#ifdef QOR_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{std::size_t{2} << 30, std::size_t{2} << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      const std::string text(16 * megabyte, '[');
      const ReadResult r = read_problem(text, "deep.json");
      const auto* e = std::get_if<ReadError>(&r);
      _exit(e != nullptr && e->diagnostic.field == "io.depth" ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
}  // namespace qor::io
