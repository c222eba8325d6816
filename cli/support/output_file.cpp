#include "cli/support/output_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace qor::cli {
namespace {

// Small enough that a stop request ends a write of hundreds of MB within a moment.
constexpr std::size_t write_piece = std::size_t{1} << 20;
// How often a wait for a FIFO's reader looks at the stop request.
constexpr int wait_period_ms = 50;
// As the kernel's own limit on the links followed while resolving one path.
constexpr int max_link_hops = 40;

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

enum class Way { replace, stream };

struct Destination {
  std::string target;
  Way way;
};

// Follows symbolic links to what the path finally names (which may not exist yet) and says how
// that is written.
std::variant<Destination, std::string> resolve(const std::string& path) {
  // A FIFO or device reached through links is written through the path itself: a link of
  // /proc/self/fd (as /dev/stdout is) names a pipe by text such as "pipe:[123]", not by a path.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    return Destination{path, Way::stream};
  }
  std::string current = path;
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return Destination{current, Way::replace};
      return failure("cannot write " + path, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code error;
      const std::filesystem::path link = std::filesystem::read_symlink(current, error);
      if (error) return "cannot write " + path + ": " + error.message();
      current = link.is_absolute() ? link.string() : (std::filesystem::path(current).parent_path() / link).string();
      continue;
    }
    if (S_ISREG(st.st_mode)) return Destination{current, Way::replace};
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return Destination{current, Way::stream};
    if (S_ISDIR(st.st_mode)) return path + ": is a directory";
    const char* kind = S_ISSOCK(st.st_mode) ? "a socket" : S_ISBLK(st.st_mode) ? "a block device" : "not a file";
    return path + ": is " + kind + "; an output must be a regular file, a FIFO or a character device";
  }
  return failure("cannot write " + path, ELOOP);
}

}  // namespace

std::optional<std::string> OutputFile::check(const std::string& path) {
  auto resolved = resolve(path);
  if (auto* message = std::get_if<std::string>(&resolved)) return std::move(*message);
  const Destination& destination = std::get<Destination>(resolved);
  if (destination.way == Way::replace) {
    // The temporary is made in the target's folder, which must exist and take new files.
    const std::filesystem::path folder = std::filesystem::path(destination.target).parent_path();
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
      return failure("cannot write " + path, errno);
  }
  return std::nullopt;
}

std::variant<OutputFile, std::string> OutputFile::open(const std::optional<std::string>& path, std::stop_token stop) {
  OutputFile file;
  file.stop_ = std::move(stop);
  if (!path) {
    std::fflush(stdout);
    file.fd_ = STDOUT_FILENO;
    return file;
  }
  file.path_ = *path;
  auto resolved = resolve(*path);
  if (auto* message = std::get_if<std::string>(&resolved)) return std::move(*message);
  const Destination& destination = std::get<Destination>(resolved);
  file.target_ = destination.target;
  if (destination.way == Way::stream) {
    // Non-blocking, so that a stop is honoured while a FIFO has no reader yet (its open fails
    // with ENXIO until one comes) or a slow reader leaves the pipe full.
    while ((file.fd_ = ::open(destination.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0) {
      if (errno == EINTR) continue;
      if (errno != ENXIO) return failure("cannot write " + *path, errno);
      if (file.note_stop()) return std::move(*file.failure_);
      ::poll(nullptr, 0, wait_period_ms);
    }
    file.owns_fd_ = true;
    return file;
  }
  const std::filesystem::path target(destination.target);
  file.temporary_ = (target.has_parent_path() ? target.parent_path() / "" : std::filesystem::path()).string() + "." +
                    target.filename().string() + ".XXXXXX";
  file.fd_ = ::mkstemp(file.temporary_.data());
  if (file.fd_ < 0) {
    const int error = errno;
    file.temporary_.clear();
    return failure("cannot write " + *path, error);
  }
  file.owns_fd_ = true;
  // mkstemp makes the file private; the output gets the permissions of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(file.fd_, 0666 & ~mask) != 0) return failure("cannot write " + *path, errno);  // file removes it
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      fd_(std::exchange(other.fd_, -1)),
      owns_fd_(std::exchange(other.owns_fd_, false)),
      committed_(other.committed_),
      stopped_(other.stopped_),
      bytes_(other.bytes_),
      failure_(std::move(other.failure_)),
      stop_(std::move(other.stop_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, std::string());
    fd_ = std::exchange(other.fd_, -1);
    owns_fd_ = std::exchange(other.owns_fd_, false);
    committed_ = other.committed_;
    stopped_ = other.stopped_;
    bytes_ = other.bytes_;
    failure_ = std::move(other.failure_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::fail(const std::string& what, int error) {
  if (!failure_) failure_ = failure(what, error);
}

bool OutputFile::note_stop() {
  if (!stop_.stop_requested()) return false;
  stopped_ = true;
  failure_ = "stopped before " + (path_.empty() ? std::string("standard output") : path_) + " was written";
  return true;
}

void OutputFile::write(std::string_view text) {
  while (!text.empty() && !failure_) {
    if (note_stop()) return;
    const ssize_t n = ::write(fd_, text.data(), std::min(text.size(), write_piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd_, POLLOUT, 0};
        ::poll(&ready, 1, wait_period_ms);
        continue;
      }
      fail(path_.empty() ? "cannot write the outcome to standard output" : "cannot write " + path_, errno);
      return;
    }
    bytes_ += static_cast<std::size_t>(n);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> OutputFile::commit() {
  if (committed_) return std::nullopt;
  if (!failure_) note_stop();
  if (failure_) {
    discard();
    return failure_;
  }
  const std::string what = "cannot write " + path_;
  if (owns_fd_) {
    // A FIFO or a terminal cannot be synchronised and need not be.
    if (!temporary_.empty() && ::fsync(fd_) != 0) fail(what, errno);
    if (::close(std::exchange(fd_, -1)) != 0) fail(what, errno);
    owns_fd_ = false;
  }
  if (!failure_ && !temporary_.empty()) {
    // The target may have changed since open(): rename only over what may still be replaced.
    auto resolved = resolve(target_);
    if (auto* message = std::get_if<std::string>(&resolved)) {
      failure_ = std::move(*message);
    } else if (std::get<Destination>(resolved).way != Way::replace) {
      failure_ = path_ + ": became a FIFO or device while it was written; not replaced";
    } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      fail(what, errno);
    } else {
      temporary_.clear();
    }
  }
  if (failure_) {
    discard();
    return failure_;
  }
  committed_ = true;
  return std::nullopt;
}

void OutputFile::discard() noexcept {
  if (committed_) return;
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  owns_fd_ = false;
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
  }
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea), cb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

std::optional<std::string> write_output(const std::optional<std::string>& path, std::string_view text,
                                        std::stop_token stop) {
  auto opened = OutputFile::open(path, std::move(stop));
  if (auto* message = std::get_if<std::string>(&opened)) return std::move(*message);
  OutputFile& file = std::get<OutputFile>(opened);
  file.write(text);
  return file.commit();
}

}  // namespace qor::cli
