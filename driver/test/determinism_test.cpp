// Two runs of the built `driver --smoke` write the same records byte for byte, apart from the
// measured "elapsed_ns": nothing in a record may depend on timing, addresses, hashing order or
// any other state of one run.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

// Standard output of one `driver --smoke`, captured through a file; fails the test unless the
// program exits with status 0.
std::string smoke_output() {
  std::string path = ::testing::TempDir() + "driver-smoke-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a capture file";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  std::string program = QOR_DRIVER_PATH;
  std::string flag = "--smoke";
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  int status = 0;
  const bool exited = spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  EXPECT_TRUE(exited && WEXITSTATUS(status) == 0) << "driver --smoke did not exit with status 0";
  return text;
}

// The record with the digits of its "elapsed_ns" member replaced by 0; a record holds the
// member once, so every other byte is left to compare.
std::string without_elapsed_digits(const std::string& record) {
  const std::string key = "\"elapsed_ns\":";
  const std::size_t at = record.find(key);
  if (at == std::string::npos) return record;
  const std::size_t first = at + key.size();
  std::size_t last = first;
  while (last < record.size() && record[last] >= '0' && record[last] <= '9') ++last;
  std::string masked(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(first));
  masked += '0';
  masked.append(record.begin() + static_cast<std::ptrdiff_t>(last), record.end());
  return masked;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DriverDeterminism, TwoSmokeRunsDifferOnlyInElapsedTime) {
  const std::vector<std::string> first = lines_of(smoke_output());
  const std::vector<std::string> second = lines_of(smoke_output());
  ASSERT_EQ(first.size(), 8u);
  ASSERT_EQ(second.size(), first.size());

  for (std::size_t i = 0; i < first.size(); ++i) {
    const json a = json::parse(first[i]);
    const json b = json::parse(second[i]);
    ASSERT_TRUE(a.contains("elapsed_ns") && a["elapsed_ns"].is_number_integer()) << first[i];
    ASSERT_TRUE(b.contains("elapsed_ns") && b["elapsed_ns"].is_number_integer()) << second[i];
    EXPECT_EQ(without_elapsed_digits(first[i]), without_elapsed_digits(second[i]))
        << "record " << i << " of fixture " << a.value("fixture", "?");

    json without_a = a;
    json without_b = b;
    without_a.erase("elapsed_ns");
    without_b.erase("elapsed_ns");
    EXPECT_EQ(without_a, without_b) << "record " << i;
  }
}

}  // namespace
