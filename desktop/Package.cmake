# The Debian package, made by scripts/package with cpack. Included from the
# top-level CMakeLists.txt, where cpack reads its settings.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parpbox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard soundboard of comic noises over one backing track")
# The long description in lines of at most 80 characters, as Debian's rules ask.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "PARPBOX plays a backing track while 53 keys of the keyboard each fire one\n"
       "of 54 short comic noises that come with it. Takes are recorded to .ASS\n"
       "files and played back in step with the track; parpbox-tool lists, checks\n"
       "and renders them to WAV.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The maintainer is a build setting (desktop/CMakeLists.txt).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PARPBOX_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The libraries the programs link come from dpkg-shlibdeps; what they load at run
# time is named here: the plugins that Qt loads to reach the display, and SDL, which
# the sound output loads when it first opens (dpkg-shlibdeps cannot see it). 2.0.22
# is the first SDL with the PipeWire driver that the output tries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libsdl2-2.0-0 (>= 2.0.22)")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Native Wayland through Qt's plugin when it is there (XWayland serves without it), and
# libpipewire, which the sound output loads on a PipeWire server for its own stream
# (without it the output goes through SDL, later by about 10 ms).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libpipewire-0.3-0")
# Installed-Size as the stripped files take it (cpack counts them before stripping),
# and no ldconfig calls for the private clip library (FinishPackage.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/FinishPackage.cmake)

include(CPack)
