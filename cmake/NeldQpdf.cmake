# neld_qpdf: qpdf as the project's targets use it. Everything that includes qpdf's headers
# links this rather than qpdf itself, so that the definitions those headers need come along.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NELD_QPDF REQUIRED IMPORTED_TARGET libqpdf)
add_library(neld_qpdf INTERFACE)
target_link_libraries(neld_qpdf INTERFACE PkgConfig::NELD_QPDF)
target_compile_definitions(neld_qpdf INTERFACE POINTERHOLDER_TRANSITION=4)
# clang cannot read qpdf's headers in C++20 over gcc's standard library without this.
target_compile_options(neld_qpdf INTERFACE
    "$<$<COMPILE_LANG_AND_ID:CXX,Clang>:SHELL:-include ${PROJECT_SOURCE_DIR}/host/pdf/qpdf_clang_compat.h>")
