#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> write_output(const std::optional<std::string>& path, std::string_view text) {
  if (!path) {
    std::fflush(stdout);
    if (!write_all(STDOUT_FILENO, text)) return failure("cannot write the outcome to standard output");
    return std::nullopt;
  }
  const std::filesystem::path target(*path);
  if (std::filesystem::is_directory(target)) return *path + ": is a directory";
  std::string temporary = (target.has_parent_path() ? target.parent_path() / "" : std::filesystem::path()).string() +
                          "." + target.filename().string() + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return failure("cannot write " + *path);
  // mkstemp makes the file private; the outcome gets the permissions of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  const bool written = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text) && fsync(fd) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path->c_str()) != 0) {
    const int saved = written && closed ? errno : write_errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return failure("cannot write " + *path);
  }
  return std::nullopt;
}

}  // namespace qor::cli
