# Fuzzing with libFuzzer: a clang build (CXX=clang++) with -DTAGSPIN_FUZZ=ON builds one fuzzer
# per src/**/*_fuzz.cpp, with address and undefined-behaviour checks, and registers a bounded
# run of each as a test. Each run starts from the seed corpus in fuzz/corpus/<name>/ and keeps
# what it finds in the build tree, so the repository is never written.
option(TAGSPIN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(TAGSPIN_FUZZ_SECONDS 60 CACHE STRING "How long each fuzzer runs as a test")

if(TAGSPIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAGSPIN_FUZZ needs clang: configure with CXX=clang++")
  endif()
  enable_testing()
  # The coverage the fuzzer steers by, in every layer's library.
  foreach(layer ${TAGSPIN_LAYERS})
    get_target_property(type ${layer} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${layer} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  file(GLOB_RECURSE TAGSPIN_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*_fuzz.cpp)
  foreach(source ${TAGSPIN_FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    # The plain readers of the test helpers serve as the fuzzers' reference.
    add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/src/test_support/reference_line_reader.cpp
                           ${PROJECT_SOURCE_DIR}/src/test_support/reference_walk.cpp)
    target_link_libraries(${name} PRIVATE tagspin_lib)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(found ${PROJECT_BINARY_DIR}/fuzz-found/${name})
    file(MAKE_DIRECTORY ${found})
    set(extra)
    if(name STREQUAL "line_reader_fuzz" OR name STREQUAL "line_selection_fuzz")
      # Room for a line over the longest one a read gives whole.
      set(extra -max_len=40000)
    endif()
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${TAGSPIN_FUZZ_SECONDS} -print_final_stats=1
                     -timeout=10 -rss_limit_mb=2048 -artifact_prefix=${found}/ ${extra}
                     ${found} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    math(EXPR limit "${TAGSPIN_FUZZ_SECONDS} * 3 + 60")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${limit})
  endforeach()
endif()

# Without libFuzzer (any compiler, the plain and sanitizer builds), each fuzzer is linked with a
# main that replays its seed corpus once, so plain ctest runs every seed through the fuzzer's
# checks.
if(TAGSPIN_TESTS AND NOT TAGSPIN_FUZZ)
  file(GLOB_RECURSE TAGSPIN_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*_fuzz.cpp)
  foreach(source ${TAGSPIN_FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name}_replay ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
                                  ${PROJECT_SOURCE_DIR}/src/test_support/reference_line_reader.cpp
                                  ${PROJECT_SOURCE_DIR}/src/test_support/reference_walk.cpp)
    target_link_libraries(${name}_replay PRIVATE tagspin_lib)
    add_test(NAME ${name}_corpus
             COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  endforeach()
endif()
