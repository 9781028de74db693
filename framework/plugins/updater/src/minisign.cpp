/*
 * Decodes minisign keys and signatures into fixed-size arrays and checks Ed25519 signatures with
 * them. Both parsers first bring their input to plain text through file_text(), then decode single
 * lines of it. Both verify functions check the key id and the global signature before they look at
 * the message, so a wrong key is reported before a large file is read. They differ only in how the
 * signed bytes are gathered, from memory or from disk.
 */
#include "framework/plugins/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "framework/base/utf8.h"
#include "framework/base/atomic_file.h"

namespace pelio::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends with the space, unlike the prefix above, so that cutting it off leaves exactly the comment
// text that was signed.
constexpr std::string_view kTrusted = "trusted comment: ";
// Bounds on the texts, far above what minisign writes.
constexpr size_t kMaxTextBytes = 64 * 1024;

Status init_sodium() {
  // sodium_init() returns 1 when it has already run, so only a negative value is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return Err("libsodium failed to initialise");
  return {};
}

// The file's text: as given when it starts with the untrusted comment,
// else decoded from base64.
Result<std::string> file_text(std::string_view text, std::string_view what) {
  // Checked before decoding, which bounds the buffer that decode_base64() allocates.
  if (text.size() > kMaxTextBytes) return Err(std::string(what) + " is longer than 64 KiB");
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = decode_base64(text);
  if (!decoded) return Err(std::string(what) + " is neither minisign text nor its base64: " + decoded.error());
  if (!std::string_view(*decoded).starts_with(kUntrusted))
    return Err(std::string(what) + " does not start with an untrusted comment");
  return decoded;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (auto s = init_sodium(); !s) return Err(s.error());
  // Four characters hold three bytes, and the extra three cover the remainder lost in the
  // division. A 56-character key line gets 45 bytes of room for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t n_out = 0;
  const char* end = nullptr;
  // One variant demands padding and the other refuses it, so both are tried.
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    // When given an end pointer, libsodium reports success even if it stopped at a foreign
    // character; only the comparison with the text's end shows that all of it was read.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          "\r\n", &n_out, &end, variant) == 0 &&
        end == text.data() + text.size()) {
      out.resize(n_out);
      return out;
    }
  }
  return Err(std::string("invalid base64"));
}

std::string key_id_hex(const std::array<uint8_t, 8>& key_id) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  // The test lowers the index before the body runs, so the body sees 7 down to 0 and the unsigned
  // index never wraps inside it. An id whose last byte is 0xAB starts with "AB".
  for (size_t i = key_id.size(); i-- > 0;) {
    hex += digits[key_id[i] >> 4];
    hex += digits[key_id[i] & 15];
  }
  return hex;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text, "the public key");
  if (!file) return Err(file.error());
  auto lines = text::split_lines(*file);
  // The first line is the untrusted comment, which no signature covers; its text is not kept.
  if (lines.size() < 2) return Err(std::string("the public key has no key line"));
  auto raw = decode_base64(lines[1]);
  if (!raw) return Err("the public key's key line is not base64");
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, which gives the
  // offsets 2 and 10 below.
  if (raw->size() != 42) return Err("the public key holds " + std::to_string(raw->size()) + " bytes, not 42");
  if (raw->compare(0, 2, "Ed") != 0) return Err(std::string("the public key is not an Ed25519 minisign key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto file = file_text(text, "the signature");
  if (!file) return Err(file.error());
  auto lines = text::split_lines(*file);
  // Four lines are the minimum; further ones are ignored.
  if (lines.size() < 4) return Err("the signature has " + std::to_string(lines.size()) + " lines, not 4");
  auto raw = decode_base64(lines[1]);
  // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74) return Err(std::string("the signature line is not 74 bytes of base64"));
  Signature sig;
  if (raw->compare(0, 2, "Ed") == 0) sig.prehashed = false;
  else if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else return Err(std::string("the signature's algorithm is neither Ed nor ED"));
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!lines[2].starts_with(kTrusted)) return Err(std::string("the signature has no trusted comment"));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return Err(std::string("the global signature is not 64 bytes of base64"));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

Status check_key_and_comment(const PublicKey& key, const Signature& sig) {
  // Comparing ids first lets a signature made with another key be reported by name instead of as a
  // failed check.
  if (sig.key_id != key.key_id)
    return Err("the package was signed with key " + key_id_hex(sig.key_id) + ", not with the update key " +
               key_id_hex(key.key_id));
  // The global signature covers the 64 raw signature bytes followed directly by the comment. For
  // the comment "version 1" that makes 73 bytes.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return Err(std::string("the signature's trusted comment does not verify"));
  return {};
}

// `message` is what was signed: the content itself for "Ed", its 64-byte digest for "ED".
Status check_signed(const unsigned char* message, size_t n_bytes, const PublicKey& key, const Signature& sig) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, n_bytes, key.key.data()) != 0)
    return Err(std::string("the package's signature does not verify"));
  return {};
}

}  // namespace

Status verify(std::string_view message, const PublicKey& key, const Signature& sig) {
  if (auto s = init_sodium(); !s) return s;
  if (auto s = check_key_and_comment(key, sig); !s) return s;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (!sig.prehashed) return check_signed(bytes, message.size(), key, sig);
  // The maximum length is 64 bytes, which is BLAKE2b-512. Another length, or a hash key, would
  // give a digest that no "ED" signature matches.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0);
  return check_signed(digest, sizeof digest, key, sig);
}

Status verify_file(const std::filesystem::path& path, const PublicKey& key, const Signature& sig,
                   uint64_t max_whole_bytes) {
  if (auto s = init_sodium(); !s) return s;
  if (auto s = check_key_and_comment(key, sig); !s) return s;
  if (!sig.prehashed) {
    std::error_code ec;
    // The size is tested before the file is loaded; a file of exactly the limit is accepted.
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return Err("cannot read " + path.string() + ": " + ec.message());
    if (size > max_whole_bytes)
      return Err("the package of " + std::to_string(size) + " bytes is too large for a legacy signature (limit " +
                 std::to_string(max_whole_bytes) + ")");
    auto bytes = fs::read_all(path);
    if (!bytes) return Err(bytes.error());
    return check_signed(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), key, sig);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err("cannot open " + path.string());
  crypto_generichash_state state;
  // Hashing in pieces gives the same digest as the single call in verify(), as long as the length
  // and the missing hash key agree.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually ends short and sets the stream's fail state, yet its bytes count. A
    // file of 150000 bytes is hashed as 65536, 65536 and 18928.
    auto n = in.gcount();
    if (n > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(n));
  }
  // The fail state is normal at the end of a file; only bad() marks a read error, after which the
  // digest would cover just part of the file.
  if (in.bad()) return Err("cannot read " + path.string());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return check_signed(digest, sizeof digest, key, sig);
}

}  // namespace pelio::minisign
