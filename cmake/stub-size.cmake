# Prints a stub image's size after every link, and fails the build above its hard limit.
# The package format no longer bounds the image (the front may grow to 16 MiB); the limits are
# budgets that keep it lean: the Linux stub 73,728 bytes hard with a goal of 64 KiB (every byte
# over the goal is printed), each Windows stub 40,960 hard. NAME, LIMIT and GOAL name the image
# and its budget (the Linux stub's by default).
file(SIZE "${FILE}" size)
if(NOT NAME)
  set(NAME ovse-stub)
endif()
if(NOT LIMIT)
  set(LIMIT 73728)
endif()
if(NOT GOAL)
  set(GOAL 65536)
endif()
math(EXPR left "${LIMIT} - ${size}")
set(over "")
if(size GREATER GOAL)
  math(EXPR past "${size} - ${GOAL}")
  set(over "; ${past} bytes over the goal")
endif()
message(STATUS "${NAME}: ${size} bytes (hard limit ${LIMIT}: ${left} bytes left; goal ${GOAL}${over})")
if(size GREATER LIMIT)
  message(FATAL_ERROR "${NAME} is ${size} bytes, over the hard limit of ${LIMIT}")
endif()
