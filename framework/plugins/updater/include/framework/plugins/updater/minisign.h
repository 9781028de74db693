// Minisign public keys and signatures, verified with libsodium (Ed25519).
//
//   auto key = pelio::minisign::parse_public_key(settings_pubkey);   // base64 of the .pub file
//   auto sig = pelio::minisign::parse_signature(release_signature);  // base64 of the .minisig file
//   auto ok = pelio::minisign::verify_file(package_path, *key, *sig);
//
// Both signature variants are accepted: "Ed" signs the message itself, "ED"
// signs its BLAKE2b-512 digest. The global signature over the signature and
// its trusted comment is checked as well, so an altered trusted comment is
// refused. Key and signature texts are accepted either as the file's text or
// as the base64 of that text.
//
// Pure functions over values; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace pelio::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the message's BLAKE2b-512 digest was signed
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_hex(const std::array<uint8_t, 8>& key_id);

Status verify(std::string_view message, const PublicKey& key, const Signature& signature);
// Reads the file in pieces for "ED"; an "Ed" signature needs the whole file
// in memory, so files above `max_whole_bytes` are refused for it.
Status verify_file(const std::filesystem::path& path, const PublicKey& key, const Signature& signature,
                   uint64_t max_whole_bytes = uint64_t{1} << 30);

// Standard base64 with or without padding; line breaks are ignored.
Result<std::string> decode_base64(std::string_view text);

}  // namespace pelio::minisign
