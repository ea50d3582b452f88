# What `cmake --install` puts under the prefix (the program, its desktop entry, icons, AppStream metadata, man
# page, copyright and changelog), and the Debian package that CPack makes of the same tree. Nothing else of the
# build is installed.
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The changelog's newest section is this version's: a release without notes fails here, not in the package.
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md tarnwell_releases REGEX "^## ")
list(GET tarnwell_releases 0 tarnwell_newest)
if(NOT tarnwell_newest MATCHES "^## ${PROJECT_VERSION} \\(")
  message(FATAL_ERROR "CHANGELOG.md: its newest section (${tarnwell_newest}) is not version ${PROJECT_VERSION}")
endif()

set(TARNWELL_MAINTAINER "Tarnwell <hello@tarnwell.app>")
set(generated ${CMAKE_BINARY_DIR}/generated)
set(changelog_tool ${CMAKE_SOURCE_DIR}/cmake/changelog.py)
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND Python3::Interpreter ${changelog_tool} debian ${CMAKE_SOURCE_DIR}/CHANGELOG.md tarnwell
          ${TARNWELL_MAINTAINER} ${generated}/changelog.gz
  DEPENDS ${changelog_tool} ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  VERBATIM)
add_custom_command(OUTPUT ${generated}/com.tarnwell.app.metainfo.xml
  COMMAND Python3::Interpreter ${changelog_tool} metainfo ${CMAKE_SOURCE_DIR}/CHANGELOG.md
          ${CMAKE_SOURCE_DIR}/data/com.tarnwell.app.metainfo.xml ${generated}/com.tarnwell.app.metainfo.xml
  DEPENDS ${changelog_tool} ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/data/com.tarnwell.app.metainfo.xml
  VERBATIM)
configure_file(${CMAKE_SOURCE_DIR}/data/tarnwell.1.in ${generated}/tarnwell.1 @ONLY)
# gzip -n: no name and no time stamp, so the same page gives the same file.
add_custom_command(OUTPUT ${generated}/tarnwell.1.gz
  COMMAND gzip -9nc ${generated}/tarnwell.1 > ${generated}/tarnwell.1.gz
  DEPENDS ${generated}/tarnwell.1)
add_custom_target(tarnwell-docs ALL DEPENDS
  ${generated}/changelog.gz ${generated}/com.tarnwell.app.metainfo.xml ${generated}/tarnwell.1.gz)

install(TARGETS tarnwell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's version notes (.comment) are of no use in the installed program; strip keeps them.
install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarnwell\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${CMAKE_SOURCE_DIR}/data/com.tarnwell.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/com.tarnwell.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(pair IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 size)
  list(GET pair 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} RENAME com.tarnwell.app.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()
install(FILES ${generated}/tarnwell.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tarnwell)
set(CPACK_PACKAGE_CONTACT ${TARNWELL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find AI models and caches on your disk and win their space back")
# The extended description, after the summary: CPack indents each line by one space and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnwell finds the AI models and AI-tool caches on the disk:
Ollama, the Hugging Face hub cache, LM Studio, ComfyUI, Whisper, the caches of
AI coding assistants, folders the user adds, and, when asked, large model files
lying loose in Downloads, Documents and Desktop. It shows how much space each
takes.

It wins that space back safely: to the desktop's Trash with a restore log of
its own, restore or delete for good, or move models to another drive, leaving
links behind so that the tools keep working. Nothing is scanned until Scan is
pressed, and the only network request is a check for a newer version.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNWELL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tarnwell.app)
# Depends from the libraries the binary really links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
