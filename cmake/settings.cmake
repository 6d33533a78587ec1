# Build settings: every value fixed when the program is built. They reach the code through
# one generated header, velka/build_settings.h. Addresses that the program contacts can also
# be overridden at run time by environment variables (see src/base/settings.h).

set(VELKA_VERSION "v0.1.0-dev" CACHE STRING "Version text; a -dev or -dirty suffix marks a development build")
string(TIMESTAMP VELKA_BUILD_DATE_DEFAULT "%Y-%m-%dT%H:%M:%S+0000" UTC)
set(VELKA_BUILD_DATE "${VELKA_BUILD_DATE_DEFAULT}" CACHE STRING "Build date")
set(VELKA_TOOLCHAIN "g++ ${CMAKE_CXX_COMPILER_VERSION}" CACHE STRING "Toolchain that built the program")

# Encryption of the passwords stored in config.yaml (AES-256-CFB). 32-byte key, 16-byte vector.
set(VELKA_AES_KEY "7f3c1a9e5b2d8f4a6c0e1b3d5f7a9c2e" CACHE STRING "AES-256 key for stored secrets (32 bytes)")
set(VELKA_AES_IV "4e8a2c6f0b3d7e1a" CACHE STRING "AES initialisation vector for stored secrets (16 bytes)")

# Outside addresses.
set(VELKA_GUIDES_URL "https://docs.velka.example.com" CACHE STRING "Guides site")
set(VELKA_UPDATE_SITE "https://downloads.velka.example.com" CACHE STRING "Release download site")
set(VELKA_UPDATE_INSTRUCTIONS_URL "https://docs.velka.example.com/install.html" CACHE STRING "Update instructions")
set(VELKA_CRASH_REPORT_URL "https://api.raygun.example.com/entries" CACHE STRING "Crash-report service")
set(VELKA_CRASH_REPORT_KEY "velka-crash-key" CACHE STRING "Crash-report service API key")
set(VELKA_ANALYTICS_URL "https://collect.analytics.example.com/collect" CACHE STRING "Analytics collector")
set(VELKA_ANALYTICS_PROPERTY "UA-000000-1" CACHE STRING "Analytics property identifier")
set(VELKA_IPINFO_URL "https://ipinfo.example.com" CACHE STRING "IP-information service")
set(VELKA_IPINFO_TOKEN "" CACHE STRING "IP-information service token")
set(VELKA_FALLBACK_DNS "8.8.8.8:53" CACHE STRING "Fallback DNS resolver")
set(VELKA_IMAGE_REGISTRY "registry.velka.example.com/velka" CACHE STRING "Container image registry and account prefix")
set(VELKA_SUPPORT_EMAIL "support@velka.example.com" CACHE STRING "Support e-mail address")
set(VELKA_DOCKER_INSTALL_URL "https://docs.docker.com/get-docker/" CACHE STRING "Container engine installation page")
set(VELKA_CONTAINER_MODES_URL "https://docs.velka.example.com/docker-container-modes.html" CACHE STRING "Help page on container modes")
set(VELKA_ZONERAKE_URL "https://docs.velka.example.com/zonerake.html" CACHE STRING "zonerake download page")
set(VELKA_EXAMPLE_HOST "acme.velka.example.com" CACHE STRING "Example workspace host shown in messages")
set(VELKA_EXAMPLE_EMAIL "john.doe@example.com" CACHE STRING "Example e-mail shown in messages")
set(VELKA_SIGNUP_URL "https://www.velka.example.com/signup" CACHE STRING "Sign-up page for new workspaces, shown by login")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/velka/build_settings.h @ONLY)
