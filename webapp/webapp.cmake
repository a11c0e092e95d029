# The admin application: installed with npm ci, built with Vite into the
# build tree, and embedded as resources/admin (replacing the placeholder).
find_program(TALVEX_NPM npm REQUIRED)
find_program(TALVEX_NPX npx REQUIRED)

set(TALVEX_WEBAPP_SRC ${CMAKE_SOURCE_DIR}/webapp)
set(TALVEX_WEBAPP_OUT ${CMAKE_BINARY_DIR}/webapp-dist)
set(TALVEX_NPM_FLAGS --no-audit --no-fund --loglevel=error)
# The stamp lives in node_modules, so removing node_modules (or npm ci
# replacing it) also brings the install step back.
set(TALVEX_WEBAPP_STAMP ${TALVEX_WEBAPP_SRC}/node_modules/.talvex-npm-ci.stamp)

add_custom_command(
  OUTPUT ${TALVEX_WEBAPP_STAMP}
  COMMAND ${TALVEX_NPM} ci ${TALVEX_NPM_FLAGS}
  COMMAND ${CMAKE_COMMAND} -E touch ${TALVEX_WEBAPP_STAMP}
  DEPENDS ${TALVEX_WEBAPP_SRC}/package-lock.json ${TALVEX_WEBAPP_SRC}/package.json
  WORKING_DIRECTORY ${TALVEX_WEBAPP_SRC}
  COMMENT "Installing the admin application's npm packages"
  VERBATIM)

file(GLOB_RECURSE TALVEX_WEBAPP_SOURCES CONFIGURE_DEPENDS
  ${TALVEX_WEBAPP_SRC}/src/*
  ${TALVEX_WEBAPP_SRC}/public/*
  ${TALVEX_WEBAPP_SRC}/build/*)

add_custom_command(
  OUTPUT ${TALVEX_WEBAPP_OUT}/index.html
  COMMAND ${TALVEX_NPM} run build --silent -- --outDir ${TALVEX_WEBAPP_OUT} --emptyOutDir --logLevel warn
  DEPENDS ${TALVEX_WEBAPP_STAMP} ${TALVEX_WEBAPP_SOURCES}
          ${TALVEX_WEBAPP_SRC}/index.html ${TALVEX_WEBAPP_SRC}/vite.config.ts
          ${TALVEX_WEBAPP_SRC}/tsconfig.json
  WORKING_DIRECTORY ${TALVEX_WEBAPP_SRC}
  COMMENT "Building the admin application"
  VERBATIM)

add_custom_target(talvex_webapp DEPENDS ${TALVEX_WEBAPP_OUT}/index.html)
talvex_embed_dir(admin ${TALVEX_WEBAPP_OUT} talvex_webapp)

if(TALVEX_TESTS)
  add_test(NAME webapp.vitest
    COMMAND ${TALVEX_NPX} --no-install vitest run
    WORKING_DIRECTORY ${TALVEX_WEBAPP_SRC})
  set_tests_properties(webapp.vitest PROPERTIES TIMEOUT 900 ENVIRONMENT "CI=true;NO_COLOR=1")
endif()
