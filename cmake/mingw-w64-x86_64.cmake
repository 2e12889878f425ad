# Cross-compiling for 64-bit Windows with Debian's mingw-w64, its posix-thread
# compilers (std::thread and std::mutex need them). Used by
# scripts/build-windows.sh:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<the built libraries' prefix> ...
# Libraries, headers and CMake packages are looked for only in mingw-w64's
# own folder and in CMAKE_PREFIX_PATH, never among the Linux ones; programs
# (moc, uic, rcc, pkg-config) are the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVI_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${TOVI_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TOVI_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TOVI_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVI_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests (CTest) and other built programs run under wine. WINEPATH (set by
# whoever runs them) names the folders of the DLLs they need.
find_program(TOVI_WINE NAMES wine)
if(TOVI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVI_WINE})
endif()

# pkg-config finds only the Windows libraries' .pc files, also when CMake
# runs again by itself, without the environment it was first started in.
foreach(dir IN LISTS CMAKE_PREFIX_PATH)
  if(EXISTS "${dir}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_LIBDIR} "${dir}/lib/pkgconfig")
    unset(ENV{PKG_CONFIG_PATH})
    break()
  endif()
endforeach()
