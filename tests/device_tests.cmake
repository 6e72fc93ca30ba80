# Included by tests/CMakeLists.txt: what the capture device's tests need beyond the
# defaults. The ffmpeg test runs Windows ffmpeg under Wine as the client, on a
# display big enough for 1920x1080, and checks its files with Debian's ffprobe.
if(TARGET device_tool_test)
    add_dependencies(device_tool_test qvdevice)
endif()

add_executable(device_pattern ${CMAKE_CURRENT_SOURCE_DIR}/device/pattern_main.cpp)
target_link_libraries(device_pattern PRIVATE qvtestsupport)
target_link_options(device_pattern PRIVATE -municode)

if(NOT QV_PRIMARY_BUILD_DIR)
    add_test(NAME device_ffmpeg_hd COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/device_ffmpeg_test.py
             ${CMAKE_BINARY_DIR}/bin ${QV_WINDOWS_FFMPEG})
    set_tests_properties(device_ffmpeg_hd PROPERTIES
        FIXTURES_REQUIRED wine_env_hd
        RESOURCE_LOCK display
        TIMEOUT 900
        SKIP_RETURN_CODE 77
        ENVIRONMENT "QV_TESTENV=${QV_TESTENV}-hd;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    # Devices added by name, recorded at once, and saved state through ffmpeg.
    add_test(NAME device_ffmpeg_devices COMMAND python3
             ${CMAKE_CURRENT_SOURCE_DIR}/device_ffmpeg_devices_test.py ${CMAKE_BINARY_DIR}/bin ${QV_WINDOWS_FFMPEG})
    set_tests_properties(device_ffmpeg_devices PROPERTIES
        FIXTURES_REQUIRED wine_env_hd
        RESOURCE_LOCK display
        TIMEOUT 600
        SKIP_RETURN_CODE 77
        ENVIRONMENT "QV_TESTENV=${QV_TESTENV}-hd;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    # The same client test for 32-bit clients: the 32-bit ffmpeg against the 32-bit
    # module, registered in its own registry view, under 32-bit Wine.
    if(NOT DEFINED QV_BUILD_32BIT OR QV_BUILD_32BIT)  # the option defaults to ON
        add_test(NAME device_ffmpeg_hd_x86 COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/device_ffmpeg_test.py
                 ${CMAKE_BINARY_DIR}/bin32 ${CMAKE_SOURCE_DIR}/.cache/ffmpeg/win32-ia32/ffmpeg.exe)
        set_tests_properties(device_ffmpeg_hd_x86 PROPERTIES
            FIXTURES_REQUIRED wine_env_hd
            RESOURCE_LOCK display
            TIMEOUT 900
            SKIP_RETURN_CODE 77
            ENVIRONMENT "QV_TESTENV=${QV_TESTENV}-hd;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_WINE=/usr/lib/wine/wine")
        add_test(NAME device_ffmpeg_devices_x86 COMMAND python3
                 ${CMAKE_CURRENT_SOURCE_DIR}/device_ffmpeg_devices_test.py ${CMAKE_BINARY_DIR}/bin32
                 ${CMAKE_SOURCE_DIR}/.cache/ffmpeg/win32-ia32/ffmpeg.exe)
        set_tests_properties(device_ffmpeg_devices_x86 PROPERTIES
            FIXTURES_REQUIRED wine_env_hd
            RESOURCE_LOCK display
            TIMEOUT 600
            SKIP_RETURN_CODE 77
            ENVIRONMENT "QV_TESTENV=${QV_TESTENV}-hd;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_WINE=/usr/lib/wine/wine")
    endif()
endif()
