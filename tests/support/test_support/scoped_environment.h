// Sets or unsets one environment variable for a test and puts back what was
// there.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace quillscan::test {

class ScopedEnvironment {
  public:
    // A null `value` unsets the variable.
    ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) {
            old_ = old;
        }
        Set(value);
    }
    ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    void Set(const char* value) {
        if (value != nullptr) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace quillscan::test
