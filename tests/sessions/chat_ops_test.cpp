// The chat operations of the orvanta agent: request ids and their kinds.
#include "sessions/chat/ops.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Pins down which request ids are accepted, with tables of texts for two functions:
// `chat_request_kind` derives a kind from the prefix and the shape of what follows, or gives
// nothing, while `request_id_valid` looks at the characters alone.
TEST(ChatRequestIds, KindsByPrefix) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // After `u:` exactly 36 hex digits or dashes are needed, in whatever arrangement: 36 dashes
  // pass, 35 or 37 characters don't. The kind isn't always the prefix: `u:` gives `chat`, while
  // `chat:x` gives nothing.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"u:" + uuid, "chat"},
      {"u:0F8FAD5B-D9CB-469F-A165-70867728950E", "chat"},
      {"u:------------------------------------", "chat"},
      {"u:" + uuid.substr(1), std::nullopt},
      {"u:" + uuid + "0", std::nullopt},
      {"u:0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
      {"u:", std::nullopt},
      {"U:" + uuid, std::nullopt},
      {"job:img-1", "job"},
      {"job:a.b:c_d-e", "job"},
      {"job:", std::nullopt},
      {"job:a b", std::nullopt},
      {"job:a/b", std::nullopt},
      {"retry:t1", "retry"},
      {"continue:e.1", "continue"},
      {"continue:é", std::nullopt},
      {"answer:view_1-x", "answer"},
      {"answer:view 1", std::nullopt},
      {"answer:view.1", std::nullopt},
      {"answer:v:1", std::nullopt},
      {"answer:", std::nullopt},
      {"saved:item_1:42", "saved"},
      {"skill:draft-post:0", "skill"},
      {"comment:c:123", "comment"},
      {"comment::123", std::nullopt},
      {"comment:c:", std::nullopt},
      {"comment:c:12a", std::nullopt},
      {"comment:c", std::nullopt},
      {"skill:a.b:1", std::nullopt},
      {"saved:a:1:2", std::nullopt},
      {"other:x", std::nullopt},
      {"chat:x", std::nullopt},
      {"nocolon", std::nullopt},
      {"", std::nullopt},
      {":x", std::nullopt},
  };
  for (const auto& [id, kind] : cases) EXPECT_EQ(chat_request_kind(id), kind) << id;
}

TEST(ChatRequestIds, ValidIdTexts) {
  // `...` and `::` pass because structure isn't judged here; an id only has to be non-empty and
  // free of characters outside the allowed set.
  for (const char* ok : {"a", "A-z_0.9:x", "...", "::"}) EXPECT_TRUE(request_id_valid(ok)) << ok;
  for (const char* bad : {"", "a b", "a/b", "é", "a\n", "a+b", "a#"}) EXPECT_FALSE(request_id_valid(bad)) << bad;
}

}  // namespace
}  // namespace orvanta
