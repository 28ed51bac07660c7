// Running the cross tools: by argv, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quendal::pack {

// The full path of `name` in the directories of PATH, if it is an executable there.
std::optional<std::string> find_on_path(const std::string& name);

// Runs argv[0] (a path, or a name looked up on PATH) with its arguments in the directory
// `directory`. With `output` given, the tool's stdout and stderr go to that file.
// Returns the exit status (128 + signal when killed); throws PackError if it cannot start.
int run_tool(const std::vector<std::string>& argv, const std::string& directory,
             const std::string& output = "");

}  // namespace quendal::pack
