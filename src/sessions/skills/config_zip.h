// The agent-configuration zip: one scope's instructions, skills, off list and shared files in one
// archive. The reader works on the bytes alone and refuses what breaks the layout, the path rules
// or the caps, enforcing every cap while it unpacks; the writer makes the archive every export
// writes (fixed order, deflate, fixed dates, regular files with mode 0644).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sessions/skills/skill_folders.h"

struct zip_source;
struct zip_error;

namespace orvanta {

inline constexpr std::uint64_t kZipArchiveCap = 104857600;  // 100 MiB
inline constexpr std::size_t kZipEntriesCap = 5000;
inline constexpr std::uint64_t kZipSmallFileCap = 262144;      // manifest, AGENTS.md, config.json
inline constexpr std::uint64_t kZipSharedFileCap = 209715200;  // 200 MiB
inline constexpr std::uint64_t kZipTotalCap = 209715200;       // all entries read, unpacked

inline constexpr const char* kZipManifestName = "orvanta-config.json";
inline constexpr const char* kZipFormat = "orvanta-agent-config";

// What a reader sees of one archive entry before unpacking it.
struct ZipEntryInfo {
  std::string name;              // the bytes as stored
  std::optional<unsigned> mode;  // Unix mode, when the entry carries one
  bool encrypted = false;
  std::uint16_t method = 0;         // 0 stored, 8 deflate, …
  std::uint64_t declared_size = 0;  // the directory's word for it; never trusted
};

// An entry unpacked under a cap: at most cap + 1 bytes come out; the bytes are kept only while
// they stay within `keep`.
struct ZipUnpacked {
  std::string bytes;
  std::uint64_t size = 0;  // how many came out, at most cap + 1
  bool kept = false;
};

// A zip held in memory, opened read-only over the caller's bytes (which must outlive it).
class ZipArchive {
 public:
  static Result<std::unique_ptr<ZipArchive>> open(std::string_view bytes);
  // Over a regular file, read in pieces as entries are unpacked; the descriptor stays the caller's.
  static Result<std::unique_ptr<ZipArchive>> open_file(int fd);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::uint64_t count() const;
  Result<ZipEntryInfo> entry(std::uint64_t index) const;
  Result<ZipUnpacked> unpack(std::uint64_t index, std::uint64_t cap, std::uint64_t keep) const;

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> h);
  static Result<std::unique_ptr<ZipArchive>> open_source(const std::function<zip_source*(zip_error*)>& make);
  std::unique_ptr<Handle> handle;
};

// The largest entry count any end-of-directory record in the bytes claims (zip64 included): read
// before the directory itself, so a directory of millions of entries is never loaded.
std::uint64_t zip_entries_claimed(std::string_view bytes);

// An opened configuration; each skill is the record the skill check gives, its files within.
struct AgentConfigZip {
  std::optional<std::uint64_t> exported_at;
  std::optional<std::string> kind;
  std::optional<std::string> instructions;
  std::vector<std::string> off;
  std::vector<ValidatedSkill> skills;  // byte order of names
  SkillFiles shared;                   // path below "shared/" → bytes
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

using AgentConfigZipRead = std::expected<AgentConfigZip, std::vector<Refusal>>;

// Opens the archive and checks every entry; every refusal found, in the order found, or the
// configuration. Never fails otherwise.
AgentConfigZipRead agent_config_zip_read(std::string_view bytes);
// The same over an open regular file, which is read in pieces and never held whole.
AgentConfigZipRead agent_config_zip_read_file(int fd);

// Where one entry name belongs in an agent configuration.
struct ZipEntryPlace {
  enum class Kind { Manifest, Instructions, Settings, SkillFile, SharedFile } kind = Kind::Manifest;
  std::string skill;  // skill files
  std::string inner;  // skill and shared files: the path inside the skill folder or below "shared/"
};
struct ZipEntryRefusal {
  std::string kind;
  std::string why;
};
std::expected<ZipEntryPlace, ZipEntryRefusal> agent_config_entry_classify(std::string_view name);

// "path: why", or the why alone for the archive as a whole.
std::string refusal_line(const Refusal& refusal);

// Builds an archive in memory, entry by entry, with the options every agent configuration is
// written with.
class AgentConfigZipWriter {
 public:
  AgentConfigZipWriter();
  ~AgentConfigZipWriter();
  AgentConfigZipWriter(const AgentConfigZipWriter&) = delete;
  AgentConfigZipWriter& operator=(const AgentConfigZipWriter&) = delete;

  // The writer keeps the bytes until `finish` packs them; "io" with the library's text on failure.
  Status add(const std::string& name, std::string bytes);
  // The finished archive; the writer is spent afterwards.
  Result<std::string> finish();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle;
};

}  // namespace orvanta
