# The remote viewer tree served under /remote: noVNC's core/ and vendor/ from
# npm, app/, vnc.html and the notices from Debian's novnc package, assembled
# by scripts/novnc.py in the build tree. The downloads are cached there, and
# the stamp keeps a rebuild from assembling again until the script changes.
set(TALVEX_NOVNC_WORK ${CMAKE_BINARY_DIR}/novnc)
set(TALVEX_NOVNC_TREE ${TALVEX_NOVNC_WORK}/remote)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${TALVEX_NOVNC_WORK}/assembled.stamp
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/novnc.py
          --work ${TALVEX_NOVNC_WORK} --out ${TALVEX_NOVNC_TREE}
  COMMAND ${CMAKE_COMMAND} -E touch ${TALVEX_NOVNC_WORK}/assembled.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/novnc.py
  COMMENT "Assembling the noVNC viewer tree"
  VERBATIM)
add_custom_target(talvex_novnc DEPENDS ${TALVEX_NOVNC_WORK}/assembled.stamp)
talvex_embed_dir(remote ${TALVEX_NOVNC_TREE} talvex_novnc)
