// SHA-256 in lower-case hex, by OpenSSL's libcrypto, which is opened on the
// first hash (see shared_library.h).
//
//   Sha256 sha;
//   sha.update(bytes.data(), bytes.size());
//   std::string hex = sha.hex_digest();   // 64 characters
//
//   std::string hex = sha256_hex(bytes);
//
// The program cannot run without libcrypto: a missing one stops it with a
// check failure, as the loader would have at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace pelio {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t n_bytes);
  // Ends the hash; the object takes no more updates after it.
  std::string hex_digest();

 private:
  evp_md_ctx_st* ctx_;
};

std::string sha256_hex(std::span<const std::uint8_t> data);

}  // namespace pelio
