# The module, built as the package trelvane whose __init__ is the extension
# itself: a package can carry its type stub and the py.typed marker, which
# type checkers look for only in a package. The build folder holds the same
# layout as the wheel, so that tests import either alike.

python_add_library(trelvane MODULE WITH_SOABI USE_SABI ${SKBUILD_SABI_VERSION}
                   extension/main.cpp extension/cxx_abi.cpp)
set_target_properties(trelvane PROPERTIES
                      OUTPUT_NAME __init__
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/trelvane)
target_link_libraries(trelvane PRIVATE trelvane_core)
# Hidden visibility is not enough: templates that the standard headers mark
# as default visibility would still be exported.
target_link_options(trelvane PRIVATE
                    -Wl,--version-script=${PROJECT_SOURCE_DIR}/extension/exports.map)
set_property(TARGET trelvane APPEND PROPERTY LINK_DEPENDS
             ${PROJECT_SOURCE_DIR}/extension/exports.map)
# The module links the C library and the compiler's builtins (128-bit
# division) and nothing else, so that it loads where no C++ runtime library is
# installed. The compiler names the builtins it links into a program:
# libgcc.a for GCC, compiler-rt's for clang told to use it (the musl toolchain).
target_compile_options(trelvane PRIVATE ${NO_CXX_RUNTIME_OPTIONS})
separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${compiler_flags} -print-libgcc-file-name
                OUTPUT_VARIABLE compiler_builtins OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
target_link_options(trelvane PRIVATE -nodefaultlibs)
target_link_libraries(trelvane PRIVATE c ${compiler_builtins})

configure_file(extension/trelvane.pyi ${CMAKE_BINARY_DIR}/trelvane/__init__.pyi COPYONLY)
configure_file(extension/py.typed ${CMAKE_BINARY_DIR}/trelvane/py.typed COPYONLY)

install(TARGETS trelvane DESTINATION trelvane)
install(FILES extension/trelvane.pyi DESTINATION trelvane RENAME __init__.pyi)
install(FILES extension/py.typed DESTINATION trelvane)
