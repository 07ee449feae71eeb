# Sources are picked up by name, ninja style: foo.cc is portable, foo-posix.cc
# and foo-win32.cc are the two sides of a platform interface, foo_test.cc is a
# unit test (foo_test-win32.cc a test of the Windows side only).

# The platform's own files go last: a unity build batches files in list
# order, and windows.h's macros (ReplaceFile, DeleteFile, ...) must not reach a
# portable file batched after it.
function(_vorn_keep_platform out)
  set(portable)
  set(platform)
  foreach(f ${ARGN})
    get_filename_component(name "${f}" NAME_WE)
    if(name MATCHES "-${VORN_OTHER_SUFFIX}$")
      continue()
    elseif(name MATCHES "-${VORN_PLATFORM_SUFFIX}$")
      list(APPEND platform "${f}")
    else()
      list(APPEND portable "${f}")
    endif()
  endforeach()
  set(${out} ${portable} ${platform} PARENT_SCOPE)
endfunction()

function(vorn_collect_sources out root)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${root}/*.cc")
  set(result)
  foreach(f ${all})
    get_filename_component(name "${f}" NAME_WE)
    get_filename_component(dir "${f}" DIRECTORY)
    if(name MATCHES "_test(-(posix|win32))?$" OR name STREQUAL "test_main" OR dir MATCHES "/src/main$")
      continue()
    endif()
    list(APPEND result "${f}")
  endforeach()
  _vorn_keep_platform(result ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vorn_collect_tests out root)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${root}/*_test.cc" "${root}/*_test-posix.cc" "${root}/*_test-win32.cc")
  _vorn_keep_platform(result ${all})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A folder that holds only links to the source folders of `packages`: the
# include path a package library gives its users, so that a package reaches
# no header of one it does not link. An entry "pkg/name.h" links that one
# header of a package alone.
function(vorn_package_view out target)
  set(view "${CMAKE_BINARY_DIR}/package-views/${target}")
  file(MAKE_DIRECTORY "${view}")
  foreach(pkg ${ARGN})
    get_filename_component(parent "${view}/${pkg}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${pkg}" "${view}/${pkg}" SYMBOLIC)
  endforeach()
  set(${out} "${view}" PARENT_SCOPE)
endfunction()

# The test files among the remaining arguments that declare a test the
# GoogleTest filter in `filter_file` selects. A pattern is a suite with an
# optional '*' or a whole Suite.Name; one file too many costs compile time,
# one too few fails the run, so a file is kept whenever one of its suites
# could match a positive pattern and no negative one.
function(vorn_tests_for_filter out filter_file)
  file(READ "${filter_file}" filter)
  string(STRIP "${filter}" filter)
  set(negative "")
  if(filter MATCHES "-(.*)$")
    set(negative "${CMAKE_MATCH_1}")
  endif()
  string(REGEX REPLACE "-.*$" "" positive "${filter}")
  _vorn_suite_regex(wanted "${positive}")
  _vorn_suite_regex(unwanted "${negative}")
  set(kept)
  foreach(f ${ARGN})
    # A test file without tests holds what other tests share: always kept.
    file(STRINGS "${f}" any REGEX "^(TEST|TEST_F|TEST_P)\\(")
    if(NOT any)
      list(APPEND kept "${f}")
      continue()
    endif()
    file(STRINGS "${f}" hits REGEX "^(TEST|TEST_F|TEST_P)\\((${wanted}),")
    # A file whose every selected suite is excluded again is not needed.
    if(hits AND NOT unwanted STREQUAL "")
      list(FILTER hits EXCLUDE REGEX "^(TEST|TEST_F|TEST_P)\\((${unwanted}),")
    endif()
    if(hits)
      list(APPEND kept "${f}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${filter_file}")
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# "A*:B.c" -> "A[A-Za-z0-9_]*|B": the suites a list of filter patterns can select.
function(_vorn_suite_regex out patterns)
  string(REPLACE ":" ";" patterns "${patterns}")
  set(suites)
  foreach(p ${patterns})
    string(REGEX REPLACE "\\..*$" "" suite "${p}")
    string(REPLACE "*" "[A-Za-z0-9_]*" suite "${suite}")
    list(APPEND suites "${suite}")
  endforeach()
  list(JOIN suites "|" alternatives)
  set(${out} "${alternatives}" PARENT_SCOPE)
endfunction()
