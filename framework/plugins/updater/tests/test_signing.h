// Tests only: a throw-away minisign key made with libsodium, signatures in
// both variants, and gzip-compressed tar packages built entry by entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelio::testing {

struct TestKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
  std::array<uint8_t, 64> secret_key{};
  // The public-key file's text and its base64 (the "pubkey" setting).
  std::string public_file() const;
  std::string pubkey_setting() const;
  // The .minisig text of `message`, and its base64 (the release's "signature").
  std::string signature_file(const std::string& message, bool prehashed,
                             const std::string& trusted_comment = "timestamp:1765900000\tfile:pelio.tar.gz") const;
  std::string signature_setting(const std::string& message, bool prehashed = true) const;
};

TestKey make_test_key();
std::string base64(const std::string& bytes);

struct TarEntry {
  std::string path{};
  std::string content{};        // files
  enum Kind { File, Folder, Symlink, Hardlink } kind = File;
  unsigned mode = 0644;
  std::string link_target{};    // links
};
// A .tar.gz of the entries, in order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace pelio::testing
