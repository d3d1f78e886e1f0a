// The product icon, byte for byte the page's own PNG file, carried once in the executable: the
// window shows it and the sign-in receiver's pages draw it, neither reading anything from disk.
#pragma once

#include <string_view>

namespace orvanta {

// The PNG file's bytes; they live as long as the process.
std::string_view product_icon_png();

}  // namespace orvanta
