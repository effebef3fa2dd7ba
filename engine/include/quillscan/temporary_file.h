// A temporary file that is removed with its owner unless it was kept (once
// renamed into place): the writers that replace a file at once use it.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace quillscan {

class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }
    void Keep() { path_.clear(); }

  private:
    std::string path_;
};

}  // namespace quillscan
