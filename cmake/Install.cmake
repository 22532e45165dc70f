# What `cmake --install` puts on a system, and so what scripts/package.sh
# packs: the programs, desktop integration, man pages, shell completions,
# the systemd user unit and the firewall recipes. The build tree itself runs
# without any of it.
include(GNUInstallDirs)

# Shown in the AppStream release list next to the version of project().
set(QUILLORA_RELEASE_DATE 2026-12-16)
set(QUILLORA_HOMEPAGE "https://github.com/quillora/quillora")
set(QUILLORA_SCREENSHOT_URL
    "https://raw.githubusercontent.com/quillora/quillora/main/resources/screenshots/panel.png")
# ufw reads application profiles from this folder only, whatever the prefix.
set(QUILLORA_UFW_DIR /etc/ufw/applications.d CACHE PATH "Where ufw application profiles go")

install(TARGETS quillora quillora-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The headless program, which the command line's front starts in its place.
install(TARGETS quillora-headless RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillora)

set(desktop_dir ${PROJECT_SOURCE_DIR}/resources/desktop)
install(FILES ${desktop_dir}/quillora.desktop ${desktop_dir}/quillora-send.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${desktop_dir}/io.github.quillora.Quillora.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/io.github.quillora.Quillora.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/io.github.quillora.Quillora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quillora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quillora-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)

# Man pages: scdoc source, rendered and compressed as Debian ships them.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
set(man_pages)
foreach(page quillora.1 quillora-desktop.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$1\" <\"$2\" | \"$3\" -9n >\"$4\"" sh ${SCDOC} ${source} ${GZIP} ${output}
    DEPENDS ${source}
    COMMENT "Rendering the man page ${page}"
    VERBATIM)
  list(APPEND man_pages ${output})
endforeach()
add_custom_target(quillora_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(completions_dir ${PROJECT_SOURCE_DIR}/completions)
install(FILES ${completions_dir}/quillora.bash RENAME quillora
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# bash-completion loads a command's file by the command's name.
install(FILES ${completions_dir}/quillora.bash RENAME quillora-desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${completions_dir}/_quillora DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${completions_dir}/quillora.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# fish loads completions by the command's name too.
install(FILES ${completions_dir}/quillora.fish RENAME quillora-desktop.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
# systemd and firewalld look in lib/ below the prefix, never in a multiarch folder.
install(FILES ${packaging_dir}/systemd/quillora-serve.service DESTINATION lib/systemd/user)
install(FILES ${packaging_dir}/firewalld/quillora.xml DESTINATION lib/firewalld/services)
install(FILES ${packaging_dir}/ufw/quillora DESTINATION ${QUILLORA_UFW_DIR})

if(QUILLORA_BUILD_TESTS)
  # The man page and --help name the same options.
  add_test(NAME man_page_options
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-man-options.sh $<TARGET_FILE:quillora>
                   ${PROJECT_SOURCE_DIR}/docs/man/quillora.1.scd)
endif()
