# Run by CPack after installing into its staging folder: the game moves from
# usr/bin to usr/games, where Debian keeps games (and where its desktop
# entry's `Exec=hookpop` finds it on the PATH). The game finds its data
# relative to itself, so ../share/hookpop still holds.
file(GLOB_RECURSE games LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/hookpop")
foreach(game ${games})
  get_filename_component(bin "${game}" DIRECTORY)
  file(MAKE_DIRECTORY "${bin}/../games")
  file(RENAME "${game}" "${bin}/../games/hookpop")
  file(GLOB rest "${bin}/*")
  if(NOT rest)
    file(REMOVE_RECURSE "${bin}")
  endif()
endforeach()
