# The 32-bit build beside a 64-bit one: this source tree configured again with the
# i686 toolchain in <build>/x86, its programs in <build>/bin32, and its tests (named
# *_x86) in this build's CTest run, sharing its test environment. One CMake project
# has one compiler, hence a second project rather than more targets here.
option(QV_BUILD_32BIT "Also build the 32-bit module, tools and tests into bin32/" ON)
if(NOT QV_BUILD_32BIT)
    return()
endif()
find_program(QV_I686_CXX i686-w64-mingw32-g++-posix)
if(NOT QV_I686_CXX)
    message(WARNING "i686-w64-mingw32-g++-posix not found (scripts/setup installs it): no 32-bit build")
    return()
endif()

include(ExternalProject)
ExternalProject_Add(qvbuild32
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/x86
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DQV_PRIMARY_BUILD_DIR=${CMAKE_BINARY_DIR}
               -DQV_BUILD_TESTS=${QV_BUILD_TESTS}
    INSTALL_COMMAND ""
    # The sub-build tracks its own sources; it must be asked every time.
    BUILD_ALWAYS ON)

if(QV_BUILD_TESTS)
    # CTest reads the 32-bit build's tests through this build's test file.
    file(WRITE ${CMAKE_BINARY_DIR}/x86_tests.cmake "subdirs(\"${CMAKE_BINARY_DIR}/x86\")\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_BINARY_DIR}/x86_tests.cmake)
endif()
