// Runs a program of the build as a child process with extra environment variables (an empty
// value removes the variable) and collects
// its exit status and output; it runs in `workDir`, within a bounded time (the child is killed when
// it overstays).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace pelmot::testing {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not end normally or was killed
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& workDir,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace pelmot::testing
