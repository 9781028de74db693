/*
 * Exercises, without any network, the two parsers the updater relies on: minisign keys and
 * signatures, and the JSON that describes a release. The signature tests make a fresh key pair,
 * render it in the text forms the parser accepts, and hand the parsed key and signature to verify.
 * The description tests feed literal JSON to parse_release and compare fields or error texts. Many
 * messages are compared word for word, so rewording one in the updater means changing it here too.
 */
#include "framework/plugins/updater/minisign.h"

#include <gtest/gtest.h>

#include "config/deployment.h"
#include "framework/plugins/updater/release.h"
#include "test_signing.h"

namespace {

using namespace pelio;

TEST(Minisign, TheDeploymentKeyParsesWithTheIdItsCommentNames) {
  // The id is stored inside the key text itself, so putting another key into the deployment
  // settings also means changing the id expected here.
  auto key = minisign::parse_public_key(config::deployment::kUpdatePublicKey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(minisign::key_id_hex(key->key_id), "C80C88F0EFFFE71B");
}

TEST(Minisign, BothVariantsVerifyAndAnyChangeIsRefused) {
  auto test_key = pelio::testing::make_test_key();
  auto key = minisign::parse_public_key(test_key.pubkey_setting());
  ASSERT_TRUE(key) << key.error();
  // The file text itself is accepted as well as its base64.
  ASSERT_TRUE(minisign::parse_public_key(test_key.public_file()));
  const std::string message = "a package\n\x00\xff bytes";
  for (bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    auto sig = minisign::parse_signature(test_key.signature_setting(message, prehashed));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, prehashed);
    EXPECT_TRUE(minisign::verify(message, *key, *sig));

    std::string flipped = message;
    // Turns the 'a' at index 3 (0x61) into 0x60 and keeps the length, so only the content can give
    // the change away.
    flipped[3] ^= 0x01;
    EXPECT_EQ(minisign::verify(flipped, *key, *sig).error(), "the package's signature does not verify");

    // The comment is covered by a second signature, made over the first signature plus the
    // comment. The package signature therefore still holds, and the error must name the comment
    // instead.
    auto altered = *sig;
    altered.trusted_comment += "x";
    EXPECT_EQ(minisign::verify(message, *key, altered).error(), "the signature's trusted comment does not verify");

    // A new key also gets a new random id, so this mismatch is noticed from the id and has its own
    // message.
    auto other_key = pelio::testing::make_test_key();
    auto other = minisign::parse_public_key(other_key.pubkey_setting());
    auto err = minisign::verify(message, *other, *sig);
    ASSERT_FALSE(err);
    EXPECT_NE(err.error().find("not with the update key"), std::string::npos) << err.error();
    // Same key id, different key: the signature itself fails.
    other->key_id = key->key_id;
    EXPECT_FALSE(minisign::verify(message, *other, *sig));
  }
}

TEST(Minisign, MalformedTextsAreRefusedWithTheirReason) {
  auto key = pelio::testing::make_test_key();
  // The last case below cuts this text at "trusted comment: t". The t matters: the first line,
  // "untrusted comment: signature...", also contains "trusted comment: ", but an s follows there,
  // so the search goes on to the third line.
  std::string good = key.signature_file("m", true);
  struct Case {
    std::string text;
    std::string error_part;
  } signatures[] = {
      {"", "does not start with an untrusted comment"},
      {"!!!", "neither minisign text nor its base64"},
      {"untrusted comment: x\nAAAA\n", "not 4"},
      {"untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n", "not 74 bytes"},
      {good.substr(0, good.find("trusted comment: t")) + "comment: t\nAAAA\n", "no trusted comment"},
  };
  // AAAA decodes to 3 bytes, while a signature line needs 74: 2 algorithm letters, 8 id bytes and
  // 64 signature bytes. The two-line text fails earlier, on its line count.
  for (const auto& c : signatures) {
    auto sig = minisign::parse_signature(c.text);
    ASSERT_FALSE(sig) << c.text;
    EXPECT_NE(sig.error().find(c.error_part), std::string::npos) << sig.error();
  }
  // Ten bytes cover only the letters and the id; a whole key line has 42, with the 32 key bytes at
  // the end. The next text has no key line at all.
  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\n" + pelio::testing::base64("Ed12345678") + "\n"));
  EXPECT_FALSE(minisign::parse_public_key(pelio::testing::base64("untrusted comment: only\n")));
}

TEST(ReleaseDescription, ReadsVersionNotesDateAndThePackageForTheTarget) {
  const std::string target(updater::kLinuxX64Target);
  // The entry for the target wins over the top-level url and signature, and the entry for the
  // other platform is ignored.
  auto r = updater::parse_release(R"({"version":"0.1.59","notes":"Faster voices","pub_date":"2026-12-01T10:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"},
                   "darwin-aarch64":{"url":"https://h/m","signature":"eA=="}},
      "url":"https://h/all","signature":"YWxs","extra":1})",
                                  target);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version_text, "0.1.59");
  EXPECT_EQ(r->notes, "Faster voices");
  EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r->url, "https://h/p.tar.gz");
  EXPECT_EQ(r->signature, "c2ln");
  // Fields the parser does not know stay reachable through raw.
  EXPECT_EQ(r->raw["extra"], 1);

  // "name" and a top-level package for every target; no date.
  auto flat = updater::parse_release(R"({"name":"v1.0.0-rc.1","url":"https://h/all","signature":"YWxs"})", target);
  ASSERT_TRUE(flat) << flat.error();
  // The leading v of the name is dropped, while the pre-release part is kept.
  EXPECT_EQ(flat->version_text, "1.0.0-rc.1");
  EXPECT_EQ(flat->url, "https://h/all");
  EXPECT_FALSE(flat->pub_date);
}

TEST(ReleaseDescription, RefusesTheWholeDescriptionWithItsReason) {
  const std::string target(updater::kLinuxX64Target);
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"[]", "the release description is not a JSON object"},
      {"{", "the release description is not JSON"},
      {R"({"url":"https://h","signature":"s"})", "the release description has no \"version\""},
      {R"({"version":"1.2","url":"https://h","signature":"s"})",
       "invalid value for `version`: \"1.2\" is not a semantic version"},
      {R"({"version":"0.1.59","pub_date":"2026-13-01T00:00:00Z","url":"https://h","signature":"s"})",
       "invalid value for `pub_date`: the month 13 is not within 1..12"},
      {R"({"version":"0.1.59","pub_date":"yesterday","url":"https://h","signature":"s"})",
       "invalid value for `pub_date`: the year is not 4 digits"},
      {R"({"version":"0.1.59","platforms":{"windows-x86_64":{"url":"https://h","signature":"s"}}})",
       "the release 0.1.59 has no package for linux-x86_64"},
      {R"({"version":"0.1.59","platforms":{"linux-x86_64":{"url":"https://h"}}})",
       "the package for linux-x86_64 has no \"signature\""},
  };
  // The messages are compared whole. "1.2" fails because a semantic version has three numbers, and
  // an entry for another platform does not count as a package for the target.
  for (const auto& c : cases) {
    auto r = updater::parse_release(c.body, target);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ReleaseDescription, Rfc3339Dates) {
  // Accepted here are a leap day in 2024, second 60, a fraction, numeric offsets, and a space or
  // lower-case t between date and time.
  for (const char* ok : {"2026-12-01T10:00:00Z", "2024-02-29T23:59:60.123+02:00", "2026-01-01 00:00:00-05:30",
                         "2026-01-01t00:00:00z"})
    EXPECT_TRUE(updater::check_rfc3339(ok)) << ok;
  // In order: 2025 has no leap day, the time is missing, the offset is missing, hour 24 is out of
  // range, the fraction has no digits, text follows the end, and the offset hour has one digit.
  for (const char* bad : {"2025-02-29T00:00:00Z", "2026-12-01", "2026-12-01T10:00:00", "2026-12-01T24:00:00Z",
                          "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00Z trailing", "2026-12-01T10:00:00+2:00"})
    EXPECT_FALSE(updater::check_rfc3339(bad)) << bad;
}

}  // namespace
