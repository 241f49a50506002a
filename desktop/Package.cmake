# The Debian package, made by scripts/package with cpack. Included from the
# top-level CMakeLists.txt, where cpack reads its settings.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parpbox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard soundboard of comic noises over one backing track")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "PARPBOX plays a backing track while 53 keys of the keyboard each fire one of 54 short "
       "comic noises built into the program. Takes are recorded to .ASS files and played back "
       "in step with the track; parpbox-tool lists, checks and renders them to WAV.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The PARPBOX developers <parpbox@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries the programs link come from dpkg-shlibdeps; the plugins that Qt
# loads at run time to reach the display are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

include(CPack)
