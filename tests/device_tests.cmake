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
                 ${CMAKE_BINARY_DIR}/bin32 ${CMAKE_SOURCE_DIR}/.cache/ffmpeg/win32-ia32/ffmpeg.exe
                 --yuv nv12)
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

# The device's property page on the screen: a program that shows it, and the
# script that photographs it from the X server and opens it from ffmpeg.
add_executable(device_page_show ${CMAKE_CURRENT_SOURCE_DIR}/device/page_show_main.cpp)
target_link_libraries(device_page_show PRIVATE qvtestsupport)
target_link_options(device_page_show PRIVATE -municode)
add_dependencies(device_page_show QVScreenCapture)
if(NOT QV_PRIMARY_BUILD_DIR)
    add_test(NAME device_page_screen COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/device_page_screen_test.py
             ${CMAKE_BINARY_DIR}/bin ${QV_WINDOWS_FFMPEG} ${CMAKE_BINARY_DIR}/artifacts)
    set_tests_properties(device_page_screen PROPERTIES
        FIXTURES_REQUIRED wine_env
        RESOURCE_LOCK display
        TIMEOUT 600
        SKIP_RETURN_CODE 77
        ENVIRONMENT "QV_TESTENV=${QV_TESTENV};QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    # The same for 32-bit clients: the 32-bit module's page, from the 32-bit ffmpeg.
    if(NOT DEFINED QV_BUILD_32BIT OR QV_BUILD_32BIT)
        add_test(NAME device_page_screen_x86 COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/device_page_screen_test.py
                 ${CMAKE_BINARY_DIR}/bin32 ${CMAKE_SOURCE_DIR}/.cache/ffmpeg/win32-ia32/ffmpeg.exe
                 ${CMAKE_BINARY_DIR}/artifacts/x86)
        set_tests_properties(device_page_screen_x86 PROPERTIES
            FIXTURES_REQUIRED wine_env
            RESOURCE_LOCK display
            TIMEOUT 600
            SKIP_RETURN_CODE 77
            ENVIRONMENT "QV_TESTENV=${QV_TESTENV};QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_WINE=/usr/lib/wine/wine")
    endif()
endif()
