# The Debian package (scripts/package runs cpack): exactly what
# `cmake --install` puts under /usr, with the shared-library dependencies
# computed by dpkg-shlibdeps and the runtime services Quillet talks to.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillet developers")
set(CPACK_PACKAGE_CONTACT "The Quillet developers <packages@quillet.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation for the Linux desktop")
set(CPACK_PACKAGE_DESCRIPTION "Hold a shortcut or double-tap Control, speak, and Quillet pastes what you said
into the window you were working in, then puts the clipboard back. Every
dictation is also kept as a note in Quillet's notes editor. Speech is
recognised on the computer; OpenAI and Gemini transcription use your own keys.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quillet.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: the English model of the offline
# recogniser, a Secret Service for the keys, a sound server for the microphone.
set(quillet_runtime_depends "pocketsphinx-en-us, gnome-keyring | keepassxc | org.freedesktop.secrets, pulseaudio | pipewire-pulse")
if(whisper_FOUND AND NOT whisper_bundled)
  # dpkg-shlibdeps finds it too when the library comes from Debian's package;
  # said here so a build against the system's whisper.cpp never loses it.
  string(APPEND quillet_runtime_depends ", libwhisper1")
endif()
if(whisper_bundled)
  # whisper.cpp's own libraries travel in /usr/lib/quillet: dpkg-shlibdeps
  # takes them from there instead of asking for a package.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/package/_CPack_Packages/Linux/DEB/quillet-${PROJECT_VERSION}-Linux/usr/lib/quillet")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${quillet_runtime_depends}")
# Selected text is read over AT-SPI; notifications need a notification daemon.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core, notification-daemon | notify-osd | dunst | xfce4-notifyd")
include(CPack)
