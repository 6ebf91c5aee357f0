# Installation layout and packages: `cmake --install` and `cpack` (a .deb and a .tar.gz).
# Only kelvara-mcp and its README are installed; test and demo programs never are.

include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME "kelvara-mcp")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kelvara")
# No public address has been set up for this package yet; .invalid says so plainly.
set(CPACK_PACKAGE_CONTACT "kelvara-mcp developers <kelvara-mcp@maintainers.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "MCP server for the Kelvara container hosting platform")
set(CPACK_PACKAGE_DESCRIPTION
    "kelvara-mcp lets an AI assistant in an MCP client (Claude Desktop, VS Code, Cursor)\n\
see and manage the user's projects, deployments, build logs and environment variables\n\
on the Kelvara platform. The client starts it as a child process and speaks JSON-RPC\n\
over standard input and output. It signs in with the credentials that 'kelvara login'\n\
stores and asks the assistant to confirm every change with the user.")
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)  # the default build keeps debug information; packages do not
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/node_modules/")

# Debian: the runtime dependencies are computed by dpkg-shlibdeps from the binary itself
# (on Debian 12: libc6, as the C++ runtime is linked in; libcurl4 is added below).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time (src/curl_on_demand.cc), so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
# TLS needs the system's root certificates, which libcurl4 only recommends.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")

include(CPack)
