# Debian packages of the install, made by `cpack -G DEB` in the build folder:
#   hookpop   the game in /usr/games, its data, desktop entry, icons, manual
#   tarvexd   the service for operators: tarvexd and tarvex-cli, their manuals,
#             and a systemd unit that runs tarvexd as its own user
# Both carry a copyright file and a changelog; `lintian` finds no error or
# warning in either (the app_deb test checks).
include(GNUInstallDirs)
set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)

# Manual pages and changelogs are installed compressed, as Debian's are
# (gzip -n: no name or time stamp, so the same sources give the same bytes).
function(hookpop_gzip out_var src name)
  add_custom_command(OUTPUT ${pkg_out}/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}
                     COMMAND gzip -9n -c ${src} > ${pkg_out}/${name}.gz
                     DEPENDS ${src} VERBATIM)
  set(${out_var} ${pkg_out}/${name}.gz PARENT_SCOPE)
endfunction()

set(gz_files)
hookpop_gzip(game_man ${pkg}/man/hookpop.6 hookpop.6)
hookpop_gzip(changelog ${pkg}/changelog changelog)
list(APPEND gz_files ${game_man} ${changelog})
install(FILES ${game_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)
install(FILES ${pkg}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)
set(components game)

if(TARGET tarvexd AND TARGET tarvex-cli)
  hookpop_gzip(tarvexd_man ${pkg}/man/tarvexd.1 tarvexd.1)
  hookpop_gzip(cli_man ${pkg}/man/tarvex-cli.1 tarvex-cli.1)
  list(APPEND gz_files ${tarvexd_man} ${cli_man})
  install(TARGETS tarvexd tarvex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  install(FILES ${tarvexd_man} ${cli_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
  install(FILES ${pkg}/tarvexd.service DESTINATION lib/systemd/system COMPONENT server)
  install(FILES ${pkg}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvexd COMPONENT server)
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tarvexd COMPONENT server)
  # The browser build (`./dev web`, its folder given as HOOKPOP_WEB_DIR) goes
  # where an installed tarvexd looks for it, and is served at /play/.
  if(HOOKPOP_WEB_DIR)
    install(DIRECTORY ${HOOKPOP_WEB_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/hookpop/web COMPONENT server OPTIONAL)
  endif()
  list(APPEND components server)
endif()
add_custom_target(hookpop_package_docs ALL DEPENDS ${gz_files})

set(CPACK_PACKAGE_NAME hookpop)
set(CPACK_PACKAGE_VENDOR "hookpop")
set(CPACK_PACKAGE_CONTACT "hookpop developers <dev@hookpop.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # library packages read from what each program links
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME hookpop)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
# The game draws with the system's DejaVu fonts rather than a copy of them.
# libcurl is opened at run time, so the library scan cannot see it: either of
# Debian's two builds (tried in this order), from the release with
# CURLOPT_PROTOCOLS_STR.
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS "fonts-dejavu-core, libcurl4 (>= 7.85.0) | libcurl3-gnutls (>= 7.85.0)")
set(CPACK_COMPONENT_GAME_DESCRIPTION
    "arcade game: pop the bouncing balls with your hook
Walk along the floor of the field and fire a hook straight up at bouncing
balls: a hit ball pops and, by its kind, splits into smaller ones, hatches
creatures, sheds coins or wears down, until the field is clear. Pick-ups
freeze the balls, give more hooks, a bomb, a shield or a pet; walls, a boss
and flying bugs vary the levels.
.
A campaign of worlds, an endless mode, keyboard and game pads, and online
high scores through a service built into the game or a shared tarvexd.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tarvexd)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# tarvex-cli opens libcurl at run time, which the library scan cannot see
# (the same versions as the game).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0) | libcurl3-gnutls (>= 7.85.0)")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "game service for hookpop: high scores, accounts, achievements, chat
tarvexd answers the hookpop game's HTTP form posts: high-score tables,
accounts, achievements, a shared INI document, profiles, statistics and chat.
It keeps its data in SQLite, or in a PostgreSQL database that several servers
can share, shows the boards on a web page and answers health and metrics
requests.
.
The package runs it as a systemd service under a user of its own, with its
database in /var/lib/tarvexd. tarvex-cli drives the game's service client
from the command line, for trying a deployment.")

# Debian keeps games in /usr/games; a plain `cmake --install` keeps bin/.
set(CPACK_PRE_BUILD_SCRIPTS ${pkg}/games_dir.cmake)
include(CPack)
