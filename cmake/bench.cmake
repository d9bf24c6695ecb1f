# Google Benchmark for the line reader on its own (bench/line_reader_bench.cpp), built as
# tagspin_bench when the library is installed; it is no test. The whole-program figures come
# from bench/run.sh.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(tagspin_bench ${PROJECT_SOURCE_DIR}/bench/line_reader_bench.cpp)
  target_link_libraries(tagspin_bench PRIVATE tagspin_lib benchmark::benchmark)
endif()
