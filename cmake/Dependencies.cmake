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
# The agent-configuration zip. Through pkg-config: libzip's CMake config wants its tools installed.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

add_library(orvanta_deps INTERFACE)
target_link_libraries(orvanta_deps INTERFACE
  Threads::Threads Boost::headers nlohmann_json::nlohmann_json
  OpenSSL::Crypto CURL::libcurl
  PkgConfig::SQLITE3 PkgConfig::BROTLI PkgConfig::LIBSECRET PkgConfig::GIO PkgConfig::ICU)

# The desktop window: GTK 3 and WebKitGTK. Only the window module (orvanta-window.so) and the
# programs that use the window in their own process link them; orvanta itself, the backend
# service and the companion programs stay free of the toolkit.
pkg_check_modules(WINDOW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_library(orvanta_window_deps INTERFACE)
target_link_libraries(orvanta_window_deps INTERFACE PkgConfig::WINDOW)

# The tests and benchmarks are defined after this file is read, so their links are made once
# the top folder has been processed.
function(orvanta_link_window)
  foreach(target tests_window orvanta_bench)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE orvanta_window)
    endif()
  endforeach()
  # The window tests look at the window from outside, as the X server shows it.
  if(TARGET tests_window)
    target_link_libraries(tests_window PRIVATE PkgConfig::X11)
    target_compile_definitions(tests_window PRIVATE ORVANTA_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orvanta_link_window)

# The window's icon is carried through .incbin, which the compiler's dependency scan doesn't see.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/window.cpp PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/src/assets/orvanta-icon.png)
