# ccache with the source root as base directory, so that a fresh clone in
# another folder hits the same cache. The sloppiness settings let it cache
# translation units that use precompiled headers. Not depend mode: the
# dependency lists hold the precompiled header's absolute paths, so a clone
# elsewhere would miss every unit.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
