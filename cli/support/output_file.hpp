#pragma once
// A file a command writes all or nothing: an outcome, a certificate. Where the path leads decides
// how it is written:
//  - a regular file or nothing: a temporary file in the same folder (the folder of the link's
//    target, when the path is a symbolic link) that commit() renames over it, so that the path
//    never holds a partial file and a failure or a stop leaves it as it was;
//  - a FIFO or a character device: written straight into, since renaming a regular file over it
//    would replace the node itself (what was written before a failure stays written there);
//  - anything else (a folder, a socket, a block device): refused with a message, nothing created.
// Without a path the text goes to standard output.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace qor::cli {

class OutputFile {
 public:
  // Where `path` leads, without creating anything: nullopt when it can be written, else why not.
  // A command checks this before a long search so that a bad path is reported at once; open()
  // checks again, since the path may change meanwhile.
  [[nodiscard]] static std::optional<std::string> check(const std::string& path);

  // Makes the temporary (or opens the FIFO or device, waiting for a FIFO's reader). Waiting and
  // writing stop once `stop` is requested: the file then fails as stopped, and its temporary is
  // removed.
  [[nodiscard]] static std::variant<OutputFile, std::string> open(const std::optional<std::string>& path,
                                                                  std::stop_token stop = {});

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discard() unless committed

  // Appends, in pieces small enough that a stop request ends a long write soon. After the first
  // failure nothing more is written; commit() reports it. Usable as a streaming sink.
  void write(std::string_view text);
  [[nodiscard]] bool failed() const { return failure_.has_value(); }
  [[nodiscard]] bool stopped() const { return stopped_; }

  // Flushes the text to the disk and puts the file in place; else the message of the first
  // failure, the temporary removed and the path as it was.
  [[nodiscard]] std::optional<std::string> commit();
  // Removes the temporary; the path is left as it was. Nothing happens once committed.
  void discard() noexcept;

  // What the path finally names (the link's target for a symbolic link), for messages.
  [[nodiscard]] const std::string& target() const { return target_; }
  [[nodiscard]] std::size_t bytes_written() const { return bytes_; }

 private:
  OutputFile() = default;
  void fail(const std::string& what, int error);
  bool note_stop();  // true, with the failure recorded, once a stop is requested

  std::string path_;       // as given; "" for standard output
  std::string target_;     // the resolved path that is replaced or written into
  std::string temporary_;  // "" when writing straight into the target
  int fd_ = -1;
  bool owns_fd_ = false;  // false for standard output
  bool committed_ = false;
  bool stopped_ = false;
  std::size_t bytes_ = 0;
  std::optional<std::string> failure_;
  std::stop_token stop_;
};

// Whether two paths name one file: the same node when both exist (through links), else the same
// path once made absolute and its links resolved. A command refuses to write one of its files over
// another (a certificate over the outcome or the problem it certifies). A character device (a
// terminal, /dev/null) is not one file: what is written into it twice is not lost.
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// The whole text to standard output or to `path` as above: nullopt, or the message of a failure.
[[nodiscard]] std::optional<std::string> write_output(const std::optional<std::string>& path, std::string_view text,
                                                      std::stop_token stop = {});

}  // namespace qor::cli
