/*
 * Computes SHA-256 digests as lower-case hex with libcrypto, which is loaded at run time on first
 * use. The constructor starts a digest, update may be called repeatedly to add bytes in order, and
 * hex_digest ends it, after which the object takes no more data. A failed load or digest step goes
 * to PELIO_CHECK, not back to the caller.
 */
#include "framework/base/sha256.h"

#include <openssl/evp.h>

#include "framework/base/log.h"
#include "framework/base/shared_library.h"

namespace pelio {
namespace {

struct Crypto {
  // decltype takes each signature from the OpenSSL header without needing the function at link
  // time.
  decltype(&::EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) init = nullptr;
  decltype(&::EVP_DigestUpdate) update = nullptr;
  decltype(&::EVP_DigestFinal_ex) final = nullptr;
};

const Crypto& crypto() {
  // A static local is initialised once even if several threads arrive together, and the table is
  // constant from then on.
  static const Crypto table = [] {
    Crypto t;
    SharedLibrary library("libcrypto.so.3");
    library.bind("EVP_MD_CTX_new", t.ctx_new);
    library.bind("EVP_MD_CTX_free", t.ctx_free);
    library.bind("EVP_sha256", t.sha256);
    library.bind("EVP_DigestInit_ex", t.init);
    library.bind("EVP_DigestUpdate", t.update);
    library.bind("EVP_DigestFinal_ex", t.final);
    const Status ready = library.status();
    PELIO_CHECK(ready, "SHA-256: " + ready.error());
    return t;
  }();
  return table;
}

}  // namespace

Sha256::Sha256() : ctx_(crypto().ctx_new()) {
  PELIO_CHECK(ctx_ && crypto().init(ctx_, crypto().sha256(), nullptr) == 1, "SHA-256 init");
}

Sha256::~Sha256() { crypto().ctx_free(ctx_); }

void Sha256::update(const void* data, std::size_t n_bytes) {
  PELIO_CHECK(crypto().update(ctx_, data, n_bytes) == 1, "SHA-256 update");
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n_digest = 0;
  PELIO_CHECK(crypto().final(ctx_, digest, &n_digest) == 1 && n_digest == 32, "SHA-256 final");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n_digest);
  for (unsigned i = 0; i < n_digest; ++i) {
    // High half first: the byte 0xAF gives "af", so 32 bytes give 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
  Sha256 sha;
  sha.update(data.data(), data.size());
  return sha.hex_digest();
}

}  // namespace pelio
