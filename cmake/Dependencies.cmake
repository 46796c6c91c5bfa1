# Every outside library comes from Debian's -dev packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
# Lua is linked from its static archive: every call across the C API is then a direct call
# instead of one through the dynamic linker's tables (about a tenth of a pb round trip).
find_library(QUEN_LUA_ARCHIVE NAMES liblua5.4.a HINTS ${LUA_LIBRARY_DIRS})
add_library(quen_liblua INTERFACE)
target_include_directories(quen_liblua SYSTEM INTERFACE ${LUA_INCLUDE_DIRS})
if(QUEN_LUA_ARCHIVE)
  target_link_libraries(quen_liblua INTERFACE ${QUEN_LUA_ARCHIVE} m ${CMAKE_DL_LIBS})
else()
  target_link_libraries(quen_liblua INTERFACE PkgConfig::LUA)
endif()
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SDL2_IMAGE REQUIRED IMPORTED_TARGET SDL2_image)
pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(SDL2_MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
# Encoders the tests make real MP3 and OGG files with.
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
# Desktop notifications over D-Bus; GIO also serves the tests' notification-service double.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_program(PROTOC_EXECUTABLE protoc REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
if(QUEN_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/document.h REQUIRED)
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_path(BOOST_INCLUDE_DIR boost/asio.hpp REQUIRED)

add_library(quen_deps_headers INTERFACE)
target_include_directories(quen_deps_headers SYSTEM INTERFACE
  ${RAPIDJSON_INCLUDE_DIR} ${CLI11_INCLUDE_DIR} ${HTTPLIB_INCLUDE_DIR} ${BOOST_INCLUDE_DIR})
target_compile_definitions(quen_deps_headers INTERFACE RAPIDJSON_HAS_STDSTRING=1)
# Tweeny's easing curves (header-only); the tween layer alone includes them.
find_path(TWEENY_INCLUDE_DIR tweeny/easing.h REQUIRED)
add_library(quen_tweeny INTERFACE)
target_include_directories(quen_tweeny SYSTEM INTERFACE ${TWEENY_INCLUDE_DIR})
