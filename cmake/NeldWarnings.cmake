# Warnings for the project's own targets; errors too, so that none creeps in.
add_library(neld_warnings INTERFACE)
target_compile_options(neld_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wcast-align
    -Wnull-dereference -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)

# Adds the given subfolders of the current folder that have a CMakeLists.txt. The glob is
# checked at every build, so a folder that gains its CMakeLists.txt is picked up without a
# manual reconfigure.
macro(neld_add_present_subdirectories)
    file(GLOB _present RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
    foreach(_dir ${ARGN})
        if("${_dir}/CMakeLists.txt" IN_LIST _present)
            add_subdirectory(${_dir})
        endif()
    endforeach()
endmacro()
