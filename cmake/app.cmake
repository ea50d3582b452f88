# The desktop program: GTK 3 window, WebKitGTK web view, the page from dist/ embedded Brotli-compressed.
pkg_check_modules(TARNWELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(TARNWELL_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(TARNWELL_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# Build-time tool that writes the embedded table.
add_executable(tarnwell-embed-page ${CMAKE_SOURCE_DIR}/src/app/tools/embed_page.cpp)
target_link_libraries(tarnwell-embed-page PRIVATE PkgConfig::TARNWELL_BROTLI PkgConfig::TARNWELL_PIXBUF)

# Everything of the program but its entry and its embedded table, shared with the window tests.
tarnwell_add_layer(tarnwell_app app PUBLIC tarnwell_commands PkgConfig::TARNWELL_GTK PRIVATE PkgConfig::TARNWELL_BROTLI)
target_compile_definitions(tarnwell_app PRIVATE $<$<BOOL:${TARNWELL_DEV_SERVER}>:TARNWELL_DEV_SERVER>)

# tarnwell_embed_page(<output .cpp> <page folder or "">): the generated table of a page folder's files.
function(tarnwell_embed_page out dir)
  set(icon ${CMAKE_SOURCE_DIR}/icons/32x32.png)
  if(dir)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  else()
    set(dir "-")
    set(files)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND tarnwell-embed-page ${dir} ${icon} ${out}
    DEPENDS tarnwell-embed-page ${files} ${icon}
    COMMENT "Embedding the page of ${dir}"
    VERBATIM)
endfunction()

# tarnwell_add_app(<target> <page folder or "">): the program with that page embedded.
function(tarnwell_add_app target dir)
  set(table ${CMAKE_BINARY_DIR}/generated/${target}_page.cpp)
  tarnwell_embed_page(${table} "${dir}")
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main.cpp ${table})
  target_link_libraries(${target} PRIVATE tarnwell_app)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

if(TARNWELL_DEV_SERVER)
  # The page comes from the development server on port 5173 (npm --prefix ui run dev).
  tarnwell_add_app(tarnwell "")
else()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/dist/index.html)
    message(FATAL_ERROR
      "dist/index.html is missing: the page has not been built. Build it first with\n"
      "  npm --prefix ui run build\n"
      "(scripts/build does this), or configure with -DTARNWELL_DEV_SERVER=ON to load the development server.")
  endif()
  tarnwell_add_app(tarnwell ${CMAKE_SOURCE_DIR}/dist)
endif()

# The start-up floor that bench/startup.sh measures the program against; built only when asked for.
add_executable(tarnwell-floor EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/floor.cpp)
target_link_libraries(tarnwell-floor PRIVATE PkgConfig::TARNWELL_GTK)
set_target_properties(tarnwell-floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
