# Prints the stub image's size after every link, and fails the build above the hard limit:
# the package format keeps stubSize below 65,536 bytes, configuration block (≤ 1,500) included.
file(SIZE "${FILE}" size)
set(limit 64036)
math(EXPR left "${limit} - ${size}")
message(STATUS "ovse-stub: ${size} bytes (hard limit ${limit}: ${left} bytes left; goal 49152)")
if(size GREATER limit)
  message(FATAL_ERROR "ovse-stub is ${size} bytes, over the hard limit of ${limit}")
endif()
