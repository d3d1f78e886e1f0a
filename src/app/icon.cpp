#include "app/icon.h"

// The path is the build's: the file is read by the assembler at compile time, never at run time.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl orvanta_product_icon_start\n"
    ".hidden orvanta_product_icon_start\n"
    "orvanta_product_icon_start:\n"
    ".incbin \"" ORVANTA_SOURCE_DIR
    "/frontend/src/assets/orvanta-icon.png\"\n"
    ".globl orvanta_product_icon_end\n"
    ".hidden orvanta_product_icon_end\n"
    "orvanta_product_icon_end:\n"
    ".popsection\n");
extern "C" const unsigned char orvanta_product_icon_start[];
extern "C" const unsigned char orvanta_product_icon_end[];

namespace orvanta {

std::string_view product_icon_png() {
  return {reinterpret_cast<const char*>(orvanta_product_icon_start),
          static_cast<std::size_t>(orvanta_product_icon_end - orvanta_product_icon_start)};
}

}  // namespace orvanta
