// Functions of a shared library opened when the program first needs them,
// rather than linked: every linked library is loaded before `main`, on every
// launch, whether that launch uses it or not.
//
//   SharedLibrary crypto("libcrypto.so.3");
//   crypto.bind("EVP_sha256", table.sha256);
//   if (Status ready = crypto.status(); !ready) log::line(ready.error());
//
// The library stays open until the process ends.
#pragma once

#include <string>

#include "framework/base/result.h"

namespace pelio {

class SharedLibrary {
 public:
  explicit SharedLibrary(const char* soname);

  // Sets `slot` to the function `name`, or to null if it is missing.
  template <class F>
  void bind(const char* name, F& slot) {
    slot = reinterpret_cast<F>(find(name));
  }

  // The first failure: the library did not open, or a bound name is missing.
  Status status() const;

 private:
  void* find(const char* name);

  void* handle_ = nullptr;
  std::string soname_;
  std::string error_;
};

}  // namespace pelio
