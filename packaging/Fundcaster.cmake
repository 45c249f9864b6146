# Fundcaster: the estimator packed into one self-contained executable.
# Fundcaster.vek holds the application, its library files (the checked-in list
# Fundcaster.files) and the entry script; vekl turns it into the executable.

set(FUNDCASTER_VEK ${CMAKE_BINARY_DIR}/Fundcaster.vek)
set(FUNDCASTER_EXE ${CMAKE_BINARY_DIR}/Fundcaster)

add_custom_command(
  OUTPUT ${FUNDCASTER_VEK}
  COMMAND ${PERL_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make-vek.pl
          --out ${FUNDCASTER_VEK}
          --script ${CMAKE_SOURCE_DIR}/script/Fundcaster.pl
          --main ${CMAKE_SOURCE_DIR}/script/main.pl
          --files ${CMAKE_CURRENT_SOURCE_DIR}/Fundcaster.files
          --lib ${CMAKE_BINARY_DIR}/lib
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make-vek.pl
          ${CMAKE_CURRENT_SOURCE_DIR}/Fundcaster.files
          ${CMAKE_SOURCE_DIR}/script/Fundcaster.pl
          ${CMAKE_SOURCE_DIR}/script/main.pl
          ${vek_runtime_modules}
          fundcaster_simulation fundcaster_simulation_pm
          $<TARGET_FILE:fundcaster_simulation>
  COMMENT "Writing Fundcaster.vek"
  VERBATIM)

# Written in clean mode so the build leaves no private directory behind.
add_custom_command(
  OUTPUT ${FUNDCASTER_EXE}
  COMMAND ${CMAKE_COMMAND} -E env VEK_GLOBAL_CLEAN=1
          ${VEKL} -q -B -O${FUNDCASTER_EXE} ${FUNDCASTER_VEK}
  DEPENDS ${FUNDCASTER_VEK} ${VEKL} vekl-loader
  COMMENT "Writing Fundcaster"
  VERBATIM)

add_custom_target(fundcaster-executable ALL DEPENDS ${FUNDCASTER_EXE})
