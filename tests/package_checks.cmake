# Checks of the package as a whole, in the plain flavour: formatting and lint
# of every source, the type stub against the example, the benchmark in its
# tiny mode, and, when the wheel this build made is at hand, the wheel.

file(GLOB_RECURSE cxx_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/extension/*.cpp ${PROJECT_SOURCE_DIR}/extension/*.h
     ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
     ${PROJECT_SOURCE_DIR}/bench/*.c)
# Without clang-format the build and the other tests go on; this test says
# what is missing when it runs.
find_program(CLANG_FORMAT NAMES clang-format-14 clang-format)
if(CLANG_FORMAT)
  add_test(NAME format_cxx COMMAND ${CLANG_FORMAT} --dry-run -Werror ${cxx_sources})
else()
  add_test(NAME format_cxx
           COMMAND sh -c "echo 'no clang-format-14 on PATH: scripts/debian_packages.sh lists it'; exit 1")
endif()

set(python_sources ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/bench
    ${PROJECT_SOURCE_DIR}/examples ${PROJECT_SOURCE_DIR}/extension/trelvane.pyi)
add_test(NAME format_python COMMAND ${python} -m ruff format --check ${python_sources}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME lint_python COMMAND ${python} -m ruff check ${python_sources}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# The example as a user's code, against the stub in the build folder's
# package.
add_test(NAME typing_example
         COMMAND ${python} -m mypy --strict --no-incremental
                 ${PROJECT_SOURCE_DIR}/examples/demo.py
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(typing_example PROPERTIES ENVIRONMENT MYPYPATH=${CMAKE_BINARY_DIR})

add_test(NAME benchmark_tiny COMMAND ${python} ${PROJECT_SOURCE_DIR}/bench/run.py --tiny)
set_tests_properties(benchmark_tiny PROPERTIES ENVIRONMENT PYTHONPATH=${python_path}
                     FIXTURES_REQUIRED module)

set(TRELVANE_WHEEL_DIR "" CACHE PATH "Where the wheel built from this folder lies")
if(TRELVANE_WHEEL_DIR)
  add_test(NAME wheel
           COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/check_wheel.py ${TRELVANE_WHEEL_DIR})
endif()

set_tests_properties(format_cxx format_python lint_python typing_example benchmark_tiny
                     PROPERTIES LABELS checks)
if(TRELVANE_WHEEL_DIR)
  set_tests_properties(wheel PROPERTIES LABELS checks)
endif()
