# Included by tests/CMakeLists.txt: the frame ring's other process (ring_probe.exe,
# built for both bitnesses, so one bitness reads what the other wrote) and the
# hostile header table the probe and the tests share.
add_executable(ring_probe ${CMAKE_CURRENT_SOURCE_DIR}/ring/ring_probe_main.cpp
                          ${CMAKE_CURRENT_SOURCE_DIR}/ring/hostile_headers.cpp)
target_include_directories(ring_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ring)
target_link_libraries(ring_probe PRIVATE qvcore)
target_link_options(ring_probe PRIVATE -municode)

foreach(name ring_layout_test ring_process_test ring_writer_reader_test)
    if(TARGET ${name})
        target_sources(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ring/hostile_headers.cpp)
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ring)
        add_dependencies(${name} ring_probe)
    endif()
endforeach()
