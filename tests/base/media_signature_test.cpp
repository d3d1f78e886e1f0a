/*
 * Feeds short byte strings to media_type_of and checks which media type it names, if any. Next to
 * heads that must be recognised stand near misses: RIFF data of another kind, a brand outside its
 * box, and EBML data that is cut short or claims huge lengths. For those the answer must be
 * nullopt.
 */
#include "base/media_signature.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta {
namespace {

// The length is given by hand because the data holds zero bytes; from the pointer alone the webp
// row would end after "RIFF".
std::string bytes(const char* data, std::size_t n) { return std::string(data, n); }

// The mp4 rows begin with a big-endian box length. At 0x14 (20) the brand isom in bytes 16 to 19
// counts; at 0x10 (16) it lies just past the box and must be ignored.
TEST(MediaSignature, TellsTheFiveTypesByTheirLeadingBytes) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string_view> type;
  } cases[] = {
      {"jpeg", bytes("\xff\xd8\xff\xdb", 4), "image/jpeg"},
      {"png", bytes("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"webp", bytes("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {"riff that isn't webp", bytes("RIFF\0\0\0\0WAVE", 12), std::nullopt},
      {"mp4",
       bytes("\0\0\0\x14"
             "ftypmp42\0\0\0\0mp42",
             20),
       "video/mp4"},
      {"avif",
       bytes("\0\0\0\x14"
             "ftypavif\0\0\0\0mif1",
             20),
       std::nullopt},
      {"unknown major, mp4 compatible",
       bytes("\0\0\0\x14"
             "ftypabcd\0\0\0\0isom",
             20),
       "video/mp4"},
      {"compatible brand past the box",
       bytes("\0\0\0\x10"
             "ftypabcd\0\0\0\0isom",
             20),
       std::nullopt},
      {"webm", bytes("\x1a\x45\xdf\xa3\x87\x42\x82\x84webm", 12), "video/webm"},
      {"ebml without a doctype", bytes("\x1a\x45\xdf\xa3\x84\x42\x86\x81\x01", 9), std::nullopt},
      {"ebml cut inside an element", bytes("\x1a\x45\xdf\xa3\x87\x42\x82\x84we", 10), std::nullopt},
      {"ebml with a zero length byte", bytes("\x1a\x45\xdf\xa3\x00", 5), std::nullopt},
      {"ebml with a huge element",
       bytes("\x1a\x45\xdf\xa3\x01\xff\xff\xff\xff\xff\xff\xff\x42\x86\x01\xff\xff\xff\xff\xff\xff\xff", 22),
       std::nullopt},
      {"empty", "", std::nullopt},
      {"one byte", "\xff", std::nullopt},
      {"text", "hello", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type_of(c.head), c.type) << c.name;
}

}  // namespace
}  // namespace orvanta
