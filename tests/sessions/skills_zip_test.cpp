// The agent-configuration zip reader over archives built here with libzip, or patched by hand
// where libzip won't write the fault: bombs, lying sizes, entry counts, encryption, packing
// methods, Unix modes, hostile names; and what the writer puts in every entry.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <optional>
#include <string>
#include <vector>

#include "sessions/skills/config_zip.h"

namespace orvanta {
namespace {

// One entry for build() to pack. The constructor's defaults let tests write short brace lists:
// {"AGENTS.md", "hi"} is a deflated entry with whatever attributes libzip gives it, and a third
// value of false stores it unpacked.
struct ZipIn {
  ZipIn(std::string n, std::string b, bool d = true, std::optional<unsigned> m = std::nullopt, bool dos = false)
      : name(std::move(n)), bytes(std::move(b)), deflate(d), mode(m), msdos(dos) {}
  std::string name;
  std::string bytes;
  bool deflate;
  std::optional<unsigned> mode;  // Unix mode; none leaves libzip's default
  // Set together with mode, the mode would win, because build() applies it second.
  bool msdos;                    // no Unix attributes at all
};

// The front matter name matches the folder skills/alpha, where most tests put this text, and the
// description is what the reader should hand back for that skill.
const std::string kSkillMd = "---\nname: alpha\ndescription: Does alpha things.\n---\n\n# alpha\n";

// Packs the entries in the given order into an archive held in memory and returns its bytes. Order
// matters to callers: the patching tests take record 0 as the first entry, and refusals are
// expected in entry order.
std::string build(const std::vector<ZipIn>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close gives up the archive's reference to the source. This extra reference keeps the
  // buffer alive so the finished bytes can be read below; the zip_source_free at the end pairs
  // with it.
  zip_source_keep(src);
  // ZIP_TRUNCATE starts a new archive instead of trying to parse the empty buffer as an existing
  // one.
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  EXPECT_NE(za, nullptr);
  for (const auto& e : entries) {
    // The final 0 means libzip neither copies nor frees the bytes, so the entries must stay
    // unchanged until zip_close has run.
    zip_source_t* data = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    // The name isn't declared as UTF-8, which would make libzip turn down the invalid name one
    // test needs. Without an overwrite flag an exact duplicate name fails here, so colliding names
    // must differ, for instance in case.
    zip_int64_t i = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_RAW);
    EXPECT_GE(i, 0) << e.name;
    auto at = static_cast<zip_uint64_t>(i);
    zip_set_file_compression(za, at, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (e.msdos) zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_DOS, 0);
    // The Unix mode lives in the upper 16 bits of the external attributes: S_IFREG | 0644 is
    // 0x81A4, stored as 0x81A40000.
    if (e.mode) zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX, *e.mode << 16);
  }
  // Nothing is packed until this call, which reads every entry's bytes and writes the records and
  // the directory into src.
  EXPECT_EQ(zip_close(za), 0);
  zip_stat_t st;
  zip_source_stat(src, &st);
  zip_source_open(src);
  std::string out(st.size, '\0');
  zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

// The same bytes as an open file, the way the import's pick reads a zip.
AgentConfigZipRead read_as_file(const std::string& bytes) {
  // An anonymous in-memory file gives a real descriptor and leaves nothing on disk to remove.
  int fd = ::memfd_create("zip", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  // A write may take only part of the bytes, so the loop goes on from where the last one stopped.
  // An empty string writes nothing and yields an empty file.
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    EXPECT_GT(n, 0);
    // Without this a failing write would never advance, and the loop would not end.
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  // The descriptor's offset stands at the end after the writes and isn't rewound, so the reader
  // can't count on starting at the current position. Callers use the result after the close.
  auto r = agent_config_zip_read_file(fd);
  ::close(fd);
  return r;
}

// What the reader refuses in these bytes, read from memory and from a file alike.
std::vector<Refusal> refusals(const std::string& bytes) {
  // Both readers must refuse, and with equal lists, so each test built on this helper covers the
  // two ways in at once.
  auto r = agent_config_zip_read(bytes);
  EXPECT_FALSE(r.has_value());
  auto from_file = read_as_file(bytes);
  EXPECT_FALSE(from_file.has_value());
  if (r && from_file) return {};
  // The lists are compared only when both reads failed, since a result that holds a value has no
  // error to look at.
  if (!r && !from_file) {
    EXPECT_EQ(from_file.error(), r.error());
  }
  // If the memory read succeeded, the empty list makes the caller's comparison fail too, next to
  // the failure already noted above.
  return r ? std::vector<Refusal>{} : r.error();
}

// Offsets of each central directory record, in order.
std::vector<std::size_t> central_records(const std::string& z) {
  // This searches for the signature instead of parsing the end record, so it also works on patched
  // archives. It relies on no entry's packed bytes or name holding the same four bytes.
  std::vector<std::size_t> at;
  for (std::size_t i = z.find("PK\x01\x02"); i != std::string::npos; i = z.find("PK\x01\x02", i + 4)) at.push_back(i);
  return at;
}
std::vector<std::size_t> local_records(const std::string& z) {
  std::vector<std::size_t> at;
  for (std::size_t i = z.find("PK\x03\x04"); i != std::string::npos; i = z.find("PK\x03\x04", i + 4)) at.push_back(i);
  return at;
}
// Zip fields are little-endian: 12 is written as the bytes 0C 00. The string keeps its length, so
// every other offset stays valid.
void put16(std::string& z, std::size_t at, unsigned v) {
  z[at] = static_cast<char>(v & 0xFF);
  z[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& z, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) z[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
unsigned get16(const std::string& z, std::size_t at) {
  // The casts stop a byte of 0x80 or more from being sign-extended and spilling ones into the
  // upper bits.
  return static_cast<unsigned char>(z[at]) | (static_cast<unsigned char>(z[at + 1]) << 8);
}
std::uint32_t get32(const std::string& z, std::size_t at) { return get16(z, at) | (get16(z, at + 2) << 16); }

TEST(ConfigZipRead, AWholeConfigOpensWithEveryPart) {
  // The format key comes second here, so the manifest can't be recognised by how its text begins.
  std::string manifest = R"({"exportedAt": 1700000000000, "format": "orvanta-agent-config", "kind": "project"})";
  // Windows line ends become plain ones and the outer white space is trimmed, while the break
  // between the two lines stays.
  std::string agents = "  line one\r\nline two  \r\n";
  // The off list is filtered, not refused: "Bad Name" isn't a valid skill name and 3 isn't text,
  // so both are dropped and alpha and zeta remain.
  std::string settings = R"({"skills": {"off": ["alpha", "Bad Name", 3, "zeta"]}})";
  // With no name in the front matter, the skill is still expected to be called beta, after its
  // folder.
  std::string beta = "---\ndescription: Beta.\n---\n";
  // beta is packed before alpha, yet alpha is expected first in the result, so skills don't come
  // back in archive order.
  std::string bytes = build({{"orvanta-config.json", manifest},
                             {"AGENTS.md", agents},
                             {"config.json", settings},
                             {"skills/beta/SKILL.md", beta},
                             {"skills/alpha/SKILL.md", kSkillMd},
                             {"skills/alpha/docs/notes.md", "notes", false},
                             {"shared/brand/logo.txt", "logo"},
                             {"__MACOSX/skills/alpha/._SKILL.md", "junk"},
                             {"skills/alpha/docs/.DS_Store", "junk"},
                             {"notes/", "", true, 040755u}});
  auto zip = agent_config_zip_read(bytes);
  ASSERT_TRUE(zip.has_value()) << refusal_line(zip.error().front());
  EXPECT_EQ(zip->exported_at, 1700000000000u);
  EXPECT_EQ(zip->kind, "project");
  EXPECT_EQ(zip->instructions, "line one\nline two");
  EXPECT_EQ(zip->off, (std::vector<std::string>{"alpha", "zeta"}));
  ASSERT_EQ(zip->skills.size(), 2u);
  EXPECT_EQ(zip->skills[0].name, "alpha");
  EXPECT_EQ(zip->skills[0].description, "Does alpha things.");
  EXPECT_EQ(zip->skills[0].files, (SkillFiles{{"SKILL.md", kSkillMd}, {"docs/notes.md", "notes"}}));
  EXPECT_EQ(zip->skills[1].name, "beta");
  EXPECT_EQ(zip->shared, (SkillFiles{{"brand/logo.txt", "logo"}}));
  // All ten entries count, including the two junk files and the notes/ folder that the reader
  // passes over without a refusal.
  EXPECT_EQ(zip->entries, 10u);
  // Only bytes that are kept are summed: 5 is "notes" and 4 is "logo". The two "junk" files add
  // nothing.
  EXPECT_EQ(zip->bytes, manifest.size() + agents.size() + settings.size() + beta.size() + kSkillMd.size() + 5 + 4);
  // Read from a file in pieces, it opens the same.
  auto from_file = read_as_file(bytes);
  ASSERT_TRUE(from_file.has_value()) << refusal_line(from_file.error().front());
  EXPECT_EQ(from_file->skills[0].files, zip->skills[0].files);
  EXPECT_EQ(from_file->shared, zip->shared);
  EXPECT_EQ(from_file->instructions, zip->instructions);
  EXPECT_EQ(from_file->entries, zip->entries);
}

TEST(ConfigZipRead, ArchiveWideRefusalsStopAtOnce) {
  EXPECT_EQ(refusals(""), (std::vector<Refusal>{{".", "archive", "Not a zip file, or a damaged one."}}));
  EXPECT_EQ(refusals(std::string(4096, 'x')),
            (std::vector<Refusal>{{".", "archive", "Not a zip file, or a damaged one."}}));
  std::string good = build({{"AGENTS.md", "hi"}});
  // An end record without a comment is 22 bytes long, so losing 10 leaves its signature in place
  // but the record incomplete.
  std::string cut = good.substr(0, good.size() - 10);
  EXPECT_EQ(refusals(cut).front().kind, "archive");
  // Size: only the length is looked at, never what is inside.
  std::string huge(kZipArchiveCap + 1, '\0');
  // These zeros are no zip either. Getting "size" and not "archive" shows that the length is
  // checked first.
  EXPECT_EQ(refusals(huge), (std::vector<Refusal>{{".", "size", "The zip is over the 100 MiB cap."}}));
  // Exactly the cap is looked into, not refused for its size (padding hides the end record here).
  std::string padded = good;
  padded.resize(kZipArchiveCap, ' ');
  EXPECT_EQ(refusals(padded).front().kind, "archive");
  // A path of "." stands for the whole archive and is left out of the line; a real path is put in
  // front with a colon.
  EXPECT_EQ(refusal_line({".", "archive", "Not a zip file, or a damaged one."}), "Not a zip file, or a damaged one.");
  EXPECT_EQ(refusal_line({"skills/a/x", "name", "The zip holds this name twice."}),
            "skills/a/x: The zip holds this name twice.");
}

TEST(ConfigZipRead, FiveThousandEntriesPassAndOneMoreIsRefusedBeforeAnyIsRead) {
  std::vector<ZipIn> entries;
  for (int i = 0; i < 5000; ++i) entries.push_back({"shared/f" + std::to_string(i), "x", false});
  auto zip = agent_config_zip_read(build(entries));
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->shared.size(), 5000u);
  // Entry 5001 has a name that would earn its own refusal for leaving the folder. The count being
  // the only refusal shows that no name was looked at.
  entries.push_back({"shared/../../escape", "x", false});
  EXPECT_EQ(refusals(build(entries)), (std::vector<Refusal>{{".", "count", "The zip holds more than 5000 entries."}}));
}

TEST(ConfigZipRead, AnEndRecordClaimingMillionsIsRefusedWithoutLoadingTheDirectory) {
  std::string z = build({{"AGENTS.md", "hi"}});
  // The end record comes last in the archive, so the search runs from the back.
  std::size_t end = z.rfind("PK\x05\x06");
  // Offsets 8 and 10 hold the number of entries on this disk and in total. Both now claim 65535,
  // the most a 16-bit field can hold, over a directory with a single record.
  put16(z, end + 8, 0xFFFF);
  put16(z, end + 10, 0xFFFF);
  EXPECT_EQ(refusals(z), (std::vector<Refusal>{{".", "count", "The zip holds more than 5000 entries."}}));
}

TEST(ConfigZipRead, CapsHoldOnTheUnpackedBytesWhateverTheDirectorySays) {
  // 256 KiB exactly passes; a byte more is refused, though it packs to almost nothing.
  EXPECT_TRUE(agent_config_zip_read(build({{"AGENTS.md", std::string(kZipSmallFileCap, 'a')}})).has_value());
  EXPECT_EQ(refusals(build({{"AGENTS.md", std::string(kZipSmallFileCap + 1, 'a')}})),
            (std::vector<Refusal>{{"AGENTS.md", "size", "Over the 256 KiB cap."}}));
  EXPECT_EQ(
      refusals(build({{"skills/alpha/SKILL.md", kSkillMd}, {"skills/alpha/big", std::string(kSkillBytesCap + 1, 0)}})),
      (std::vector<Refusal>{{"skills/alpha/big", "size", "Over the 20 MiB cap."}}));

  // A bomb: eleven shared files of 20 MiB of zeros each pack to a few hundred KiB and unpack past
  // the 200 MiB total; the eleventh is refused and nothing after it is read.
  std::string twenty(20u << 20, '\0');
  // Ten files make exactly 10 x 20 = 200 MiB, which is still allowed, so the eleventh, shared/z10,
  // is the first to go over. Each file alone is exactly at the 20 MiB cap and passes it.
  std::vector<ZipIn> bomb;
  for (int i = 0; i < 11; ++i) bomb.push_back({"shared/z" + std::to_string(i), twenty});
  // This name would be refused as outside the folder if the reader got to it.
  bomb.push_back({"../after", "never looked at"});
  std::string packed = build(bomb);
  // The packed size stays far below the 100 MiB archive cap, so only the unpacked total can cause
  // the refusal.
  EXPECT_LT(packed.size(), 1u << 20);
  EXPECT_EQ(refusals(packed), (std::vector<Refusal>{{"shared/z10", "size", "The zip unpacks to more than 200 MiB."}}));

  // Lying sizes: the directory and the local header say 10 bytes for 300 KiB; the reader still
  // stops at the cap plus one byte.
  for (bool deflate : {true, false}) {
    std::string z = build({{"AGENTS.md", std::string(300u << 10, 'a'), deflate}});
    // The unpacked size sits at offset 24 in a directory record and at 22 in a local header, which
    // lacks the two-byte "made by" field. Both are changed so that they agree on the lie.
    put32(z, central_records(z)[0] + 24, 10);
    put32(z, local_records(z)[0] + 22, 10);
    auto r = refusals(z);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].path, "AGENTS.md");
    // Either answer will do, since unpacking may fail on the mismatch before the cap is reached.
    // What must not happen is that the first 10 bytes are accepted as the whole file.
    EXPECT_TRUE(r[0].why == "Over the 256 KiB cap." || r[0].why == "Couldn’t be unpacked.") << r[0].why;
  }
  // And the other way round: a directory claiming 4 GiB for 12 bytes costs nothing.
  std::string z = build({{"AGENTS.md", "twelve bytes"}});
  // The value stays just below 0xFFFFFFFF, which would mean that the real size is in a Zip64
  // field.
  put32(z, central_records(z)[0] + 24, 0xFFFFFFF0u);
  auto r = agent_config_zip_read(z);
  // Opening and refusing are both acceptable here; a refusal only has to name the right entry.
  if (!r) {
    EXPECT_EQ(r.error().front().path, "AGENTS.md");
  }
}

TEST(ConfigZipRead, EncryptionAndPackingMethodsAreLookedAtBeforeUnpacking) {
  std::string z = build({{"AGENTS.md", "hi"}, {"skills/alpha/SKILL.md", kSkillMd}});
  auto central = central_records(z);
  auto local = local_records(z);
  // The first entry marked encrypted, the second packed with bzip2 (12).
  put16(z, central[0] + 8, get16(z, central[0] + 8) | 1);
  put16(z, local[0] + 6, get16(z, local[0] + 6) | 1);
  put16(z, central[1] + 10, 12);
  put16(z, local[1] + 8, 12);
  // Both entries are listed, so a refusal tied to one entry doesn't stop the reader from checking
  // the next, unlike the count and total size caps.
  EXPECT_EQ(refusals(z),
            (std::vector<Refusal>{{"AGENTS.md", "archive", "Encrypted. Export from orvanta writes no passwords."},
                                  {"skills/alpha/SKILL.md", "archive",
                                   "Packed in a way orvanta doesn’t read (only stored and deflated)."}}));
  // Stored entries are read like deflated ones.
  auto stored = agent_config_zip_read(build({{"AGENTS.md", "stored text", false}}));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->instructions, "stored text");
}

TEST(ConfigZipRead, UnixModesDecideLinksFoldersAndSpecialFiles) {
  // The entries missing from the expected list are the ones that pass: a regular file, a folder
  // known only by its mode, a file without Unix attributes and one with permission bits but no
  // file type. A folder's name is still checked, which is why shared/../dir/ is refused.
  std::string z = build({{"skills/alpha/SKILL.md", kSkillMd, true, S_IFREG | 0644u},
                         {"skills/alpha/link", "/etc/passwd", true, S_IFLNK | 0777u},
                         {"shared/fifo", "", true, S_IFIFO | 0644u},
                         {"shared/dev", "", true, S_IFCHR | 0644u},
                         {"shared/dir", "", true, S_IFDIR | 0755u},
                         {"shared/../dir/", "", true, S_IFDIR | 0755u},
                         {"shared/plain", "no mode", true, std::nullopt, true},
                         {"shared/perm-only", "bits", true, 0644u}});
  EXPECT_EQ(refusals(z), (std::vector<Refusal>{
                             {"skills/alpha/link", "link", "A link. Import copies regular files only."},
                             {"shared/fifo", "special", "A pipe, socket or device. Those are never opened or copied."},
                             {"shared/dev", "special", "A pipe, socket or device. Those are never opened or copied."},
                             {"shared/../dir/", "outside", "Leaves the config’s folder."},
                         }));
}

TEST(ConfigZipRead, NamesThatLeaveTheFolderOrCollideAreRefused) {
  const char* backslash = "An absolute path or one with a backslash, which leaves the config’s folder.";
  const char* colon = "A drive or a name with a colon, which leaves the config’s folder.";
  const char* outside = "Not part of an agent config: a config holds AGENTS.md, config.json, skills/ and shared/.";
  const char* bad_part = "Its name holds an empty part, a dot folder or a character a file name can’t have.";
  struct Case {
    std::string name;
    std::string kind;
    std::string why;
  } cases[] = {
      {"/etc/passwd", "outside", backslash},
      {"skills\\alpha\\x", "outside", backslash},
      {"skills/../../x", "outside", "Leaves the config’s folder."},
      {"C:/x", "outside", colon},
      {"a:b", "outside", colon},
      {"skills/a/b:c", "outside", colon},
      {"skills//x", "name", bad_part},
      {"skills/a/./x", "name", bad_part},
      {"shared/CON", "name", bad_part},
      {"skills/SKILL.md", "archive", outside},
      {"shared", "archive", outside},
      {"agents.md", "archive", outside},
      {"readme.txt", "archive", outside},
  };
  // These names go straight to the classifier with no archive around them, so the expected reason
  // comes from the name alone. Top-level names are matched by exact case: agents.md isn't
  // AGENTS.md.
  for (const auto& c : cases) {
    auto got = agent_config_entry_classify(c.name);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().why, c.why) << c.name;
  }
  auto skill = agent_config_entry_classify("skills/alpha/docs/a.md");
  ASSERT_TRUE(skill.has_value());
  // The path is split after the skill's folder, and the rest keeps its own folders.
  EXPECT_EQ(skill->skill, "alpha");
  EXPECT_EQ(skill->inner, "docs/a.md");

  // The bytes FF and FE never occur in UTF-8. As such a name can't be shown, its refusal gives the
  // position counted from one: "entry 4" is the fourth in the list below.
  std::string invalid_utf8 = "skills/alpha/\xff\xfe.md";
  std::string z = build({{"skills/alpha/SKILL.md", kSkillMd},
                         {"skills/alpha/skill.md", kSkillMd},
                         {"agents.md", "x"},
                         {invalid_utf8, "x"},
                         {"skills/alpha/docs", "file"},
                         {"skills/alpha/docs/x.md", "inside"}});
  // Names are compared without regard to case, so skill.md repeats SKILL.md and the later one is
  // refused. For docs, the refusal names the file and not the entry inside the folder.
  EXPECT_EQ(refusals(z), (std::vector<Refusal>{
                             {"skills/alpha/skill.md", "name", "The zip holds this name twice."},
                             {"agents.md", "archive", outside},
                             {"entry 4", "name", "Its name isn’t valid text."},
                             {"skills/alpha/docs", "name", "A file and a folder of the same name."},
                         }));
}

TEST(ConfigZipRead, ManifestSettingsAndSkillsAreCheckedAfterTheEntries) {
  // Despite its name this returns the whole list, so comparing with a single refusal also proves
  // that nothing else was refused.
  auto first = [](const std::vector<ZipIn>& e) { return refusals(build(e)); };
  EXPECT_EQ(first({{"orvanta-config.json", R"({"format": "other"})"}, {"AGENTS.md", "x"}}),
            (std::vector<Refusal>{{"orvanta-config.json", "archive", "Not an agent config exported from orvanta."}}));
  // A manifest that isn't JSON counts as none.
  EXPECT_TRUE(agent_config_zip_read(build({{"orvanta-config.json", "{not json"}, {"AGENTS.md", "x"}})).has_value());
  // A skills object without an off list is refused, while a config.json with no skills key at all,
  // tried below, opens with an empty off list.
  EXPECT_EQ(first({{"config.json", R"({"skills": {}})"}, {"AGENTS.md", "x"}}),
            (std::vector<Refusal>{{"config.json", "archive", "config.json isn’t an agent config."}}));
  EXPECT_EQ(first({{"config.json", "[]"}, {"AGENTS.md", "x"}}).front().path, "config.json");
  auto no_skills = agent_config_zip_read(build({{"config.json", R"({"other": 1})"}, {"AGENTS.md", "x"}}));
  ASSERT_TRUE(no_skills.has_value());
  EXPECT_TRUE(no_skills->off.empty());
  // Only an empty off list, or an empty AGENTS.md alone.
  EXPECT_EQ(first({{"config.json", R"({"skills": {"off": []}})"}}),
            (std::vector<Refusal>{{".", "archive", "The zip holds no instructions and no skills."}}));
  auto empty_md = agent_config_zip_read(build({{"AGENTS.md", ""}}));
  ASSERT_TRUE(empty_md.has_value());
  EXPECT_FALSE(empty_md->instructions.has_value());

  // Skills: the skill check's own refusals, placed under the skill's path.
  EXPECT_EQ(first({{"skills/Alpha/SKILL.md", kSkillMd}}),
            (std::vector<Refusal>{
                {"skills/Alpha/", "name", "A skill’s name is lower-case letters, digits and hyphens, up to 64."}}));
  // The refusal names the file that should have been there, not the README that was found.
  EXPECT_EQ(first({{"skills/alpha/README.md", "x"}}),
            (std::vector<Refusal>{
                {"skills/alpha/SKILL.md", "skill", "There’s no SKILL.md at the top of the skill’s folder."}}));
  std::string deep = "skills/alpha";
  // Seventeen folders below skills/alpha is one more than the 16 allowed.
  for (int i = 0; i < 17; ++i) deep += "/d";
  EXPECT_EQ(first({{"skills/alpha/SKILL.md", kSkillMd}, {deep + "/f", "x"}}),
            (std::vector<Refusal>{{deep + "/f", "count", "Folders nest more than 16 deep."}}));
  std::vector<ZipIn> many{{"skills/alpha/SKILL.md", kSkillMd}};
  // With SKILL.md these make 1001 files, one over the cap.
  for (int i = 0; i < 1000; ++i) many.push_back({"skills/alpha/f" + std::to_string(i), "x", false});
  EXPECT_EQ(first(many), (std::vector<Refusal>{{"skills/alpha/", "count", "A skill holds at most 1000 files."}}));
  // 11 and 10 MiB each stay under the 20 MiB cap for a single file; only their sum of 21 MiB
  // breaks the skill's cap.
  EXPECT_EQ(first({{"skills/alpha/SKILL.md", kSkillMd},
                   {"skills/alpha/a", std::string(11u << 20, 0)},
                   {"skills/alpha/b", std::string(10u << 20, 0)}}),
            (std::vector<Refusal>{{"skills/alpha/", "size", "The skill’s files come to more than the 20 MiB cap."}}));
  EXPECT_EQ(first({{"shared/a", "x"}, {"shared/a/b", "y"}}),
            (std::vector<Refusal>{{"shared/a", "name", "A file and a folder of the same name."}}));
}

TEST(ConfigZipWrite, EveryEntryIsDeflatedDatedAndMarkedAsARegularFile) {
  // Entries are added first and finish() then hands over the bytes, which are checked field by
  // field and finally read back with the reader.
  AgentConfigZipWriter writer;
  ASSERT_TRUE(writer.add("orvanta-config.json", R"({"format": "orvanta-agent-config"})"));
  ASSERT_TRUE(writer.add("AGENTS.md", "Be kind."));
  ASSERT_TRUE(writer.add("skills/alpha/SKILL.md", kSkillMd));
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes.has_value());
  auto central = central_records(*bytes);
  ASSERT_EQ(central.size(), 3u);
  std::vector<std::string> names;
  for (auto at : central) {
    // The upper byte of "version made by" names the system; 3 is Unix, which gives the mode in the
    // external attributes its meaning.
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[at + 5]), 3u) << "made by Unix";
    EXPECT_EQ(get16(*bytes, at + 8) & 1u, 0u) << "not encrypted";
    EXPECT_EQ(get16(*bytes, at + 10), 8u) << "deflate";
    EXPECT_EQ(get16(*bytes, at + 12), 0u) << "00:00:00";
    // A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below: 0, 1
    // and 1 give 33.
    EXPECT_EQ(get16(*bytes, at + 14), (1u << 5) | 1u) << "1980-01-01";
    EXPECT_EQ(get32(*bytes, at + 38), (S_IFREG | 0644u) << 16);
    // The name follows the 46 fixed bytes of a directory record, and its length is at offset 28.
    names.push_back(bytes->substr(at + 46, get16(*bytes, at + 28)));
  }
  // The local headers repeat method, time and date two bytes earlier than the directory does, and
  // must agree with it.
  for (auto at : local_records(*bytes)) {
    EXPECT_EQ(get16(*bytes, at + 8), 8u);
    EXPECT_EQ(get16(*bytes, at + 10), 0u);
    EXPECT_EQ(get16(*bytes, at + 12), (1u << 5) | 1u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"orvanta-config.json", "AGENTS.md", "skills/alpha/SKILL.md"}));
  auto zip = agent_config_zip_read(*bytes);
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->instructions, "Be kind.");
}

}  // namespace
}  // namespace orvanta
