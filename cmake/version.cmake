# The project() line holds the one version of qelvar and Tarnel. The .pc file
# and the CMake package take it from there; the public header and the man
# page are read by people and tools straight from the source tree, so they
# spell it out, and configuring stops here if they disagree with it.
function(qelvar_version_mismatch file found)
  message(FATAL_ERROR "${file} says version '${found}', the project is ${PROJECT_VERSION}")
endfunction()

set(qelvar_header ${PROJECT_SOURCE_DIR}/codec/tarnel.h)
foreach(part MAJOR MINOR PATCH STRING)
  file(STRINGS ${qelvar_header} line REGEX "^#define TARNEL_VERSION_${part} ")
  string(REGEX REPLACE "^#define TARNEL_VERSION_${part} +\"?([^\"]*)\"?$" "\\1" found "${line}")
  if(part STREQUAL "STRING")
    set(expected ${PROJECT_VERSION})
  else()
    set(expected ${PROJECT_VERSION_${part}})
  endif()
  if(NOT found STREQUAL expected)
    qelvar_version_mismatch(${qelvar_header} "TARNEL_VERSION_${part} ${found}")
  endif()
endforeach()

set(qelvar_man_page ${PROJECT_SOURCE_DIR}/qelvar.1)
file(STRINGS ${qelvar_man_page} line REGEX "^\\.TH ")
string(REGEX MATCH "\"qelvar [^\"]*\"" found "${line}")
if(NOT found STREQUAL "\"qelvar ${PROJECT_VERSION}\"")
  qelvar_version_mismatch(${qelvar_man_page} "${found}")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qelvar_header} ${qelvar_man_page})
