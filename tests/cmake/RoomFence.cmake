# The store's rooms keep to their own internals, and the protocol stays
# below the rooms that link OpenCV. Run as a test:
#   cmake -D BUILD_DIR=<build> -D PROTOCOL_TESTS=<protocol_tests> -P RoomFence.cmake
# 1. A file of the thumbnails room that includes its own detail/ compiles.
# 2. The same file including the storage room's detail/ does not, and the
#    compiler says the header is not found (not some other error).
# 3. protocol_tests has no OpenCV library among what it needs.

function(build target result output)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result} ${code} PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

build(room_fence_own code out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "a room's own internals did not compile:\n${out}")
endif()
message(STATUS "a room's own detail/ compiles")

build(room_fence_other code out)
if(code EQUAL 0)
    message(FATAL_ERROR "a room reached another room's detail/ and compiled")
endif()
if(NOT out MATCHES "store/detail/UploadClaims\\.h: No such file or directory")
    message(FATAL_ERROR "the probe failed for another reason than the fence:\n${out}")
endif()
message(STATUS "another room's detail/ is out of reach: store/detail/UploadClaims.h not found")

find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${PROTOCOL_TESTS} RESULT_VARIABLE code OUTPUT_VARIABLE dynamic)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "readelf could not read ${PROTOCOL_TESTS}")
endif()
if(dynamic MATCHES "libopencv")
    message(FATAL_ERROR "protocol_tests links OpenCV:\n${dynamic}")
endif()
message(STATUS "protocol_tests needs no OpenCV library")
