# Builds for musl with clang, libc++'s headers and compiler-rt's builtins, on
# a Debian host with the packages musl-dev, clang-14, libc++-14-dev and
# libclang-rt-14-dev installed:
#   cmake -S . -B build/musl -DCMAKE_TOOLCHAIN_FILE=cmake/musl.toolchain.cmake \
#         -DPython_EXECUTABLE=<a CPython built for musl>
# Nothing links libc++ itself: the module takes only what its headers compile
# inline.
#
# The compiler sees a system root of its own, staged in the build folder:
# musl's headers and start files, and of the host's /usr/include only the
# kernel's headers, as a musl system's kernel-headers package has them, so
# that no glibc header can slip into the build.

set(musl_triple x86_64-linux-musl)
set(CMAKE_CXX_COMPILER clang++-14)

if(NOT TRELVANE_MUSL_SYSROOT)
  set(TRELVANE_MUSL_SYSROOT ${CMAKE_BINARY_DIR}/musl-sysroot)
  set(host_headers /usr/include)
  set(links
      usr/include/linux=${host_headers}/linux
      usr/include/asm-generic=${host_headers}/asm-generic
      usr/include/asm=${host_headers}/x86_64-linux-gnu/asm)
  foreach(musl_root IN ITEMS include lib)
    file(GLOB entries RELATIVE /usr/${musl_root}/${musl_triple}
         /usr/${musl_root}/${musl_triple}/*)
    foreach(entry IN LISTS entries)
      list(APPEND links usr/${musl_root}/${entry}=/usr/${musl_root}/${musl_triple}/${entry})
    endforeach()
  endforeach()
  foreach(link IN LISTS links)
    string(REPLACE "=" ";" link "${link}")
    list(GET link 0 name)
    list(GET link 1 target)
    if(NOT EXISTS ${target})
      message(FATAL_ERROR "musl toolchain: ${target} is missing")
    endif()
    get_filename_component(folder ${TRELVANE_MUSL_SYSROOT}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${target} ${TRELVANE_MUSL_SYSROOT}/${name} SYMBOLIC)
  endforeach()
endif()
# The inner projects of CMake's compiler checks reuse this system root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRELVANE_MUSL_SYSROOT)

# _LIBCPP_HAS_MUSL_LIBC: Debian's libc++ headers were configured for glibc.
set(CMAKE_CXX_FLAGS_INIT "--target=${musl_triple} --sysroot=${TRELVANE_MUSL_SYSROOT} \
-stdlib=libc++ -D_LIBCPP_HAS_MUSL_LIBC -fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-rtlib=compiler-rt -unwindlib=none -nostdlib++")
# A library needs none of the start files: the loader runs its initialisers
# from .init_array, and compiler-rt's crtbegin would only add weak references
# to a frame registry that musl does not have. Its builtins library is the
# one the compiler names for a program.
foreach(kind IN ITEMS SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-nostdlib++ -nostartfiles")
endforeach()
# No GoogleTest for musl: it needs the C++ runtime library.
set(TRELVANE_NO_CXX_RUNTIME ON)
# The interpreter must be one built for musl too (CMakeLists.txt checks).
set(TRELVANE_MUSL ON)
