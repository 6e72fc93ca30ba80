# Included by tests/CMakeLists.txt: the camera source's tests compile with its
# room's definitions (QV_MF_DEFINITIONS), share tests/mfsource/, and call Media
# Foundation (mfplat, mfreadwrite: Wine's source reader) directly.
file(GLOB QV_MFSOURCE_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mfsource/*.cpp)
add_library(qvmftestsupport STATIC ${QV_MFSOURCE_TEST_SUPPORT})
target_compile_definitions(qvmftestsupport PUBLIC ${QV_MF_DEFINITIONS})
target_include_directories(qvmftestsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/mfsource)
target_link_libraries(qvmftestsupport PUBLIC qvtestsupport mfplat mfreadwrite)
foreach(source ${QV_TESTS})
    get_filename_component(name ${source} NAME_WE)
    if(name MATCHES "^mfsource_" AND TARGET ${name})
        target_link_libraries(${name} PRIVATE qvmftestsupport)
    endif()
endforeach()
if(TARGET mfsource_qvcamera_test)
    add_dependencies(mfsource_qvcamera_test qvcamera)
endif()
