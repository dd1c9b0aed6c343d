# Shared build rules of the zelvora areas.

set(ZELVORA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual)
# GCC 12 reports false overlaps in std::string's inlined copies at -O3 and
# false uninitialised uses under the sanitizers (GCC bugs 105329, 105651).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ZELVORA_WARNINGS -Wno-restrict)
  if(ZELVORA_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    list(APPEND ZELVORA_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()
if(ZELVORA_WERROR)
  list(APPEND ZELVORA_WARNINGS -Werror)
endif()

# zelvora_require(<library>...): a library found by pkg-config that an area
# uses (PCRE2, LIBZIP, UTF8PROC), found once for the whole build as
# PkgConfig::<library>; zelvora_area calls it for each PkgConfig:: dependency.
# The installed package requires only the libraries some area uses.
set(_zelvora_pkg_PCRE2 libpcre2-8)
set(_zelvora_pkg_LIBZIP libzip)
set(_zelvora_pkg_UTF8PROC libutf8proc)
function(zelvora_require)
  foreach(lib ${ARGN})
    if(NOT DEFINED _zelvora_pkg_${lib})
      message(FATAL_ERROR "zelvora_require: unknown library ${lib}")
    endif()
    if(NOT TARGET PkgConfig::${lib})
      pkg_check_modules(${lib} REQUIRED IMPORTED_TARGET GLOBAL ${_zelvora_pkg_${lib}})
      set_property(GLOBAL APPEND PROPERTY ZELVORA_PKG_REQUIRES
        "pkg_check_modules(${lib} REQUIRED IMPORTED_TARGET ${_zelvora_pkg_${lib}})")
    endif()
  endforeach()
endfunction()

# zelvora_area(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]): the static
# library zelvora_<name> (alias zelvora::<name>) of one area of the core. DEPS
# are what its public headers need, PRIVATE_DEPS what only its sources use.
# Symbols are hidden: a shared object built from the areas (the extension)
# exports only what it declares.
function(zelvora_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  foreach(dep ${A_DEPS} ${A_PRIVATE_DEPS})
    if(dep MATCHES "^PkgConfig::(.+)$")
      zelvora_require(${CMAKE_MATCH_1})
    endif()
  endforeach()
  add_library(zelvora_${name} STATIC ${A_SOURCES})
  add_library(zelvora::${name} ALIAS zelvora_${name})
  target_include_directories(zelvora_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(zelvora_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  target_compile_options(zelvora_${name} PRIVATE ${ZELVORA_WARNINGS})
  set_target_properties(zelvora_${name} PROPERTIES EXPORT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS zelvora_${name} EXPORT zelvoraTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY ZELVORA_AREAS zelvora_${name})
endfunction()

# zelvora_gtest(<name> SOURCES ... [LIBS ...] [WORKING_DIRECTORY dir]): one
# GoogleTest executable, registered with ctest.
function(zelvora_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} zelvora_test_support GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZELVORA_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    ZELVORA_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  add_test(NAME ${name} COMMAND ${name})
endfunction()
