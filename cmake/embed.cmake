# Embedded resources: every tree registered with talvex_embed_dir() is compiled
# into the binary (see scripts/embed.py and src/common/embedded.h). Trees that
# are produced at build time register the target that produces them.
enable_language(ASM)
set_property(GLOBAL PROPERTY TALVEX_EMBED_MAPPINGS "")
set_property(GLOBAL PROPERTY TALVEX_EMBED_DEPENDS "")

function(talvex_embed_dir prefix dir)
  set_property(GLOBAL APPEND PROPERTY TALVEX_EMBED_MAPPINGS "${prefix}=${dir}")
  if(ARGC GREATER 2)
    set_property(GLOBAL APPEND PROPERTY TALVEX_EMBED_DEPENDS ${ARGV2})
  endif()
endfunction()

# Called once after every tree is registered.
function(talvex_embed_resources target)
  get_property(mappings GLOBAL PROPERTY TALVEX_EMBED_MAPPINGS)
  get_property(deps GLOBAL PROPERTY TALVEX_EMBED_DEPENDS)
  set(out ${CMAKE_BINARY_DIR}/embedded)
  file(MAKE_DIRECTORY ${out})
  foreach(f embedded_table.cpp embedded_data.S)
    if(NOT EXISTS ${out}/${f})
      file(WRITE ${out}/${f} "")
    endif()
  endforeach()
  # Runs at every build; the script rewrites its outputs only when they change.
  add_custom_target(talvex_embed
    COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/embed.py ${out} ${mappings}
    BYPRODUCTS ${out}/embedded_table.cpp ${out}/embedded_data.S
    COMMENT "Embedding web assets and SQL scripts"
    VERBATIM)
  if(deps)
    add_dependencies(talvex_embed ${deps})
  endif()
  target_sources(${target} PRIVATE ${out}/embedded_table.cpp ${out}/embedded_data.S)
  add_dependencies(${target} talvex_embed)
endfunction()
