# The Debian packages, made by CPack from the install components:
#   libkly4qztN         lib      the shared library (N: its SONAME's version)
#   libkly4qzt-dev      dev      headers, static library, CMake package, pkg-config file
#   klycam              klycam   the command line, its manual page, bash completion and
#                                the built-in sample camera
#   libgphoto2-kly4qzt  gphoto2  the libgphoto2 camera driver in libgphoto2's own folder
# klycam-vcam (component vcam) is a developer's tool for trying programs against the
# virtual USB camera; it goes into no package.
#
# scripts/make-debian-packages.sh builds them with Debian's compiler flags; in any build
# configured with the prefix /usr, `cmake --build BUILD --target package` does too.
set(KLY_DEB_SOVERSION 0)  # keep in step with the library's SOVERSION (src/CMakeLists.txt)
set(KLY_DEB_LIB_PACKAGE libkly4qzt${KLY_DEB_SOVERSION})
set(KLY_DEB_DRIVER_PACKAGE libgphoto2-kly4qzt)

# Every package carries the licence and the changelog where Debian expects them
# (/usr/share/doc/<package>/), the changelog compressed without a time stamp. These and
# the lintian overrides are the packages' alone: a plain cmake --install leaves them out.
# The changelog's last entry is this version's.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog kly_deb_top LIMIT_COUNT 1)
if(NOT kly_deb_top MATCHES "^kly4qzt \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${kly_deb_top}': add an entry for ${PROJECT_VERSION}")
endif()
find_program(KLY_GZIP gzip)
set(KLY_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${KLY_DEB_CHANGELOG}
  COMMAND ${KLY_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${KLY_DEB_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kly_deb_changelog ALL DEPENDS ${KLY_DEB_CHANGELOG})

set(kly_deb_components lib dev klycam)
if(TARGET kly4qzt_camlib)
  list(APPEND kly_deb_components gphoto2)
endif()
foreach(component ${kly_deb_components})
  if(component STREQUAL "lib")
    set(package ${KLY_DEB_LIB_PACKAGE})
  elseif(component STREQUAL "dev")
    set(package libkly4qzt-dev)
  elseif(component STREQUAL "gphoto2")
    set(package ${KLY_DEB_DRIVER_PACKAGE})
  else()
    set(package ${component})
  endif()
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KLY_DEB_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ EXCLUDE_FROM_ALL)
endforeach()
set(CPACK_COMPONENTS_ALL ${kly_deb_components})

# The control files that belong to one package: the library's ldconfig trigger and its
# lintian overrides, klycam's postrm; CPack takes them by their file names.
set(KLY_DEB_CONTROL ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${KLY_DEB_CONTROL}/lib ${KLY_DEB_CONTROL}/klycam)
file(WRITE ${KLY_DEB_CONTROL}/lib/triggers "activate-noawait ldconfig\n")
configure_file(${PROJECT_SOURCE_DIR}/packaging/klycam.postrm ${KLY_DEB_CONTROL}/klycam/postrm COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/libkly4qzt.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${KLY_DEB_LIB_PACKAGE}
  COMPONENT lib PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ EXCLUDE_FROM_ALL)

# Debian's packages live in /usr; a build for another prefix is refused at packaging time.
set(CPACK_PROJECT_CONFIG_FILE ${KLY_DEB_CONTROL}/check_prefix.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "if(NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
  message(FATAL_ERROR \"The Debian packages install into /usr, this build into ${CMAKE_INSTALL_PREFIX}: \"
    \"configure with -DCMAKE_INSTALL_PREFIX=/usr, or run scripts/make-debian-packages.sh\")
endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME kly4qzt)
set(CPACK_PACKAGE_VENDOR "Kly4qzt maintainers")
# Each package's summary is the first line of its own description below; CPack puts a
# summary other than its default in front of every one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_CONTACT "Kly4qzt maintainers <maintainers@users.noreply.c-seed-a1d2a77a.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # name_version_arch.deb
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on other packages come from the binaries themselves (dpkg-shlibdeps);
# between our own packages, the same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(kly_deb_about "Kly4qzt is a camera access library for a small USB still-and-clip camera:
it opens the camera, reads its directory, fetches pictures as JPEG files,
clips as AVI files and thumbnails as bitmaps, deletes files and takes
pictures. The camera is reached on USB through libusb.")

set(CPACK_COMPONENT_LIB_DESCRIPTION "camera access library for Kly4qzt USB cameras
${kly_deb_about}
.
This package holds the shared library.")
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${KLY_DEB_CONTROL}/lib/triggers)

set(CPACK_COMPONENT_DEV_DESCRIPTION "camera access library for Kly4qzt USB cameras (development files)
${kly_deb_about}
.
This package holds the headers, the static library, the CMake package
(find_package(Kly4qzt)) and the pkg-config file (kly4qzt).")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
# The static library's own dependency, which no binary of this package can show.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libusb-1.0-0-dev")

set(CPACK_COMPONENT_KLYCAM_DESCRIPTION "command line for Kly4qzt USB cameras
${kly_deb_about}
.
klycam lists what the camera holds, downloads pictures and clips (also as
playable Motion-JPEG AVI files), writes thumbnails and contact sheets, takes
pictures and deletes files. 'klycam setup' names a camera's USB ids and
installs the udev rule that lets the logged-in user open it. A built-in
sample camera lets one try it without a camera.")
set(CPACK_DEBIAN_KLYCAM_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_KLYCAM_PACKAGE_SUGGESTS "${KLY_DEB_DRIVER_PACKAGE}, gphoto2")
set(CPACK_DEBIAN_KLYCAM_PACKAGE_CONTROL_EXTRA ${KLY_DEB_CONTROL}/klycam/postrm)
set(CPACK_DEBIAN_KLYCAM_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(TARGET kly4qzt_camlib)
  set(CPACK_COMPONENT_GPHOTO2_DESCRIPTION "Kly4qzt USB cameras in gphoto2 and its applications
${kly_deb_about}
.
This package holds the libgphoto2 camera driver, so that the camera works
in gphoto2, gphotofs and the photo applications built on libgphoto2. Name
the camera's USB ids with 'klycam setup' (package klycam) or in
/etc/kly4qzt/usb.conf.")
  set(CPACK_DEBIAN_GPHOTO2_PACKAGE_SECTION graphics)
  # klycam setup names the camera for the driver.
  set(CPACK_DEBIAN_GPHOTO2_PACKAGE_RECOMMENDS klycam)
  # (CPack warns that the driver has no SONAME: right, it is a plug-in that libgphoto2
  # loads, not a library to link with, so it gets no shlibs entry.)
  # libgphoto2 loads drivers from a folder named after its own version, so the driver
  # works with that version alone: the package of the library it was built against, from
  # that version up to the next one.
  find_package(PkgConfig REQUIRED)
  pkg_get_variable(kly_gphoto2_libdir libgphoto2 libdir)
  pkg_get_variable(kly_gphoto2_driverdir libgphoto2 driverdir)
  file(GLOB kly_gphoto2_so ${kly_gphoto2_libdir}/libgphoto2.so.*)
  list(GET kly_gphoto2_so 0 kly_gphoto2_so)
  get_filename_component(kly_gphoto2_so ${kly_gphoto2_so} REALPATH)
  execute_process(COMMAND dpkg-query -S ${kly_gphoto2_so} OUTPUT_VARIABLE kly_gphoto2_owner
    RESULT_VARIABLE r ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(kly_gphoto2_version ${kly_gphoto2_driverdir} NAME)
  if(r EQUAL 0 AND kly_gphoto2_owner MATCHES "^([^:,]+)")
    set(kly_gphoto2_package ${CMAKE_MATCH_1})
    string(REGEX MATCH "^(.*\\.)([0-9]+)$" kly_v ${kly_gphoto2_version})
    math(EXPR kly_next "${CMAKE_MATCH_2} + 1")
    set(CPACK_DEBIAN_GPHOTO2_PACKAGE_DEPENDS
      "${kly_gphoto2_package} (>= ${kly_gphoto2_version}), ${kly_gphoto2_package} (<< ${CMAKE_MATCH_1}${kly_next}~)")
  else()
    message(STATUS "libgphoto2's library belongs to no Debian package: the driver's package will not name its version")
  endif()
endif()

include(CPack)
