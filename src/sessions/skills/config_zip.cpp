#include "sessions/skills/config_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <set>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/spawn.h"
#include "sessions/skills/skills_list.h"

namespace orvanta {

namespace {

constexpr int kDepthCap = kSkillDepthCap;

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::uint64_t le(std::string_view b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string mib_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string cap_slot(std::uint64_t cap) {
  return cap < (1u << 20) ? std::to_string(cap >> 10) + " KiB" : mib_text(cap);
}

// Full Unicode lower-casing, for names that must not differ by case alone.
std::string lower_cased(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string wide(static_cast<std::size_t>(len16), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), len16, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t got = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), len16, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(got) * 3 + 1, '\0');
  int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, lower.data(), got, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

std::vector<std::string_view> split_keep_empty(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

std::size_t slashes(std::string_view path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// The first path, in byte order, that is also a folder of another path.
const std::string* file_and_folder(const SkillFiles& files) {
  for (const auto& [path, bytes] : files) {
    auto next = files.lower_bound(path + "/");
    if (next != files.end() && next->first.starts_with(path + "/")) return &path;
  }
  return nullptr;
}

const std::string* too_deep(const SkillFiles& files) {
  for (const auto& [path, bytes] : files)
    if (slashes(path) > static_cast<std::size_t>(kDepthCap)) return &path;
  return nullptr;
}

std::string nest_why() { return "Folders nest more than " + std::to_string(kDepthCap) + " deep."; }

std::uint64_t entry_cap(const ZipEntryPlace& place) {
  switch (place.kind) {
    case ZipEntryPlace::Kind::SkillFile:
      return kSkillBytesCap;
    case ZipEntryPlace::Kind::SharedFile:
      return kZipSharedFileCap;
    default:
      return kZipSmallFileCap;
  }
}

std::string instructions_text(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return std::string(trim_white_space(out));
}

}  // namespace

// ---- the archive over libzip ----

struct ZipArchive::Handle {
  zip_t* za = nullptr;
  ~Handle() {
    if (za) zip_discard(za);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> h) : handle(std::move(h)) {}
ZipArchive::~ZipArchive() = default;

// Opens a read-only archive over a source made by `make`, which owns what it reads once made.
Result<std::unique_ptr<ZipArchive>> ZipArchive::open_source(const std::function<zip_source_t*(zip_error_t*)>& make) {
  zip_error_t error;
  zip_error_init(&error);
  auto failed = [&error] {
    std::string why = zip_error_text(&error);
    zip_error_fini(&error);
    return fail("archive", why);
  };
  zip_source_t* source = make(&error);
  if (!source) return failed();
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!za) {
    zip_source_free(source);
    return failed();
  }
  zip_error_fini(&error);
  auto handle = std::make_unique<Handle>();
  handle->za = za;
  return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(handle)));
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(std::string_view bytes) {
  // An empty file would open as an empty archive; it is no zip at all.
  if (bytes.size() < 22) return fail("archive", "not a zip");
  return open_source(
      [&](zip_error_t* error) { return zip_source_buffer_create(bytes.data(), bytes.size(), 0, error); });
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) return fail("archive", "not a zip");
  // libzip reads through a stream of its own over a copy of the descriptor, in small pieces: the
  // file is never held in memory whole.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail("archive", platform::errno_text(errno));
  std::FILE* stream = ::fdopen(copy, "rb");
  if (!stream) {
    int err = errno;
    ::close(copy);
    return fail("archive", platform::errno_text(err));
  }
  return open_source([&](zip_error_t* error) {
    zip_source_t* source = zip_source_filep_create(stream, 0, st.st_size, error);
    if (!source) std::fclose(stream);
    return source;
  });
}

std::uint64_t ZipArchive::count() const {
  zip_int64_t n = zip_get_num_entries(handle->za, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<ZipEntryInfo> ZipArchive::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(handle->za, index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !st.name)
    return fail("archive", zip_strerror(handle->za));
  ZipEntryInfo info;
  info.name = st.name;
  info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  info.method = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<std::uint16_t>(st.comp_method) : 0;
  info.declared_size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(handle->za, index, 0, &opsys, &attributes) != 0)
    return fail("archive", zip_strerror(handle->za));
  if (opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) info.mode = attributes >> 16;
  return info;
}

Result<ZipUnpacked> ZipArchive::unpack(std::uint64_t index, std::uint64_t cap, std::uint64_t keep) const {
  zip_file_t* file = zip_fopen_index(handle->za, index, 0);
  if (!file) return fail("archive", zip_strerror(handle->za));
  ZipUnpacked out;
  out.kept = true;
  // The directory's size is only a hint for the first allocation, never beyond what may be kept.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(handle->za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.size, keep)));
  char buf[65536];
  std::string failure;
  while (out.size <= cap) {
    std::uint64_t want = std::min<std::uint64_t>(sizeof buf, cap + 1 - out.size);
    zip_int64_t n = zip_fread(file, buf, want);
    if (n < 0) {
      failure = zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    out.size += static_cast<std::uint64_t>(n);
    if (out.kept && out.size <= keep) {
      out.bytes.append(buf, static_cast<std::size_t>(n));
    } else if (out.kept) {
      // Past what may be kept: the rest is only counted.
      out.kept = false;
      std::string().swap(out.bytes);
    }
  }
  zip_fclose(file);
  if (!failure.empty()) return fail("archive", failure);
  return out;
}

namespace {

// Bytes of the archive at an offset; fewer than asked when the archive ends or can't be read.
using ReadAt = std::function<std::string(std::uint64_t at, std::size_t n)>;

std::uint64_t entries_claimed(std::uint64_t size, const ReadAt& read_at) {
  std::uint64_t most = 0;
  if (size < 22) return 0;
  // The end record sits in the last 22 bytes plus a comment of at most 65,535.
  std::uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
  std::string tail = read_at(lowest, static_cast<std::size_t>(size - lowest));
  if (tail.size() < 22) return 0;
  for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
    if (tail.compare(at, 4, "PK\x05\x06") != 0) continue;
    std::uint64_t total = le(tail, at + 10, 2);
    most = std::max(most, total);
    if (total != 0xFFFF || lowest + at < 20) continue;
    std::string locator = at >= 20 ? tail.substr(at - 20, 20) : read_at(lowest + at - 20, 20);
    if (locator.size() < 20 || locator.compare(0, 4, "PK\x06\x07") != 0) continue;
    std::uint64_t record = le(locator, 8, 8);
    if (record > size || size - record < 56) continue;
    std::string head = read_at(record, 56);
    if (head.size() == 56 && head.compare(0, 4, "PK\x06\x06") == 0) most = std::max(most, le(head, 32, 8));
  }
  return most;
}

}  // namespace

std::uint64_t zip_entries_claimed(std::string_view bytes) {
  return entries_claimed(bytes.size(), [&](std::uint64_t at, std::size_t n) {
    return at >= bytes.size() ? std::string() : std::string(bytes.substr(static_cast<std::size_t>(at), n));
  });
}

// ---- classifying and reading ----

std::expected<ZipEntryPlace, ZipEntryRefusal> agent_config_entry_classify(std::string_view name) {
  auto refuse = [](const char* kind, const char* why) { return std::unexpected(ZipEntryRefusal{kind, why}); };
  if (name.starts_with("/") || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return refuse("outside", "An absolute path or one with a backslash, which leaves the config’s folder.");
  auto parts = split_keep_empty(name);
  for (auto part : parts)
    if (part == "..") return refuse("outside", "Leaves the config’s folder.");
  if ((parts[0].size() == 2 && parts[0][1] == ':') || name.find(':') != std::string_view::npos)
    return refuse("outside", "A drive or a name with a colon, which leaves the config’s folder.");
  for (auto part : parts)
    if (!file_name_safe(part))
      return refuse("name", "Its name holds an empty part, a dot folder or a character a file name can’t have.");
  ZipEntryPlace place;
  if (parts.size() == 1) {
    if (name == kZipManifestName) return place;
    if (name == "AGENTS.md") {
      place.kind = ZipEntryPlace::Kind::Instructions;
      return place;
    }
    if (name == "config.json") {
      place.kind = ZipEntryPlace::Kind::Settings;
      return place;
    }
  }
  if (parts.size() >= 3 && parts[0] == "skills") {
    place.kind = ZipEntryPlace::Kind::SkillFile;
    place.skill = std::string(parts[1]);
    place.inner = joined(parts, 2);
    return place;
  }
  if (parts.size() >= 2 && parts[0] == "shared") {
    place.kind = ZipEntryPlace::Kind::SharedFile;
    place.inner = joined(parts, 1);
    return place;
  }
  return refuse("archive", "Not part of an agent config: a config holds AGENTS.md, config.json, skills/ and shared/.");
}

std::string refusal_line(const Refusal& refusal) {
  if (refusal.path == ".") return refusal.why;
  return refusal.path + ": " + refusal.why;
}

namespace {

// The reading behind both ways in: the archive's size, then what its end records claim, then the
// archive opened, each asked for only when the one before passed.
AgentConfigZipRead zip_read(std::uint64_t size, const std::function<std::uint64_t()>& claimed,
                            const std::function<Result<std::unique_ptr<ZipArchive>>()>& open) {
  auto only = [](std::string path, const char* kind, std::string why) {
    return std::unexpected(std::vector<Refusal>{{std::move(path), kind, std::move(why)}});
  };
  if (size > kZipArchiveCap) return only(".", "size", "The zip is over the " + mib_text(kZipArchiveCap) + " cap.");
  std::string too_many = "The zip holds more than " + std::to_string(kZipEntriesCap) + " entries.";
  if (claimed() > kZipEntriesCap) return only(".", "count", too_many);
  auto archive = open();
  if (!archive) return only(".", "archive", "Not a zip file, or a damaged one.");
  const ZipArchive& zip = **archive;
  std::uint64_t count = zip.count();
  if (count > kZipEntriesCap) return only(".", "count", too_many);

  std::vector<Refusal> refusals;
  std::set<std::string> seen;
  std::optional<std::string> manifest, instructions, settings;
  std::map<std::string, SkillFiles> skills;
  SkillFiles shared;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string number = "entry " + std::to_string(i + 1);
    auto info = zip.entry(i);
    if (!info) {
      refusals.push_back({number, "archive", "Couldn’t be read."});
      continue;
    }
    const std::string& name = info->name;
    if (!utf8_valid(name)) {
      refusals.push_back({number, "name", "Its name isn’t valid text."});
      continue;
    }
    unsigned type = info->mode ? (*info->mode & S_IFMT) : 0;
    if (type == S_IFLNK) {
      refusals.push_back({name, "link", "A link. Import copies regular files only."});
      continue;
    }
    if (name.size() >= 9 && name.starts_with("__MACOSX/")) continue;
    if (name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1) == ".DS_Store") continue;
    if (type == S_IFDIR || name.ends_with("/") || name.ends_with("\\")) {
      std::string inside = name;
      while (inside.ends_with("/")) inside.pop_back();
      auto place = agent_config_entry_classify(inside + "/x");
      if (!place && place.error().kind != "archive") refusals.push_back({name, place.error().kind, place.error().why});
      continue;
    }
    if (type != 0 && type != S_IFREG) {
      refusals.push_back({name, "special", "A pipe, socket or device. Those are never opened or copied."});
      continue;
    }
    auto place = agent_config_entry_classify(name);
    if (!place) {
      refusals.push_back({name, place.error().kind, place.error().why});
      continue;
    }
    if (!seen.insert(lower_cased(name)).second) {
      refusals.push_back({name, "name", "The zip holds this name twice."});
      continue;
    }
    if (info->encrypted) {
      refusals.push_back({name, "archive", "Encrypted. Export from orvanta writes no passwords."});
      continue;
    }
    if (info->method != ZIP_CM_STORE && info->method != ZIP_CM_DEFLATE) {
      refusals.push_back({name, "archive", "Packed in a way orvanta doesn’t read (only stored and deflated)."});
      continue;
    }
    std::uint64_t cap = entry_cap(*place);
    auto unpacked = zip.unpack(i, cap, std::min(cap, kZipTotalCap - total));
    if (!unpacked) {
      refusals.push_back({name, "archive", "Couldn’t be unpacked."});
      continue;
    }
    if (unpacked->size > cap) {
      refusals.push_back({name, "size", "Over the " + cap_slot(cap) + " cap."});
      continue;
    }
    if (total + unpacked->size > kZipTotalCap) {
      refusals.push_back({name, "size", "The zip unpacks to more than " + mib_text(kZipTotalCap) + "."});
      break;
    }
    total += unpacked->size;
    std::string content = std::move(unpacked->bytes);
    switch (place->kind) {
      case ZipEntryPlace::Kind::Manifest:
        manifest = std::move(content);
        break;
      case ZipEntryPlace::Kind::Instructions:
        instructions = std::move(content);
        break;
      case ZipEntryPlace::Kind::Settings:
        settings = std::move(content);
        break;
      case ZipEntryPlace::Kind::SkillFile:
        skills[place->skill].emplace(place->inner, std::move(content));
        break;
      case ZipEntryPlace::Kind::SharedFile:
        shared.emplace(place->inner, std::move(content));
        break;
    }
  }

  AgentConfigZip out;
  out.entries = count;
  out.bytes = total;
  if (manifest) {
    if (auto value = json_read_strict(*manifest)) {
      auto format = value->is_object() ? value->find("format") : value->end();
      if (!value->is_object() || format == value->end() || !format->is_string() ||
          format->get<std::string>() != kZipFormat) {
        refusals.push_back({kZipManifestName, "archive", "Not an agent config exported from orvanta."});
      } else {
        if (auto k = value->find("kind"); k != value->end() && k->is_string()) out.kind = k->get<std::string>();
        if (auto at = value->find("exportedAt"); at != value->end()) {
          if (at->is_number_unsigned())
            out.exported_at = at->get<std::uint64_t>();
          else if (at->is_number_integer() && at->get<std::int64_t>() >= 0)
            out.exported_at = static_cast<std::uint64_t>(at->get<std::int64_t>());
        }
      }
    }
  }
  if (settings) {
    auto value = json_read_strict(*settings);
    bool fits = value && value->is_object();
    if (fits) {
      auto skills_key = value->find("skills");
      if (skills_key != value->end() && !skills_key->is_null()) {
        auto off = skills_key->is_object() ? skills_key->find("off") : skills_key->end();
        fits = skills_key->is_object() && off != skills_key->end() && off->is_array();
        if (fits)
          for (const auto& e : *off)
            if (e.is_string() && skill_name_valid(e.get<std::string>())) out.off.push_back(e.get<std::string>());
      }
    }
    if (!fits) refusals.push_back({"config.json", "archive", "config.json isn’t an agent config."});
  }
  for (auto& [name, files] : skills) {
    std::string at = "skills/" + name + "/";
    if (files.size() > kSkillFilesCap) {
      refusals.push_back({at, "count", "A skill holds at most " + std::to_string(kSkillFilesCap) + " files."});
      continue;
    }
    std::uint64_t sum = 0;
    for (const auto& [path, content] : files) sum += content.size();
    if (sum > kSkillBytesCap) {
      refusals.push_back({at, "size", "The skill’s files come to more than the " + mib_text(kSkillBytesCap) + " cap."});
      continue;
    }
    if (const auto* deep = too_deep(files)) {
      refusals.push_back({at + *deep, "count", nest_why()});
      continue;
    }
    if (const auto* both = file_and_folder(files)) {
      refusals.push_back({at + *both, "name", "A file and a folder of the same name."});
      continue;
    }
    auto checked = skill_folder_validate(name, std::move(files));
    if (!checked) {
      for (auto& r : checked.error())
        refusals.push_back({r.path == name ? at : at + r.path, std::move(r.kind), std::move(r.why)});
      continue;
    }
    out.skills.push_back(std::move(*checked));
  }
  if (const auto* deep = too_deep(shared)) {
    refusals.push_back({"shared/" + *deep, "count", nest_why()});
  } else if (const auto* both = file_and_folder(shared)) {
    refusals.push_back({"shared/" + *both, "name", "A file and a folder of the same name."});
  }
  if (!refusals.empty()) return std::unexpected(std::move(refusals));
  if (!instructions && out.skills.empty() && shared.empty() && out.off.empty())
    return only(".", "archive", "The zip holds no instructions and no skills.");
  if (instructions) {
    std::string text = instructions_text(*instructions);
    if (!text.empty()) out.instructions = std::move(text);
  }
  out.shared = std::move(shared);
  return out;
}

}  // namespace

AgentConfigZipRead agent_config_zip_read(std::string_view bytes) {
  return zip_read(
      bytes.size(), [&] { return zip_entries_claimed(bytes); }, [&] { return ZipArchive::open(bytes); });
}

AgentConfigZipRead agent_config_zip_read_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::vector<Refusal>{{".", "archive", "Not a zip file, or a damaged one."}});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto read_at = [fd](std::uint64_t at, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  };
  return zip_read(
      size, [&] { return entries_claimed(size, read_at); }, [&] { return ZipArchive::open_file(fd); });
}

// ---- writing ----

struct AgentConfigZipWriter::Handle {
  zip_source_t* source = nullptr;
  zip_t* za = nullptr;
  // libzip packs at close: the contents stay here until then.
  std::deque<std::string> contents;
  ~Handle() {
    if (za) zip_discard(za);
    if (source) zip_source_free(source);
  }
};

AgentConfigZipWriter::AgentConfigZipWriter() : handle(std::make_unique<Handle>()) {
  zip_error_t error;
  zip_error_init(&error);
  handle->source = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (handle->source) {
    // The archive's bytes stay in the source after the archive is closed.
    zip_source_keep(handle->source);
    handle->za = zip_open_from_source(handle->source, ZIP_TRUNCATE, &error);
  }
  zip_error_fini(&error);
}

AgentConfigZipWriter::~AgentConfigZipWriter() = default;

Status AgentConfigZipWriter::add(const std::string& name, std::string bytes) {
  if (!handle->za) return fail("io", "The zip couldn’t be started.");
  auto& kept = handle->contents.emplace_back(std::move(bytes));
  zip_source_t* data = zip_source_buffer(handle->za, kept.data(), kept.size(), 0);
  if (!data) return fail("io", zip_strerror(handle->za));
  zip_int64_t index = zip_file_add(handle->za, name.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(data);
    return fail("io", zip_strerror(handle->za));
  }
  auto at = static_cast<zip_uint64_t>(index);
  // 1980-01-01 00:00:00, the earliest date a zip holds: the same files give the same archive.
  constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
  if (zip_set_file_compression(handle->za, at, ZIP_CM_DEFLATE, 6) != 0 ||
      zip_file_set_dostime(handle->za, at, 0, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(handle->za, at, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0)
    return fail("io", zip_strerror(handle->za));
  return {};
}

Result<std::string> AgentConfigZipWriter::finish() {
  if (!handle->za) return fail("io", "The zip couldn’t be started.");
  if (zip_close(handle->za) != 0) return fail("io", zip_strerror(handle->za));
  handle->za = nullptr;
  handle->contents.clear();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(handle->source, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(handle->source) != 0)
    return fail("io", zip_error_strerror(zip_source_error(handle->source)));
  std::string out(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_source_read(handle->source, out.data(), st.size);
  zip_source_close(handle->source);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
    return fail("io", zip_error_strerror(zip_source_error(handle->source)));
  return out;
}

}  // namespace orvanta
