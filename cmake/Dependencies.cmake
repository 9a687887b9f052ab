# Locates the Debian libraries the engine, the continuation program, the plug-ins and the tests use.
# One INTERFACE IMPORTED target per dependency:
#   deps::umfpack deps::fox deps::antlr deps::newmat deps::f2c deps::boost deps::blas deps::lapack
#   deps::sundials deps::ipopt (both required) for the plug-ins; KUTA_HAVE_SUNDIALS / KUTA_HAVE_IPOPT
#   deps::gtest deps::benchmark (tests and benchmarks)
# and the function antlr2_generate() for grammars of the ANTLR 2 tool.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)

function(_kuta_dep_target tgt hdr)
  cmake_parse_arguments(D "" "" "SUFFIXES;LIBS" ${ARGN})
  string(REPLACE "::" "_" v ${tgt})
  find_path(${v}_INCLUDE_DIR ${hdr} PATH_SUFFIXES ${D_SUFFIXES})
  if(NOT ${v}_INCLUDE_DIR)
    message(FATAL_ERROR "${tgt}: header ${hdr} not found (run scripts/install-deps)")
  endif()
  set(libs)
  foreach(l IN LISTS D_LIBS)
    find_library(${v}_${l}_LIBRARY NAMES ${l})
    if(NOT ${v}_${l}_LIBRARY)
      message(FATAL_ERROR "${tgt}: library ${l} not found (run scripts/install-deps)")
    endif()
    list(APPEND libs ${${v}_${l}_LIBRARY})
  endforeach()
  add_library(${tgt} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${tgt} SYSTEM INTERFACE ${${v}_INCLUDE_DIR})
  target_link_libraries(${tgt} INTERFACE ${libs})
endfunction()

find_package(Threads REQUIRED)

# UMFPACK with AMD: <suitesparse/umfpack.h>
_kuta_dep_target(deps::umfpack suitesparse/umfpack.h LIBS umfpack amd suitesparseconfig)

# FOX 1.6 core classes: headers in /usr/include/fox-1.6, included through platform/fox_core.h
_kuta_dep_target(deps::fox FXRegistry.h SUFFIXES fox-1.6 LIBS FOX-1.6)
target_link_libraries(deps::fox INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

# f2c run-time: include <f2c.h> last and namespace-wrapped
_kuta_dep_target(deps::f2c f2c.h LIBS f2c)

# ANTLR 2 runtime: static only; the -pic archive also works inside shared objects
find_path(ANTLR2_INCLUDE_DIR antlr/CharScanner.hpp)
find_library(ANTLR2_LIBRARY NAMES libantlr-pic.a antlr-pic antlr)
if(NOT ANTLR2_INCLUDE_DIR OR NOT ANTLR2_LIBRARY)
  message(FATAL_ERROR "ANTLR 2 C++ runtime not found (run scripts/install-deps)")
endif()
add_library(deps::antlr INTERFACE IMPORTED GLOBAL)
target_include_directories(deps::antlr SYSTEM INTERFACE ${ANTLR2_INCLUDE_DIR})
target_link_libraries(deps::antlr INTERFACE ${ANTLR2_LIBRARY})
find_package(Java COMPONENTS Runtime QUIET)
find_file(ANTLR2_JAR NAMES antlr.jar antlr-2.7.7.jar PATHS /usr/share/java)

# Generates C++ from an ANTLR 2 grammar. ARGN: names of the generated files.
# Put the outputs into one OBJECT library so that the tool runs once.
function(antlr2_generate out_var grammar)
  get_filename_component(g "${grammar}" ABSOLUTE)
  set(outs)
  foreach(f IN LISTS ARGN)
    list(APPEND outs "${CMAKE_CURRENT_BINARY_DIR}/${f}")
  endforeach()
  if(NOT Java_JAVA_EXECUTABLE OR NOT ANTLR2_JAR)
    message(FATAL_ERROR "antlr2_generate: need java and /usr/share/java/antlr.jar (run scripts/install-deps)")
  endif()
  add_custom_command(OUTPUT ${outs}
    COMMAND ${Java_JAVA_EXECUTABLE} -cp ${ANTLR2_JAR} antlr.Tool -o ${CMAKE_CURRENT_BINARY_DIR} ${g}
    DEPENDS ${g} COMMENT "ANTLR 2: generating C++ from ${grammar}" VERBATIM)
  set(${out_var} ${outs} PARENT_SCOPE)
endfunction()

# newmat: include as <newmat/...>; never put /usr/include/newmat on the path (generic config.h inside)
find_path(NEWMAT_INCLUDE_DIR newmat/newmatap.h)
find_library(NEWMAT_LIBRARY NAMES newmat)
if(NOT NEWMAT_INCLUDE_DIR OR NOT NEWMAT_LIBRARY)
  message(FATAL_ERROR "newmat not found (run scripts/install-deps)")
endif()
add_library(deps::newmat INTERFACE IMPORTED GLOBAL)
target_include_directories(deps::newmat SYSTEM INTERFACE ${NEWMAT_INCLUDE_DIR})
target_link_libraries(deps::newmat INTERFACE ${NEWMAT_LIBRARY})

# Boost.Any (header-only)
find_package(Boost 1.74 REQUIRED)
add_library(deps::boost INTERFACE IMPORTED GLOBAL)
target_link_libraries(deps::boost INTERFACE Boost::headers)

# Reference BLAS; LAPACK only as a test oracle
set(BLA_VENDOR Generic)
find_package(BLAS REQUIRED)
find_package(LAPACK REQUIRED)
add_library(deps::blas INTERFACE IMPORTED GLOBAL)
target_link_libraries(deps::blas INTERFACE BLAS::BLAS)
add_library(deps::lapack INTERFACE IMPORTED GLOBAL)
target_link_libraries(deps::lapack INTERFACE LAPACK::LAPACK BLAS::BLAS)

# SUNDIALS 6 (KINSOL, IDA) and Ipopt 3.11: plug-ins only
set(KUTA_HAVE_SUNDIALS OFF)
find_path(SUNDIALS_INCLUDE_DIR sundials/sundials_context.h)
set(_sun_libs)
set(_sun_ok ${SUNDIALS_INCLUDE_DIR})
foreach(c kinsol ida nvecserial sunlinsoldense sunmatrixdense)
  find_library(SUNDIALS_${c}_LIBRARY NAMES sundials_${c})
  if(NOT SUNDIALS_${c}_LIBRARY)
    set(_sun_ok OFF)
  endif()
  list(APPEND _sun_libs ${SUNDIALS_${c}_LIBRARY})
endforeach()
if(_sun_ok)
  add_library(deps::sundials INTERFACE IMPORTED GLOBAL)
  target_include_directories(deps::sundials SYSTEM INTERFACE ${SUNDIALS_INCLUDE_DIR})
  target_link_libraries(deps::sundials INTERFACE ${_sun_libs} m)
  set(KUTA_HAVE_SUNDIALS ON)
else()
  message(FATAL_ERROR "SUNDIALS 6 (KINSOL, IDA) not found: the sundials and dasslc plug-ins need it "
                      "(apt-get install libsundials-dev, or run scripts/install-deps)")
endif()

set(KUTA_HAVE_IPOPT OFF)
pkg_check_modules(IPOPT QUIET IMPORTED_TARGET ipopt)
if(IPOPT_FOUND)
  add_library(deps::ipopt INTERFACE IMPORTED GLOBAL)
  target_link_libraries(deps::ipopt INTERFACE PkgConfig::IPOPT)
  set(KUTA_HAVE_IPOPT ON)
else()
  message(FATAL_ERROR "Ipopt 3.11 not found: the ipopt_kuta plug-in needs it "
                      "(apt-get install coinor-libipopt-dev, or run scripts/install-deps)")
endif()

# GoogleTest and Google Benchmark
find_package(GTest REQUIRED)
add_library(deps::gtest INTERFACE IMPORTED GLOBAL)
target_link_libraries(deps::gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_library(deps::benchmark INTERFACE IMPORTED GLOBAL)
  target_link_libraries(deps::benchmark INTERFACE benchmark::benchmark)
endif()
