# Warnings and sanitizer switches shared by every target of the project.
add_library(quorvel_warnings INTERFACE)
target_compile_options(quorvel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A test fixture in an unnamed namespace is fine in its own source; included into a unity
    # source, GCC takes the source for a header and warns about every test of the fixture.
    target_compile_options(quorvel_warnings INTERFACE -Wno-subobject-linkage)
endif()

option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVEL_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(QUORVEL_SANITIZE AND QUORVEL_SANITIZE_THREAD)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: turn one of them off")
endif()
if(QUORVEL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(QUORVEL_SANITIZE_THREAD)
    # GCC warns that ThreadSanitizer does not see atomic_thread_fence, which Boost.Asio's fenced
    # blocks use: unseen ordering can only add reports, never hide one.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
    add_link_options(-fsanitize=thread)
endif()
