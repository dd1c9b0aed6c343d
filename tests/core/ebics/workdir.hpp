// A temporary directory for files handed to the openssl command and Python,
// and a runner for those commands.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::ebics::fixtures {

struct CommandResult {
    int status;
    std::string output;  // stdout and stderr
};

class WorkDir {
  public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    std::string path(std::string_view name) const;
    // Writes data to name and returns its path.
    std::string write(std::string_view name, std::string_view data) const;
    std::string read(std::string_view name) const;
    // Runs a shell command in the directory.
    CommandResult run(const std::string& command) const;

  private:
    std::string dir_;
};

std::string to_hex(std::string_view bytes);

}  // namespace zelvora::ebics::fixtures
