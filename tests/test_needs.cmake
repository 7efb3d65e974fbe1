# What each test program needs of the environment CTest gives it, for its
# main to check when it is started by hand (tests/cpp/test_environment.h):
# the variables every test gets (quorvel_test_env in tests/CMakeLists.txt)
# that a shell does not have, and those its launcher adds (a property set
# where the launcher is chosen). Included by tests/CMakeLists.txt and by the
# Qt 5 programs' project (dds/qt5).
set(QUORVEL_TEST_NEEDS HOME TMPDIR QUORVEL_BUILD_DIR QUORVEL_SOURCE_DIR QUORVEL_SETTINGS_DIR QUORVEL_BASE_URL)
define_property(TARGET PROPERTY QUORVEL_LAUNCHER_NEEDS
  BRIEF_DOCS "Variables a test program's launcher sets"
  FULL_DOCS "Checked by the program's main with those every test gets.")

# Gives `target` its list (quorvel_test_needs) in a source of its own.
function(quorvel_test_needs target)
  get_target_property(launcher_needs ${target} QUORVEL_LAUNCHER_NEEDS)
  if(NOT launcher_needs)
    set(launcher_needs)
  endif()
  set(needs ${QUORVEL_TEST_NEEDS} ${launcher_needs})
  list(JOIN needs " " joined)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/test_needs/${target}.cpp)
  file(CONFIGURE OUTPUT ${file} CONTENT
    "// Made by tests/test_needs.cmake: what ${target} needs of CTest's environment.\nextern const char* const quorvel_test_needs;\nconst char* const quorvel_test_needs = \"${joined}\";\n")
  target_sources(${target} PRIVATE ${file})
endfunction()
