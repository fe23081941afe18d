# Prints a stub image's size after every link, and fails the build above the hard limit:
# the package format keeps stubSize below 65,536 bytes, configuration block (≤ 1,500) included.
# NAME and GOAL name the image and its size goal (the Linux stub's by default).
file(SIZE "${FILE}" size)
set(limit 64036)
if(NOT NAME)
  set(NAME ovse-stub)
endif()
if(NOT GOAL)
  set(GOAL 49152)
endif()
math(EXPR left "${limit} - ${size}")
message(STATUS "${NAME}: ${size} bytes (hard limit ${limit}: ${left} bytes left; goal ${GOAL})")
if(size GREATER limit)
  message(FATAL_ERROR "${NAME} is ${size} bytes, over the hard limit of ${limit}")
endif()
