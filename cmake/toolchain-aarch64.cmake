# Cross compiling for 64-bit ARM Linux with the GNU cross tools (Debian: crossbuild-essential-arm64),
# e.g. everything that needs no framework (the engine, the core, the LV2 DSP bundle) and its tests:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#       -DQUARN_HEADLESS_ONLY=ON -DQUARN_GTEST_SOURCE_DIR=/usr/src/googletest
#   cmake --build build-arm64 && ctest --test-dir build-arm64
# or the engine alone with -DQUARN_DSP_ONLY=ON -DQUARN_BUILD_BENCHMARKS=OFF instead
# (scripts/test-arm64.sh does the former). The Turtle generator and the tests run under qemu-user.
# GoogleTest is built for the target from its sources; LV2's headers are the build machine's
# (lv2-dev): the C interface they declare is the same on every architecture, and the cross
# compiler searches /usr/include after its own folders. No foreign architecture is installed.
#
# The whole product (the app, the VST3, the LV2 UI, the renderer) also takes the target's
# libraries from Debian's multiarch packages (dpkg --add-architecture arm64; the -dev packages of
# QUARN_ARM64_FULL_PACKAGES in scripts/common.sh, scripts/test-arm64.sh with QUARN_ARM64_FULL=1).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUARN_CROSS_PREFIX "aarch64-linux-gnu-" CACHE STRING "Prefix of the cross tools' names")
set(CMAKE_C_COMPILER ${QUARN_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${QUARN_CROSS_PREFIX}g++)

# The target's libraries: where the cross compiler keeps them, unless given.
if(NOT QUARN_TARGET_ROOT)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6
                    OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(libdir "${libc}" DIRECTORY)
    get_filename_component(QUARN_TARGET_ROOT "${libdir}/.." REALPATH)
endif()
set(QUARN_TARGET_ROOT "${QUARN_TARGET_ROOT}" CACHE PATH "Root of the target's libraries")
# and "/" for the target's multiarch packages (dpkg --add-architecture arm64): /usr/include and
# /usr/lib/aarch64-linux-gnu, which the framework's build needs.
set(CMAKE_FIND_ROOT_PATH ${QUARN_TARGET_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With the target's multiarch packages, their pkg-config files: the build machine's name its own
# library folder, whose libraries the linker would take or rank before the target's.
if(EXISTS /usr/lib/aarch64-linux-gnu/pkgconfig AND NOT PKG_CONFIG_EXECUTABLE)
    find_program(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config)
endif()

# The framework from the build machine's package: its modules are sources, and its helper tool
# juceaide, which the build runs, must be the build machine's (the target's would need the emulator).
if(NOT JUCE_DIR)
    file(GLOB juceDirs /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-*)
    if(juceDirs)
        list(GET juceDirs 0 juceDir)
        set(JUCE_DIR "${juceDir}" CACHE PATH "The build machine's framework package")
    endif()
endif()

find_program(QUARN_QEMU qemu-aarch64)
if(QUARN_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARN_QEMU} -L ${QUARN_TARGET_ROOT})
endif()
