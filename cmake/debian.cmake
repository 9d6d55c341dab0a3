# Debian's packages of the install, made by CPack (scripts/deb.sh), split as Debian splits a
# library: ibs (the programs, their manual pages, the systemd units), libibs1 (the shared
# library, with its shlibs file and ldconfig trigger) and libibs-dev (the header, the CMake
# package, ibs.pc, the static library and the link libibs.so). Each install() names its
# package as its COMPONENT.
set(ibs_packages ibs libibs1 libibs-dev)
set(ibs_debian_revision 1)
set(ibs_debian_version ${PROJECT_VERSION}-${ibs_debian_revision})

# Each package's copyright and changelog, in /usr/share/doc/<package>/. The changelog's
# latest entry is the packages' version: a version changed in one place alone stops here.
set(ibs_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
file(STRINGS ${ibs_changelog} ibs_changelog_top LIMIT_COUNT 1)
if(NOT ibs_changelog_top MATCHES "^ibs \\(${ibs_debian_version}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog's latest entry is not of version "
                        "${ibs_debian_version}: ${ibs_changelog_top}")
endif()
ibs_gzip(${ibs_changelog} ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(package ${ibs_packages})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                  ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ibs_packages})
set(CPACK_PACKAGE_NAME ibs)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ibs maintainers <maintainers@users.noreply.c-seed-d4bee934.example>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ibs_debian_revision})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from dpkg-shlibdeps, over what each package's programs and library load.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libibs1's shlibs file: a program built against it depends on libibs1 of this version or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Stripped programs and library, their debug symbols in <package>-dbgsym, by build id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Files installed as root's, whoever builds.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_IBS_PACKAGE_NAME ibs)
set(CPACK_DEBIAN_IBS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_IBS_DESCRIPTION "identity-based signatures of files and git commits
ibs signs files with identity keys: anyone checks a signature knowing only
the authority's public key and the signer's name, with Shamir's
identity-based signature scheme on a 3072-bit RSA modulus.
.
This package holds the programs ibs, ibs-git (git's signer and verifier),
ibs-enrol (ibs enrol's HTTPS client), the authority's server ibs-authority
with its systemd unit, and ibs-demo, a demonstration of the scheme that is
not secure.")

set(CPACK_DEBIAN_LIBIBS1_PACKAGE_NAME libibs1)
set(CPACK_DEBIAN_LIBIBS1_PACKAGE_SECTION libs)
# dpkg runs ldconfig once for all the libraries that it installs at once. (CPack adds its
# own postinst and postrm calling ldconfig too: lintian's maintscript-calls-ldconfig.)
set(CPACK_DEBIAN_LIBIBS1_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/libibs1/triggers)
set(CPACK_COMPONENT_LIBIBS1_DESCRIPTION "identity-based signatures of the ibs profile - shared library
libibs is a C library of the ibs profile's operations: an authority's keys,
the extraction of user keys, signing and verifying files and digests with
Shamir's identity-based signature scheme, over OpenSSL 3's libcrypto.
.
This package holds the shared library.")

set(CPACK_DEBIAN_LIBIBS-DEV_PACKAGE_NAME libibs-dev)
set(CPACK_DEBIAN_LIBIBS-DEV_PACKAGE_SECTION libdevel)
# ibs.pc names libcrypto for the static library, whose users link it too.
set(CPACK_DEBIAN_LIBIBS-DEV_PACKAGE_DEPENDS "libibs1 (= ${ibs_debian_version}), libssl-dev")
set(CPACK_COMPONENT_LIBIBS-DEV_DESCRIPTION "identity-based signatures of the ibs profile - development files
libibs is a C library of the ibs profile's operations: an authority's keys,
the extraction of user keys, signing and verifying files and digests with
Shamir's identity-based signature scheme, over OpenSSL 3's libcrypto.
.
This package holds the header ibs.h, the CMake package (find_package(ibs)),
pkg-config's ibs.pc and the static library.")

include(CPack)
