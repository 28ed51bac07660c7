# Cross-building the firmware: freestanding big-endian MIPS32 objects, compiled with the
# toolchain named by QUENDAL_CROSS_PREFIX. Every object is collected so that the firmware
# can be combined into one relocatable object, which the packer links with a payload.

find_program(QUENDAL_CROSS_CXX "${QUENDAL_CROSS_PREFIX}g++")
find_program(QUENDAL_CROSS_LD "${QUENDAL_CROSS_PREFIX}ld")
find_program(QUENDAL_CROSS_OBJCOPY "${QUENDAL_CROSS_PREFIX}objcopy")
find_program(QUENDAL_CROSS_NM "${QUENDAL_CROSS_PREFIX}nm")
foreach(tool QUENDAL_CROSS_CXX QUENDAL_CROSS_LD QUENDAL_CROSS_OBJCOPY QUENDAL_CROSS_NM)
  if(NOT ${tool})
    message(FATAL_ERROR "Cross toolchain '${QUENDAL_CROSS_PREFIX}' not found on PATH "
                        "(${tool}); run scripts/install-deps or set QUENDAL_CROSS_PREFIX")
  endif()
endforeach()

set(QUENDAL_FIRMWARE_FLAGS
  -EB -march=mips32 -mabi=32 -mno-abicalls -fno-pic -G0
  -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-tree-loop-distribute-patterns
  # Each text keeps its own word-aligned place: no merging of equal or tail strings.
  -fno-merge-constants
  # A switch becomes compares, not a jump table: the image holds no read-only data but
  # its texts.
  -fno-jump-tables
  -O2 -g -std=c++20 -Wall -Wextra -Werror
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
  -I${CMAKE_SOURCE_DIR}
  # Headers that the build generates (the build's version).
  -I${CMAKE_BINARY_DIR})

# quendal_firmware_objects(TARGET name SOURCES a.cpp b.S ...): cross-compiles each source
# into ${CMAKE_CURRENT_BINARY_DIR}/<source>.o under the custom target `name`, and records
# the objects for the firmware link. This call's objects are returned in QUENDAL_OBJECTS.
function(quendal_firmware_objects)
  cmake_parse_arguments(ARG "" "TARGET" "SOURCES" ${ARGN})
  set(objects "")
  foreach(source IN LISTS ARG_SOURCES)
    set(input "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${source}.o")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${QUENDAL_CROSS_CXX}" ${QUENDAL_FIRMWARE_FLAGS} -MD -MF "${output}.d"
              -c "${input}" -o "${output}"
      DEPENDS "${input}"
      DEPFILE "${output}.d"
      COMMENT "Cross-compiling ${source}"
      VERBATIM)
    list(APPEND objects "${output}")
  endforeach()
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${objects})
  set(QUENDAL_OBJECTS "${objects}" PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY QUENDAL_FIRMWARE_OBJECTS ${objects})
endfunction()

# quendal_firmware_link(OUTPUT file OBJECTS ... ARGS ...): links cross objects with the
# cross linker (undefined symbols are errors: the firmware links no library).
function(quendal_firmware_link)
  cmake_parse_arguments(ARG "" "OUTPUT;TARGET" "OBJECTS;ARGS;DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${QUENDAL_CROSS_LD}" -EB -nostdlib ${ARG_ARGS} ${ARG_OBJECTS} -o "${ARG_OUTPUT}"
    DEPENDS ${ARG_OBJECTS} ${ARG_DEPENDS}
    COMMENT "Linking ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS "${ARG_OUTPUT}")
  if(ARG_DEPENDS)
    add_dependencies(${ARG_TARGET} ${ARG_DEPENDS})
  endif()
endfunction()
