# Installation (the GNU directories) and the Debian packages CPack makes of it:
#   kwprint          the client, its six report templates, a desktop entry and icon
#   kwprint-service  kwservice, the built-in statement policy, a hardened systemd unit and its settings
#   kwprint-tools    kwreport and kwbatch
# scripts/package builds them in Release; `cmake --install BUILD` installs the same files.
include(GNUInstallDirs)

# Installing copies what is built, nothing more: the install step must not build the whole tree with
# its tests and benchmarks first (scripts/package builds only the four programs).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(kw_pkg_dir ${CMAKE_CURRENT_LIST_DIR})

# The Debian packages are made for the prefix /usr; `cmake --install BUILD --prefix DIR` installs for any.
set(KW_PACKAGE_MAINTAINER "kwprint developers <kwprint-dev@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(kw_data_dir ${CMAKE_INSTALL_DATADIR}/kwprint)
set(kw_doc_root ${CMAKE_INSTALL_DATADIR}/doc)
# The packages' settings file, which dpkg keeps through upgrades when the administrator changed it.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/kwprint/kwservice.conf\n")

# --- the client ---------------------------------------------------------------------------------
install(TARGETS kwprint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
file(GLOB kw_pkg_templates ${PROJECT_SOURCE_DIR}/reports/*.fr3)
install(FILES ${kw_pkg_templates} DESTINATION ${kw_data_dir}/reports COMPONENT client)
install(FILES ${kw_pkg_dir}/kwprint.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${kw_pkg_dir}/kwprint.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
install(FILES ${kw_pkg_dir}/kwprint.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT client)

# --- the service --------------------------------------------------------------------------------
install(TARGETS kwservice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
# The policy compiled into kwservice, to copy from when a site allows one more statement.
install(FILES ${PROJECT_SOURCE_DIR}/service/policy/kwprint.policy DESTINATION ${kw_data_dir} COMPONENT service)
# The unit and the settings file go where the prefix installed to wants them, which is known only when
# installing: /lib/systemd/system and /etc/kwprint for /usr (the packages), PREFIX/lib/systemd/system and
# PREFIX/etc/kwprint otherwise. The unit names the installed kwservice and settings file.
install(CODE "
  set(kw_pkg_dir [[${kw_pkg_dir}]])
  set(kw_work_dir [[${CMAKE_BINARY_DIR}/packaging]])
  set(kw_bin_dir [[${CMAKE_INSTALL_BINDIR}]])
  set(kw_doc_root [[${kw_doc_root}]])
  include([[${kw_pkg_dir}/InstallService.cmake]])" COMPONENT service)
install(FILES ${PROJECT_SOURCE_DIR}/docs/service.md ${PROJECT_SOURCE_DIR}/docs/security.md
        ${PROJECT_SOURCE_DIR}/docs/protocol.md DESTINATION ${kw_doc_root}/kwprint-service COMPONENT service)

# --- the tools ----------------------------------------------------------------------------------
install(TARGETS kwreport kwbatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/docs/report-format.md DESTINATION ${kw_doc_root}/kwprint-tools COMPONENT tools)

# Every package carries its copyright file and changelog where Debian looks for them.
set(kw_pkg_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
# SOURCE_DATE_EPOCH, when set, dates it (reproducible packages).
string(TIMESTAMP kw_pkg_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
     "kwprint (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Built from the kwprint source tree.\n\n"
     " -- ${KW_PACKAGE_MAINTAINER}  ${kw_pkg_date}\n")
find_program(KW_GZIP gzip REQUIRED)
execute_process(COMMAND ${KW_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${kw_pkg_changelog} COMMAND_ERROR_IS_FATAL ANY)
foreach(component client service tools)
  if(component STREQUAL "client")
    set(package kwprint)
  else()
    set(package kwprint-${component})
  endif()
  install(FILES ${kw_pkg_dir}/copyright ${kw_pkg_changelog} DESTINATION ${kw_doc_root}/${package} COMPONENT ${component})
endforeach()

# --- Debian packages ----------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kwprint)
set(CPACK_PACKAGE_VENDOR "kwprint developers")
set(CPACK_PACKAGE_CONTACT ${KW_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL client service tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME kwprint)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION misc)
# Chinese text must never print as boxes: the templates name Noto Sans/Serif CJK.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "fonts-noto-cjk")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "exam-day documents of the exam-affairs office\n"
    "kwprint is the desktop client of a regional exam-affairs office: a school\n"
    "administrator signs in, sees the school's record and sampled students from\n"
    "the data service, and prints the admission tickets, exam-room lists and\n"
    "letters from report templates, which staff can adjust in a designer.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME kwprint-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION database)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/conffiles ${kw_pkg_dir}/postinst ${kw_pkg_dir}/prerm ${kw_pkg_dir}/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
    "data service of the kwprint exam-day client\n"
    "kwservice serves the remote functions the kwprint client calls over HTTP\n"
    "or HTTPS, on an SQLite file or PostgreSQL, running only the client's own\n"
    "statements for the school that signed in. The package runs it as a\n"
    "hardened systemd service under its own system user.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kwprint-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# kwbatch prints the client's own templates, which the client package ships.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "kwprint (= ${PROJECT_VERSION}), fonts-noto-cjk")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "report tools of the kwprint exam-day client\n"
    "kwreport renders, checks and verifies report templates without a display;\n"
    "kwbatch makes every school's documents of a district in one run, with a\n"
    "manifest, from the data service or the database.")

include(CPack)
