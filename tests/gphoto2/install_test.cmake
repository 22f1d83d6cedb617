# cmake --install puts the driver where its folder setting says, under the prefix, and
# the stock gphoto2 finds it there through CAMLIBS.
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE r OUTPUT_QUIET)
if(r)
  message(FATAL_ERROR "install failed")
endif()
set(driver ${prefix}/${CAMLIB_DIR}/kly4qzt.so)
if(NOT EXISTS ${driver})
  message(FATAL_ERROR "no driver at ${driver}")
endif()
# The driver links the installed shared library, which is not in the system's folders.
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK} KLY4QZT_USB=ffff:4b51
                        LD_LIBRARY_PATH=${prefix}/${LIBDIR}
                        CAMLIBS=${prefix}/${CAMLIB_DIR} gphoto2 --list-cameras
                OUTPUT_VARIABLE out RESULT_VARIABLE r)
if(r OR NOT out MATCHES "\"Kly4qzt camera\" \\(TESTING\\)")
  message(FATAL_ERROR "gphoto2 does not list the installed driver:\n${out}")
endif()
