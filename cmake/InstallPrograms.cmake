# The reference host's programs, installed into bin/ when ZELK_INSTALL_SIM asks for them. They
# load the module and the metadata stand-in from the same prefix, wherever it was moved to.
include_guard(GLOBAL)

function(zelk_install_program target)
  set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH
    "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}" "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/zelk_camera_hal")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
