# Warnings for the project's own targets; errors too, so that none creeps in.
add_library(neld_warnings INTERFACE)
target_compile_options(neld_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wcast-align
    -Wnull-dereference -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)

# Adds the given subfolders of the current folder that have a CMakeLists.txt.
macro(neld_add_present_subdirectories)
    foreach(_dir ${ARGN})
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt")
            add_subdirectory(${_dir})
        endif()
    endforeach()
endmacro()
