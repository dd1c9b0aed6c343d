// The system's Python as the judge of what the host's codecs, integers,
// text functions and reprs give, for tests that compare against it.
#pragma once

#include <string>
#include <vector>

namespace zelvora::test {

// Runs the script with /usr/bin/python3 and returns what it printed.
std::string run_python(const std::string& script);
// The same, cut into lines (without their line feeds).
std::vector<std::string> run_python_lines(const std::string& script);

}  // namespace zelvora::test
