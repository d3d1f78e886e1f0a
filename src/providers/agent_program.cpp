/*
 * Runs the agent's catalog mode as a child process, turns its output into provider and model
 * lists, and keeps a successful result for the rest of the process. A run hands its pipe to a
 * reader thread while the caller waits against one deadline; the collected bytes then go line by
 * line to the strict readers, where the first wrong value fails the whole catalog. The cache's
 * mutex spans this path, so runs don't overlap. The remaining helpers build the child's
 * environment, pick JSON objects out of lines, write lines to a child and judge model ids by their
 * words.
 */
#include "providers/agent_program.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/json_read.h"
#include "platform/child.h"

namespace orvanta {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---- reading the catalog ----

std::unexpected<AppError> unreadable(const std::string& what) {
  return fail("invalid_input", "The agent's catalog couldn't be read (" + what + ").");
}

// One value read strictly; a failure is the catalog's own sentence, naming the key and `what`
// it should have been.
template <class T>
Result<T> value_of(const Json& v, const char* key, const char* what) {
  // The reader's own error is dropped in favour of one sentence, such as "The agent's catalog
  // couldn't be read (id is not a text)."
  auto read = JsonFields::read<T>(v, key);
  if (!read) return unreadable(std::string(key) + " is not " + what);
  return read;
}

Result<std::string> text_of(const Json& v, const char* key) { return value_of<std::string>(v, key, "a text"); }

// Non-negative integers; negative ones, fractions and integers past 64 bits (which read as
// floating point) are refused.
Result<std::uint64_t> size_of(const Json& v, const char* key) {
  return value_of<std::uint64_t>(v, key, "a non-negative integer");
}

Result<bool> bool_of(const Json& v, const char* key) { return value_of<bool>(v, key, "a boolean"); }

Result<std::vector<std::string>> texts_of(const Json& v, const char* key) {
  // Checked ahead of the strict read so that a value that isn't an array gets its own message; a
  // wrong element is then reported as "is not a text".
  if (!v.is_array()) return unreadable(std::string(key) + " is not an array");
  return value_of<std::vector<std::string>>(v, key, "a text");
}

// The order is part of the format: an array's values are matched to these keys by position, and
// the cases of model_member use the same indexes. A new key goes at the end, with a case of its
// own, or catalogs written as arrays would be misread.
constexpr std::array<const char*, 7> kModelKeys{"id",        "name",  "contextWindow", "maxTokens",
                                                "reasoning", "input", "thinkingLevels"};
constexpr std::array<const char*, 4> kProviderKeys{"id", "name", "signIn", "models"};

// Stores the value at one position of kModelKeys. The default case stands for index 6, as
// declared_read passes no index past the last key.
Status model_member(CatalogModel& m, std::size_t index, const Json& v) {
  const char* key = kModelKeys[index];
  switch (index) {
    case 0:
      m.id = TRY(text_of(v, key));
      break;
    case 1:
      m.name = TRY(text_of(v, key));
      break;
    case 2:
      m.context_window = TRY(size_of(v, key));
      break;
    case 3:
      m.max_tokens = TRY(size_of(v, key));
      break;
    case 4:
      m.reasoning = TRY(bool_of(v, key));
      break;
    case 5:
      m.input = TRY(texts_of(v, key));
      break;
    default:
      m.thinking_levels = TRY(texts_of(v, key));
      break;
  }
  return {};
}

// The same for kProviderKeys. Its default case, index 3, reads the nested models one by one, so a
// single unreadable model fails its provider and with it the catalog.
Status provider_member(CatalogProvider& p, std::size_t index, const Json& v) {
  const char* key = kProviderKeys[index];
  switch (index) {
    case 0:
      p.id = TRY(text_of(v, key));
      break;
    case 1:
      p.name = TRY(text_of(v, key));
      break;
    case 2:
      p.sign_in = TRY(bool_of(v, key));
      break;
    default: {
      if (!v.is_array()) return unreadable("models is not an array");
      p.models.reserve(v.size());
      for (const auto& m : v) p.models.push_back(TRY(catalog_model_read(m)));
      break;
    }
  }
  return {};
}

// An object (known keys by name, others skipped) or an array of values in declared order.
template <class T, std::size_t N, class Member>
Result<T> declared_read(const Json& v, const std::array<const char*, N>& keys, Member member, const char* what) {
  T out;
  if (v.is_array()) {
    if (v.size() > N) return unreadable(std::string("a ") + what + " has more values than keys");
    // Values fill the members from the front: ["m1", "Model 1", 200000] sets id, name and
    // context_window, and the other four keep their defaults. An eighth value for a model was
    // refused above, since it would have no key.
    for (std::size_t i = 0; i < v.size(); ++i) TRY(member(out, i, v[i]));
    return out;
  }
  if (!v.is_object()) return unreadable(std::string("a ") + what + " is not an object");
  for (std::size_t i = 0; i < N; ++i)
    if (auto it = v.find(keys[i]); it != v.end()) TRY(member(out, i, *it));
  return out;
}

// ---- the cache ----

enum class CacheState { Never, Failed, Succeeded };

// `mu` guards all the other members. `failed_at` means something only in the Failed state, and
// `list` is set only in the Succeeded state.
struct CatalogCache {
  std::mutex mu;
  CacheState state = CacheState::Never;
  Clock::time_point failed_at;
  std::shared_ptr<const CatalogProviders> list;
};

CatalogCache& catalog_cache() {
  static CatalogCache cache;
  return cache;
}

// One shared empty list, so callers of agent_catalog_run get a list they can read without a null
// check.
std::shared_ptr<const CatalogProviders> empty_catalog() {
  static const auto empty = std::make_shared<const CatalogProviders>();
  return empty;
}

// A catalog is a few hundred models; anything past this isn't one.
constexpr std::size_t kCatalogOutputCap = 16u << 20;

// What the reader thread hands over: the whole output once it ended (or the cap was passed).
struct OutputSlot {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool over_cap = false;
  std::string bytes;
};

// Reads the output to its end. Polls so that it notices `stop` even when something outside the
// process group still holds the pipe open.
void output_read(int fd, OutputSlot& slot, const std::atomic<bool>& stop) {
  std::string bytes;
  bool over = false;
  char chunk[16384];
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms limit bounds how long a raised `stop` goes unnoticed, and with it how long the
    // join in catalog_run_once can take.
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    // Checked after the append, so an output of exactly the cap still passes, and the buffer goes
    // past it by one chunk at most.
    if (bytes.size() > kCatalogOutputCap) {
      over = true;
      break;
    }
  }
  // Reached on every way out of the loop, so the waiting thread is woken for an end of output, a
  // read error and the cap alike.
  std::lock_guard lock(slot.mu);
  slot.bytes = std::move(bytes);
  slot.over_cap = over;
  slot.done = true;
  slot.cv.notify_all();
}

// One run of the catalog mode. Every failure is the same to the caller; the text helps tests.
Result<CatalogProviders> catalog_run_once(const fs::path& agent) {
  platform::ChildSpec spec;
  spec.program = agent;
  spec.args = {"catalog"};
  spec.env = agent_env_entries();
  spec.pipe_stdin = false;
  spec.pipe_stderr = false;
  auto child = TRY(platform::Child::start(spec));
  // One deadline covers both waits below: output that ends after 9 seconds leaves about 1 second
  // for the process to exit.
  const auto deadline = Clock::now() + kCatalogDeadline;

  OutputSlot slot;
  std::atomic<bool> stop{false};
  std::thread reader(output_read, child->stdout_fd(), std::ref(slot), std::cref(stop));

  bool got = false;
  bool over_cap = false;
  {
    std::unique_lock lock(slot.mu);
    // The predicate covers output that ended before the wait began as well as spurious wakeups;
    // the result is false only if the reader still isn't done at the deadline.
    got = slot.cv.wait_until(lock, deadline, [&] { return slot.done; });
    over_cap = slot.over_cap;
  }
  std::optional<platform::ChildExit> exit;
  if (got && !over_cap) {
    // The end of the output doesn't mean the process has exited, so its exit is polled for. Asking
    // before looking at the clock lets an exit right at the deadline count.
    for (;;) {
      exit = child->try_wait();
      if (exit || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!got || over_cap || !exit) {
    child->terminate();
    // Set before the join, since the pipe may stay open after the child is gone. The join can't be
    // left out: the reader uses `slot` and `stop` on this stack frame, and destroying a joinable
    // std::thread ends the program.
    stop.store(true);
    reader.join();
    if (over_cap) return fail("invalid_input", "The agent's catalog output is too long.");
    return fail("timeout", "The agent's catalog didn't come within 10 seconds.");
  }
  reader.join();
  // With the reader joined, no other thread touches `slot`, so its bytes are read without the
  // mutex.
  return catalog_output_read(slot.bytes);
}

constexpr std::array<std::string_view, 19> kNonChatWords{
    "image", "imagen",   "dall", "video",      "veo",        "sora",   "embed", "embedding", "tts",     "whisper",
    "audio", "realtime", "live", "transcribe", "moderation", "rerank", "guard", "search",    "computer"};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<CatalogModel> catalog_model_read(const Json& v) {
  return declared_read<CatalogModel>(v, kModelKeys, model_member, "model");
}

Result<CatalogProvider> catalog_provider_read(const Json& v) {
  return declared_read<CatalogProvider>(v, kProviderKeys, provider_member, "provider");
}

Result<CatalogProviders> catalog_providers_read(const Json& v) {
  if (!v.is_array()) return unreadable("providers is not an array");
  CatalogProviders out;
  out.reserve(v.size());
  for (const auto& p : v) out.push_back(TRY(catalog_provider_read(p)));
  return out;
}

Result<CatalogProviders> catalog_output_read(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nl = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // The last line may lack a line feed; `pos` then moves to the end and the loop stops after it.
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    auto object = agent_json_object_of(line);
    if (!object) continue;
    auto t = object->find("t");
    if (t == object->end() || !t->is_string() || t->get_ref<const std::string&>() != "catalog") continue;
    auto providers = object->find("providers");
    // Returns whatever comes of it: a catalog line that doesn't read isn't made up for by a later
    // one. A missing `providers` becomes null, which is refused as not being an array.
    return catalog_providers_read(providers == object->end() ? Json(nullptr) : *providers);
  }
  return unreadable("no catalog line");
}

std::shared_ptr<const CatalogProviders> agent_catalog_run(const std::optional<fs::path>& agent) {
  auto& cache = catalog_cache();
  // Held for the whole run, so concurrent callers wait for it and then see its result.
  std::lock_guard lock(cache.mu);
  // Comes before the look at `agent`, so a catalog already fetched is still given out when no
  // program is passed.
  if (cache.state == CacheState::Succeeded) return cache.list;
  // Leaves the state alone: a missing program isn't a failed run, so a later call with a path
  // doesn't have to wait.
  if (!agent) return empty_catalog();
  if (cache.state == CacheState::Failed) {
    // Cut to whole seconds: 9.9 seconds after a failure counts as 9 and still gives the empty
    // list; from 10 on the program runs again.
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - cache.failed_at);
    if (whole < kCatalogRetryAfter) return empty_catalog();
  }
  auto run = catalog_run_once(*agent);
  if (!run) {
    cache.state = CacheState::Failed;
    // Taken after the run, so a run that used up its whole deadline is still followed by the full
    // pause.
    cache.failed_at = Clock::now();
    return empty_catalog();
  }
  cache.list = std::make_shared<const CatalogProviders>(std::move(*run));
  cache.state = CacheState::Succeeded;
  return cache.list;
}

void agent_catalog_cache_reset_for_test() {
  auto& cache = catalog_cache();
  std::lock_guard lock(cache.mu);
  // Callers holding the old list keep it alive through their own pointer; the cache only lets go
  // of its share.
  cache.state = CacheState::Never;
  cache.list.reset();
}

void agent_catalog_failure_age_for_test(Clock::duration by) {
  auto& cache = catalog_cache();
  std::lock_guard lock(cache.mu);
  cache.failed_at -= by;
}

std::vector<std::pair<std::string, std::string>> agent_env_passthrough() {
  static constexpr std::array<const char*, 6> kNames{"HOME", "PATH", "TMPDIR", "LANG", "USER", "SHELL"};
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* name : kNames)
    if (const char* value = std::getenv(name)) out.emplace_back(name, value);
  return out;
}

std::vector<std::string> agent_env_entries() {
  std::vector<std::string> out;
  for (auto& [name, value] : agent_env_passthrough()) out.push_back(name + "=" + value);
  return out;
}

// Valid JSON that isn't an object, such as a bare number or an array, gives none just as
// unreadable text does.
std::optional<Json> agent_json_object_of(std::string_view line) {
  auto v = json_read_strict(line);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

std::optional<Json> agent_read_json_line(platform::LineReader& reader) {
  while (auto line = reader.next())
    if (auto object = agent_json_object_of(*line)) return object;
  return std::nullopt;
}

void draft_line_keep(std::optional<Json>& slot, const Json& value) {
  if (!value.is_object()) return;
  auto t = value.find("t");
  if (t == value.end() || !t->is_string() || t->get_ref<const std::string&>() != "draft") return;
  // A later draft replaces an earlier one, so the slot ends up with the last draft seen.
  slot = value;
}

// Words are compared whole: "gpt-4o-audio" splits into "gpt", "o" and "audio" and is refused,
// while "research-1" passes because "research" isn't "search". Digits and punctuation only
// separate words, and an id without letters counts as chat.
bool model_is_chat(std::string_view id) {
  std::size_t i = 0;
  while (i < id.size()) {
    if (!ascii_letter(id[i])) {
      ++i;
      continue;
    }
    std::string word;
    while (i < id.size() && ascii_letter(id[i])) {
      char c = id[i++];
      word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    for (auto w : kNonChatWords)
      if (word == w) return false;
  }
  return true;
}

Status agent_stdin_write(platform::Child& child, const Json& value) {
  std::string text;
  try {
    // Compact output escapes line feeds inside texts, so one value stays on one line. It is built
    // in full before the write, so a failure here sends nothing.
    text = value.dump();
  } catch (const Json::exception& ex) {
    // Text that isn't UTF-8 can't go on a JSON line.
    return fail("invalid_input", "That line can't be written as JSON.", ex.what());
  }
  return child.write_line(text);
}

}  // namespace orvanta
