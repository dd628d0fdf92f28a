# Fails when a C++ file of the project differs from what clang-format makes of
# it with the project's .clang-format. Run with cmake -P; SOURCE_DIR is the
# project's root and CLANG_FORMAT the program.
cmake_minimum_required(VERSION 3.25)

set(files)
foreach(folder split cli app bench tests fuzz)
  file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  list(APPEND files ${found})
endforeach()
execute_process(
  COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${files}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE result
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "not formatted as .clang-format says (clang-format -i FILE mends it):\n${output}")
endif()
