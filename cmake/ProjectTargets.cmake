# Helpers shared by every folder: warning flags of project code, test and benchmark registration.
include_guard(GLOBAL)

# Project code compiles with -Wall -Wextra, and with -Werror when KUTA_WERROR is on.
function(kuta_project_target tgt)
  target_compile_options(${tgt} PRIVATE -Wall -Wextra)
  if(KUTA_WERROR)
    target_compile_options(${tgt} PRIVATE -Werror)
  endif()
endfunction()

# kuta_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>])
# Builds one GoogleTest executable and registers it with CTest.  The test runs in its own
# folder under the build tree with HOME pointing at an existing scratch folder.
function(kuta_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} deps::gtest)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    KUTA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    KUTA_BUILD_DIR="${PROJECT_BINARY_DIR}")
  kuta_project_target(${T_NAME})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.work)
  file(MAKE_DIRECTORY ${work}/home)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${work})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "HOME=${work}/home;${T_ENV}")
endfunction()

# kuta_add_benchmark(NAME <name> SOURCES <files...> [LIBS <targets...>])
# A Google Benchmark executable, built only through the `bench` target.
function(kuta_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} deps::benchmark)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${B_NAME} PRIVATE -O2)
  kuta_project_target(${B_NAME})
  add_dependencies(bench ${B_NAME})
endfunction()
