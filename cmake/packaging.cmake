# Installation and the Debian package.
#
#   cmake --install build/release --prefix DIR
#       DIR/bin/qvswrap, DIR/bin/qvsinfo and DIR/bin/qvsexport, their manual pages in
#       DIR/share/man/man1, their bash completions in
#       DIR/share/bash-completion/completions, and the copyright and
#       changelog files in DIR/share/doc/qvswrap, the viewer page
#       DIR/share/qvswrap/qvsview.html; with
#       -DQVSWRAP_INSTALL_PYTHON=ON the qvsfile Python package too.
#   cd build/release && cpack -G DEB
#       qvswrap_<version>_<arch>.deb with the same files under /usr.

include(GNUInstallDirs)

install(TARGETS qvswrap qvsinfo qvsexport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The maintainer of the package (its Maintainer field and the changelog's
# signature): the project itself, whoever builds it. Whoever packages it for a
# distribution names themselves with -DQVSWRAP_MAINTAINER="Name <address>".
set(QVSWRAP_MAINTAINER
    "The qvswrap authors <qvswrap@users.noreply.c-seed-ceeb5889.example>"
    CACHE STRING "The Maintainer field of the Debian package, as Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QVSWRAP_MAINTAINER})

# Fills in the version (and maintainer) of `source`, compresses it as Debian
# installs such files (gzip -9n: no name or time stamp inside, so every build
# gives the same bytes) and installs it to `destination`.
find_program(QVSWRAP_GZIP gzip REQUIRED)
set(qvswrap_compressed_files)
function(qvswrap_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source})
  get_filename_component(folder ${folder} DIRECTORY)
  set(filled ${PROJECT_BINARY_DIR}/${folder}/${name})
  configure_file(${source} ${filled} @ONLY)
  add_custom_command(
    OUTPUT ${filled}.gz
    COMMAND ${QVSWRAP_GZIP} -9nfk ${filled}
    DEPENDS ${filled}
    COMMENT "Compressing ${folder}/${name}")
  install(FILES ${filled}.gz DESTINATION ${destination})
  set(qvswrap_compressed_files ${qvswrap_compressed_files} ${filled}.gz PARENT_SCOPE)
endfunction()

qvswrap_install_compressed(${PROJECT_SOURCE_DIR}/man/qvswrap.1 ${CMAKE_INSTALL_MANDIR}/man1)
qvswrap_install_compressed(${PROJECT_SOURCE_DIR}/man/qvsinfo.1 ${CMAKE_INSTALL_MANDIR}/man1)
qvswrap_install_compressed(${PROJECT_SOURCE_DIR}/man/qvsexport.1 ${CMAKE_INSTALL_MANDIR}/man1)
# Debian wants a copyright file and a changelog in /usr/share/doc/<package>.
qvswrap_install_compressed(${PROJECT_SOURCE_DIR}/packaging/changelog
                           ${CMAKE_INSTALL_DATADIR}/doc/qvswrap)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qvswrap)
add_custom_target(compressed_documents ALL DEPENDS ${qvswrap_compressed_files})

install(FILES ${PROJECT_SOURCE_DIR}/completions/qvswrap ${PROJECT_SOURCE_DIR}/completions/qvsinfo
              ${PROJECT_SOURCE_DIR}/completions/qvsexport
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The viewer page, opened in a browser from where it lies.
install(FILES ${QVSVIEW_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/qvswrap)

# The package.
set(CPACK_PACKAGE_NAME qvswrap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the qvswrap authors")
set(CPACK_PACKAGE_CONTACT ${CPACK_DEBIAN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert raw 16-bit sample files to QVS files and check them")
set(CPACK_PACKAGE_DESCRIPTION
"qvswrap turns a headerless raw file of 16-bit samples (N channels, one
sampling frequency, frame after frame) into a QVS file: fixed little-endian
header records that say how to read and calibrate each channel, followed by
the samples, unchanged. Each channel's scale and offset are derived from the
first frames of the data, from a wider window, or given by the user.
.
qvsinfo reads QVS files back, checks every field, summarises each channel,
draws the recording as an SVG picture, and guesses the channel count and
sample format of a raw file before it is converted.
.
qvsexport writes the samples of a QVS file out as raw data, WAV (RF64 past
4 GiB), EDF+ or CSV, exactly: no sample is requantised.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends: found by dpkg-shlibdeps
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian wants 0755 directories whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# The Python package qvsfile, with -DQVSWRAP_INSTALL_PYTHON=ON, into the
# folder below the prefix where that prefix's Python looks: Debian's
# dist-packages for /usr and /usr/local, lib/pythonX.Y/site-packages for
# any other prefix (a venv's, for one). QVSWRAP_PYTHON_SITE_DIR says otherwise.
option(QVSWRAP_INSTALL_PYTHON "Install the qvsfile Python package into the prefix's Python site folder" OFF)
if(QVSWRAP_INSTALL_PYTHON)
  if(NOT QVSWRAP_PYTHON_SITE_DIR)
    find_program(QVSWRAP_SITE_PYTHON NAMES python3 python REQUIRED)
    execute_process(
      COMMAND "${QVSWRAP_SITE_PYTHON}" -c [=[
import os, sys, sysconfig
prefix, version = sys.argv[1], "%d.%d" % sys.version_info[:2]
if os.name == "nt":
    print("Lib/site-packages")
elif "deb_system" in sysconfig.get_scheme_names() and prefix == "/usr":
    print("lib/python3/dist-packages")
elif "deb_system" in sysconfig.get_scheme_names() and prefix == "/usr/local":
    print("lib/python%s/dist-packages" % version)
else:
    print("lib/python%s/site-packages" % version)
]=] "${CMAKE_INSTALL_PREFIX}"
      OUTPUT_VARIABLE site OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(QVSWRAP_PYTHON_SITE_DIR "${site}" CACHE PATH
        "Folder below the install prefix for the qvsfile Python package")
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/qvsfile DESTINATION ${QVSWRAP_PYTHON_SITE_DIR}
          PATTERN __pycache__ EXCLUDE)
endif()
