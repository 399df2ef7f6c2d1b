# Helpers shared by every library of the tree.

set(NV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
                -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)

# Where tests find data that lives beside the project (CI has it; a bare clone does not).
get_filename_component(NV_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" ABSOLUTE)

# nv_library(<name> SOURCES <src...> [PUBLIC_DEPS <target...>] [PRIVATE_DEPS <target...>])
# Creates the static library nv-<name> (alias nv::<name>) with include/ as its public headers.
function(nv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(nv-${name} STATIC ${ARG_SOURCES})
  add_library(nv::${name} ALIAS nv-${name})
  target_include_directories(nv-${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(nv-${name} PRIVATE ${NV_WARNINGS})
  target_link_libraries(nv-${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# nv_test(<name> SOURCES <src...> [DEPS <target...>] [INCLUDES <dir...>] [LABELS <label...>])
# One GoogleTest binary; CTest lists its tests one by one when they run. INCLUDES gives tests
# that check a library's private modules access to its src/ folder.
function(nv_test name)
  if(NOT NV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE ${NV_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    NV_SHARED_DIR="${NV_SHARED_DIR}"
    NV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} nv::testing GTest::gmock GTest::gtest_main)
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # Integration tests drive real desktop services (sound server, X display) whose timing a
  # machine busy with other tests can upset; they run alone.
  if("integration" IN_LIST ARG_LABELS)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# nv_bench(<name> SOURCES <src...> [DEPS <target...>] [INCLUDES <dir...>])
function(nv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench ${ARG_INCLUDES})
  target_compile_options(${name} PRIVATE ${NV_WARNINGS})
  target_compile_definitions(${name} PRIVATE NV_SHARED_DIR="${NV_SHARED_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY NV_BENCHMARKS ${name})
endfunction()
