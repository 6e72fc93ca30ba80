# Included by tests/CMakeLists.txt: what the tools' tests need beyond the defaults.
# recorder_test checks the recorder's parts and the file sink in-process; the
# recording tests drive qvrecord.exe under Wine and check its files on the Linux
# side with ffprobe and ffmpeg.
if(TARGET recorder_test)
    target_link_libraries(recorder_test PRIVATE qvrecordcore qvfilesink)
    add_dependencies(recorder_test qvrecord demoscene)
    target_sources(recorder_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/recorder/push_source.cpp
                                         ${CMAKE_SOURCE_DIR}/tests/recorder/unix_probe.cpp)
    target_include_directories(recorder_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/recorder)
endif()

add_test(NAME recorder_e2e${QV_TEST_SUFFIX} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/recorder_e2e.sh ${QV_BIN_DIR})
set_tests_properties(recorder_e2e${QV_TEST_SUFFIX} PROPERTIES
    FIXTURES_REQUIRED wine_env
    RESOURCE_LOCK display
    TIMEOUT 900
    SKIP_RETURN_CODE 77
    ENVIRONMENT "QV_TESTENV=${QV_TESTENV};QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# The recorder against a kill and a full disk (a tmpfs, so it needs root; that
# part says it is skipped otherwise). What it checks does not differ by bitness.
if(NOT QV_PRIMARY_BUILD_DIR)
    add_test(NAME recorder_faults COMMAND bash ${CMAKE_SOURCE_DIR}/tests/recorder_faults.sh ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(recorder_faults PROPERTIES
        FIXTURES_REQUIRED wine_env
        RESOURCE_LOCK display
        TIMEOUT 300
        SKIP_RETURN_CODE 77
        ENVIRONMENT "QV_TESTENV=${QV_TESTENV};QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endif()

# A stand-in capture module, so that the recorder's host side is tested without
# the real filter (recorder_host_test), and the shared runner of qvrecord.exe.
add_library(fake_capture SHARED ${CMAKE_SOURCE_DIR}/tests/recorder/fake_capture_module.cpp
                                ${CMAKE_SOURCE_DIR}/tests/recorder/push_source.cpp)
set_target_properties(fake_capture PROPERTIES PREFIX "" SUFFIX ".ax")
target_include_directories(fake_capture PRIVATE ${CMAKE_SOURCE_DIR}/tests/recorder ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(fake_capture PRIVATE qvfilesink)
# Exported by plain name in 32-bit too, as hosts look them up (no @N stdcall suffix).
target_link_options(fake_capture PRIVATE -Wl,--kill-at)
if(TARGET recorder_twomon_test)
    add_dependencies(recorder_twomon_test qvdevice)
endif()
foreach(name recorder_host_test recorder_capture_test recorder_twomon_test)
    if(TARGET ${name})
        target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/recorder/run_recorder.cpp)
        target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/recorder)
        target_link_libraries(${name} PRIVATE qvrecordcore)
        add_dependencies(${name} qvrecord fake_capture)
    endif()
endforeach()

# The base-class layer's AVI Mux test writes through the same file sink.
if(TARGET baseclasses_avi_test)
    target_link_libraries(baseclasses_avi_test PRIVATE qvfilesink)
endif()

# qvcamera's commands in-process, against a stand-in for Windows 11's cameras.
if(TARGET qvcamera_test)
    target_link_libraries(qvcamera_test PRIVATE qvcameracore)
endif()

# The built qvcamera.exe of each bitness under Wine: publishing, Ctrl+C, --install.
add_test(NAME qvcamera_e2e${QV_TEST_SUFFIX} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/qvcamera_e2e.sh ${QV_BIN_DIR})
set_tests_properties(qvcamera_e2e${QV_TEST_SUFFIX} PROPERTIES
    FIXTURES_REQUIRED wine_env
    RESOURCE_LOCK display
    TIMEOUT 300
    ENVIRONMENT "QV_TESTENV=${QV_TESTENV};QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# qvdevice's windows left out of captures, in-process.
if(TARGET device_tool_exclusion_test)
    target_link_libraries(device_tool_exclusion_test PRIVATE qvcaptureexclusion)
endif()
