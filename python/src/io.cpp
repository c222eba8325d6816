// Problem and outcome files: reading a problem file into descriptions, writing problems and
// outcomes back as JSON text (or files).

#include <pybind11/pybind11.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <stop_token>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>

#include "analyses.hpp"
#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "outcomes.hpp"
#include "pruning.hpp"
#include "qor/io/certificate_file.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/outcome_reader.hpp"
#include "qor/io/problem_file.hpp"

namespace qor::python {
namespace {

// Builds a new dict on each call, so editing the dict in Python does not change the ProblemFile it
// came from.
py::dict limits_dict(const planning::SearchLimits& limits) {
  py::dict out;
  out["max_plans"] = limits.max_plans;
  out["max_points_per_stage"] = limits.max_points_per_stage;
  out["near_optimal_tolerance"] = limits.near_optimal_tolerance;
  return out;
}

// Named as the keyword arguments of search_finite_minimax, so that a file's settings can be
// passed on with **file.search.
py::dict search_dict(const io::SearchSettings& search) {
  // The method is left out because these keys are unpacked as keyword arguments; Python reads it
  // through the separate "method" property.
  py::dict out;
  out["threads"] = search.threads;
  // The record detail becomes a bool here: compact gives True, anything else False. write_problem
  // maps the flag back to the enum.
  out["compact"] = search.records == io::RecordDetail::compact;
  out["absolute_tolerance"] = search.absolute_tolerance;
  out["relative_tolerance"] = search.relative_tolerance;
  return out;
}

// Moves the file out on success. Otherwise the error is copied field by field into the carrier,
// with its one-line message rendered at once, so that the translator needs nothing from the
// reader.
io::ProblemFile take(io::ReadResult result) {
  if (auto* file = std::get_if<io::ProblemFile>(&result)) return std::move(*file);
  const auto& e = std::get<io::ReadError>(result);
  throw RaisedReadError{e.diagnostic, e.source, e.pointer, e.line, e.column, io::to_string(e)};
}

// Accepts a str or an object with __fspath__. Other types, bytes among them, get a TypeError that
// names the argument. It calls into Python, so the GIL must be held.
std::filesystem::path path_of(py::handle path, const char* argument) {
  if (!py::isinstance<py::str>(path) && !py::hasattr(path, "__fspath__")) {
    raise_type(argument, "a str or path", type_name(path).c_str());
  }
  auto text = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  // The system would read the name only up to the NUL and use another file; Python's own open()
  // refuses it the same way.
  if (text.find('\0') != std::string::npos) throw py::value_error(std::string(argument) + ": embedded null byte");
  return std::filesystem::path(std::move(text));
}

// The text, after writing it to `path` when one is given.
py::str written(const std::string& text, py::handle path) {
  // Built before any writing, because the same Python string is both written to the file and
  // returned to the caller.
  py::str out(text);
  if (!path.is_none()) {
    // The encoding is given explicitly so that the locale cannot change the bytes. The target is
    // overwritten in place, without the temporary that certificates use, and a failed write
    // surfaces as Python's own exception.
    py::module_::import("pathlib").attr("Path")(py::str(path_of(path, "path").string())).attr("write_text")(out, "utf-8");
  }
  return out;
}

// None means "not given" and keeps the fallback; any other value goes through convert, which gets
// the argument's name for its error. T is deduced from both the fallback and the converter, so the
// field's type and the converter's result must agree exactly.
template <class T>
T pick(py::handle value, T fallback, T (*convert)(py::handle, const char*), const char* argument) {
  return value.is_none() ? fallback : convert(value, argument);
}

// Works in three steps: choose a starting file, lay the given keywords over it, then serialise.
// With a bare problem and max_plans=500, for example, the file gets 500 plans, and the other
// limits keep the starting values 1000000 and 0.0.
py::str write_problem(py::object what, py::object max_plans, py::object max_points_per_stage,
                      py::object near_optimal_tolerance, py::object threads, py::object compact,
                      py::object absolute_tolerance, py::object relative_tolerance, py::object path) {
  io::ProblemFile file = [&] {
    // The cast is by value, so the overrides below change a copy and not the caller's Python
    // object.
    if (py::isinstance<io::ProblemFile>(what)) return what.cast<io::ProblemFile>();
    const auto& problem = to_object<planning::FiniteMinimaxProblem>(what, "problem", "qor.MinimaxProblem or qor.ProblemFile");
    return io::ProblemFile{problem, planning::SearchLimits{1000000, 1000000, 0.0}, io::SearchSettings{}};
  }();
  file.limits.max_plans = pick(max_plans, file.limits.max_plans, &to_count, "max_plans");
  file.limits.max_points_per_stage = pick(max_points_per_stage, file.limits.max_points_per_stage, &to_count, "max_points_per_stage");
  file.limits.near_optimal_tolerance =
      pick(near_optimal_tolerance, file.limits.near_optimal_tolerance, &to_double, "near_optimal_tolerance");
  file.search.threads = pick(threads, file.search.threads, &to_count, "threads");
  // Handled without pick because the field is an enum while the argument is a flag. None leaves
  // the file's own detail alone, whereas an explicit False switches a compact file to full
  // records.
  if (!compact.is_none()) file.search.records = to_flag(compact, "compact") ? io::RecordDetail::compact : io::RecordDetail::full;
  file.search.absolute_tolerance = pick(absolute_tolerance, file.search.absolute_tolerance, &to_double, "absolute_tolerance");
  file.search.relative_tolerance = pick(relative_tolerance, file.search.relative_tolerance, &to_double, "relative_tolerance");
  // unwrap raises before written is entered, so a problem that cannot be serialised leaves an
  // existing file at path untouched.
  return written(unwrap(io::write_problem(file)), path);
}

// Returns a reference into the Python object rather than a copy, so the caller must keep that
// object alive while using it.
const planning::FiniteMinimaxProblem& problem_of(py::handle problem) {
  if (py::isinstance<io::ProblemFile>(problem)) return problem.cast<const io::ProblemFile&>().problem;
  return to_object<planning::FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem or qor.ProblemFile");
}

py::str write_outcome(py::object problem, py::object outcome, py::object path) {
  const auto& p = problem_of(problem);
  // The certified kind is tried first, and an empty result here means only that the object is of
  // another kind. The TypeError comes after minimax_source has declined it too.
  if (const auto certified = certified_source(outcome)) return written(io::write_outcome(p, *certified->outcome), path);
  const auto source = minimax_source(outcome);
  if (!source) raise_type("outcome", "a minimax or pruned result object", type_name(outcome).c_str());
  // The source is a variant of pointer-like alternatives, and visiting it lets overload resolution
  // choose the writer that fits the records kept.
  const std::string text = std::visit([&](const auto& kept) { return io::write_outcome(p, *kept); }, *source);
  return written(text, path);
}

// Unpacks two nested variants: the outer one separates a read error from a document, the inner one
// tells which kind of outcome the document holds. The last std::get relies on the two earlier
// tests having ruled out the other kinds.
py::object outcome_of(io::OutcomeReadResult result) {
  if (auto* e = std::get_if<io::ReadError>(&result)) {
    throw RaisedReadError{e->diagnostic, e->source, e->pointer, e->line, e->column, io::to_string(*e)};
  }
  auto& document = std::get<io::OutcomeDocument>(result);
  if (auto* full = std::get_if<planning::FiniteMinimaxOutcome>(&document)) return to_python(std::move(*full));
  if (auto* compact = std::get_if<planning::CompactMinimaxOutcome>(&document)) return to_python(std::move(*compact));
  // The two empty optionals mark a result that came from a file: kept_stream refuses it when a
  // certificate is asked for.
  return certified_to_python(std::move(std::get<pruning::CertifiedMinimaxOutcome>(document)), std::nullopt,
                             std::nullopt, false);
}

// The problem file a certificate binds: the problem with the limits and tolerances the result was
// computed under (those of a given problem file are replaced by them).
io::ProblemFile certified_file(io::ProblemFile file, const CertifiedLimits& limits) {
  // Works on its own copy of the file. Threads and record detail stay as given, while the method
  // is forced to pruned even if the file asked for an exhaustive search.
  file.limits = limits.limits;
  file.search.absolute_tolerance = limits.absolute_tolerance;
  file.search.relative_tolerance = limits.relative_tolerance;
  file.search.method = io::SearchMethod::pruned;
  return file;
}

// A certificate written line by line into a temporary beside the target and renamed over it once
// complete, so that a failed or stopped write leaves no partial certificate under the name.
class CertificateFile final : public CertificateStream {
 public:
  // The steps depend on each other: the target is resolved first, so the temporary lands beside
  // the real file, and the writer is built last because it uses both file_ and out_. An exception
  // from this constructor skips the destructor, so a failure after the temporary exists must
  // remove it explicitly.
  CertificateFile(const std::filesystem::path& target, io::ProblemFile file, bool full)
      : target_(replaced(target)), file_(std::move(file)) {
    // A name of its own beside the target: a fixed one would truncate, then remove, a file that
    // happens to bear it, and two writers of one target would share it.
    std::string name = target_.string() + ".partial.XXXXXX";
    // mkstemp replaces the six X characters inside name itself, so the string must be writable and
    // is read again afterwards. Staying in the target's directory keeps the later rename within
    // one directory.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
      raise(invalid_input("io.certificate",
                          "Cannot write " + target.string() + ": " + std::generic_category().message(errno) + "."));
    }
    temporary_ = name;
    // mkstemp makes the file private; the certificate gets the permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The umask can only be read by setting it, hence the pair of calls above. With a mask of 022
    // the mode becomes 0666 & ~022 = 0644.
    const bool opened = ::fchmod(fd, 0666 & ~mask) == 0;
    ::close(fd);
    if (opened) out_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!out_) {
      discard();
      raise(invalid_input("io.certificate", "Cannot open " + temporary_.string() + " for writing."));
    }
    // The callback captures this, so the object must stay at one address, which is why copying is
    // deleted. It returns the stream's state, so a failed write is reported to the writer as
    // false.
    writer_.emplace(
        file_,
        [this](std::string_view line) {
          out_.write(line.data(), static_cast<std::streamsize>(line.size()));
          return static_cast<bool>(out_);
        },
        full);
    // A writer can fail while being built. The constructor still completes, and the caller must
    // ask failure() before using the object. The destructor will discard again, which does no harm
    // once the temporary is gone.
    if (writer_->failure()) discard();
  }
  // Covers every way out without a successful commit, such as an exception during the search or a
  // failed rename.
  ~CertificateFile() override {
    if (!committed_) discard();
  }
  CertificateFile(const CertificateFile&) = delete;
  CertificateFile& operator=(const CertificateFile&) = delete;

  pruning::SubtreeSink sink() override { return writer_->sink(); }
  pruning::CertifiedSettings settings() override { return writer_->settings(); }
  const std::optional<Diagnostic>& failure() const noexcept override { return writer_->failure(); }
  // The writer's finish returns the first failure, if there was one, and commit either raises it
  // or puts the file in place.
  void finish(const pruning::CertifiedMinimaxOutcome& outcome) override { commit(writer_->finish(outcome)); }

  // Lets write_certificate drive the writer directly with the GIL released and call commit
  // separately once it is held again.
  [[nodiscard]] io::CertificateWriter& writer() { return *writer_; }
  // After the end line (or the first failure of the writing): the file put in place, or raises.
  void commit(std::optional<Diagnostic> failure) {
    // Closing flushes what is still buffered, so a full disk may show up only now. The stream is
    // therefore tested after the close and before the rename.
    out_.close();
    // A failure already reported by the writer is kept, since it came first; the stream's state is
    // consulted only when there is none.
    if (!failure && !out_) failure = invalid_input("io.certificate", "Cannot write " + temporary_.string() + ".");
    if (failure) raise(std::move(*failure));
    std::error_code error;
    // On POSIX a rename within one file system replaces the target in a single step, so a reader
    // finds either the old file or the complete new one.
    std::filesystem::rename(temporary_, target_, error);
    if (error) {
      raise(invalid_input("io.certificate",
                          "Cannot rename the certificate to " + target_.string() + ": " + error.message() + "."));
    }
    // Set only after the rename has succeeded. Raising earlier leaves it false, and the destructor
    // then removes the temporary.
    committed_ = true;
  }

 private:
  // What the rename replaces: the file a link leads to (not the link), and only a regular file;
  // a FIFO or a device (/dev/null) would itself be replaced by the renamed temporary.
  static std::filesystem::path replaced(const std::filesystem::path& target) {
    // The error_code overloads report failures through the returned status instead of throwing
    // filesystem exceptions, so refusals go out as diagnostics.
    std::error_code error;
    const auto status = std::filesystem::status(target, error);
    if (status.type() == std::filesystem::file_type::not_found) return target;
    if (status.type() == std::filesystem::file_type::directory) {
      raise(invalid_input("io.certificate", "Cannot write " + target.string() + ": it is a directory."));
    }
    // Also reached when the status cannot be determined, since its type is then none or unknown;
    // such a target is refused rather than replaced.
    if (status.type() != std::filesystem::file_type::regular) {
      raise(invalid_input("io.certificate", "Cannot write " + target.string() +
                                                ": a certificate is written to a regular file, which it replaces."));
    }
    // Following the links here puts the temporary in the real file's directory. If resolving
    // fails, the path is used as it was given.
    auto resolved = std::filesystem::canonical(target, error);
    return error ? target : resolved;
  }

  // Must not throw, since the destructor calls it. It may run more than once: closing a closed
  // stream only sets its fail bit, and the error of removing a missing file is ignored.
  void discard() noexcept {
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  io::ProblemFile file_;  // the writer refers to it
  std::ofstream out_;
  // Optional because it is built in the constructor's body, after the stream is open. Declared
  // after file_ and out_, so it is destroyed before the things it uses.
  std::optional<io::CertificateWriter> writer_;
  bool committed_ = false;
};

// The certificate of a result's kept stream, written through `writer` as the search would have
// written it: each candidate's records just before its decision, then the end line.
std::optional<Diagnostic> replay_into(io::CertificateWriter& writer, const CertifiedSource& source) {
  // Both kinds of outcome carry a report, and only its candidate records are needed here. The loop
  // does not look at write failures; the caller learns of them from the value finish returns.
  const auto& outcome = *source.outcome;
  const auto& report = std::holds_alternative<pruning::CertifiedOptimal>(outcome)
                           ? std::get<pruning::CertifiedOptimal>(outcome).report
                           : std::get<pruning::CertifiedInfeasible>(outcome).report;
  const auto settings = writer.settings();
  const auto decide = writer.sink();
  std::size_t candidate = 0;
  for (const DecisionRow& row : **source.decisions) {
    const pruning::SubtreeDecision d = decision_of(row);
    // candidate indexes the next unused record. For the decisions candidate, pruned, candidate and
    // two records, the order written is record 0, decision, decision, record 1, decision. The
    // bound check means that candidate decisions beyond the last record are written without one.
    if (d.kind == pruning::SubtreeKind::candidate && candidate < report.candidates.size()) {
      settings.candidates(report.candidates[candidate++]);
    }
    decide(d);
  }
  return writer.finish(outcome);
}

// Returns the source only if it can be replayed, which lets callers dereference its limits and
// decisions without testing them again.
CertifiedSource kept_stream(py::handle result) {
  const auto source = certified_source(result);
  if (!source) raise_type("result", "a qor.CertifiedOptimal or qor.CertifiedInfeasible", type_name(result).c_str());
  // The member points to an optional, so one dereference asks whether limits were kept and a
  // second reads them. This test comes before the one for decisions so that a result read from a
  // file gets its own message.
  if (!*source->limits) {
    raise_argument("result",
                   "A certified outcome read from a file holds no decisions to certify; certificates are "
                   "written by qor.search_pruned_minimax(..., certificate=PATH).");
  }
  if (!*source->decisions) {
    raise_argument("result",
                   "The result keeps no decision stream to certify: search with certificate=PATH (or "
                   "decisions=True).");
  }
  // The copy still points to the outcome inside the Python result, so that result must outlive it.
  return *source;
}

py::object write_certificate(py::object problem, py::object result, py::object path) {
  const CertifiedSource source = kept_stream(result);
  const CertifiedLimits& limits = **source.limits;
  // A problem file is copied and a bare problem is wrapped with default settings; in both cases
  // certified_file then puts in the result's own limits and tolerances.
  io::ProblemFile file = certified_file(py::isinstance<io::ProblemFile>(problem)
                                            ? problem.cast<io::ProblemFile>()
                                            : io::ProblemFile{problem_of(problem), limits.limits, io::SearchSettings{}},
                                        limits);
  // The writer binds the decisions to whatever problem it is given; another problem's certificate
  // would be written without complaint and refused by every check.
  const auto same = [&](const auto& o) {
    // Counting can fail, for instance by yielding something other than a number; the pointer is
    // then null and the problem is treated as a mismatch.
    const auto plans = planning::count_plans(file.problem, file.limits);
    const auto* count = std::get_if<std::size_t>(&plans);
    // Each plan must be accounted for once: 10 candidate, 25 pruned and 5 rejected plans match
    // only a problem that counts exactly 40. The identities alone would not notice a changed
    // problem that kept its names.
    return o.problem_id == file.problem.problem_id && o.request_id == file.problem.request_id && count != nullptr &&
           *count == o.report.candidate_plans + o.report.pruned_plans + o.report.rejected_plans;
  };
  const auto* optimal = std::get_if<pruning::CertifiedOptimal>(source.outcome);
  if (optimal != nullptr ? !same(*optimal) : !same(std::get<pruning::CertifiedInfeasible>(*source.outcome))) {
    raise_argument("problem", "The result was computed for another problem (its identities or plan count differ).");
  }
  // Without a path the lines are gathered in memory. The callback returns true each time because
  // appending has no failure to report other than an exception.
  if (path.is_none()) {
    std::string text;
    io::CertificateWriter writer(
        file,
        [&text](std::string_view line) {
          text += line;
          return true;
        },
        source.terminal_sets);
    if (auto failure = replay_into(writer, source)) raise(std::move(*failure));
    return py::str(text);
  }
  // The file is moved only now, after the comparison above has read it through a reference. The
  // limits stay valid because they belong to the source.
  CertificateFile out(path_of(path, "path"), std::move(file), source.terminal_sets);
  if (out.failure()) raise(*out.failure());
  std::optional<Diagnostic> failure;
  {
    // The replay works on C++ data that the result argument keeps alive, so other Python threads
    // can run meanwhile. The failure is carried out of the block so that commit raises with the
    // GIL held again.
    py::gil_scoped_release release;
    failure = replay_into(out.writer(), source);
  }
  out.commit(std::move(failure));
  return py::none();
}

// A file read in blocks that ends early once a stop is asked for, so that Ctrl-C ends a long check:
// the check then sees a cut file, and the interrupt's exception replaces its verdict.
class StoppableReader : public std::streambuf {
 public:
  // Holds a reference to the file buffer, which must be open already and outlive the reader.
  StoppableReader(std::filebuf& file, std::stop_token stop) : file_(file), stop_(std::move(stop)) {}

 protected:
  // Called when the buffer is used up, so a stop request is noticed once per block of 65536 bytes
  // and not per character. A 150000-byte file, for example, arrives as blocks of 65536, 65536 and
  // 18928 bytes.
  int_type underflow() override {
    if (stop_.stop_requested()) return traits_type::eof();
    const std::streamsize n = file_.sgetn(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (n <= 0) return traits_type::eof();
    // Only the n bytes just read are exposed; the rest of the buffer may hold data from an
    // earlier, longer block.
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    // to_int_type keeps a byte of value 0xFF distinct from the end-of-file marker.
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  std::filebuf& file_;
  std::stop_token stop_;
  std::array<char, 65536> buffer_{};
};

// A flat copy of the check's result with its messages already rendered, so the Python object
// depends on neither the open file nor the checker.
struct CertificateVerdict {
  bool confirmed;
  std::string failure;  // "source:line: message at /pointer", empty when confirmed
  std::size_t line;
  std::string pointer;
  std::string message;
  std::string confirmation;  // qor-check's line, empty when refused
};

CertificateVerdict check_certificate(py::object problem, py::object path, py::object max_plans,
                                     py::object max_points_per_stage, py::object near_optimal_tolerance,
                                     py::object absolute_tolerance, py::object relative_tolerance) {
  const auto file_path = path_of(path, "path");
  // The search functions' defaults for a bare problem, a file's own limits for a problem file.
  io::ProblemFile file = py::isinstance<io::ProblemFile>(problem)
                             ? problem.cast<io::ProblemFile>()
                             : io::ProblemFile{problem_of(problem), planning::SearchLimits{1000000, 1000000, 0.0},
                                               io::SearchSettings{}};
  // The same layering as in write_problem, applied to a copy. The values matter for the verdict,
  // because the certificate is compared against these limits and tolerances.
  file.limits.max_plans = pick(max_plans, file.limits.max_plans, &to_count, "max_plans");
  file.limits.max_points_per_stage = pick(max_points_per_stage, file.limits.max_points_per_stage, &to_count, "max_points_per_stage");
  file.limits.near_optimal_tolerance =
      pick(near_optimal_tolerance, file.limits.near_optimal_tolerance, &to_double, "near_optimal_tolerance");
  file.search.absolute_tolerance = pick(absolute_tolerance, file.search.absolute_tolerance, &to_double, "absolute_tolerance");
  file.search.relative_tolerance = pick(relative_tolerance, file.search.relative_tolerance, &to_double, "relative_tolerance");
  // A folder opens as a file that fails at its first read; said plainly instead.
  std::error_code folder;
  // If the path cannot be examined this yields false without throwing, and the open below then
  // reports the reason.
  if (std::filesystem::is_directory(file_path, folder)) {
    raise(invalid_input("io.certificate", "Cannot open " + file_path.string() + ": it is a directory."));
  }
  std::filebuf certificate;
  // Cleared first so that an error left by an earlier call is not reported as the reason; zero
  // afterwards means that no reason is known.
  errno = 0;
  if (certificate.open(file_path, std::ios::in | std::ios::binary) == nullptr) {
    // Saved at once, because building the message may itself change errno.
    const int reason = errno;
    raise(invalid_input("io.certificate", "Cannot open " + file_path.string() +
                                              (reason != 0 ? ": " + std::generic_category().message(reason) : "") +
                                              "."));
  }
  // The reader and its stream live inside the callback, since the stop token comes from the
  // control it receives. The file buffer is outside and outlives them.
  io::CertificateCheck check = run_with_signals(planning::RunControl{}, [&](const planning::RunControl& c) {
    StoppableReader reader(certificate, c.stop_token);
    std::istream in(&reader);
    return io::check_certificate(file, in);
  });
  // A refused certificate is an ordinary return value, not an exception; exceptions are left for
  // bad arguments, a file that cannot be opened and an interrupt.
  if (check.confirmed) return CertificateVerdict{true, "", 0, "", "", io::confirmation(check.claim)};
  return CertificateVerdict{false, io::to_string(check.failure, file_path.string()), check.failure.line,
                            check.failure.pointer, check.failure.message, ""};
}

}  // namespace

// The caller owns the stream and should ask its failure() before searching. Destroying it without
// a successful finish removes the temporary, so an abandoned search needs no other cleanup.
std::unique_ptr<CertificateStream> open_certificate(py::handle path, const planning::FiniteMinimaxProblem& problem,
                                                    const CertifiedLimits& limits, bool full) {
  const auto target = path_of(path, "certificate");
  return std::make_unique<CertificateFile>(
      target, certified_file(io::ProblemFile{problem, limits.limits, io::SearchSettings{}}, limits), full);
}

void bind_io(py::module_& m) {
  py::class_<io::ProblemFile>(m, "ProblemFile", "A problem file: the problem, its search limits and its search settings.")
      .def_readonly("problem", &io::ProblemFile::problem)
      .def_property_readonly("limits", [](const io::ProblemFile& f) { return limits_dict(f.limits); },
                             "max_plans, max_points_per_stage, near_optimal_tolerance")
      .def_property_readonly("search", [](const io::ProblemFile& f) { return search_dict(f.search); },
                             "threads, compact, absolute_tolerance, relative_tolerance")
      .def_property_readonly("method",
                             [](const io::ProblemFile& f) {
                               // Offered beside the search dict and not in it, so that unpacking
                               // that dict passes no unexpected keyword.
                               return f.search.method == io::SearchMethod::pruned ? "pruned" : "exhaustive";
                             },
                             "The search the file asks for: exhaustive or pruned.")
      .def("__repr__", [](const io::ProblemFile& f) {
        // repr quotes and escapes the identity, giving for example <qor.ProblemFile 'p1': 3
        // actions over 4 stages, at most 1000000 plans>.
        return "<qor.ProblemFile " + py::repr(py::str(f.problem.problem_id)).cast<std::string>() + ": " +
               std::to_string(f.problem.actions.size()) + " actions over " + std::to_string(f.problem.system.horizon()) +
               " stages, at most " + std::to_string(f.limits.max_plans) + " plans>";
      });
  m.def(
      "read_problem", [](py::object text, py::object source) {
        // source is only a label for the text: it is passed to the reader, whose errors carry it
        // where a file's name would stand.
        return take(io::read_problem(to_text(text, "text"), to_text(source, "source")));
      },
      py::arg("text"), py::arg("source") = "<text>", "A problem file's JSON text; qor.ReadError says where it is wrong.");
  m.def(
      "read_problem_file", [](py::object path) { return take(io::read_problem_file(path_of(path, "path"))); },
      py::arg("path"), "A problem file; qor.ReadError names the file, line, column and JSON Pointer of the fault.");
  // The None defaults let write_problem tell an omitted setting from one given explicitly, which
  // matters when a ProblemFile brings its own values.
  m.def("write_problem", &write_problem, py::arg("problem"), py::kw_only(), py::arg("max_plans") = py::none(),
        py::arg("max_points_per_stage") = py::none(), py::arg("near_optimal_tolerance") = py::none(),
        py::arg("threads") = py::none(), py::arg("compact") = py::none(), py::arg("absolute_tolerance") = py::none(),
        py::arg("relative_tolerance") = py::none(), py::arg("path") = py::none(),
        "The problem file text of a qor.MinimaxProblem (with these limits and settings) or of a qor.ProblemFile "
        "(its own, unless given); written to path too when one is given.");
  m.def("write_outcome", &write_outcome, py::arg("problem"), py::arg("outcome"), py::kw_only(), py::arg("path") = py::none(),
        "The outcome file text of a minimax or pruned result; written to path too when one is given.");
  m.def(
      "read_outcome", [](py::object text, py::object source) {
        return outcome_of(io::read_outcome(to_text(text, "text"), to_text(source, "source")));
      },
      py::arg("text"), py::arg("source") = "<text>",
      "The result object of an outcome document's text (exhaustive or pruned, full or compact records), bit for\n"
      "bit as written; a pruned one holds no decisions (they are in its certificate). qor.ReadError says where\n"
      "the text is wrong.");
  m.def(
      "read_outcome_file", [](py::object path) { return outcome_of(io::read_outcome_file(path_of(path, "path"))); },
      py::arg("path"), "read_outcome of a file.");
  // The verdict converts to its confirmed flag, so a caller can test it directly, but a refusal
  // passes unnoticed if the returned object is ignored.
  py::class_<CertificateVerdict>(m, "CertificateCheck", "What replaying a certificate against a problem found.")
      .def_readonly("confirmed", &CertificateVerdict::confirmed)
      .def_readonly("failure", &CertificateVerdict::failure,
                    "The first bad entry as \"file:line: message at /pointer\"; empty when confirmed.")
      .def_readonly("line", &CertificateVerdict::line, "The 1-based line of the first bad entry (0: the whole file).")
      .def_readonly("pointer", &CertificateVerdict::pointer, "The member inside that line, or \"\".")
      .def_readonly("message", &CertificateVerdict::message, "What is wrong there.")
      .def_readonly("confirmation", &CertificateVerdict::confirmation,
                    "\"confirmed: value V, N minimising plans, M plans (...)\" when confirmed, as qor-check prints.")
      .def("__bool__", [](const CertificateVerdict& v) { return v.confirmed; })
      .def("__repr__", [](const CertificateVerdict& v) {
        return "<qor.CertificateCheck: " + (v.confirmed ? v.confirmation : "refused: " + v.failure) + ">";
      });
  m.def("write_certificate", &write_certificate, py::arg("problem"), py::arg("result"), py::kw_only(),
        py::arg("path") = py::none(),
        "The qor.certificate/1 text of a certified search's result that kept its decision stream\n"
        "(decisions=True), bound to the problem (a qor.MinimaxProblem or qor.ProblemFile) with the limits and\n"
        "tolerances the result was computed under: byte for byte the certificate the search would have\n"
        "written with certificate=PATH, and qor-solve --method pruned --certificate. With path, it is written\n"
        "there line by line (through a temporary renamed at the end) and None is returned.");
  m.def("check_certificate", &check_certificate, py::arg("problem"), py::arg("path"), py::kw_only(),
        py::arg("max_plans") = py::none(), py::arg("max_points_per_stage") = py::none(),
        py::arg("near_optimal_tolerance") = py::none(), py::arg("absolute_tolerance") = py::none(),
        py::arg("relative_tolerance") = py::none(),
        "Replay the certificate file at path against the problem, as qor-check does: a certificate for another\n"
        "problem or other limits is refused before any replay. The limits and tolerances are those given, else a\n"
        "qor.ProblemFile's own, else (for a qor.MinimaxProblem) the defaults of search_pruned_minimax.\n"
        "Returns a CertificateCheck (true when confirmed). The GIL is released; Ctrl-C stops it.");
}

}  // namespace qor::python
