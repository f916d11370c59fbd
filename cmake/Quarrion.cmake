# Build rules shared by every subsystem: one static library per folder under
# src/, GoogleTest executables under tests/, Google Benchmark under bench/.

# Floating-point results must be exactly what the code says: the error checks
# compare sums and round-off bit for bit across retries.
add_compile_options(
  -Wall -Wextra -Wno-psabi
  -ffp-contract=off -fno-fast-math -mno-fma -msse2
  -fno-strict-aliasing)
set(CMAKE_CXX_FLAGS_RELEASE "-O3 -DNDEBUG")
# The test build keeps assertions on (no NDEBUG).
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g")

include_directories(${CMAKE_SOURCE_DIR}/src)

find_library(QD_LIBRARY NAMES qd)
find_path(QD_INCLUDE_DIR NAMES qd/dd_real.h)

# Adds every folder below ROOT that holds a CMakeLists.txt.
function(quarrion_add_tree root)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# quarrion_library(NAME <name> SOURCES ... [DEPS ...])
# Makes the static library q_<name> and registers it for the executable.
function(quarrion_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(q_${A_NAME} STATIC ${A_SOURCES})
  # A dependency whose folder does not exist yet is skipped, so a subsystem can
  # name its neighbours before they land.
  foreach(d IN LISTS A_DEPS)
    target_link_libraries(q_${A_NAME} PUBLIC "$<TARGET_NAME_IF_EXISTS:${d}>")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUARRION_LIBS q_${A_NAME})
endfunction()

# Links static libraries inside one --start-group/--end-group, so the linker
# rescans them and the order (and any cycle between subsystems) never matters.
function(quarrion_link_group target)
  target_link_libraries(${target} PRIVATE "-Wl,--start-group" ${ARGN} "-Wl,--end-group")
endfunction()

# Links every registered library.
function(quarrion_link_all target)
  get_property(libs GLOBAL PROPERTY QUARRION_LIBS)
  if(libs)
    quarrion_link_group(${target} ${libs})
  endif()
  if(QD_LIBRARY)
    target_link_libraries(${target} PRIVATE ${QD_LIBRARY})
  endif()
  target_link_libraries(${target} PRIVATE m)
endfunction()

if(QUARRION_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_library(GMP_LIBRARY NAMES gmp REQUIRED)
  find_library(GMPXX_LIBRARY NAMES gmpxx REQUIRED)
endif()

# quarrion_test(NAME <name> SOURCES ... DEPS q_x ... [LABELS ...] [TIMEOUT s] [COST c])
# A GoogleTest executable linked against the named libraries and GMP (the
# oracle). Naming only what a test needs keeps one folder's unfinished work
# from breaking another folder's tests.
function(quarrion_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT;COST" "SOURCES;LABELS;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  if(A_DEPS)
    quarrion_link_group(${A_NAME} ${A_DEPS})
  endif()
  if(QD_LIBRARY)
    target_link_libraries(${A_NAME} PRIVATE ${QD_LIBRARY})
  endif()
  target_link_libraries(${A_NAME} PRIVATE GTest::gtest GTest::gtest_main
                        ${GMPXX_LIBRARY} ${GMP_LIBRARY} pthread m)
  # g++ 12 at -O3 reports "literal" + std::string&& as an overlapping
  # memcpy inside libstdc++ (a known false positive); tests use that idiom.
  target_compile_options(${A_NAME} PRIVATE -Wno-restrict)
  target_compile_definitions(${A_NAME} PRIVATE
    QUARRION_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUARRION_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # A build that runs no slow test (the sanitizer suite) builds none of the
  # programs that hold only slow ones.
  if("slow" IN_LIST A_LABELS AND NOT QUARRION_SLOW_TESTS)
    set_target_properties(${A_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # The sanitizers run five to ten times slower: the time-out, which only
  # catches a hang, widens as the tests' own waits do (support/quarrion_exe.h).
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 4")
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  # A long test with a high cost starts first, so it does not end the run late.
  if(A_COST)
    list(APPEND props COST ${A_COST})
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()

# quarrion_bench(NAME <name> SOURCES ... DEPS q_x ... [FFTW])
function(quarrion_bench)
  cmake_parse_arguments(A "FFTW" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${A_NAME} ${A_SOURCES})
  if(A_DEPS)
    quarrion_link_group(${A_NAME} ${A_DEPS})
  endif()
  if(QD_LIBRARY)
    target_link_libraries(${A_NAME} PRIVATE ${QD_LIBRARY})
  endif()
  find_library(GMP_LIB NAMES gmp)
  target_link_libraries(${A_NAME} PRIVATE benchmark::benchmark ${GMP_LIB} m)
  if(A_FFTW)
    find_library(FFTW_LIB NAMES fftw3 REQUIRED)
    target_link_libraries(${A_NAME} PRIVATE ${FFTW_LIB})
    # The SSE2-only FFTW of bench/setup_fftw_sse2, timed beside the system's.
    set(sse2_fftw ${PROJECT_SOURCE_DIR}/build/fftw-sse2/lib/libfftw3.a)
    if(EXISTS ${sse2_fftw})
      target_link_libraries(${A_NAME} PRIVATE ${sse2_fftw})
      target_compile_definitions(${A_NAME} PRIVATE QUARRION_FFTW_SSE2=1)
    endif()
  endif()
endfunction()
