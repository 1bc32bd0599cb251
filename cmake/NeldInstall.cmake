# What cmake --install puts in place, under the GNUInstallDirs layout, and what another project
# finds there: the libraries with SONAME versions, the public headers, the neld command and its
# manual page, neld.pc and the CMake package neld (neldConfig.cmake, targets neld::<name>).
#
# A new shared library joins with one entry in NELD_INSTALLED_LIBRARIES below ("target:name",
# exported as neld::name; add -l<output name> to Libs in cmake/neld.pc.in if hosts link it),
# its public include directories given as $<BUILD_INTERFACE:...> in its own CMakeLists.txt,
# and its public headers in NELD_INSTALLED_HOST_HEADERS. Anything else installed with its own
# install() rules (the Python module) gets its run path from neld_install_rpath().
include(CMakePackageConfigHelpers)

# The libraries, in the order a host links them.
set(NELD_INSTALLED_LIBRARIES
    neld:neld     # libneld.so, the filter; hosts load it at run time
    neldhost:host # libneldhost.so, the reference host, which loads the filter
)
if(TARGET neldpdf)
    list(APPEND NELD_INSTALLED_LIBRARIES neldpdf:pdf) # libneldpdf.so, the PDF host over qpdf
endif()

# The headers of the host library a program uses, below include/neld/ as they are below the
# source folder: #include "host/loader/loader.h" with include/neld on the include path.
set(NELD_INSTALLED_HOST_HEADERS
    host/loader/loader.h
    host/platform/memory.h
    host/stream/stream.h
    host/stream/memory_stream.h
    host/stream/io_create.h
    host/image/errors.h
    host/image/prepared_image.h
    host/image/standalone.h
)
if(TARGET neldpdf)
    list(APPEND NELD_INSTALLED_HOST_HEADERS host/pdf/document.h)
endif()

# While the major version is 0 every minor version may change the interface: the SONAME
# carries both (libneld.so.0.1), from 1 on the major version alone.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(NELD_SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
else()
    set(NELD_SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()

set(NELD_FILTER_SONAME "${CMAKE_SHARED_LIBRARY_PREFIX}neld${CMAKE_SHARED_LIBRARY_SUFFIX}.${NELD_SOVERSION}")
set(NELD_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/neld")
set(NELD_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/neld") # the command's own library

# Sets the run path an installed target has in `destination` (relative to the prefix): the
# library folder, found from where the target is, so that the installed tree can move.
function(neld_install_rpath target destination)
    file(RELATIVE_PATH up "${CMAKE_INSTALL_PREFIX}/${destination}"
         "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
    set(path "$ORIGIN")
    if(NOT up STREQUAL "")
        set(path "$ORIGIN/${up}")
    endif()
    set_property(TARGET ${target} PROPERTY INSTALL_RPATH "${path}")
endfunction()

foreach(entry IN LISTS NELD_INSTALLED_LIBRARIES)
    string(REPLACE ":" ";" pair "${entry}")
    list(GET pair 0 target)
    list(GET pair 1 name)
    set_target_properties(${target} PROPERTIES
        VERSION "${PROJECT_VERSION}" SOVERSION "${NELD_SOVERSION}" EXPORT_NAME "${name}")
    neld_install_rpath(${target} "${CMAKE_INSTALL_LIBDIR}")
    target_include_directories(${target} INTERFACE
        "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR};${CMAKE_INSTALL_INCLUDEDIR}/neld>")
    install(TARGETS ${target} EXPORT neldTargets
            LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endforeach()

# The host library's JPEG 2000 half, which it loads from beside itself when it is first needed:
# installed with it, not linked by hosts.
set_target_properties(neldjpeg2000 PROPERTIES VERSION "${PROJECT_VERSION}" SOVERSION "${NELD_SOVERSION}")
install(TARGETS neldjpeg2000 LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")

# The host library loads the filter by its SONAME through its run path: in the build tree the
# filter's folder is on it too.
set_property(TARGET neldhost APPEND PROPERTY BUILD_RPATH "$<TARGET_FILE_DIR:neld>")

# Headers: the C interface, the JasPer interface the filter's JPEG 2000 side calls (a host
# that serves it includes "jasper/jasper.h"), and the host library's.
install(DIRECTORY include/neld DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        FILES_MATCHING PATTERN "*.h")
install(FILES host/jasper/include/jasper/jasper.h
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/neld/jasper")
foreach(header IN LISTS NELD_INSTALLED_HOST_HEADERS)
    get_filename_component(folder "${header}" DIRECTORY)
    install(FILES "${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/neld/${folder}")
endforeach()

# The command: the program in bin/, the commands it loads when one runs in lib/neld/, and its
# manual page.
if(TARGET neld_tool)
    set_property(TARGET neld_tool APPEND PROPERTY BUILD_RPATH "$<TARGET_FILE_DIR:neldcommands>")
    neld_install_rpath(neld_tool "${CMAKE_INSTALL_BINDIR}")
    file(RELATIVE_PATH up "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
         "${CMAKE_INSTALL_PREFIX}/${NELD_PRIVATE_LIBDIR}")
    set_property(TARGET neld_tool APPEND PROPERTY INSTALL_RPATH "$ORIGIN/${up}")
    neld_install_rpath(neldcommands "${NELD_PRIVATE_LIBDIR}")
    neld_install_rpath(nelddecode "${NELD_PRIVATE_LIBDIR}")
    install(TARGETS neld_tool RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    install(TARGETS neldcommands nelddecode LIBRARY DESTINATION "${NELD_PRIVATE_LIBDIR}")
    install(FILES "${PROJECT_BINARY_DIR}/tools/neld/neld.1"
            DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
if(TARGET neld_python)
    neld_install_rpath(neld_python "${NELD_PYTHON_INSTALL_DIR}/neld")
endif()

# The CMake package: find_package(neld) and target_link_libraries(app PRIVATE neld::pdf).
install(EXPORT neldTargets NAMESPACE neld:: FILE neldTargets.cmake
        DESTINATION "${NELD_CMAKE_PACKAGE_DIR}")
configure_package_config_file(cmake/neldConfig.cmake.in
    "${PROJECT_BINARY_DIR}/neldConfig.cmake" INSTALL_DESTINATION "${NELD_CMAKE_PACKAGE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/neldConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/neldConfig.cmake" "${PROJECT_BINARY_DIR}/neldConfigVersion.cmake"
        DESTINATION "${NELD_CMAKE_PACKAGE_DIR}")

# pkg-config: `pkg-config --cflags --libs neld`. Its prefix is found from where the file is, so
# an installed tree can move.
file(RELATIVE_PATH NELD_PC_TO_PREFIX "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
     "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" NELD_PC_TO_PREFIX "${NELD_PC_TO_PREFIX}")
if(TARGET neldpdf)
    set(NELD_PC_LIBS "-lneldpdf -lneldhost")
else()
    set(NELD_PC_LIBS "-lneldhost")
endif()
configure_file(cmake/neld.pc.in "${PROJECT_BINARY_DIR}/neld.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/neld.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
