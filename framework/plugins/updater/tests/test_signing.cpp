/*
 * Builds signed test material in memory: Ed25519 keys, minisign texts and tar.gz packages. Work
 * starts with make_test_key, which initialises libsodium before drawing the key pair and id. The
 * resulting TestKey writes itself as a public-key file or signs a message, and the setting
 * variants wrap that whole file text in one more layer of base64. The archive builder is
 * independent of the keys; its bytes are simply passed to the signer as a message.
 */
#include "test_signing.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace pelio::testing {

std::string base64(const std::string& bytes) {
  // The computed length includes the terminating zero: 3 bytes give 5 here, and the resize below
  // cuts the string back to the 4 visible characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

TestKey make_test_key() {
  // A negative result is the only failure; a repeated call returns 1, so any number of keys can be
  // made.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  TestKey k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  // The id is random and not derived from the key, which lets a test pair one key with the id of
  // another.
  randombytes_buf(k.key_id.data(), k.key_id.size());
  return k;
}

std::string TestKey::public_file() const {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
  return "untrusted comment: minisign public key: test\n" + base64(raw) + "\n";
}

std::string TestKey::pubkey_setting() const { return base64(public_file()); }

std::string TestKey::signature_file(const std::string& message, bool prehashed,
                                    const std::string& trusted_comment) const {
  std::string signed_bytes = message;
  // The prehashed variant signs the 64-byte BLAKE2b digest of the message; the legacy one signs
  // the message bytes themselves.
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    signed_bytes.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), secret_key.data());
  // These letters tell the verifier which of the two variants to check. Id and signature follow,
  // 74 bytes in all.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(sig), sizeof sig);
  // The second signature binds the comment to this very signature. It covers the 64 raw bytes and
  // the comment text, but not the "trusted comment: " prefix.
  std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
  global_message += trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_key.data());
  return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
         trusted_comment + "\n" + base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

std::string TestKey::signature_setting(const std::string& message, bool prehashed) const {
  return base64(signature_file(message, prehashed));
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The callback appends each compressed block to out and reports all of it as written; a smaller
  // count would mean a partial write to libarchive.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size belongs to the tar header, so it has to be set before the header is written and
        // must match the data that follows.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link_target.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link_target.c_str());
        break;
    }
    archive_write_header(a, entry);
    // Content set on a folder or link entry is ignored.
    if (e.kind == TarEntry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the end of the archive and the gzip trailer through the callback, so out is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace pelio::testing
