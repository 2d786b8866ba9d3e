# What a desktop installs besides the two programs: the desktop entry, the icon in the hicolor
# sizes launchers ask for, the AppStream metadata, the systemd user unit that runs a profile as a
# guard without a screen, a manual page per program and, for the Debian package, the copyright
# file and the changelog. Then the Debian package itself.
include(GNUInstallDirs)

set(korvane_app_id io.github.korvane.Korvane)
set(korvane_data ${PROJECT_SOURCE_DIR}/data)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(FILES ${korvane_data}/${korvane_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${korvane_data}/${korvane_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${korvane_data}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# User units live under lib/ whatever the multiarch library directory is.
install(FILES "${korvane_data}/korvane@.service" DESTINATION lib/systemd/user)

# Manual pages and changelogs are installed compressed, as Debian policy asks; -n keeps the
# name and time out of the archive so that builds are reproducible.
find_program(KORVANE_GZIP gzip REQUIRED)
set(korvane_gz_dir ${PROJECT_BINARY_DIR}/compressed)
set(korvane_gz_files)
function(korvane_gzip source target)
  add_custom_command(OUTPUT ${korvane_gz_dir}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${korvane_gz_dir}
    COMMAND ${KORVANE_GZIP} -9n -c ${source} > ${korvane_gz_dir}/${target}
    DEPENDS ${source} VERBATIM)
  set(korvane_gz_files ${korvane_gz_files} ${korvane_gz_dir}/${target} PARENT_SCOPE)
endfunction()
korvane_gzip(${korvane_data}/man/korvane.1 korvane.1.gz)
korvane_gzip(${korvane_data}/man/korvane-gateway.1 korvane-gateway.1.gz)
korvane_gzip(${korvane_data}/debian/changelog changelog.gz)
add_custom_target(korvane_compressed_docs ALL DEPENDS ${korvane_gz_files})
install(FILES ${korvane_gz_dir}/korvane.1.gz ${korvane_gz_dir}/korvane-gateway.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${korvane_data}/debian/copyright ${korvane_gz_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvane)

# cpack -G DEB in the release build directory makes korvane_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The Korvane developers")
set(CPACK_PACKAGE_CONTACT "The Korvane developers <korvane@users.noreply.github.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop chat client for line-based chat gateways")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://korvane.github.io/)
# Run-time dependencies come from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# QtKeychain reaches the Secret Service through libsecret, which it loads only when it runs; a
# keyring to serve it is the desktop's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0, gnome-keyring | kwalletmanager | keepassxc")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The extended description: each line after the first starts with a space; " ." is an empty line.
# CPack puts the summary first and indents these lines; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvane connects to a chat gateway that speaks the line-based chat protocol
over one TCP connection, logs in and enters a channel. One coloured log shows
the talk, joins and leaves, whispers and information; a list beside it shows
who is in the channel. The log can be selected, copied, printed and read by
screen readers.

The package also holds korvane-gateway, a small local chat gateway for trying
the client on one machine.")
include(CPack)
