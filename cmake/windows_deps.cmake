# Header-only libraries for the Windows build, copied into a folder of the build so that the
# cross compiler never sees the host's /usr/include; GoogleTest built from Debian's sources.
set(WIN_INCLUDE_DIR ${CMAKE_BINARY_DIR}/win-include)
find_path(HOST_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(HOST_STB_DIR stb_image.h PATHS /usr/include/stb NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${HOST_NLOHMANN_DIR}/nlohmann DESTINATION ${WIN_INCLUDE_DIR})
file(COPY ${HOST_STB_DIR}/stb_image.h ${HOST_STB_DIR}/stb_image_write.h
  DESTINATION ${WIN_INCLUDE_DIR}/stb)
# Boost's header-only parts (Uuid) through a link to the host's headers: they are portable C++.
find_path(HOST_BOOST_DIR boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(CREATE_LINK ${HOST_BOOST_DIR}/boost ${WIN_INCLUDE_DIR}/boost SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${WIN_INCLUDE_DIR})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
set(STB_INCLUDE_DIR ${WIN_INCLUDE_DIR}/stb)

set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
