# One Debian package of everything that is installed: the programs, the
# library with its headers, CMake package and pkg-config file, the Python
# module, the manual pages and the README. cpack -G DEB in the build folder
# makes it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gesture-htk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "gesture-htk developers")
set(CPACK_PACKAGE_CONTACT "gesture-htk developers <gesture-htk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Recorded hand gestures to HTK training sets: converter, recorder library, corpus tool")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tools that prepare recorded hand-gesture data for training hidden Markov models
 with HTK: gestconv converts one recorded example into an HTK parameter file and
 label file, collate gathers label files into a master label file, the framekeep
 static library lets a live capture program write examples, and gestkit builds,
 checks, shows, plots and reports on a whole training set.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The dependencies come from the programs' shared libraries, and for the
# Python module: the interpreter version it is built for (its file name says
# which) and NumPy.
if(TARGET gesture_htk)
  math(EXPR pythonNextMinor "${Python_VERSION_MINOR} + 1")
  set(pythonThis ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
  set(pythonNext ${Python_VERSION_MAJOR}.${pythonNextMinor})
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${pythonThis}), python3 (<< ${pythonNext}), python3-numpy")
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
 The Python module gesture_htk reads and writes the same files, training sets
 and models with the same code, into numpy arrays.")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
