#pragma once
#include <memory>

namespace korvale::util {

// Releases a C library's object through its own free function. Stateless, so a Handle stays one
// pointer wide and needs no deleter argument.
template <auto Free>
struct FreeFn {
  template <class T>
  void operator()(T* object) const noexcept {
    Free(object);
  }
};

// The sole owner of a C library's object: Handle<BIO, BIO_free>, Handle<CURL, curl_easy_cleanup>.
// Any thread that owns it.
template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeFn<Free>>;

}  // namespace korvale::util
