# What `cmake --install BUILD --prefix P` puts in place, and the packages
# cpack makes of it in the build folder: a .deb (scripts/package builds and
# checks it) or, for a Windows build, a ZIP (scripts/build-windows).
include(GNUInstallDirs)
set(VFIMG_MAINTAINER "vfimg developers <vfimg@localhost>")
# The Debian revision of the package made of this version of the sources.
set(VFIMG_DEBIAN_REVISION 1)
set(VFIMG_DEBIAN_VERSION ${PROJECT_VERSION}-${VFIMG_DEBIAN_REVISION})
set(VFIMG_MANUALS vfimg vfimg-disk)
# The browser page goes in when it has been built (scripts/build-web;
# scripts/package and scripts/build-windows build it first).
set(VFIMG_WEB_PAGE "${CMAKE_SOURCE_DIR}/build-web/vfimg.html" CACHE FILEPATH
    "The browser page to install, where it exists")

if(WIN32)
  # The ZIP is one folder: the programs, the README, the licence, libdsk's
  # formats and the manual pages as HTML, which Windows can show.
  install(TARGETS vfimg vfimg-disk RUNTIME DESTINATION .)
  install(FILES README.md contrib/libdskrc DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  # vfimg.html is the manual page here, so the browser page has its own name.
  if(EXISTS ${VFIMG_WEB_PAGE})
    install(FILES ${VFIMG_WEB_PAGE} DESTINATION . RENAME vfimg-page.html)
  endif()
  find_program(VFIMG_MANDOC mandoc)
  if(NOT VFIMG_MANDOC)
    message(FATAL_ERROR "mandoc (Debian: mandoc) is needed to make the HTML manual pages of the ZIP")
  endif()
  foreach(page ${VFIMG_MANUALS})
    add_custom_command(OUTPUT ${page}.html
                       COMMAND sh -c "\"$0\" -Thtml -Oman=%N.html \"$1\" > \"$2\"" ${VFIMG_MANDOC}
                               ${CMAKE_SOURCE_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/${page}.html
                       DEPENDS man/${page}.1 VERBATIM)
    install(FILES ${CMAKE_BINARY_DIR}/${page}.html DESTINATION .)
    list(APPEND VFIMG_PACKAGED_DOCS ${page}.html)
  endforeach()
else()
  # Manual pages and the Debian changelog are installed compressed with
  # gzip -9n (no name, no time: the same bytes in every build), as Debian
  # wants them; the licence as Debian's copyright file.
  configure_file(packaging/changelog.in changelog.Debian @ONLY)
  set(VFIMG_GZIP_INPUTS ${CMAKE_BINARY_DIR}/changelog.Debian)
  foreach(page ${VFIMG_MANUALS})
    list(APPEND VFIMG_GZIP_INPUTS ${CMAKE_SOURCE_DIR}/man/${page}.1)
  endforeach()
  foreach(input ${VFIMG_GZIP_INPUTS})
    get_filename_component(name ${input} NAME)
    add_custom_command(OUTPUT ${name}.gz
                       COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${input} ${CMAKE_BINARY_DIR}/${name}.gz
                       DEPENDS ${input} VERBATIM)
    list(APPEND VFIMG_PACKAGED_DOCS ${name}.gz)
  endforeach()
  install(TARGETS vfimg vfimg-disk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md contrib/libdskrc packaging/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  foreach(page ${VFIMG_MANUALS})
    install(FILES ${CMAKE_BINARY_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES completion/vfimg completion/vfimg-disk
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  if(EXISTS ${VFIMG_WEB_PAGE})
    install(FILES ${VFIMG_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/vfimg)
  endif()
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME vfimg)
endif()
add_custom_target(packaged_docs ALL DEPENDS ${VFIMG_PACKAGED_DOCS})

set(CPACK_PACKAGE_NAME vfimg)
set(CPACK_PACKAGE_CONTACT "${VFIMG_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "vfimg lists, extracts, stores, renames, deletes and checks the files on
the floppy images of the NEC PC-8801's N88-DiskBASIC that emulators use;
vfimg-disk makes, lists, checks and edits the images of such a DiskFile.")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VFIMG_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
