# kwz_module(name dir deps...): a static library kwz_<name> of every .cpp under <dir>.
# Functions register themselves through static objects, so whoever links a module links it
# whole (kwz_link_whole) or the linker would drop the registrations.
function(kwz_module name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX ".*/main\\.cpp$")
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kwz_${name} STATIC ${srcs})
  target_include_directories(kwz_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  # Modules never link each other: the final programs link every module they need whole, and
  # CMake refuses to mix a whole-archive item with the same library linked plainly.
endfunction()

set(KWZ_ALL_MODULES kwz_xbase kwz_engine kwz_rdd kwz_driver kwz_term kwz_ui kwz_app)

# Links every module whole, with their outside libraries.
function(kwz_link_whole target)
  foreach(m ${ARGN})
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${m}>")
  endforeach()
  target_link_libraries(${target} PRIVATE ${KWZ_EXTERNAL_LIBS})
endfunction()

# kwz_test(name dir modules...): one GoogleTest program of every .cpp under tests/<dir>.
function(kwz_test name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  kwz_link_whole(test_${name} ${ARGN})
  target_link_libraries(test_${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
      KWZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KWZ_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
