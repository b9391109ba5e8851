# The LV2 DSP held to the core run directly, by a host of ours on LV2's C headers alone (dlopen
# and lv2_descriptor): nothing to install for the target, so a cross build runs it too.
add_executable(quarn_lv2_dlopen_tests
    ${CMAKE_CURRENT_LIST_DIR}/DlopenHost.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/AllocationCounter.cpp)
target_include_directories(quarn_lv2_dlopen_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(quarn_lv2_dlopen_tests PRIVATE
    QUARN_LV2_BINARY="$<TARGET_FILE:quarn_lv2>"
    QUARN_SANITIZED=$<BOOL:${QUARN_SANITIZE}>)
target_compile_options(quarn_lv2_dlopen_tests PRIVATE -Wall -Wextra)
target_link_libraries(quarn_lv2_dlopen_tests PRIVATE quarn_core GTest::gtest ${CMAKE_DL_LIBS})
add_dependencies(quarn_lv2_dlopen_tests quarn_lv2)
# The host is instrumented as the binary it loads is, so sanitizer builds run it too.
gtest_discover_tests(quarn_lv2_dlopen_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "lv2.dlopen." PROPERTIES TIMEOUT 300)
if(TARGET quarn_all_tests)
    add_dependencies(quarn_all_tests quarn_lv2_dlopen_tests)
endif()
