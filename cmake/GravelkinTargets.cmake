# Warning flags for the code we write ourselves (not for generated code).
set(GRAVELKIN_WARNINGS -Wall -Wextra -Wpedantic)
if(GRAVELKIN_WERROR)
  list(APPEND GRAVELKIN_WARNINGS -Werror)
endif()

# gravelkin_add_subsystem(NAME DEPENDS dep...)
# One library per subsystem folder, made of every .cpp file in that folder
# (sources in subfolders such as detail/ included). A folder that has no sources yet
# becomes an interface library, so later folders can already depend on it.
function(gravelkin_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target gravelkin_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_compile_options(${target} PRIVATE ${GRAVELKIN_WARNINGS})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
  endif()
  add_library(gravelkin::${name} ALIAS ${target})
endfunction()
