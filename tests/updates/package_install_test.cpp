// Installing an update package over an installation in a temporary folder: a good package
// replaces exactly its files, a package with an unsafe entry writes nothing, and a replacement
// that fails midway puts every file back.
#include "updates/package_install.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvanta::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

// The complete message, compared for equality. What went wrong in detail is expected in the
// error's cause instead.
constexpr const char* kUnchanged = "The update could not be installed. orvanta is unchanged; try again.";

// An archive entry as a test wants it, sensible or not. The order in the vector is the order in
// which entries are added.
struct ZipEntry {
  std::string name;
  // The file's content; for a link entry, the target it points to.
  std::string bytes;
  // The Unix mode recorded for the entry, its type included; none records no Unix mode at all.
  std::optional<unsigned> mode = S_IFREG | 0644;
};

// Returns void because the ASSERT macros need it. ZIP_TRUNCATE starts from an empty archive even
// when the path already exists.
void zip_write(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr) << error;
  for (const auto& e : entries) {
    // libzip does not copy this buffer, and the last argument 0 tells it not to free it. The bytes
    // are read only in zip_close, so the entries must live until then, which the reference
    // parameter ensures.
    zip_source_t* source = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    // Without ZIP_FL_OVERWRITE libzip rejects a name the archive already has. That is why the case
    // for a repeated name differs in letter case, README.MD against README.md.
    zip_int64_t index = zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    auto i = static_cast<zip_uint64_t>(index);
    // Zip keeps a Unix mode in the upper 16 bits of the external attributes: a regular file with
    // 0644 is 0x81A4, stored as 0x81A40000. Marking the entry as DOS with attributes 0 is how an
    // entry without any Unix mode is made.
    if (e.mode)
      ASSERT_EQ(zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, *e.mode << 16), 0);
    else
      ASSERT_EQ(zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS, 0), 0);
  }
  // The archive is written to disk here, not by the calls above, so this result decides whether
  // there is a package at all.
  ASSERT_EQ(zip_close(za), 0);
}

void write_file(const fs::path& p, const std::string& bytes, fs::perms mode = fs::perms(0755)) {
  fs::create_directories(p.parent_path());
  // The unnamed stream is destroyed at the end of this statement, so the bytes are on file before
  // the mode changes.
  std::ofstream(p, std::ios::binary) << bytes;
  // Set explicitly, so the result does not depend on the umask and the snapshots can compare exact
  // modes.
  fs::permissions(p, mode);
}

// Everything below a folder, links not followed: each path with its kind, permission bits and
// content (a link's target), so that "unchanged" can be compared whole.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A map sorts by path, so the unspecified order of folder iteration can't make two equal trees
  // compare unequal.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Describes a link itself rather than what it points to; plain status() would report the
    // target and hide the link.
    auto status = it->symlink_status();
    std::string rel = fs::relative(it->path(), root).string();
    char mode[8];
    // Octal without a leading zero, so 0755 reads "755" as in the expected maps. Ownership and
    // times are not recorded, so a difference there goes unseen.
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status))
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status))
      out[rel] = std::string("folder ") + mode;
    else
      out[rel] = std::string("file ") + mode + " " + read_all(it->path());
  }
  return out;
}

// Each test starts from the same small installation and writes its own package with zip_write.
// Most then take a snapshot, run package_install and compare, so the snapshot must be taken after
// any change the test itself makes to the folder.
class PackageInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable by the unprivileged user some tests install as.
    fs::permissions(tmp.path(), fs::perms(0755));
    install = tmp.path() / "orvanta";
    fs::create_directories(install);
    // Every file's content differs from its counterpart in good_entries, so a file that was not
    // replaced shows up in a comparison.
    write_file(install / "orvanta", "old executable");
    write_file(install / "orvanta-window.so", "old window module");
    write_file(install / "orvanta-agent", "old agent");
    write_file(install / "orvanta-cli", "old cli");
    write_file(install / "skills" / "README.md", "old skills readme", fs::perms(0644));
    // No entry in good_entries lies below this folder, so it disappears only if the update
    // replaces skills as a whole.
    write_file(install / "skills" / "retired" / "SKILL.md", "a skill the update drops", fs::perms(0644));
    package = tmp.path() / "update.zip";
  }

  // The executable must stay first, because the refusal test removes it by position. Entries
  // without a mode get the default 0644. Only "skills/" has a folder entry, so the installer has
  // to create site-audit and scripts from the file names.
  std::vector<ZipEntry> good_entries() const {
    return {
        {"orvanta", "new executable", S_IFREG | 0755},
        {"orvanta-window.so", "new window module", S_IFREG | 0755},
        {"orvanta-agent", "new agent", S_IFREG | 0755},
        {"orvanta-cli", "new cli", S_IFREG | 0755},
        {"skills/", "", S_IFDIR | 0755},
        {"skills/README.md", "new skills readme"},
        {"skills/site-audit/SKILL.md", "audit"},
        {"skills/site-audit/scripts/run.sh", "#!/bin/sh", S_IFREG | 0755},
    };
  }

  testing::TempDir tmp;
  // The package lies beside the installation, not in it, so a snapshot of the installation never
  // includes it.
  fs::path install, package;
};

TEST_F(PackageInstallTest, AGoodPackageReplacesTheInstallationExactly) {
  zip_write(package, good_entries());
  auto done = package_install(package, install);
  ASSERT_TRUE(done.has_value()) << done.error().cause;
  // Holds the folders too, also those that have no entry in the package. Comparing the whole map
  // catches leftovers as well as missing files.
  std::map<std::string, std::string> expected = {
      {"orvanta", "file 755 new executable"},
      {"orvanta-window.so", "file 755 new window module"},
      {"orvanta-agent", "file 755 new agent"},
      {"orvanta-cli", "file 755 new cli"},
      {"skills", "folder 755"},
      {"skills/README.md", "file 644 new skills readme"},
      {"skills/site-audit", "folder 755"},
      {"skills/site-audit/SKILL.md", "file 644 audit"},
      {"skills/site-audit/scripts", "folder 755"},
      {"skills/site-audit/scripts/run.sh", "file 755 #!/bin/sh"},
  };
  // The skills the update drops are gone, and nothing temporary is left behind.
  EXPECT_EQ(snapshot(install), expected);
}

TEST_F(PackageInstallTest, APackageOfTheExecutableAloneLeavesTheRestAsItWas) {
  // Made without Unix modes, as some zip tools do: the executable still comes out runnable.
  zip_write(package, {{"orvanta", "new executable", std::nullopt}});
  auto before = snapshot(install);
  auto done = package_install(package, install);
  ASSERT_TRUE(done.has_value()) << done.error().cause;
  // The only row that may differ. Skills stay because this package brings none, whereas in the
  // test above a package with skills drops the old ones.
  before["orvanta"] = "file 755 new executable";
  EXPECT_EQ(snapshot(install), before);
}

TEST_F(PackageInstallTest, ANewInstallationFolderIsFilled) {
  // The folder exists but is empty, so there is no earlier file to replace under any name.
  fs::path fresh = tmp.path() / "fresh";
  fs::create_directories(fresh);
  zip_write(package, good_entries());
  auto done = package_install(package, fresh);
  ASSERT_TRUE(done.has_value()) << done.error().cause;
  EXPECT_EQ(read_all(fresh / "orvanta"), "new executable");
  EXPECT_EQ(read_all(fresh / "skills" / "site-audit" / "SKILL.md"), "audit");
}

struct BadPackage {
  const char* name;
  std::vector<ZipEntry> extra;  // added to a good package
  // Takes the good executable out, either to leave none or to make room for a bad entry of the
  // same name.
  bool without_executable = false;
  const char* cause;  // a part of the error's cause
};

void PrintTo(const BadPackage& bad, std::ostream* os) { *os << bad.name; }

class BadPackageTest : public PackageInstallTest, public ::testing::WithParamInterface<BadPackage> {};

TEST_P(BadPackageTest, IsRefusedAndWritesNothing) {
  const BadPackage& bad = GetParam();
  std::vector<ZipEntry> entries = good_entries();
  // Relies on good_entries listing the executable first.
  if (bad.without_executable) entries.erase(entries.begin());
  // The bad entry comes last, after the files a careless installer would already have written.
  entries.insert(entries.end(), bad.extra.begin(), bad.extra.end());
  zip_write(package, entries);
  auto before = snapshot(install);
  // Covers the folder around the installation, so an entry such as "../x", which would land beside
  // it, is noticed. It is taken after zip_write so that the package is in both snapshots.
  auto outside = snapshot(tmp.path());

  auto done = package_install(package, install);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, kUnchanged);
  // Shows that the rule under test refused the package, not some other one that happened to apply.
  EXPECT_NE(done.error().cause.find(bad.cause), std::string::npos) << done.error().cause;
  EXPECT_EQ(snapshot(install), before);
  EXPECT_EQ(snapshot(tmp.path()), outside);
}

// Apart from the two cases that drop the executable, each is a complete good package plus one
// entry. Several only go wrong together with it: README.MD repeats README.md when letter case is
// ignored, and run.sh/x needs a folder where the good package has a file. "skills/../../x" goes up
// twice after one step down, so it ends outside, and the deepest case has 18 folders above its
// file, over the limit of 16.
const BadPackage kBadPackages[] = {
    {"LinkEntry", {{"skills/evil/SKILL.md", "../../../../etc/passwd", S_IFLNK | 0777}}, false, "a link"},
    {"LinkAsExecutable", {{"orvanta", "/bin/sh", S_IFLNK | 0777}}, true, "a link"},
    {"ClimbsOut", {{"../x", "escaped"}}, false, "leaves the installation folder"},
    {"ClimbsOutOfSkills", {{"skills/../../x", "escaped"}}, false, "leaves the installation folder"},
    {"Absolute", {{"/tmp/orvanta-update-test-absolute", "escaped"}}, false, "absolute"},
    {"Backslash", {{"skills\\..\\..\\x", "escaped"}}, false, "backslash"},
    {"DriveLetter", {{"C:/x", "escaped"}}, false, "colon"},
    {"DotFolder", {{"skills/./a/SKILL.md", "x"}}, false, "dot folder"},
    {"EmptyPart", {{"skills//SKILL.md", "x"}}, false, "empty part"},
    {"NoExecutable", {}, true, "no orvanta executable"},
    {"Fifo", {{"skills/a/pipe", "", S_IFIFO | 0644}}, false, "pipe, socket or device"},
    {"UnknownTopLevelFile", {{"libevil.so", "x"}}, false, "not part of an orvanta installation"},
    {"FolderOutsideTheLayout", {{"lib/", "", S_IFDIR | 0755}}, false, "not part of an orvanta installation"},
    {"FileDirectlyNamedSkills", {{"skills", "x"}}, false, "not part of an orvanta installation"},
    {"NameTwice", {{"skills/README.MD", "again"}}, false, "this name twice"},
    {"FileAndFolderOfOneName", {{"skills/site-audit/scripts/run.sh/x", "x"}}, false, "a file and a folder"},
    {"NestedTooDeep", {{"skills/a/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/x", "x"}}, false, "nest more than 16"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadPackageTest, ::testing::ValuesIn(kBadPackages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageInstallTest, WhatIsntAZipChangesNothing) {
  // An empty file, one that opens with the bytes of a zip entry header and then has no archive,
  // and 4096 bytes with no zip structure.
  for (std::string bytes : {std::string(), std::string("PK\x03\x04 not really"), std::string(4096, 'x')}) {
    write_file(package, bytes, fs::perms(0644));
    auto before = snapshot(install);
    auto done = package_install(package, install);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, kUnchanged);
    EXPECT_EQ(snapshot(install), before);
  }
}

TEST_F(PackageInstallTest, AnInstalledFolderInAFilesPlaceChangesNothing) {
  fs::remove(install / "orvanta-agent");
  // The folder is not empty, so it can't be swapped for the file as if it were nothing; the last
  // comparison also checks that "inside" is still there.
  fs::create_directories(install / "orvanta-agent" / "inside");
  zip_write(package, good_entries());
  auto before = snapshot(install);
  auto done = package_install(package, install);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, kUnchanged);
  EXPECT_EQ(snapshot(install), before);
}

// Runs the installation as a user without rights to what root owns ("nobody"), in a child
// process, so that permissions hold for a test run as root. Answers the error's message and
// cause, or nothing on success.
std::optional<std::pair<std::string, std::string>> install_as_nobody(const fs::path& package, const fs::path& install) {
  // Carries the error text from the child to the parent, since memory is no longer shared after
  // fork.
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  // The child leaves by _exit on every path, so it never runs the fixture's clean-up, which
  // belongs to the parent, nor goes on with the remaining tests.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // Groups go first and the user last, because after setuid the process has lost the right to
    // change its groups. Exit code 3 marks a failure here, apart from 0 for success and 1 for a
    // refused installation.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto done = package_install(package, install);
    if (done) ::_exit(0);
    // The first newline separates the two parts when the parent splits them, so the message itself
    // must not contain one.
    std::string text = done.error().message + '\n' + done.error().cause;
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(1);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // Reads until end of file, which arrives only because the parent has closed its own writing end.
  // Reading before waitpid also keeps a child with a long text from blocking on a full pipe while
  // the parent waits for it.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "could not become nobody";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  auto cut = text.find('\n');
  // Without a newline, cut is npos: the whole text becomes the message and the cause is empty.
  return std::pair(text.substr(0, cut), cut == std::string::npos ? "" : text.substr(cut + 1));
}

TEST_F(PackageInstallTest, AnInstallationFolderThatCantBeWrittenChangesNothing) {
  zip_write(package, good_entries());
  // Makes sure the other user can read the package, so that the failure comes from the
  // installation folder.
  fs::permissions(package, fs::perms(0644));
  auto before = snapshot(install);
  std::optional<std::pair<std::string, std::string>> failure;
  // Root is not held to permission bits, so as root the installation runs as another user, who
  // can't write to the folder root made. Any other user simply loses write permission on it for
  // the length of the call.
  if (::geteuid() == 0) {
    failure = install_as_nobody(package, install);
  } else {
    fs::permissions(install, fs::perms(0555));
    auto done = package_install(package, install);
    // Restored before the comparison and before the temporary folder is removed, which needs write
    // permission here.
    fs::permissions(install, fs::perms(0755));
    if (!done) failure = std::pair(done.error().message, done.error().cause);
  }
  // Stays empty if the installation succeeded, which would be the wrong outcome.
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->first, kUnchanged);
  EXPECT_NE(failure->second.find("Permission denied"), std::string::npos) << failure->second;
  EXPECT_EQ(snapshot(install), before);
}

TEST_F(PackageInstallTest, AReplacementFailingMidwayPutsEveryFileBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files that another user owns";
  // A shared folder with the sticky bit: the installing user may replace its own files but not
  // the executable, which root owns. So the window module, the agent and the skills are
  // replaced before the executable's turn fails.
  fs::permissions(install, fs::perms(01777));
  // The executable is left out on purpose, and the folder itself stays root's as well: a sticky
  // folder's owner may replace any file in it, so handing it over would let the update succeed.
  for (const char* name : {"orvanta-window.so", "orvanta-agent", "orvanta-cli", "skills", "skills/README.md",
                           "skills/retired", "skills/retired/SKILL.md"})
    ASSERT_EQ(::chown((install / name).c_str(), 65534, 65534), 0) << name;
  zip_write(package, good_entries());
  fs::permissions(package, fs::perms(0644));
  auto before = snapshot(install);

  auto failure = install_as_nobody(package, install);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->first, kUnchanged);
  // The sticky bit refuses with EPERM, "Operation not permitted", while a folder without write
  // permission gives "Permission denied". The name before the colon shows that the executable's
  // turn was reached.
  EXPECT_NE(failure->second.find("orvanta: Operation not permitted"), std::string::npos) << failure->second;
  // The retired skill and the old modules must be back, although their replacements had already
  // been put in place.
  EXPECT_EQ(snapshot(install), before);
}

}  // namespace
}  // namespace orvanta::updates
