// Runs a program as a child with the given arguments and standard input, and collects both
// output streams and the exit status.
#pragma once

#include <string>
#include <vector>

namespace asr_test {

struct ChildResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct ChildOptions {
  std::string input;               // written to standard input, which is then closed
  bool close_stdout_early = false; // the child's standard output is a pipe whose reader has gone
};

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});

// Runs a shell-free command line for fixtures (ffmpeg, espeak-ng); true on exit status 0.
bool run_tool(const std::vector<std::string>& argv);

}  // namespace asr_test
