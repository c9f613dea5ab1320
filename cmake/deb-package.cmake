# The Debian package of the native build: `cpack -G DEB` in build/native.
# What goes in it and why is in docs/packaging.md; CI checks it with lintian
# and runs the programs from it (.ci/run).
#
# Every program is in /usr/bin, the job program too: the scheduler looks for
# busyWork_64.exe in its own directory before PATH, scheduler-plan runs the
# scheduler beside itself, and scheduler-cluster runs the one beside itself on
# every node.

set(SCHEDULER_DEB_MAINTAINER "the scheduler's authors <scheduler@maintainers.invalid>" CACHE STRING
    "The Maintainer of the Debian package: a name and a mail address")
set(SCHEDULER_DEB_RELEASE 1 CACHE STRING "The Debian revision of the package")
set(SCHEDULER_DEB_VERSION ${PROJECT_VERSION}-${SCHEDULER_DEB_RELEASE})

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCHEDULER_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SCHEDULER_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# scheduler-cluster runs srun and scontrol, and only inside a Slurm
# allocation; the other programs need no Slurm at all.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS slurm-client)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"scheduler runs a batch of timed jobs on the processors of one machine,
under one of three policies: first come first serve, shortest job first
or longest job first. Every job is a process of the job program
busyWork_64.exe, pinned to one processor before any of its code runs; at
most one job runs on each processor, and the next job starts on whichever
processor falls free first. It prints one line per job it starts.

scheduler-plan shows each policy's plan of a batch (makespan, mean
completion and waiting time, processor use) as a table, an SVG chart or
CSV, and can hold a real run of the scheduler against its plan.

scheduler-batch runs a batch of any commands the same way, each pinned
to a processor of its own in policy order by its estimate, with a CSV
joblog, results files and timeouts.

scheduler-cluster spreads one batch over the nodes of a Slurm allocation
and runs the scheduler on each; it needs Slurm's client commands.")

configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog.Debian @ONLY)
set(deb_changelog ${CMAKE_BINARY_DIR}/deb/changelog.Debian.gz)
add_custom_command(OUTPUT ${deb_changelog}
  COMMAND /bin/sh -c "gzip -9n -c \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/deb/changelog.Debian ${deb_changelog}
  DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.Debian
  COMMENT "Compressing the Debian changelog" VERBATIM)
add_custom_target(deb_changelog ALL DEPENDS ${deb_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What only a Debian package has is a component of its own, which neither
# cmake --install nor the other packages install: CPack adds it to
# everything else for the DEB generator alone.
install(FILES ${deb_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME scheduler COMPONENT debian EXCLUDE_FROM_ALL)
file(WRITE ${CMAKE_BINARY_DIR}/cpack-generator-options.cmake
"if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-generator-options.cmake)
