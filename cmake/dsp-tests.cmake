# The engine's tests without the rest of the suite. GoogleTest comes from the target's installed
# package, or is built from sources given in QUARN_GTEST_SOURCE_DIR (e.g. Debian's
# /usr/src/googletest when cross compiling).
set(QUARN_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to build for the target")
if(QUARN_GTEST_SOURCE_DIR)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QUARN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)
add_subdirectory(tests/dsp)
