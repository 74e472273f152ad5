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

# quorvel_precompile(<target> [more headers...]): the application's precompiled headers, plus more.
# In unity builds only for targets with sources compiled on their own (QuorvelUnityAlone.cmake):
# a group of sources parses the headers once anyway, and loading the precompiled state costs about
# what it saves there, but a source on its own would parse them all again.
function(quorvel_precompile target)
    string(TOUPPER ${target} upper)
    if(NOT CMAKE_UNITY_BUILD OR QUORVEL_UNITY_ALONE_${upper})
        target_precompile_headers(${target} PRIVATE ${QUORVEL_APP_PRECOMPILED_HEADERS} ${ARGN})
    endif()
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
