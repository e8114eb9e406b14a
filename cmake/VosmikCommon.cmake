include(GoogleTest)

set(VV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# VV_FUZZ: the fuzz targets run under the sanitizers, and every code-folder
# library carries libFuzzer's coverage instrumentation (fuzzer-no-link; the
# sanitizer runtime gives the other binaries its hooks), so that a target's
# coverage reaches into the library code it drives.
set(VV_FUZZ_INSTRUMENT OFF)
if(VV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "VV_FUZZ needs clang; fuzz targets skipped")
  else()
    if(NOT VV_SANITIZE)
      message(STATUS "VV_FUZZ: building with the sanitizers (VV_SANITIZE)")
      set(VV_SANITIZE ON)
    endif()
    set(VV_FUZZ_INSTRUMENT ON)
  endif()
endif()
if(VV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

function(vv_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Every direct subfolder of the current folder that has a CMakeLists.txt.
function(vv_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# One library per code folder: every .cpp/.h/.ui of the folder (not its
# subfolders), headers included from the repository root ("device/comm.h").
function(vv_folder_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  set(compiled ${srcs})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(compiled)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    target_compile_options(${name} PRIVATE ${VV_WARNINGS})
    if(VV_FUZZ_INSTRUMENT)
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    # A folder with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# Every test keeps discovery on loopback. The test mains add the rest of the
# private environment (offscreen Qt, Firebird lock and configuration folders),
# since a discovered test can carry only one plain value per property here.
set(VV_TEST_ENV "VOSMIK_BROADCAST_TARGETS=127.255.255.255")

# vv_add_gtest(name SOURCES ... LIBS ... [QT | QT_CORE] [RESOURCE_LOCK lock] [LABELS ...] [TIMEOUT s])
# QT: the binary runs a QApplication (offscreen by default) around the tests;
# QT_CORE: a QCoreApplication, no widgets.
function(vv_add_gtest name)
  cmake_parse_arguments(ARG "QT;QT_CORE" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VV_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vv_test_main_qt GTest::gtest GTest::gmock)
  elseif(ARG_QT_CORE)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vv_test_main_core GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vv_test_main GTest::gtest GTest::gmock)
  endif()
  set(props ENVIRONMENT "${VV_TEST_ENV}")
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_LABELS)
    # One label per test binary: a list would not survive test discovery.
    list(GET ARG_LABELS 0 label)
    list(APPEND props LABELS "${label}")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  list(APPEND props TIMEOUT ${ARG_TIMEOUT})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# vv_add_benchmark(name [QT] SOURCES ... LIBS ...): built by the tests, never
# timed in them. QT: the benchmark runs in a Qt application from the shared
# main (bench/common), in the tests' environment.
function(vv_add_benchmark name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_QT)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/bench/common/bench_qt_main.cpp)
    list(APPEND ARG_LIBS vv_test_main_qt)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
