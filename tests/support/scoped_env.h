// Sets (or unsets, with a null value) one environment variable for the
// lifetime of the object and restores the old value afterwards. Tests only:
// the environment is process-wide, so not for tests running in parallel
// threads.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace orn::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = std::string(old);
        set(name, value);
    }
    ~ScopedEnv() { set(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    static void set(const char* name, const char* value) {
#if defined(_WIN32)
        // An empty value removes the variable on Windows.
        ::_putenv_s(name, value ? value : "");
#else
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace orn::test
