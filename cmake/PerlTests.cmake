# Registers every *.t file of the calling directory as one CTest test run by prove.
# Tests find the build and source trees through VEK_BUILD_DIR and VEK_SOURCE_DIR.
function(vek_add_perl_tests area)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.t)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    add_test(NAME ${area}/${name}
             COMMAND prove -v -I${CMAKE_SOURCE_DIR}/tests/lib ${t}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${area}/${name} PROPERTIES
      ENVIRONMENT "VEK_BUILD_DIR=${CMAKE_BINARY_DIR};VEK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      LABELS ${area})
  endforeach()
endfunction()
