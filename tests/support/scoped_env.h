// Test support (POSIX): an environment variable set, or removed, for one scope.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace qv::testing {

class ScopedEnv {
 public:
  // Sets name to value, or removes it when value is empty (nullopt); the destructor puts the
  // earlier state back.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qv::testing
