# Every dependency comes from Debian 12's packages, found through pkg-config or find_package.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)

add_library(orvanta_deps INTERFACE)
target_link_libraries(orvanta_deps INTERFACE
  Threads::Threads Boost::headers nlohmann_json::nlohmann_json
  OpenSSL::Crypto CURL::libcurl
  PkgConfig::SQLITE3 PkgConfig::BROTLI PkgConfig::LIBSECRET PkgConfig::GIO PkgConfig::ICU)
