# Install rules beside the program (desktop entry, icon, demo test) and the
# Debian package made by `cpack -G DEB` from a build tree.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/tovi.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tovi.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ICON.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The demo test: table, sound folder, pictures and their notes, as
# demo/files.txt lists them (never what a session wrote beside them). Start
# the program in (a copy of) this folder to try it.
file(STRINGS ${PROJECT_SOURCE_DIR}/demo/files.txt TOVI_DEMO_FILES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/demo/files.txt)
foreach(file IN LISTS TOVI_DEMO_FILES)
  get_filename_component(folder ${file} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/demo/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/tovi/demo/${folder})
endforeach()
# The menu's launcher, the manual pages, the changelog and the copyright file.
add_subdirectory(${PROJECT_SOURCE_DIR}/packaging ${PROJECT_BINARY_DIR}/packaging)

# The package's Maintainer needs an address: the About box's contact, else
# the builder's own (DEBEMAIL as Debian's tools take it, else user@host of
# the building machine), as for any locally built package.
if(TOVI_ABOUT_CONTACT)
  set(tovi_maintainer "tovi developers <${TOVI_ABOUT_CONTACT}>")
elseif(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(tovi_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  cmake_host_system_information(RESULT tovi_host QUERY HOSTNAME)
  set(tovi_user "$ENV{USER}")
  if(tovi_user STREQUAL "")
    set(tovi_user "root")
  endif()
  set(tovi_maintainer "tovi local build <${tovi_user}@${tovi_host}>")
endif()
# Given by hand, it holds; else it follows the contact as configured now.
set(TOVI_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer field of the Debian package (empty: from the contact)")
if(TOVI_PACKAGE_MAINTAINER STREQUAL "tovi developers <tovi-dev@example.org>")
  set(TOVI_PACKAGE_MAINTAINER "" CACHE STRING "Maintainer field of the Debian package (empty: from the contact)" FORCE)
endif()
if(TOVI_PACKAGE_MAINTAINER)
  set(tovi_maintainer "${TOVI_PACKAGE_MAINTAINER}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${tovi_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-alternative voice-matching listening test")
set(CPACK_PACKAGE_DESCRIPTION
    "tovi plays a spoken question and two candidate voices, shown as two
animals; the listener picks the animal whose voice said the question. The
examiner loads a stimulus table, steps through its items and saves the
answers as a plain-text result file. The menu entry asks for the test's
folder; its action 示範測驗 starts a small Mandarin demo test in a writable
copy of /usr/share/tovi/demo.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tovi)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${tovi_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt's own texts of the choosers of tovi and tovi-launch in Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
# Debian ships programs without their symbols. A Debug or sanitizer build's
# package keeps them, for the stack traces it is made for.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR TOVI_SANITIZE)
  set(TOVI_PACKAGE_STRIP OFF)
else()
  set(TOVI_PACKAGE_STRIP ON)
endif()
set(CPACK_STRIP_FILES ${TOVI_PACKAGE_STRIP})
# The runtime libraries and the fonts that stand in for the window's fonts.
# Where dpkg-shlibdeps runs, it names the libraries from the binary itself,
# with their minimum versions (and libc, libstdc++ or a sanitizer runtime).
set(tovi_fonts "fonts-noto-cjk, fonts-arphic-ukai, fonts-liberation, fonts-dejavu-core")
# Debian 13 keeps Liberation Sans Narrow (Arial Narrow's stand-in) in a
# package of its own; Debian 12's fonts-liberation holds it.
find_program(TOVI_APT_CACHE apt-cache)
if(TOVI_APT_CACHE)
  execute_process(COMMAND ${TOVI_APT_CACHE} show fonts-liberation-sans-narrow
                  RESULT_VARIABLE narrow_missing OUTPUT_QUIET ERROR_QUIET)
  if(narrow_missing EQUAL 0)
    string(APPEND tovi_fonts ", fonts-liberation-sans-narrow")
  endif()
endif()
find_program(TOVI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOVI_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${tovi_fonts}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt5widgets5, libqt5gui5, libqt5core5a, libsndfile1, libportaudio2, ${tovi_fonts}")
endif()

include(CPack)
