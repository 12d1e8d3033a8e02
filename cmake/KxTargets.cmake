# Shared target helpers. Our own code builds with warnings as errors; third-party headers
# come in as SYSTEM includes through their imported targets.

function(kx_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  # g++ 12 sees overlapping copies inside libstdc++'s own string code at -O3 that cannot happen
  # (a known false warning of that release, gone in 13); only that compiler's -Wrestrict is off.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# kx_library(NAME [DIR dir] DEPS ...): a static library of every .cpp in DIR (default: the
# current folder, not recursive). Headers are found from the repository root, so code
# includes "QueueCore/DCFileList.h" style paths.
function(kx_library name)
  cmake_parse_arguments(KX "" "DIR" "DEPS" ${ARGN})
  if(NOT KX_DIR)
    set(KX_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${KX_DIR}/*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${KX_DIR}/*.h)
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${KX_DEPS})
  kx_strict(${name})
endfunction()

# kx_tests(DIR DEPS ...): one test executable per *_test.cpp / *Test.cpp file in DIR, so a
# broken test in one file never hides the others. Tests run with their own temporary HOME.
# THREADED names the files (without extension) whose code runs on several threads: they get the
# "threaded" label, run under ThreadSanitizer, and are what the kx_threaded_tests target builds.
function(kx_tests)
  cmake_parse_arguments(KX "" "DIR;MAIN;LABEL" "DEPS;THREADED" ${ARGN})
  if(NOT KX_DIR)
    set(KX_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT KX_MAIN)
    set(KX_MAIN kx_test_main)
  endif()
  # The sanitizer build only needs the tests of code that reads outside input.
  if(KX_PARSER_TESTS_ONLY AND NOT KX_LABEL STREQUAL "parser")
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${KX_DIR}/*Test.cpp ${KX_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${KX_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    set(threaded OFF)
    if(base IN_LIST KX_THREADED)
      set(threaded ON)
    endif()
    # The ThreadSanitizer build only needs the tests of threaded code.
    if(KX_THREADED_TESTS_ONLY AND NOT threaded)
      continue()
    endif()
    set(exe test_${prefix}_${base})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${KX_DEPS} ${KX_MAIN} GTest::gtest GTest::gmock)
    kx_strict(${exe})
    target_compile_definitions(${exe} PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KX_BINARY_DIR="${CMAKE_BINARY_DIR}" KX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    # One label per test: gtest_discover_tests cannot carry a list through its properties, and
    # ctest -L matches labels as a regular expression, so "QueueCore+parser" answers -L parser.
    set(labels ${rel})
    if(KX_LABEL)
      set(labels "${labels}+${KX_LABEL}")
    endif()
    if(threaded)
      set(labels "${labels}+threaded")
      if(TARGET kx_threaded_tests)
        add_dependencies(kx_threaded_tests ${exe})
      endif()
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# kx_fuzz(NAME SOURCE DEPS ...): a libFuzzer target fuzz_NAME (clang only, KX_FUZZ=ON).
function(kx_fuzz name source)
  cmake_parse_arguments(KX "" "" "DEPS" ${ARGN})
  set(exe fuzz_${name})
  add_executable(${exe} ${source})
  target_link_libraries(${exe} PRIVATE ${KX_DEPS})
  target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  kx_strict(${exe})
endfunction()
