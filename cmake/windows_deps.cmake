# Libraries for the Windows build. libcurl and libzip come from the prefixes
# scripts/windows-libs builds (CMAKE_PREFIX_PATH), zlib from Debian's mingw
# package; the header-only ones from Debian's own headers, seen through a
# folder that exposes nothing else (TARVELO_HEADER_ONLY_INCLUDE).
find_package(CURL CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_package(libzip CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)

add_library(tarvelo_header_only INTERFACE)
target_include_directories(tarvelo_header_only SYSTEM INTERFACE ${TARVELO_HEADER_ONLY_INCLUDE})

add_library(nlohmann_json::nlohmann_json ALIAS tarvelo_header_only)
add_library(tarvelo_fmt INTERFACE)
target_link_libraries(tarvelo_fmt INTERFACE tarvelo_header_only)
target_compile_definitions(tarvelo_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS tarvelo_fmt)
add_library(tarvelo_boost INTERFACE)
target_link_libraries(tarvelo_boost INTERFACE tarvelo_header_only ws2_32 mswsock)
target_compile_definitions(tarvelo_boost INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_library(Boost::boost ALIAS tarvelo_boost)
add_library(tarvelo_libzip INTERFACE)
target_link_libraries(tarvelo_libzip INTERFACE libzip::zip)
add_library(PkgConfig::LIBZIP ALIAS tarvelo_libzip)

# One self-contained executable: the C++ runtime and winpthreads linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
