#include "commands/file.h"

#include "framework/base/atomic_file.h"

#include <openssl/evp.h>

#include <algorithm>

namespace pelio::commands::file {

std::vector<std::string> ExternalOpenState::take_paths() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

bool ExternalOpenState::add_paths(const std::vector<std::string>& paths) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& p : paths)
      if (std::find(pending_.begin(), pending_.end(), p) == pending_.end()) pending_.push_back(p);
  }
  return listener_ready_.load();
}

std::vector<std::string> ExternalOpenState::initialize_listener() {
  listener_ready_.store(true);
  return take_paths();
}

bool has_epub_suffix(std::string_view path) {
  if (path.size() <= 4) return false;
  std::string tail(path.substr(path.size() - 5));
  for (auto& c : tail) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  return tail == ".epub";
}

Result<std::vector<uint8_t>> read_epub_file(const std::string& path) {
  if (!has_epub_suffix(path)) return Err(std::string(kOnlyEpub));
  if (path.find('\0') != std::string::npos) return Err("The path contains a NUL byte");
  return fs::read_bytes(path);
}

std::string calculate_file_hash(std::span<const uint8_t> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n_digest = 0;
  EVP_Digest(data.data(), data.size(), digest, &n_digest, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n_digest * 2);
  for (unsigned i = 0; i < n_digest; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace pelio::commands::file
