// Update signatures, checked against files that Debian's minisign signs in the test: both of its
// forms (prehashed, and legacy over the bytes), and every way a signature, its file or its key
// can be wrong.
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orvanta::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// An absolute path, so finding the program does not depend on PATH. SetUp checks that it exists
// before any key is made.
constexpr const char* kMinisign = "/usr/bin/minisign";

// Opening for output empties an existing file, so this replaces the content whole. The stream
// closes on return, before anything else reads the file.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Runs minisign in `dir`; false (and the test fails) when it doesn't succeed.
bool minisign(const fs::path& dir, std::vector<std::string> args) {
  // By convention the first argument is the program's own name. The list is taken by value, so the
  // caller's copy stays as it was.
  args.insert(args.begin(), "minisign");
  auto run = testing::run_program(kMinisign, args, {{"PATH", "/usr/bin:/bin"}}, dir);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // The callers here ignore the result, so this line is what makes a failed run fail the test.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.exit_code == 0;
}

// A key pair without a password: its public key file as the setting holds it (Base64 of the text).
struct KeyPair {
  fs::path secret;
  // Base64 of the whole file, whose second line is Base64 again. A test that wants the raw key
  // bytes therefore decodes twice.
  std::string public_b64;
};

// The name keeps pairs in one folder apart: "ours" gives ours.pub and ours.key. With -W minisign
// asks for no password, so the run needs no terminal.
KeyPair key_make(const fs::path& dir, const std::string& name) {
  fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".key");
  minisign(dir, {"-G", "-W", "-p", pub.string(), "-s", sec.string()});
  return {sec, base64_encode(read_all(pub))};
}

// The .minisig file's text for `file`.
std::string sign(const fs::path& dir, const KeyPair& key, const fs::path& file, bool legacy) {
  // The suffix is appended to the full name, as in orvanta-0.2.0.zip.minisig. Signing the same
  // file again writes to the same path, which does no harm because callers keep the returned text.
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {
      "-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig.string(), "-t", "orvanta 0.2.0 for linux-x86_64"};
  if (legacy) args.push_back("-l");
  minisign(dir, args);
  return read_all(sig);
}

// Splits at "\n" and leaves it out. A final newline adds no empty line, so "a\nb\n" gives two
// lines; an empty line in the middle is kept, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Without this break, npos + 1 would wrap to 0 and the loop would start over at the beginning
    // for ever.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The inverse of lines_of for text that ends in a newline. An unchanged signature file is thus
// rebuilt byte for byte, and a refusal can only come from the change a case made.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// One byte of a Base64 line changed (by `mask`) in its decoded form, the line encoded again.
std::string flip_in_line(const std::string& line, std::size_t at, int mask = 0x01) {
  auto raw = base64_decode(line);
  EXPECT_TRUE(raw.has_value());
  // If decoding failed, the expectation above has already failed the test; at + 1 zero bytes
  // merely keep the index below in range.
  std::string bytes = raw.value_or(std::string(at + 1, '\0'));
  // XOR with a non-zero mask always alters the byte. With at 1 and mask 0x20, "ED" becomes "Ed"
  // (0x44 to 0x64), and the same call turns "Ed" back into "ED".
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  return base64_encode(bytes);
}

// GoogleTest builds a new fixture for each test, so every test gets its own folder, two fresh key
// pairs and an unsigned package. Tests sign the package themselves, after any change the signature
// is meant to cover.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without minisign
    // reports this one reason.
    ASSERT_TRUE(fs::exists(kMinisign)) << "Debian's minisign (scripts/setup installs it)";
    ours = key_make(dir.path(), "ours");
    theirs = key_make(dir.path(), "theirs");
    package = dir.path() / "orvanta-0.2.0.zip";
    // 300,024 bytes in all, so offset 1000, where cases flip a byte or cut the file, lies well
    // inside, and the final byte is a long way from it.
    write_file(package, std::string(300000, 'p') + "the package's last bytes");
  }

  // Like the key, the signature is passed as Base64 of the file's whole text, so the encoding
  // happens here and callers hand over plain minisign output.
  Status verify(const std::string& sig_text, const std::string& key_b64) {
    return minisign_verify_file(package, base64_encode(sig_text), key_b64);
  }

  testing::TempDir dir;
  KeyPair ours, theirs;
  fs::path package;
};

TEST_F(MinisignTest, SignaturesMinisignMakesHoldInBothForms) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig = sign(dir.path(), ours, package, legacy);
    ASSERT_EQ(base64_decode(lines_of(sig).at(1)).value_or("").substr(0, 2), legacy ? "Ed" : "ED")
        << "the form minisign was asked for";
    auto checked = verify(sig, ours.public_b64);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a success.
    EXPECT_TRUE(checked.has_value()) << checked.error().message;
  }
  // An empty file is a file like any other.
  write_file(package, "");
  // The package has new content, so it is signed again in each round; the signatures from the
  // first loop cover the old bytes.
  for (bool legacy : {false, true}) {
    auto checked = verify(sign(dir.path(), ours, package, legacy), ours.public_b64);
    EXPECT_TRUE(checked.has_value()) << checked.error().message;
  }
}

// One way to spoil a valid signature. The test hands over good lines, package and key, and the
// case alters what it needs, so the refusal has a single cause.
struct Tamper {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  bool legacy;
  // Changes the signature file's lines, the package or the key the check uses.
  std::function<void(std::vector<std::string>& lines, const fs::path& package, std::string& key,
                     const std::string& other_key)>
      change;
  const char* expected;  // a part of the refusal's message
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name; otherwise it
// would dump the struct's bytes.
void PrintTo(const Tamper& t, std::ostream* os) { *os << t.name; }

// The size stays the same, so only the content can give the change away. At offset 1000 a "p"
// (0x70) becomes "P" (0x50). The offset must be below the file's size.
void flip_file_byte(const fs::path& p, std::size_t at) {
  std::string bytes = read_all(p);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  write_file(p, bytes);
}

class MinisignRefusalTest : public MinisignTest, public ::testing::WithParamInterface<Tamper> {};

TEST_P(MinisignRefusalTest, IsRefusedAsASignatureFault) {
  const Tamper& t = GetParam();
  auto lines = lines_of(sign(dir.path(), ours, package, t.legacy));
  // Untrusted comment, signature, trusted comment, global signature. The cases index and erase
  // these lines without checks of their own, so the count has to be certain first.
  ASSERT_EQ(lines.size(), 4u);
  std::string key = ours.public_b64;
  t.change(lines, package, key, theirs.public_b64);
  auto checked = minisign_verify_file(package, base64_encode(joined(lines)), key);
  // Fatal, because the lines below read error(), which only a refusal has.
  ASSERT_FALSE(checked.has_value());
  EXPECT_STREQ(checked.error().code, "signature");
  EXPECT_NE(checked.error().message.find("signature"), std::string::npos) << checked.error().message;
  // Ties the refusal to the check that should have made it, so a case can't pass by failing for
  // some other reason. The typographic apostrophes in the table must match the message byte for
  // byte.
  EXPECT_NE(checked.error().message.find(t.expected), std::string::npos) << checked.error().message;
}

const Tamper kTampers[] = {
    {"FileByteFlippedPrehashed", false, [](auto&, auto& p, auto&, auto&) { flip_file_byte(p, 1000); },
     "doesn’t match its signature"},
    {"FileByteFlippedLegacy", true, [](auto&, auto& p, auto&, auto&) { flip_file_byte(p, 1000); },
     "doesn’t match its signature"},
    {"LastFileByteFlipped", false,
     [](auto&, auto& p, auto&, auto&) { flip_file_byte(p, static_cast<std::size_t>(fs::file_size(p)) - 1); },
     "doesn’t match its signature"},
    {"FileTruncated", false, [](auto&, auto& p, auto&, auto&) { fs::resize_file(p, 1000); },
     "doesn’t match its signature"},
    {"TrustedCommentChanged", false, [](auto& l, auto&, auto&, auto&) { l[2].back() ^= 0x01; },
     "doesn’t cover its trusted comment"},
    {"TrustedCommentChangedLegacy", true, [](auto& l, auto&, auto&, auto&) { l[2] += " nightly"; },
     "doesn’t cover its trusted comment"},
    {"SignatureByteFlipped", false, [](auto& l, auto&, auto&, auto&) { l[1] = flip_in_line(l[1], 40); },
     "doesn’t match its signature"},
    {"GlobalSignatureByteFlipped", false, [](auto& l, auto&, auto&, auto&) { l[3] = flip_in_line(l[3], 5); },
     "doesn’t cover its trusted comment"},
    // A prehashed signature passed off as one over the bytes, and the other way round.
    {"PrehashedClaimedLegacy", false, [](auto& l, auto&, auto&, auto&) { l[1] = flip_in_line(l[1], 1, 0x20); },
     "doesn’t match its signature"},
    {"LegacyClaimedPrehashed", true, [](auto& l, auto&, auto&, auto&) { l[1] = flip_in_line(l[1], 1, 0x20); },
     "doesn’t match its signature"},
    {"UnknownAlgorithm", false,
     [](auto& l, auto&, auto&, auto&) {
       // Dereferenced unchecked because the line comes straight from minisign. "ED" becomes "XD",
       // which is neither form, while the length stays right.
       auto raw = *base64_decode(l[1]);
       raw[0] = 'X';
       l[1] = base64_encode(raw);
     },
     "algorithm"},
    {"AnotherKey", false, [](auto&, auto&, auto& key, auto& other) { key = other; }, "another key"},
    // Another key given our key's id: the id alone proves nothing.
    {"AnotherKeyUnderOurId", false,
     [](auto& l, auto&, auto& key, auto& other) {
       std::string ours_line = lines_of(*base64_decode(key))[1];
       auto our_raw = *base64_decode(ours_line);
       auto their_raw = *base64_decode(lines_of(*base64_decode(other))[1]);
       // Bytes 2 to 9 hold the key id, after the two of the algorithm. Eight bytes replace eight,
       // so the key keeps its length and now passes the id comparison, leaving the signature
       // itself to refuse it.
       their_raw.replace(2, 8, our_raw.substr(2, 8));
       // Both layers of Base64 are put back: the key line first, then the whole file's text.
       key = base64_encode("untrusted comment: minisign public key\n" + base64_encode(their_raw) + "\n");
     },
     "doesn’t match its signature"},
    {"SignatureNotBase64", false, [](auto& l, auto&, auto&, auto&) { l[1] = "RUQ!" + l[1].substr(4); },
     "signature line isn’t valid Base64"},
    {"GlobalSignatureNotBase64", false, [](auto& l, auto&, auto&, auto&) { l[3] = "%%" + l[3].substr(2); },
     "global signature line isn’t valid Base64"},
    {"SignatureLineShort", false, [](auto& l, auto&, auto&, auto&) { l[1] = base64_encode("EDshort"); },
     "wrong length"},
    {"KeyNotBase64", false, [](auto&, auto&, auto& key, auto&) { key = "not base64 at all!"; }, "public key"},
    {"KeyLineNotAKey", false,
     [](auto&, auto&, auto& key, auto&) { key = base64_encode("untrusted comment: x\n" + base64_encode("Ed") + "\n"); },
     "public key"},
    {"KeyWithoutItsKeyLine", false,
     [](auto&, auto&, auto& key, auto&) { key = base64_encode("untrusted comment: minisign public key\n"); },
     "public key"},
    {"NoUntrustedComment", false, [](auto& l, auto&, auto&, auto&) { l.erase(l.begin()); }, "untrusted comment line"},
    {"NoTrustedComment", false, [](auto& l, auto&, auto&, auto&) { l.erase(l.begin() + 2); }, "trusted comment line"},
    {"NoGlobalSignature", false, [](auto& l, auto&, auto&, auto&) { l.pop_back(); }, "global signature line"},
    {"OnlyTheComment", false, [](auto& l, auto&, auto&, auto&) { l.resize(1); }, "signature line"},
    {"PackageMissing", false, [](auto&, auto& p, auto&, auto&) { fs::remove(p); }, "couldn’t be read"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MinisignRefusalTest, ::testing::ValuesIn(kTampers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MinisignTest, ASignatureThatIsntBase64IsRefused) {
  // Empty text counts as a refusal too. The third text is two Base64 runs with a line break
  // between them: a break inside is refused, while the next test shows that one at the end is
  // accepted.
  for (const char* text : {"", "not base64!", "dW50cnVzdGVk\nIGNvbW1lbnQ="}) {
    auto checked = minisign_verify_file(package, text, ours.public_b64);
    ASSERT_FALSE(checked.has_value()) << text;
    EXPECT_STREQ(checked.error().code, "signature");
    EXPECT_NE(checked.error().message.find("signature"), std::string::npos) << checked.error().message;
  }
}

TEST_F(MinisignTest, LineEndsAndSurroundingSpaceDontMatter) {
  auto lines = lines_of(sign(dir.path(), ours, package, false));
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  // Two layers are varied at once: "\r\n" inside the encoded file, and spaces and a newline around
  // the encoded text. The "\r" must not count as part of the trusted comment, since the global
  // signature was made without it.
  auto checked = minisign_verify_file(package, "  " + base64_encode(crlf) + "\n", ours.public_b64 + "\n");
  EXPECT_TRUE(checked.has_value()) << checked.error().message;
}

}  // namespace
}  // namespace orvanta::updates
