// qor-check PROBLEM.json CERTIFICATE: replays every decision of a certificate against the problem
// as it is read, and says "confirmed: ..." (status 0) or names the first entry that fails
// (status 1). The certificate is read one line at a time.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qor/io/certificate_file.hpp"
#include "qor/io/problem_file.hpp"

namespace {

constexpr const char* usage = "usage: qor-check PROBLEM.json CERTIFICATE";
constexpr int exit_confirmed = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

int check(const std::string& problem_path, const std::string& certificate_path) {
  const qor::io::ReadResult read = qor::io::read_problem_file(problem_path);
  if (const auto* error = std::get_if<qor::io::ReadError>(&read)) {
    std::fprintf(stderr, "%s\n", qor::io::to_string(*error).c_str());
    return exit_refused;
  }
  // A folder opens as a stream that fails at its first read; said plainly instead.
  std::error_code error;
  if (std::filesystem::is_directory(certificate_path, error)) {
    std::fprintf(stderr, "%s: cannot be read: is a directory\n", certificate_path.c_str());
    return exit_refused;
  }
  errno = 0;
  std::ifstream in(certificate_path, std::ios::binary);
  if (!in) {
    const int reason = errno;
    std::fprintf(stderr, "%s: cannot be read%s%s\n", certificate_path.c_str(), reason != 0 ? ": " : "",
                 reason != 0 ? std::strerror(reason) : "");
    return exit_refused;
  }
  const qor::io::CertificateCheck checked = qor::io::check_certificate(std::get<qor::io::ProblemFile>(read), in);
  if (!checked.confirmed) {
    std::fprintf(stderr, "%s\n", qor::io::to_string(checked.failure, certificate_path).c_str());
    return exit_refused;
  }
  std::printf("%s\n", qor::io::confirmation(checked.claim).c_str());
  return exit_confirmed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", usage);
      return exit_confirmed;
    }
    if (arg.size() > 1 && arg.front() == '-') {
      std::fprintf(stderr, "qor-check: unknown option %s\n%s\n", argv[i], usage);
      return exit_usage;
    }
    paths.emplace_back(arg);
  }
  if (paths.size() != 2 || paths[0].empty() || paths[1].empty()) {
    std::fprintf(stderr, "qor-check: needs a problem file and a certificate\n%s\n", usage);
    return exit_usage;
  }
  try {
    return check(paths[0], paths[1]);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qor-check: %s: memory ran out\n", paths[1].c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qor-check: %s: %s\n", paths[1].c_str(), e.what());
  }
  return exit_refused;
}
