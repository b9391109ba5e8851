# The tests of a headless build: the engine's (both lane back ends), the core's, and the LV2 DSP
# loaded by a host of ours on LV2's headers alone.
include(cmake/dsp-tests.cmake)
add_subdirectory(tests/core)
include(tests/lv2/dlopen-host.cmake)

# The widest back end is the one under test: the engine's kernel in four-lane NEON instructions
# by the hundred (the plain C++ back end compiles to next to none).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64" AND QUARN_SIMD STREQUAL "auto" AND CMAKE_OBJDUMP)
    add_test(NAME dsp.neon
        COMMAND sh -c "n=$('${CMAKE_OBJDUMP}' -d \"$1\" | grep -cE 'v[0-9]+\\.4s'); \
echo \"$n four-lane instructions\"; [ \"$n\" -ge 100 ]" sh $<TARGET_FILE:quarn_dsp>)
endif()

# A cross build held to a full build of the same sources for the build machine
# (-DQUARN_NATIVE_BUILD_DIR=build): the LV2 DSP's renders and the generated Turtle, to the bit.
set(QUARN_NATIVE_BUILD_DIR "" CACHE PATH "A full build for the build machine to compare with")
if(CMAKE_CROSSCOMPILING AND QUARN_NATIVE_BUILD_DIR)
    set(native "${QUARN_NATIVE_BUILD_DIR}/tests/lv2/quarn_lv2_dlopen_tests")
    set(renders "${CMAKE_BINARY_DIR}/native-renders")
    file(MAKE_DIRECTORY "${renders}")
    # A plain path, not a target: it runs on the build machine, not under the emulator.
    add_test(NAME cross.native.renders COMMAND "${native}" --write-renders "${renders}")
    add_test(NAME cross.renders COMMAND quarn_lv2_dlopen_tests --compare-renders "${renders}")
    set_tests_properties(cross.native.renders PROPERTIES FIXTURES_SETUP nativeRenders)
    set_tests_properties(cross.renders PROPERTIES FIXTURES_REQUIRED nativeRenders TIMEOUT 300)
    foreach(file manifest.ttl quarn.ttl presets.ttl)
        add_test(NAME cross.turtle.${file}
            COMMAND ${CMAKE_COMMAND} -E compare_files
                    "${QUARN_NATIVE_BUILD_DIR}/lv2/tessoly-quarn.lv2/${file}"
                    "$<TARGET_FILE_DIR:quarn_lv2>/${file}")
    endforeach()
endif()
