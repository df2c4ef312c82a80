/*
 * The constructor saves the old value and the destructor puts it back; an empty old_ means the
 * variable was unset, so it is removed again.
 */
#include "testing/env_guard.hpp"

#include <cstdlib>

namespace korvale::testkit {

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace korvale::testkit
