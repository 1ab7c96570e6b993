# Checks the layering of a package's chapters: a file of a chapter includes
# no header of a later chapter (CHAPTERS lists them lowest first), and the
# package's own top-level files include only the lowest chapter. Tests
# (*_test.cpp, *_test.h) and fuzz targets may include any chapter: they link
# the whole library.
#
#   cmake -DDIR=<package folder> -DPREFIX=<include path of the folder, e.g. velk/ui>
#         -DCHAPTERS=<a,b,c> [-DEXCEPTIONS=<file>] -P CheckChapters.cmake
#
# EXCEPTIONS names a file of allowed includes, one per line:
#   <file relative to DIR> -> <header relative to DIR>: <why it is needed>
# Blank lines and lines starting with # are skipped. An exception without a
# reason, or one that no longer matches an include, is itself an error, so
# the list only ever shrinks to what is true.

cmake_minimum_required(VERSION 3.25)

foreach(v DIR PREFIX CHAPTERS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "CheckChapters: pass -D${v}=...")
  endif()
endforeach()

string(REPLACE "," ";" CHAPTERS "${CHAPTERS}")

set(allowed "")
if(DEFINED EXCEPTIONS AND EXISTS ${EXCEPTIONS})
  file(STRINGS ${EXCEPTIONS} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([^ ]+) -> ([^:]+): *(.+)$")
      message(SEND_ERROR "${EXCEPTIONS}: \"${line}\" is not \"<file> -> <header>: <reason>\"")
      continue()
    endif()
    list(APPEND allowed "${CMAKE_MATCH_1} -> ${CMAKE_MATCH_2}")
  endforeach()
endif()

# The rank of each chapter: its place in CHAPTERS. Top-level files rank
# below every chapter except the lowest.
set(rank 0)
foreach(ch IN LISTS CHAPTERS)
  set(rank_${ch} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()
list(GET CHAPTERS 0 lowest)

set(used "")
set(faults 0)
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*.h ${DIR}/*.cpp ${DIR}/*.inc)
foreach(f IN LISTS files)
  if(f MATCHES "(_test\\.(cpp|h)|_fuzz\\.cpp)$")
    continue()
  endif()
  # The file's chapter; files deeper than one folder (sub-packages such as
  # test helpers) are not the package's own and are skipped.
  if(f MATCHES "^([^/]+)/([^/]+)$")
    set(from ${CMAKE_MATCH_1})
    if(NOT DEFINED rank_${from})
      continue()
    endif()
    set(from_rank ${rank_${from}})
  elseif(f MATCHES "/")
    continue()
  else()
    set(from "")
    set(from_rank ${rank_${lowest}})
  endif()
  file(STRINGS ${DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"${PREFIX}/")
  foreach(inc IN LISTS includes)
    if(NOT inc MATCHES "\"${PREFIX}/([^/\"]+)/([^\"]+)\"")
      continue()
    endif()
    set(to ${CMAKE_MATCH_1})
    set(header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
    if(NOT DEFINED rank_${to} OR NOT rank_${to} GREATER from_rank)
      continue()
    endif()
    if("${f} -> ${header}" IN_LIST allowed)
      list(APPEND used "${f} -> ${header}")
      continue()
    endif()
    if(from STREQUAL "")
      set(what "the package's top-level file")
    else()
      set(what "chapter ${from}")
    endif()
    message(SEND_ERROR "${PREFIX}/${f}: ${what} includes ${PREFIX}/${header} of the later chapter ${to}; "
      "move what it needs to a lower chapter (or call it through a hook declared there), "
      "or, if truly needed, add \"${f} -> ${header}: <reason>\" to the exceptions")
    math(EXPR faults "${faults} + 1")
  endforeach()
endforeach()

foreach(a IN LISTS allowed)
  if(NOT a IN_LIST used)
    message(SEND_ERROR "${EXCEPTIONS}: the exception \"${a}\" matches no include any more; remove it")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${PREFIX}: ${faults} layering fault(s); chapters, lowest first: ${CHAPTERS}")
endif()
list(LENGTH files n)
message(STATUS "${PREFIX}: ${n} files keep the chapter order ${CHAPTERS}")
