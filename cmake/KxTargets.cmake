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

# How long one test may run. ThreadSanitizer makes every test several times slower (a helper
# hashing a file most of all), so its tests get three times as long.
if(SANITIZE_THREAD)
  set(kx_test_timeout 900)
else()
  set(kx_test_timeout 300)
endif()

# kx_tests(DIR DEPS ...): the *_test.cpp / *Test.cpp files of DIR linked into one test program per
# folder, test_<folder path with _> (one link instead of one per file). ctest still lists and runs
# every test by name, each in a process of its own with its own temporary HOME.
# THREADED names the files (without extension) whose code runs on several threads: they go into a
# second program of the folder, test_<folder>_threaded, with the "threaded" label, so the
# ThreadSanitizer and Release builds compile only them (the kx_threaded_tests target).
# REAL_PEERS says every test of the folder runs against real peers (uhub, ncdc,
# eiskaltdcpp-daemon); PEERS names the files that do in a folder where others do not (they go into
# test_<folder>_realpeer). Those tests get the "realpeer" label: the test command runs one that
# fails once more and names it (scripts/test-stages.sh); any other failure fails the run.
# Each file also keeps a target of its own name, test_<folder>_<FileName>, that builds its folder's
# program: dependencies added to it (add_dependencies(test_<folder>_<FileName> Treewarden)) are
# passed on to that program.
# The files of one folder share a program: helpers they define for themselves belong in an
# anonymous namespace, and fixture and test names must differ between them
# (scripts/check-test-names.py, run by the tests, names any clash).
function(kx_tests)
  cmake_parse_arguments(KX "REAL_PEERS" "DIR;MAIN;LABEL;COST" "DEPS;THREADED;PEERS" ${ARGN})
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
  list(SORT tests)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${KX_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  set(plain_files)
  set(realpeer_files)
  set(threaded_files)
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    if(base IN_LIST KX_THREADED)
      list(APPEND threaded_files ${t})
    elseif(base IN_LIST KX_PEERS)
      list(APPEND realpeer_files ${t})
    else()
      list(APPEND plain_files ${t})
    endif()
  endforeach()
  foreach(kind plain realpeer threaded)
    set(files ${${kind}_files})
    # The ThreadSanitizer build only needs the tests of threaded code.
    if(NOT files OR (KX_THREADED_TESTS_ONLY AND NOT kind STREQUAL "threaded"))
      continue()
    endif()
    set(exe test_${prefix})
    # One label per test: gtest_discover_tests cannot carry a list through its properties, and
    # ctest -L matches labels as a regular expression, so "QueueCore+parser" answers -L parser.
    set(labels ${rel})
    if(KX_LABEL)
      set(labels "${labels}+${KX_LABEL}")
    endif()
    if(NOT kind STREQUAL "plain")
      set(exe ${exe}_${kind})
      set(labels "${labels}+${kind}")
    endif()
    if(KX_REAL_PEERS AND NOT kind STREQUAL "realpeer")
      set(labels "${labels}+realpeer")
    endif()
    add_executable(${exe} ${files})
    target_link_libraries(${exe} PRIVATE ${KX_DEPS} ${KX_MAIN} GTest::gtest GTest::gmock)
    kx_strict(${exe})
    target_compile_definitions(${exe} PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KX_BINARY_DIR="${CMAKE_BINARY_DIR}" KX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    if(kind STREQUAL "threaded" AND TARGET kx_threaded_tests)
      add_dependencies(kx_threaded_tests ${exe})
    endif()
    if(KX_LABEL STREQUAL "parser" AND TARGET kx_parser_tests)
      add_dependencies(kx_parser_tests ${exe})
    endif()
    set(file_targets)
    foreach(t ${files})
      get_filename_component(base ${t} NAME_WE)
      add_custom_target(test_${prefix}_${base})
      add_dependencies(test_${prefix}_${base} ${exe})
      list(APPEND file_targets test_${prefix}_${base})
    endforeach()
    # Runs when the folder's CMakeLists.txt is read to its end, after its add_dependencies lines.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL kx_pass_on_dependencies ${exe} ${file_targets})")
    # COST: a program of long tests has them started first, even before ctest has kept the times
    # of a run.
    set(cost)
    if(KX_COST)
      set(cost COST ${KX_COST})
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT ${kx_test_timeout} ${cost}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# What a test file's own target was made to depend on (a helper program it starts), its folder's
# program depends on.
function(kx_pass_on_dependencies exe)
  foreach(file_target ${ARGN})
    get_property(deps TARGET ${file_target} PROPERTY MANUALLY_ADDED_DEPENDENCIES)
    list(REMOVE_ITEM deps ${exe})
    if(deps)
      add_dependencies(${exe} ${deps})
    endif()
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
  if(TARGET kx_fuzz_targets)
    add_dependencies(kx_fuzz_targets ${exe})
  endif()
endfunction()

function(kx_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kx_targets_of(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kx_unity_alone(): called once every target exists. Left out of their targets' batches: the files
# cmake/unity-alone.txt names (paths from the checkout's root), and files compiled into more than
# one target (the fuzz targets compile the readers they fuzz into themselves and link the library
# too: a library batch holding such a file and others the target needs would define it twice).
function(kx_unity_alone)
  if(NOT KX_UNITY)
    return()
  endif()
  set(list_file ${CMAKE_SOURCE_DIR}/cmake/unity-alone.txt)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} alone REGEX "^[^#]")
  kx_targets_of(${CMAKE_SOURCE_DIR} all_targets)
  set(targets)
  set(seen)
  foreach(t ${all_targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    list(APPEND targets ${t})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    set(rels)
    foreach(src ${srcs})
      if(NOT IS_ABSOLUTE "${src}")
        set(src ${dir}/${src})
      endif()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      list(APPEND rels ${rel})
    endforeach()
    list(REMOVE_DUPLICATES rels)
    foreach(rel ${rels})
      if(rel IN_LIST seen)
        list(APPEND alone ${rel})
      endif()
    endforeach()
    list(APPEND seen ${rels})
    set(kx_sources_${t} ${rels})
  endforeach()
  foreach(t ${targets})
    foreach(rel ${kx_sources_${t}})
      if(rel IN_LIST alone)
        set_source_files_properties(${CMAKE_SOURCE_DIR}/${rel} TARGET_DIRECTORY ${t}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()
