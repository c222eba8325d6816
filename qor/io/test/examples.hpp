#pragma once
// The example problem files shipped beside the library, read as the tests' inputs.

#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "qor/io/problem_file.hpp"

namespace qor::io::testing {

// examples/NAME, which must read.
inline ProblemFile read_example(const std::string& name) {
  std::ifstream in(std::string(QOR_EXAMPLE_PROBLEMS_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return std::get<ProblemFile>(read_problem(s.str(), name));
}

}  // namespace qor::io::testing
