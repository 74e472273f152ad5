# What keeps the build fast (CI may have two cores): a faster linker where one is installed,
# precompiled headers for what nearly every source includes, and, in the `ci` preset, unity builds
# (several sources of a target compiled as one, which saves about two thirds of the compile time)
# with lighter debug info.

include(CheckLinkerFlag)
if(NOT WIN32)
    check_linker_flag(CXX "-fuse-ld=lld" QUORVEL_HAVE_LLD)
    if(QUORVEL_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# Headers nearly every source of the application and its tests includes, parsed once per target.
set(QUORVEL_APP_PRECOMPILED_HEADERS
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QList> <QtCore/QHash> <QtCore/QDateTime>
    <QtCore/QPointer> <QtCore/QTimer> <QtGui/QPainter> <QtGui/QFont> <QtWidgets/QWidget> <QtWidgets/QLabel>
    <QtWidgets/QBoxLayout> <QtWidgets/QDialog> <functional> <memory> <optional> <vector> <qcoro/qcorotask.h>
    ${PROJECT_SOURCE_DIR}/app/core/utils/json.h)

# quorvel_precompile_headers(<target> headers...): precompiled headers for a target. In unity builds
# only for targets with sources compiled on their own (QuorvelUnityAlone.cmake): a group of sources
# parses the headers once anyway, and loading the precompiled state costs about what it saves there,
# but a source on its own would parse them all again. Elsewhere a unity build writes the list to
# include-check/<target>.hxx, so that scripts/check-includes.sh can compile each source on its own as
# the other presets do, with what they force-include.
function(quorvel_precompile_headers target)
    string(TOUPPER ${target} upper)
    if(NOT CMAKE_UNITY_BUILD OR QUORVEL_UNITY_ALONE_${upper})
        target_precompile_headers(${target} PRIVATE ${ARGN})
        return()
    endif()
    set(content "")
    foreach(header ${ARGN})
        if(header MATCHES "^<")
            string(APPEND content "#include ${header}\n")
        else()
            string(APPEND content "#include \"${header}\"\n")
        endif()
    endforeach()
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/include-check/${target}.hxx CONTENT "${content}" @ONLY)
endfunction()

# quorvel_precompile(<target> [more headers...]): the application's precompiled headers, plus more.
function(quorvel_precompile target)
    quorvel_precompile_headers(${target} ${QUORVEL_APP_PRECOMPILED_HEADERS} ${ARGN})
endfunction()

# Builds the sources listed for a target in QuorvelUnityAlone.cmake on their own in unity builds.
include(${CMAKE_CURRENT_LIST_DIR}/QuorvelUnityAlone.cmake)
function(quorvel_unity_alone target)
    string(TOUPPER ${target} upper)
    set(files ${QUORVEL_UNITY_ALONE_${upper}})
    if(TARGET ${target} AND files)
        list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/)
        set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()
